#pragma once
// The logic of the device dialogs without widgets: the installed drivers under the driver
// key (rows sorted by title, each mapping back to its entry), device names without the item-id
// separators, and "<lokal>" meaning this computer.

#include <string>
#include <vector>

namespace quorvix {

struct DriverEntry {
    std::string clsid;  // from the subkey name's first "{" on
    std::string title;  // the subkey's default value, "" when missing
};

class CDriverList {
public:
    // Reads the driver key anew (classes hive); a missing key gives no entries.
    void Load();
    // Entries in the key's order.
    const std::vector<DriverEntry>& Entries() const { return m_entries; }
    // Row order as the list shows it: indexes into Entries, sorted by title (stable, so equal
    // titles keep the key's order).
    std::vector<int> SortedRows() const;
    // The entry of an index (a row's item data); null outside the list.
    const DriverEntry* At(int index) const;

    void SetEntries(std::vector<DriverEntry> entries) { m_entries = std::move(entries); }

private:
    std::vector<DriverEntry> m_entries;
};

// The first entry of the computer box: this computer.
inline constexpr const char* kLocalComputer = "<lokal>";

// Every backslash, '/', blank, '.', ',' and '|' becomes '_'.
std::string SanitizeDeviceName(const std::string& name);
// The computer as stored: empty for the box's first entry (compared case-sensitively).
std::string StoredComputer(const std::string& boxText);

}  // namespace quorvix
