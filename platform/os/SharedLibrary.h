#pragma once
// Run-time loading of a shared library from an absolute path, never through the library
// search, and the lookup of its symbols. A library stays loaded until it has been freed as
// often as it was loaded.

#include <optional>
#include <string>

namespace platform {

struct SettingRule;

// The library's handle, or null with a text in *error (also for a relative path).
void* LoadSharedLibrary(const std::string& absolutePath, std::string* error = nullptr);
// The symbol's address, or null with a text in *error.
void* FindSymbol(void* library, const char* name, std::string* error = nullptr);
// Gives up one load of the library (null: nothing); its handle and symbols may be gone after.
void FreeSharedLibrary(void* library);

// The path of the library a setting names (a text rule of KnownSettings.h): its text, or
// `fallback` when it is absent or empty; a relative name is taken in the program's own folder,
// never through the library search. Nullopt, with the setting named with its hive file and line
// in *problem, when the value there cannot be used: no other library is loaded in its place.
std::optional<std::string> LibraryFromSetting(const SettingRule& rule, const char* fallback,
                                              std::string* problem);

}  // namespace platform
