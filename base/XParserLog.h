#pragma once
// How LoadFile reports a file that cannot be loaded: one line in the program log.

#include <cstdint>
#include <string>

namespace xbase {

// The Win32 code of an errno value (the stand-in of GetLastError after a failed open).
std::uint32_t Win32CodeFromErrno(int err);

// Logs "Loading file '%s' fails. 0x%08lx: %s" with the path, the code and the code's text.
void LogLoadFailure(const std::string& path, std::uint32_t code);

}  // namespace xbase
