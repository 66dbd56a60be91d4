/*
 * Moves the new-item defaults between the profile and a shared read-only holder. Loading turns the
 * stored text into a CItemTableOptions; recreating wraps that in a new holder and swaps it in
 * under the mutex. Readers get a shared_ptr copy, which stays valid after a swap. Saving touches
 * the profile only, so RecreateItemOptions must follow before new items see the saved values.
 */
#include "server/ItemOptions.h"

#include <mutex>

#include "platform/ui/ProfileEntry.h"
#include "server/Identifier.h"

namespace quorvix {

namespace {

std::mutex g_mutex;
std::shared_ptr<const CItemTableOptions> g_holder;

// Quorvix keeps its profile in the registry store.
platform::CProfileEntry Entry(const char* key, const std::string& defaultValue) {
    platform::SetProfileProgram("Quorvix", true);
    return platform::CProfileEntry(kOptionsSection, key, defaultValue);
}

std::uint32_t LeadingDigits(const std::string& text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Stops before the 64-bit sum can wrap: "4294967296" gives 4294967295, while "250ms" gives
        // 250.
        if (value > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<std::uint32_t>(value);
}

// As the C library reads a decimal: blanks, a sign, digits.
std::int32_t DecimalValue(const std::string& text) {
    size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    // The increment steps past either sign, so "-1" leaves "1" for LeadingDigits and a lone "+"
    // gives 0.
    if (text[i] == '-' || text[i] == '+')
        negative = text[i++] == '-';
    const std::int64_t value = LeadingDigits(text.substr(i));
    return static_cast<std::int32_t>(negative ? -value : value);
}

std::string HolderName() {
    // The local shared_ptr keeps the options alive while the name is copied, even if the holder is
    // replaced meanwhile.
    auto holder = CurrentItemOptions();
    return holder ? holder->name : CItemTableOptions().name;
}

}  // namespace

CItemTableOptions LoadItemTableOptions() {
    const CItemTableOptions defaults;
    CItemTableOptions options;
    options.name = Entry("Name", defaults.name).Read();
    options.readRate =
        LeadingDigits(Entry("Readrate(ms)", std::to_string(defaults.readRate)).Read());
    options.readOnly =
        DecimalValue(Entry("ReadOnly(0/1)", std::to_string(defaults.readOnly)).Read());
    return options;
}

void SaveItemTableOptions(const CItemTableOptions& options) {
    Entry("Name", "").WriteString(options.name);
    Entry("ReadOnly(0/1)", "").WriteInt(options.readOnly);
    Entry("Readrate(ms)", "").WriteUInt(options.readRate);
}

std::shared_ptr<const CItemTableOptions> CurrentItemOptions() {
    std::lock_guard lock(g_mutex);
    return g_holder;
}

std::shared_ptr<const CItemTableOptions> RecreateItemOptions() {
    auto holder = std::make_shared<const CItemTableOptions>(LoadItemTableOptions());
    {
        // The profile was read before taking the lock, so readers wait only for the pointer swap.
        std::lock_guard lock(g_mutex);
        g_holder = holder;
    }
    SetNewItemNameSource(&HolderName);
    return holder;
}

void ReleaseItemOptions(const std::shared_ptr<const CItemTableOptions>& holder) {
    std::lock_guard lock(g_mutex);
    // Compared by pointer, so a document that ends late cannot remove the holder a newer one
    // installed.
    if (g_holder == holder)
        g_holder.reset();
}

}  // namespace quorvix
