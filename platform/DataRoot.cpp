/*
 * Picks the folder that holds the program's data, creates it and named subfolders on demand, and
 * checks who owns them and who may write there. The root is worked out from the environment anew
 * on each call, so the functions agree only while those variables stay the same. The check creates
 * nothing and reports in text.
 */
#include "platform/DataRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

// Every folder made on the way is private: mkdir with 0700 never passes through a wider mode.
void MakePrivateDirs(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        // For /a/b the calls are /, /a and /a/b, so EEXIST is normal for the upper levels. Any
        // other error ends the walk without a report, and the callers still return their path.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return;
    }
}

// The first variable that is set and not empty wins; an empty one counts as unset.
std::filesystem::path RootPath() {
    if (const char* env = std::getenv("QUORVIX_ROOT"); env && *env)
        return env;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "quorvix";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "quorvix";
    return std::filesystem::temp_directory_path() / ("quorvix-" + std::to_string(::getuid()));
}

// Empty when `path` is missing or sound. The root may be reached through a link (its target
// is judged); below it nothing is followed.
std::string CheckOne(const std::filesystem::path& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0)
        return errno == ENOENT ? std::string() : path.string() + ": " + std::strerror(errno);
    // Only lstat can report a link, so this never fires for the root.
    if (S_ISLNK(st.st_mode))
        return path.string() + " is a symbolic link";
    if (st.st_uid != ::geteuid())
        return path.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to user " +
               std::to_string(::geteuid());
    // Mode 0755 passes, 0775 is reported for its group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path.string() + " is writable by group or others";
    return {};
}

}  // namespace

std::filesystem::path DataRoot() {
    std::filesystem::path root = RootPath();
    if (!std::filesystem::exists(root))
        MakePrivateDirs(root);
    return root;
}

std::filesystem::path DataFolder(const std::string& name) {
    auto dir = DataRoot() / name;
    if (!std::filesystem::exists(dir))
        MakePrivateDirs(dir);
    return dir;
}

// Returns the first problem found, root first, or an empty string.
std::string CheckDataRoot() {
    const std::filesystem::path root = RootPath();
    const std::pair<std::filesystem::path, bool> checks[] = {
        {root, true},
        {root / "registry", false},
        {root / "activation", false},
        {root / "registry" / "classes.reg", false},
        {root / "registry" / "machine.reg", false},
        {root / "registry" / "user.reg", false},
    };
    for (const auto& [path, follow] : checks)
        if (std::string problem = CheckOne(path, follow); !problem.empty())
            return problem;
    return {};
}

}  // namespace platform
