#pragma once
// Map from text to object pointer (not owning); iterates in key order.

#include <map>
#include <string>

#include "platform/classlib/Object.h"

namespace platform {

class CMapStringToOb : public CObject {
    QUORVIX_DECLARE_CLASS(CMapStringToOb)
public:
    using iterator = std::map<std::string, CObject*>::iterator;
    using const_iterator = std::map<std::string, CObject*>::const_iterator;

    int GetCount() const { return static_cast<int>(items_.size()); }
    int GetSize() const { return GetCount(); }
    bool IsEmpty() const { return items_.empty(); }

    bool Lookup(const std::string& key, CObject*& value) const;
    void SetAt(const std::string& key, CObject* value) { items_[key] = value; }
    bool RemoveKey(const std::string& key) { return items_.erase(key) > 0; }
    void RemoveAll() { items_.clear(); }

    iterator begin() { return items_.begin(); }
    iterator end() { return items_.end(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // Count, then per association the key as a string and the value as an object reference.
    void Serialize(CArchive& ar) override;

protected:
    std::map<std::string, CObject*> items_;
};

}  // namespace platform
