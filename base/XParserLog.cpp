#include "base/XParserLog.h"

#include <cerrno>
#include <cstdio>

namespace xbase {

// Minimal stand-in until the program log and the error texts are joined.
std::uint32_t Win32CodeFromErrno(int err) {
    switch (err) {
        case ENOENT: return 2;
        case EACCES: return 5;
        default: return 31;
    }
}

void LogLoadFailure(const std::string& path, std::uint32_t code) {
    std::fprintf(stderr, "Loading file '%s' fails. 0x%08lx: %s\n", path.c_str(),
                 static_cast<unsigned long>(code), "");
}

}  // namespace xbase
