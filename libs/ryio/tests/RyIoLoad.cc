// Loads libRY_IO by its absolute path and looks up names: prints the number of names found,
// then each one missing.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    void* lib = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::printf("error %s\n", ::dlerror());
        return 1;
    }
    int found = 0;
    for (int i = 2; i < argc; ++i) {
        if (::dlsym(lib, argv[i]))
            ++found;
        else
            std::printf("missing %s\n", argv[i]);
    }
    std::printf("found %d\n", found);
    ::dlclose(lib);
    return 0;
}
