#pragma once
// Log files that other programs may read and copy while they grow: every entry opens the file
// anew, appends and closes it. Names are predictable, so nothing follows a symbolic link.

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace platform {

// Appends `text` (opened with O_NOFOLLOW, mode 0600, never truncated). A file that this call
// creates first receives `header`. False when the file cannot be opened or written.
bool AppendToLogFile(const std::filesystem::path& path, std::string_view header,
                     std::string_view text);

// When `path` is a regular file larger than `limit` bytes: removes `previous` and moves the
// file to that name. False when it was not moved (small, missing, or the move failed).
bool RotateLogFile(const std::filesystem::path& path, const std::filesystem::path& previous,
                   std::uint64_t limit);

}  // namespace platform
