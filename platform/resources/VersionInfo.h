#pragma once
// The version data compiled into a program (what the version block of its file held).

namespace platform {

struct VersionInfo {
    const char* productName;
    const char* productVersion;  // "1, 0, 0, 0" as the version block writes it
    const char* legalCopyright;
    const char* fileDescription = nullptr;
};

}  // namespace platform
