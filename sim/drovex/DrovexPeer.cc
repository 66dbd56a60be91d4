// DrovexPeer: another program on a shared data file, as the tests need one: it holds byte
// ranges locked and writes and reads number slots under a lock of their bytes, line by line
// on its standard input. A test peer only.
//
//   DrovexPeer PATH            opens the existing file, then answers "ready"
//   lock OFFSET LENGTH         holds the range            -> "ok" | "refused"
//   unlock OFFSET LENGTH       lets it go                 -> "ok" | "refused"
//   number SLOT VALUE          writes number slot SLOT    -> "ok" | "refused"
//   read SLOT                  reads number slot SLOT     -> "number VALUE" | "refused"
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/os/SharedFile.h"

namespace {

constexpr std::uint64_t kNumbers = 128;  // the first number slot's offset
constexpr std::uint64_t kSlots = 1024;

std::string Answer(platform::SharedFile& file, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "lock" || verb == "unlock") {
        std::uint64_t offset = 0, length = 0;
        if (!(in >> offset >> length) || length == 0)
            return "refused";
        bool ok = verb == "lock" ? file.Lock(offset, length) : file.Unlock(offset, length);
        return ok ? "ok" : "refused";
    }
    std::uint64_t slot = kSlots;
    if (!(in >> slot) || slot >= kSlots)
        return "refused";
    const std::uint64_t at = kNumbers + 8 * slot;
    if (verb == "number") {
        double value = 0;
        if (!(in >> value) || !file.Lock(at, 8))
            return "refused";
        bool ok = file.WriteAt(at, &value, 8) == 8;
        file.Unlock(at, 8);
        return ok ? "ok" : "refused";
    }
    if (verb == "read") {
        double value = 0;
        if (!file.Lock(at, 8))
            return "refused";
        bool ok = file.ReadAt(at, &value, 8) == 8;
        file.Unlock(at, 8);
        if (!ok)
            return "refused";
        char text[64];
        std::snprintf(text, sizeof text, "number %.17g", value);
        return text;
    }
    return "refused";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: DrovexPeer PATH\n");
        return 2;
    }
    platform::SharedFile file;
    if (!file.Open(argv[1])) {
        std::fprintf(stderr, "DrovexPeer: cannot open %s\n", argv[1]);
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);)
        std::cout << Answer(file, line) << std::endl;
    return 0;
}
