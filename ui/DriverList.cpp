/*
 * Collects the registered drivers in registry order and holds the text rules for device names and
 * the computer box. SortedRows orders indexes, not entries, so a displayed row's index still works
 * with At. Load replaces the entries, so indexes and pointers taken earlier no longer hold.
 */
#include "ui/DriverList.h"

#include <algorithm>
#include <numeric>

#include "platform/registry/Registry.h"
#include "platform/text/NoCase.h"
#include "server/Device.h"
#include "xtarvo/DriverKey.h"

namespace quorvix {

namespace {
// As the list sorts: without regard to ASCII case, then byte by byte.
bool TitleLess(const std::string& a, const std::string& b) {
    const int order = platform::text::CompareNoCase(a, b);
    // The byte comparison breaks ties: "A" comes before "a".
    return order < 0 || (order == 0 && a < b);
}
}  // namespace

void CDriverList::Load() {
    using platform::Hive;
    using platform::Registry;
    m_entries.clear();
    for (const std::string& sub : Registry::SubKeys(Hive::ClassesRoot, xtarvo::kDriverKey)) {
        DriverEntry e;
        // Without a "{" the class id is empty, but the driver is still listed.
        size_t brace = sub.find('{');
        e.clsid = brace == std::string::npos ? std::string() : sub.substr(brace);
        e.title = Registry::GetString(Hive::ClassesRoot, xtarvo::DriverClassKey(sub), "")
                      .value_or(std::string());
        m_entries.push_back(std::move(e));
    }
}

std::vector<int> CDriverList::SortedRows() const {
    std::vector<int> rows(m_entries.size());
    std::iota(rows.begin(), rows.end(), 0);
    // Titles "b", "A", "a" give the rows 1, 2, 0.
    std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) {
        return TitleLess(m_entries[a].title, m_entries[b].title);
    });
    return rows;
}

const DriverEntry* CDriverList::At(int index) const {
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return nullptr;
    return &m_entries[static_cast<size_t>(index)];
}

std::string SanitizeDeviceName(const std::string& name) {
    std::string out = name;
    // Replaces one for one, so the length stays: "a. b" becomes "a__b".
    for (char& c : out)
        if (c == '\\' || c == '/' || c == ' ' || c == '.' || c == ',' || c == '|')
            c = '_';
    return out;
}

std::string StoredComputer(const std::string& boxText) {
    return boxText == kLocalComputer ? std::string() : boxText;
}

}  // namespace quorvix
