#pragma once
// Array of object pointers (not owning). Indexes outside the array read as null and are
// ignored by writes, instead of touching memory that is not there.

#include <vector>

#include "platform/classlib/ObCollection.h"

namespace platform {

class CObArray : public CObCollection<std::vector<CObject*>> {
    QUORVIX_DECLARE_CLASS(CObArray)
public:
    int GetUpperBound() const { return GetSize() - 1; }

    CObject* GetAt(int i) const { return InRange(i) ? items_[i] : nullptr; }
    void SetAt(int i, CObject* obj) {
        if (InRange(i))
            items_[i] = obj;
    }
    CObject* operator[](int i) const { return GetAt(i); }
    int Add(CObject* obj) {
        items_.push_back(obj);
        return GetUpperBound();
    }
    // Inserts at i; an index beyond the end appends.
    void InsertAt(int i, CObject* obj);
    void RemoveAt(int i, int count = 1);
    void SetSize(int n) { items_.resize(n < 0 ? 0 : n, nullptr); }
    int Find(const CObject* obj) const;

    // Count, then each element as an object reference.
    void Serialize(CArchive& ar) override;

protected:
    bool InRange(int i) const { return i >= 0 && i < GetSize(); }
};

}  // namespace platform
