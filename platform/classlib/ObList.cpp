/*
 * Removal, search and archiving for the list; Remove builds on Find, which compares addresses, not
 * contents.
 */
#include "platform/classlib/ObList.h"

#include <algorithm>

#include "platform/classlib/Archive.h"

namespace platform {

QUORVIX_IMPLEMENT_CLASS(CObList, CObject)

CObject* CObList::RemoveHead() {
    // A stored null pointer also comes back as null, so test IsEmpty beforehand where null
    // elements can occur.
    if (items_.empty())
        return nullptr;
    CObject* obj = items_.front();
    items_.pop_front();
    return obj;
}

CObject* CObList::RemoveTail() {
    if (items_.empty())
        return nullptr;
    CObject* obj = items_.back();
    items_.pop_back();
    return obj;
}

bool CObList::Remove(const CObject* obj) {
    auto it = Find(obj);
    if (it == items_.end())
        return false;
    items_.erase(it);
    return true;
}

// Gives end() when the object is absent; check for that before erasing or dereferencing.
CObList::iterator CObList::Find(const CObject* obj) {
    return std::find(items_.begin(), items_.end(), obj);
}

void CObList::Serialize(CArchive& ar) {
    SerializeElements(ar);
}

}  // namespace platform
