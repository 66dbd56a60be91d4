/*
 * Reads and replaces small files whole, and tells what a path names. A write goes to a temporary
 * file that is flushed, closed and then renamed, so a failure on the way leaves the old file in
 * place. In both directions `error` is 0 on success, and LastError is asked before any clean-up
 * call runs.
 */
#include "platform/os/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/os/ErrorCode.h"

namespace platform {

namespace {

constexpr uint32_t kErrorFileTooLarge = 223;  // ERROR_FILE_TOO_LARGE
constexpr uint32_t kErrorInvalidName = 123;   // ERROR_INVALID_NAME

// write may take only part of the text: if 4096 of 10000 bytes go out, the next turn sends the
// remaining 5904.
bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

bool WriteTextFile(const std::filesystem::path& path, std::string_view text, uint32_t& error) {
    error = 0;
    if (path.empty() || !path.has_filename()) {
        error = kErrorInvalidName;
        return false;
    }
    // Placed beside the target because rename works only within one file system.
    std::string temp = path.string() + ".XXXXXX";
    int fd = ::mkstemp(temp.data());  // mode 0600
    if (fd < 0) {
        error = LastError();
        return false;
    }
    // Flushed before the rename, so that after a crash the name does not lead to contents that
    // never reached the disk.
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        error = LastError();
    // close can still report a failed write. An earlier error is kept, as it is the cause.
    if (::close(fd) != 0 && ok) {
        error = LastError();
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = LastError();
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

bool ReadTextFile(const std::filesystem::path& path, std::string& text, std::size_t limit,
                  uint32_t& error) {
    error = 0;
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; the type check below then
    // refuses it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = LastError();
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = kErrorInvalidName;
        ::close(fd);
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        error = kErrorFileTooLarge;
        ::close(fd);
        return false;
    }
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = LastError();
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        out.append(buffer, static_cast<size_t>(n));
        // Stops at most one buffer past the limit: with a limit of 10000, a growing file is given
        // up at 12288 bytes.
        if (out.size() > limit) {  // grew while read
            error = kErrorFileTooLarge;
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    // `text` is touched only here, so a failed read leaves the caller's old contents.
    text = std::move(out);
    return true;
}

bool IsExistingRegularFile(const std::filesystem::path& path) {
    return WhyNoRegularFile(path).empty();
}

std::string WhyNoRegularFile(const std::filesystem::path& path) {
    if (path.empty())
        return "no file is named";
    if (!path.is_absolute())
        return "it is no absolute path";
    struct stat st {};
    // stat follows links, so a link to a regular file counts as one.
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "it does not exist"
                               : std::string("it cannot be reached: ") + std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "it is a folder";
    if (!S_ISREG(st.st_mode))
        return "it is no regular file";
    return {};
}

std::filesystem::path ExecutableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
}

}  // namespace platform
