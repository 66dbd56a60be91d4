#include "platform/classlib/MapStringToOb.h"

#include <vector>

#include "platform/classlib/Archive.h"

namespace platform {

QUORVIX_IMPLEMENT_CLASS(CMapStringToOb, CObject)

bool CMapStringToOb::Lookup(const std::string& key, CObject*& value) const {
    auto it = items_.find(key);
    if (it == items_.end())
        return false;
    value = it->second;
    return true;
}

void CMapStringToOb::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar.WriteCount(static_cast<uint32_t>(items_.size()));
        for (auto& [key, value] : items_) {
            ar << key;
            ar.WriteObject(value);
        }
        return;
    }
    uint32_t n = ar.ReadCount();
    // Each association takes at least a length byte and a null tag.
    if (n > ar.Remaining() / 3) {
        ar.SetFailed();
        return;
    }
    // Values may be shared with other collections of the same archive.
    std::vector<std::string> added;
    std::vector<CObject*> made;
    for (uint32_t i = 0; i < n && !ar.Failed(); ++i) {
        std::string key;
        ar >> key;
        bool created = false;
        CObject* obj = ar.ReadObject(&CObject::runtimeClass, false, &created);
        if (ar.Failed())
            break;
        if (created)
            made.push_back(obj);
        // A repeated key would lose the earlier value: refuse the archive.
        if (!items_.emplace(key, obj).second) {
            ar.SetFailed();
            break;
        }
        added.push_back(key);
    }
    if (ar.Failed()) {
        // What this load made belongs to nobody else.
        for (const std::string& key : added)
            items_.erase(key);
        for (CObject* obj : made)
            delete obj;
    }
}

}  // namespace platform
