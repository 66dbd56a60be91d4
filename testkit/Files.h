#pragma once
// A file's bytes as a string, for tests that look at what a program wrote.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testkit {

// Empty when the file cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testkit
