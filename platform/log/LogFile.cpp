#include "platform/log/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool AppendToLogFile(const std::filesystem::path& path, std::string_view header,
                     std::string_view text) {
    // O_NONBLOCK: a FIFO planted under the name must not block the writer.
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    bool created = false;
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(path.c_str(), kFlags);
        if (fd >= 0 || errno != ENOENT)
            break;
        // Another writer may create it between the two opens: then append to theirs.
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600);
        created = fd >= 0;
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string entry;
    if (created)
        entry.append(header);
    entry.append(text);
    bool ok = WriteAll(fd, entry);
    return (::close(fd) == 0) && ok;
}

bool RotateLogFile(const std::filesystem::path& path, const std::filesystem::path& previous,
                   std::uint64_t limit) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (static_cast<std::uint64_t>(st.st_size) <= limit)
        return false;
    // unlink and rename act on the names themselves, never on a link's target.
    if (::unlink(previous.c_str()) != 0 && errno != ENOENT)
        return false;
    return ::rename(path.c_str(), previous.c_str()) == 0;
}

}  // namespace platform
