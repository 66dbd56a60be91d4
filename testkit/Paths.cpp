/*
 * Gives the folders the build defines, and keeps the path of each built file asked for in a map
 * shared by all callers.
 */
#include "testkit/Paths.h"

#include <map>
#include <mutex>
#include <string>

namespace testkit {

std::filesystem::path SourceDir() {
    return QUORVIX_SOURCE_DIR;
}

std::filesystem::path BinaryDir() {
    return QUORVIX_BINARY_DIR;
}

const char* BuiltFile(const char* relative) {
    static std::mutex mutex;
    static std::map<std::string, std::string> paths;  // nodes stay put: their texts too
    std::lock_guard<std::mutex> lock(mutex);
    auto [it, added] = paths.try_emplace(relative);
    // A text is written only when its key is new, so pointers handed out earlier stay valid.
    if (added)
        it->second = (BinaryDir() / relative).string();
    return it->second.c_str();
}

}  // namespace testkit
