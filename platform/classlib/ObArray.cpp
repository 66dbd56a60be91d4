/*
 * Out-of-line parts of the pointer array: index clamping, range removal, search by address and
 * archiving through the shared base.
 */
#include "platform/classlib/ObArray.h"

#include <algorithm>

#include "platform/classlib/Archive.h"

namespace platform {

QUORVIX_IMPLEMENT_CLASS(CObArray, CObject)

void CObArray::InsertAt(int i, CObject* obj) {
    if (i < 0)
        i = 0;
    if (i > GetSize())
        i = GetSize();
    items_.insert(items_.begin() + i, obj);
}

// A start index outside the array or a count below 1 changes nothing. A run past the end is cut:
// with five elements, RemoveAt(3, 10) erases 3 and 4.
void CObArray::RemoveAt(int i, int count) {
    if (!InRange(i) || count <= 0)
        return;
    int last = std::min(GetSize(), i + count);
    items_.erase(items_.begin() + i, items_.begin() + last);
}

int CObArray::Find(const CObject* obj) const {
    auto it = std::find(items_.begin(), items_.end(), obj);
    return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
}

void CObArray::Serialize(CArchive& ar) {
    SerializeElements(ar);
}

}  // namespace platform
