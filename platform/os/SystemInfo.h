#pragma once
// What the About boxes show of the operating system.

#include <string>

namespace platform {

// "Linux 6.1.0-18-amd64 (x86_64)": the system's name, release and machine.
std::string SystemDescription();
// "Linux 6.1.0-18-amd64": the system's name and release.
std::string SystemRelease();

}  // namespace platform
