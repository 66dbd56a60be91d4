#pragma once
// Map from text to object pointer (not owning); iterates in key order.

#include <map>
#include <string>

#include "platform/classlib/ObCollection.h"

namespace platform {

class CMapStringToOb : public CObCollection<std::map<std::string, CObject*>> {
    QUORVIX_DECLARE_CLASS(CMapStringToOb)
public:
    bool Lookup(const std::string& key, CObject*& value) const;
    void SetAt(const std::string& key, CObject* value) { items_[key] = value; }
    bool RemoveKey(const std::string& key) { return items_.erase(key) > 0; }

    // Count, then per association the key as a string and the value as an object reference.
    void Serialize(CArchive& ar) override;
};

}  // namespace platform
