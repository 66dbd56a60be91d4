#pragma once
// Doubly linked list of object pointers (not owning).

#include <list>

#include "platform/classlib/ObCollection.h"

namespace platform {

class CObList : public CObCollection<std::list<CObject*>> {
    QUORVIX_DECLARE_CLASS(CObList)
public:
    // Head and tail of an empty list read as null.
    CObject* GetHead() const { return items_.empty() ? nullptr : items_.front(); }
    CObject* GetTail() const { return items_.empty() ? nullptr : items_.back(); }
    void AddHead(CObject* obj) { items_.push_front(obj); }
    void AddTail(CObject* obj) { items_.push_back(obj); }
    CObject* RemoveHead();
    CObject* RemoveTail();
    // Removes the first occurrence; false when the object is not in the list.
    bool Remove(const CObject* obj);
    iterator Find(const CObject* obj);
    iterator InsertBefore(iterator pos, CObject* obj) { return items_.insert(pos, obj); }
    iterator RemoveAt(iterator pos) { return items_.erase(pos); }

    // Count, then each element as an object reference.
    void Serialize(CArchive& ar) override;
};

}  // namespace platform
