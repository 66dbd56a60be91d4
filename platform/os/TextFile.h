#pragma once
// Small text files of the program (the service's workbook name): read whole with a size bound,
// written whole by replacing the file, so a reader sees the old or the new text. Names are
// predictable, so nothing follows a symbolic link and nothing is granted to other users.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Writes `text` to a temporary file beside `path` (mode 0600) and renames it over `path`.
// False with the Win32 code in `error` when that fails; `path` then is unchanged.
bool WriteTextFile(const std::filesystem::path& path, std::string_view text, uint32_t& error);

// Reads a regular file of at most `limit` bytes (not through a symbolic link). False with the
// Win32 code in `error` when it is missing, no regular file, larger or unreadable.
bool ReadTextFile(const std::filesystem::path& path, std::string& text, std::size_t limit,
                  uint32_t& error);

// Whether `path` is absolute and names an existing regular file.
bool IsExistingRegularFile(const std::filesystem::path& path);
// Why `path` is not that ("it does not exist", "it is a folder", ...); empty when it is.
std::string WhyNoRegularFile(const std::filesystem::path& path);

// The folder of the running executable; empty when it cannot be found.
std::filesystem::path ExecutableFolder();

}  // namespace platform
