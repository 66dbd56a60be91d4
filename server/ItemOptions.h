#pragma once
// The defaults of new items (profile section "Options - ItemTable"): the name, whether a new
// item is read only, and its read rate. The document builds the holder of the defaults from the
// profile when it is made and again after the options were confirmed; items made later (by the
// tree, the grid, the item class) read it. The holder is a set of values replaced whole: the cycle
// thread makes client items and reads it while the window replaces it.

#include <cstdint>
#include <memory>
#include <string>

namespace quorvix {

struct CItemTableOptions {
    std::string name = "NewItem";  // "Name"
    std::int32_t readOnly = 0;     // "ReadOnly(0/1)": not 0 gives a new item no address
    std::uint32_t readRate = 250;  // "Readrate(ms)"
};

constexpr const char* kOptionsSection = "Options - ItemTable";

// Reads the three values from the profile; a missing or empty value gets its default, which is
// written back. The read rate is the text's leading digits (none: 0).
CItemTableOptions LoadItemTableOptions();
// Stores the values, in this order: "Name", "ReadOnly(0/1)", "Readrate(ms)".
void SaveItemTableOptions(const CItemTableOptions& options);

// The holder in use; null when none is installed.
std::shared_ptr<const CItemTableOptions> CurrentItemOptions();
// Builds a new holder from the profile and installs it, also as the source of new items' names.
// Answers the holder.
std::shared_ptr<const CItemTableOptions> RecreateItemOptions();
// Removes the holder when it is this one (a document ending takes its own holder along).
void ReleaseItemOptions(const std::shared_ptr<const CItemTableOptions>& holder);

}  // namespace quorvix
