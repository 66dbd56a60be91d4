#pragma once
// CVars: a self-contained, archivable list of items with a timed lock and two indexes, from
// item name and from item pointer to the 1-based position. It is made through its runtime
// class (as an archive does); the item lists of devices and groups are plain arrays.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/LockAble.h"
#include "base/XObArray.h"
#include "server/Var.h"

namespace quorvix {

class CVars : public xbase::CXTypedObArray<CVar> {
    QUORVIX_DECLARE_CLASS(CVars)
public:
    CVars();
    ~CVars() override;
    CVars(const CVars&) = delete;
    CVars& operator=(const CVars&) = delete;

    // Ends every item (each drops the list's reference), empties the array and both indexes.
    void RemoveAllItems();
    // Refills both indexes from the array; answers the item count.
    int RebuildIndex();
    // 1-based positions from the indexes; 0 when not indexed.
    int PositionOf(const CVar* item) const;
    int PositionOfName(const std::string& name) const;

    // Kinds 0 and 2 look at the addresses, 0 and 1 at the names; false for an empty pattern.
    bool Search(int mode, const std::string& pattern, bool matchCase, bool wholeWord) override;

    // 16-bit 0, the object-core part, then the count and every item by its runtime class.
    void Serialize(platform::CArchive& ar) override;

    xbase::CLockAble& GetLock() { return m_lock; }
    std::vector<std::string>& GetTexts() { return m_texts; }
    // Owning maps from text to object; what is still in them ends with the list.
    std::map<std::string, std::unique_ptr<platform::CObject>>& GetFirstMap() { return m_first; }
    std::map<std::string, std::unique_ptr<platform::CObject>>& GetSecondMap() { return m_second; }

private:
    xbase::CLockAble m_lock;
    std::unordered_map<const CVar*, int> m_pointerIndex;
    std::unordered_map<std::string, int> m_nameIndex;
    std::vector<std::string> m_texts;
    std::map<std::string, std::unique_ptr<platform::CObject>> m_first;
    std::map<std::string, std::unique_ptr<platform::CObject>> m_second;
};

// Ascending comparator of two 32-bit values, for sorting row numbers with qsort.
int CompareIndexes(const void* a, const void* b);

}  // namespace quorvix
