#pragma once
// The one data root of the suite: $QUORVIX_ROOT when set, else a per-user default.
// Registry store, profiles, logs, trace files and activation sockets live below it.

#include <filesystem>
#include <string>

namespace platform {

// The data root, created (mode 0700) when missing. Never world-writable.
std::filesystem::path DataRoot();

// A folder below the data root ("log", "registry", ...), created (mode 0700) when missing.
std::filesystem::path DataFolder(const std::string& name);

// Whether the data root can be trusted, before anything is written into it: the root,
// "registry/", "activation/" and the hive files, where they exist, must belong to the
// effective user and be writable by nobody else; otherwise another local user could replace
// what the programs read (the executables the registry names) and start. Empty when sound,
// else the reason, naming the path.
std::string CheckDataRoot();

}  // namespace platform
