#pragma once
// Resources compiled into a program: its string table (numbered texts) and named custom
// resources such as the PO catalogues ("PO", "PO_I18N_DE"). Every module that contributes
// resources to a program adds them at start-up; a custom resource added twice under one name
// is the concatenation of the parts. A language module may stand in as the current module
// for strings; custom resources are always the program's own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

struct StringEntry {
    uint32_t id;
    const char* text;
};

class ResourceModule {
public:
    void AddStrings(const StringEntry* entries, size_t count);
    void AddString(uint32_t id, std::string_view text);
    void AddResource(std::string_view type, std::string_view name, std::string_view data);
    void Clear();

    // False when the module has no such string or resource; out is then unchanged.
    bool LoadString(uint32_t id, std::string& out) const;
    bool FindResource(std::string_view type, std::string_view name, std::string& out) const;

private:
    mutable std::mutex mutex_;
    std::map<uint32_t, std::string> strings_;
    std::map<std::pair<std::string, std::string>, std::string, std::less<>> resources_;
};

// The resources compiled into this program.
ResourceModule& ProgramResources();

// The module strings come from: a language module when one is selected, else the program's.
const ResourceModule& CurrentResources();
void SetCurrentResources(const ResourceModule* module);  // null: the program's own

// A string of the current module; false when it has none.
bool LoadResourceString(uint32_t id, std::string& out);

}  // namespace platform
