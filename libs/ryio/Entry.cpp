// Load and unload of the shared object.
#include "libs/ryio/Library.h"

namespace {
__attribute__((constructor)) void Load() {
    ryio::LibraryLoad();
}
__attribute__((destructor)) void Unload() {
    ryio::LibraryUnload();
    ryio::LibraryFree();
}
}  // namespace
