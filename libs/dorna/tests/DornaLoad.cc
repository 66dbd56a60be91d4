// Loads libdorna32 from a folder the way a program does at run time and says where its
// libdornamux came from: DornaLoad FOLDER. Exits 0 when every export resolves and libdornamux
// was taken from the same folder, 3 when the library cannot be loaded, 4 otherwise.

#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <string>

namespace {

std::string gMux;

int FindMux(dl_phdr_info* info, size_t, void*) {
    std::string name = info->dlpi_name ? info->dlpi_name : "";
    if (name.size() >= 14 && name.compare(name.size() - 14, 14, "libdornamux.so") == 0)
        gMux = name;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string folder = argv[1];
    void* lib = ::dlopen((folder + "/libdorna32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "%s\n", ::dlerror());
        return 3;
    }
    const char* names[] = {"rdVal",          "wrVal",      "rdVals",    "wrVals",
                           "ReadVal",        "WriteVal",   "ReadVals",  "WriteVals",
                           "RdDB",           "WrDB",       "ReadDB",    "WriteDB",
                           "ReadBS",         "WriteBS",    "ReadDIR",   "ChangeShortLOHI",
                           "ChangeLongLOHI", "FloatToMC5", "IEEEtoMC5", "MC5ToFloat",
                           "MC5toIEEE",      "DLLtyp"};
    for (const char* name : names)
        if (!::dlsym(lib, name)) {
            std::fprintf(stderr, "missing export %s\n", name);
            return 4;
        }
    auto dllTyp = reinterpret_cast<int (*)()>(::dlsym(lib, "DLLtyp"));
    ::dl_iterate_phdr(FindMux, nullptr);
    std::printf("DLLtyp %d, libdornamux from %s\n", dllTyp(), gMux.c_str());
    return dllTyp() == 5 && gMux == folder + "/libdornamux.so" ? 0 : 4;
}
