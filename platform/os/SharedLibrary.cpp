/*
 * Loads libraries by absolute path, finds their symbols and reports failures as text.
 * LibraryFromSetting chooses the path from a setting or a fallback, in the form LoadSharedLibrary
 * accepts once the executable's folder is known. Each successful load needs its own
 * FreeSharedLibrary.
 */
#include "platform/os/SharedLibrary.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/os/TextFile.h"
#include "platform/registry/KnownSettings.h"

namespace platform {

namespace {

void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

}  // namespace

void* LoadSharedLibrary(const std::string& absolutePath, std::string* error) {
    // dlopen searches the library folders for a name without a slash; this check rules that out.
    if (absolutePath.empty() || absolutePath.front() != '/') {
        SetError(error, "the library path \"" + absolutePath + "\" is not absolute");
        return nullptr;
    }
    ::dlerror();
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the symbols out of the lookup for libraries loaded later.
    void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        SetError(error, why ? why : "cannot load " + absolutePath);
    }
    return handle;
}

void* FindSymbol(void* library, const char* name, std::string* error) {
    if (!library || !name) {
        SetError(error, "no library or no name");
        return nullptr;
    }
    ::dlerror();  // a symbol may be null: only dlerror tells a failure
    void* address = ::dlsym(library, name);
    if (const char* why = ::dlerror()) {
        SetError(error, why);
        return nullptr;
    }
    if (!address)
        SetError(error, std::string("the symbol ") + name + " is null");
    return address;
}

void FreeSharedLibrary(void* library) {
    if (library)
        ::dlclose(library);
}

std::optional<std::string> LibraryFromSetting(const SettingRule& rule, const char* fallback,
                                              std::string* problem) {
    HiveSettings settings(rule.hive);
    std::string name = settings.Text(rule).value_or("");
    // Tested before the fallback, so an unusable value is not mistaken for an absent one.
    if (!settings.Problems().empty()) {
        SetError(problem, settings.ProblemText());
        return std::nullopt;
    }
    SetError(problem, std::string());
    if (name.empty())
        name = fallback;
    std::filesystem::path path(name);
    // In /opt/app, "../lib/x.so" becomes /opt/lib/x.so; the normalizing works on the text alone
    // and does not ask the file system.
    if (path.is_relative())
        path = ExecutableFolder() / path;
    return path.lexically_normal().string();
}

}  // namespace platform
