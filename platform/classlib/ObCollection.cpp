/*
 * Stores and loads the element sequence for the array and the list; a load reads the complete list
 * first and only then appends it to the items.
 */
#include "platform/classlib/ObCollection.h"

#include <list>
#include <vector>

#include "platform/classlib/Archive.h"

namespace platform {

template <class Items>
void CObCollection<Items>::SerializeElements(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<uint32_t>(items_.size()));
        for (CObject* obj : items_)
            ar.WriteObject(obj);
        return;
    }
    const std::vector<CObject*> read = ar.ReadObjectList();
    items_.insert(items_.end(), read.begin(), read.end());
}

// The template body is visible only in this source file, so a container type that calls it needs
// its instantiation here.
template void CObCollection<std::vector<CObject*>>::SerializeElements(CArchive& ar);
template void CObCollection<std::list<CObject*>>::SerializeElements(CArchive& ar);

}  // namespace platform
