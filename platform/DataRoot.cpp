#include "platform/DataRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace platform {

namespace {

void MakePrivateDirs(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

}  // namespace

std::filesystem::path DataRoot() {
    std::filesystem::path root;
    if (const char* env = std::getenv("QUORVIX_ROOT"); env && *env) {
        root = env;
    } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
        root = std::filesystem::path(xdg) / "quorvix";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        root = std::filesystem::path(home) / ".local" / "share" / "quorvix";
    } else {
        root = std::filesystem::temp_directory_path() / ("quorvix-" + std::to_string(::getuid()));
    }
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

}  // namespace platform
