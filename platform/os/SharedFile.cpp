/*
 * Wraps one descriptor, m_fd, on a regular file that others may have open too, and turns errno
 * values into the Cause that callers decide by. Open or Create has to succeed first: with m_fd at
 * -1 the system calls below fail with EBADF, which comes back as InvalidFile. Lock and Unlock
 * share RangeLock, while reads and writes pay no heed to locks, so callers take a lock or ask
 * IsLockedByOther beforehand. Operations that take a cause also set it on success, to None, so no
 * older value lingers.
 */
#include "platform/os/SharedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

void Set(SharedFile::Cause* cause, SharedFile::Cause value) {
    if (cause)
        *cause = value;
}

// Tries once and never waits, as F_OFD_SETLK returns at once on a conflict. Offset 100 with length
// 10 covers bytes 100 to 109; length 0 reaches to the end of the file, however far it grows.
bool RangeLock(int fd, short type, std::uint64_t offset, std::uint64_t length,
               SharedFile::Cause* cause) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    // The open file description commands demand a zero l_pid and fail with EINVAL otherwise.
    lock.l_pid = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
        Set(cause, SharedFile::Cause::None);
        return true;
    }
    int error = errno;
    // A conflict may be reported as either value. EACCES has to be caught here, since CauseOf
    // would turn it into AccessDenied.
    Set(cause, error == EAGAIN || error == EACCES ? SharedFile::Cause::LockViolation
                                                  : SharedFile::CauseOf(error));
    return false;
}

}  // namespace

SharedFile::~SharedFile() {
    Close();
}

SharedFile::Cause SharedFile::CauseOf(int error) {
    switch (error) {
        case 0:
            return Cause::None;
        case ENOENT:
            return Cause::FileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return Cause::BadPath;
        case EMFILE:
        case ENFILE:
            return Cause::TooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return Cause::AccessDenied;
        case EBADF:
        case EISDIR:
            return Cause::InvalidFile;
        case ENOSPC:
        case EDQUOT:
            return Cause::DiskFull;
        // Anything not listed lands here, EEXIST and EIO for example.
        default:
            return Cause::Generic;
    }
}

bool SharedFile::Exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool SharedFile::Open(const std::string& path, Cause* cause) {
    Close();
    // A symbolic link as the last part of the path makes this fail with ELOOP, which the caller
    // sees as BadPath.
    int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        Set(cause, CauseOf(errno));
        return false;
    }
    struct stat st {};
    // Asks the descriptor, not the path, so the answer is about the file actually opened even if
    // the path is renamed meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        Set(cause, Cause::InvalidFile);
        return false;
    }
    m_fd = fd;
    Set(cause, Cause::None);
    return true;
}

bool SharedFile::Create(const std::string& path, Cause* cause) {
    Close();
    // O_EXCL makes the check and the creation one step: of two processes creating the same path,
    // one wins and the other gets EEXIST, reported as Generic.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0) {
        Set(cause, CauseOf(errno));
        return false;
    }
    // Programs of the same group write the file too, whatever this process's umask is.
    if (::fchmod(fd, 0660) != 0) {
        // Taken before close and unlink, which may overwrite errno.
        Set(cause, CauseOf(errno));
        ::close(fd);
        ::unlink(path.c_str());
        return false;
    }
    m_fd = fd;
    Set(cause, Cause::None);
    return true;
}

void SharedFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);  // its locks go with it
    m_fd = -1;
}

bool SharedFile::IsAt(const std::string& path) const {
    struct stat open {
    }, named{};
    // lstat looks at a link itself, so a link put at the path does not match even when it points
    // to this file.
    return m_fd >= 0 && ::fstat(m_fd, &open) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

long SharedFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count, Cause* cause) {
    std::size_t done = 0;
    auto* bytes = static_cast<char*>(buffer);
    while (done < count) {
        // pread leaves the shared file position alone. After 4096 of 10000 bytes, the next turn
        // asks for 5904 at offset + 4096.
        ssize_t n = ::pread(m_fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            Set(cause, CauseOf(errno));
            return -1;
        }
        // The end of the file is no failure: asking for 100 bytes at offset 60 of an 80-byte file
        // returns 20 with Cause::None.
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    Set(cause, Cause::None);
    return static_cast<long>(done);
}

long SharedFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                         Cause* cause) {
    std::size_t done = 0;
    const auto* bytes = static_cast<const char*>(buffer);
    while (done < count) {
        ssize_t n = ::pwrite(m_fd, bytes + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing sets no errno, so it counts as a full disk instead of looping
        // forever. Bytes written in earlier turns stay in the file although the result is -1.
        if (n <= 0) {
            Set(cause, n < 0 ? CauseOf(errno) : Cause::DiskFull);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    Set(cause, Cause::None);
    return static_cast<long>(done);
}

long long SharedFile::Length(Cause* cause) {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        Set(cause, CauseOf(errno));
        return -1;
    }
    Set(cause, Cause::None);
    return static_cast<long long>(st.st_size);
}

bool SharedFile::Flush(Cause* cause) {
    if (::fsync(m_fd) != 0) {
        Set(cause, CauseOf(errno));
        return false;
    }
    Set(cause, Cause::None);
    return true;
}

bool SharedFile::Truncate(std::uint64_t length, Cause* cause) {
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        Set(cause, CauseOf(errno));
        return false;
    }
    Set(cause, Cause::None);
    return true;
}

bool SharedFile::Lock(std::uint64_t offset, std::uint64_t length, Cause* cause) {
    return RangeLock(m_fd, F_WRLCK, offset, length, cause);
}

bool SharedFile::Unlock(std::uint64_t offset, std::uint64_t length, Cause* cause) {
    return RangeLock(m_fd, F_UNLCK, offset, length, cause);
}

bool SharedFile::IsLockedByOther(std::uint64_t offset, std::uint64_t length) {
    // Describes the lock we would like to place; the system only tests it. A write lock conflicts
    // with shared and exclusive locks alike, so either kind is found.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;
    if (::fcntl(m_fd, F_OFD_GETLK, &lock) != 0)
        return false;
    // The system puts F_UNLCK here when nothing stands in the way, else the type of the
    // conflicting lock. Locks taken through m_fd itself never conflict.
    return lock.l_type != F_UNLCK;
}

}  // namespace platform
