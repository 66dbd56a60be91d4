/*
 * Builds the system's name texts from the fields of uname, with plain "Linux" when that call
 * fails.
 */
#include "platform/os/SystemInfo.h"

#include <sys/utsname.h>

namespace platform {

std::string SystemDescription() {
    struct utsname u {};
    if (::uname(&u) != 0)
        return "Linux";
    return std::string(u.sysname) + " " + u.release + " (" + u.machine + ")";
}

std::string SystemRelease() {
    struct utsname u {};
    if (::uname(&u) != 0)
        return "Linux";
    return std::string(u.sysname) + " " + u.release;
}

}  // namespace platform
