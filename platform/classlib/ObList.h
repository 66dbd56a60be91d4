#pragma once
// Doubly linked list of object pointers (not owning).

#include <list>

#include "platform/classlib/Object.h"

namespace platform {

class CObList : public CObject {
    QUORVIX_DECLARE_CLASS(CObList)
public:
    using iterator = std::list<CObject*>::iterator;
    using const_iterator = std::list<CObject*>::const_iterator;

    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return items_.empty(); }

    // Head and tail of an empty list read as null.
    CObject* GetHead() const { return items_.empty() ? nullptr : items_.front(); }
    CObject* GetTail() const { return items_.empty() ? nullptr : items_.back(); }
    void AddHead(CObject* obj) { items_.push_front(obj); }
    void AddTail(CObject* obj) { items_.push_back(obj); }
    CObject* RemoveHead();
    CObject* RemoveTail();
    void RemoveAll() { items_.clear(); }
    // Removes the first occurrence; false when the object is not in the list.
    bool Remove(const CObject* obj);
    iterator Find(const CObject* obj);
    iterator InsertBefore(iterator pos, CObject* obj) { return items_.insert(pos, obj); }
    iterator RemoveAt(iterator pos) { return items_.erase(pos); }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Count, then each element as an object reference.
    void Serialize(CArchive& ar) override;

protected:
    std::list<CObject*> items_;
};

}  // namespace platform
