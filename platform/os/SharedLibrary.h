#pragma once
// Run-time loading of a shared library from an absolute path, never through the library
// search, and the lookup of its symbols. A library stays loaded until it has been freed as
// often as it was loaded.

#include <string>

namespace platform {

// The library's handle, or null with a text in *error (also for a relative path).
void* LoadSharedLibrary(const std::string& absolutePath, std::string* error = nullptr);
// The symbol's address, or null with a text in *error.
void* FindSymbol(void* library, const char* name, std::string* error = nullptr);
// Gives up one load of the library (null: nothing); its handle and symbols may be gone after.
void FreeSharedLibrary(void* library);

}  // namespace platform
