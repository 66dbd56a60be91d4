#include "platform/classlib/MapStringToOb.h"

#include "platform/classlib/Archive.h"

namespace platform {

QUORVIX_IMPLEMENT_CLASS(CMapStringToOb, CObject)

bool CMapStringToOb::Lookup(const std::string& key, CObject*& value) const {
    auto it = items_.find(key);
    if (it == items_.end()) return false;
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
    for (uint32_t i = 0; i < n && !ar.Failed(); ++i) {
        std::string key;
        ar >> key;
        CObject* obj = ar.ReadObject(&CObject::runtimeClass);
        if (ar.Failed()) break;
        // A repeated key would lose the earlier value: refuse the archive.
        if (!items_.emplace(key, obj).second) {
            delete obj;
            ar.SetFailed();
        }
    }
}

}  // namespace platform
