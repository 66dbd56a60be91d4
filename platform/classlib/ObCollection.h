#pragma once
// What the collections of object pointers (not owning) share: the items, their count and
// their iteration.

#include "platform/classlib/Object.h"

namespace platform {

template <class Items>
class CObCollection : public CObject {
public:
    using iterator = typename Items::iterator;
    using const_iterator = typename Items::const_iterator;

    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return items_.empty(); }
    void RemoveAll() { items_.clear(); }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

protected:
    // For the array and the list: count, then each element as an object reference; loading
    // appends.
    void SerializeElements(CArchive& ar);

    Items items_;
};

}  // namespace platform
