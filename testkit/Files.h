#pragma once
// A file's bytes as a string, and the line a text stands on, for tests that look at what a
// program wrote or name the lines of a file they wrote.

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

// The number (from 1) of the first line of the file that holds `text`; 0 when none does.
inline int LineOf(const std::filesystem::path& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos)
            return n;
    return 0;
}

}  // namespace testkit
