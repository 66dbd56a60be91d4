#include "platform/os/SharedLibrary.h"

#include <dlfcn.h>

namespace platform {

namespace {

void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

}  // namespace

void* LoadSharedLibrary(const std::string& absolutePath, std::string* error) {
    if (absolutePath.empty() || absolutePath.front() != '/') {
        SetError(error, "the library path \"" + absolutePath + "\" is not absolute");
        return nullptr;
    }
    ::dlerror();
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

}  // namespace platform
