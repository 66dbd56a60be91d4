/*
 * Stores strings by id and resources by type and name, with a mutex in each module, and keeps one
 * process-wide pointer to the module that strings come from. Lookups copy the text out under the
 * lock, so a result stays valid after a later Clear.
 */
#include "platform/resources/Resources.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<const ResourceModule*> g_current{nullptr};
}

// An id added again replaces the earlier text. A null text is stored as an empty string, so
// LoadString still finds it.
void ResourceModule::AddStrings(const StringEntry* entries, size_t count) {
    std::lock_guard<std::mutex> g(mutex_);
    for (size_t i = 0; i < count; ++i)
        strings_[entries[i].id] = entries[i].text ? entries[i].text : "";
}

void ResourceModule::AddString(uint32_t id, std::string_view text) {
    std::lock_guard<std::mutex> g(mutex_);
    strings_[id] = std::string(text);
}

void ResourceModule::AddResource(std::string_view type, std::string_view name,
                                 std::string_view data) {
    std::lock_guard<std::mutex> g(mutex_);
    // The first part creates an empty entry, and later parts are appended in the order of the
    // calls.
    resources_[{std::string(type), std::string(name)}].append(data);
}

void ResourceModule::Clear() {
    std::lock_guard<std::mutex> g(mutex_);
    strings_.clear();
    resources_.clear();
}

bool ResourceModule::LoadString(uint32_t id, std::string& out) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = strings_.find(id);
    if (it == strings_.end())
        return false;
    out = it->second;
    return true;
}

bool ResourceModule::FindResource(std::string_view type, std::string_view name,
                                  std::string& out) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = resources_.find(std::make_pair(std::string(type), std::string(name)));
    if (it == resources_.end())
        return false;
    out = it->second;
    return true;
}

ResourceModule& ProgramResources() {
    // Constructed on first use, so start-up code in other source files can add resources whatever
    // order their statics are initialised in.
    static ResourceModule program;
    return program;
}

const ResourceModule& CurrentResources() {
    const ResourceModule* m = g_current.load(std::memory_order_acquire);
    return m ? *m : ProgramResources();
}

void SetCurrentResources(const ResourceModule* module) {
    // Only the pointer is kept, so the module must outlive its time as the current one. Release
    // pairs with the acquire in CurrentResources, making entries added beforehand visible to
    // readers.
    g_current.store(module, std::memory_order_release);
}

bool LoadResourceString(uint32_t id, std::string& out) {
    return CurrentResources().LoadString(id, out);
}

}  // namespace platform
