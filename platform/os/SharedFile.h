#pragma once
// A file that several processes (and several workers of one process) keep open at once and
// reach under exclusive byte-range locks. The locks belong to the open file (open file
// description locks), so two opens of one file conflict even inside one process, as the
// Windows range locks do. Locks are advisory: only programs that lock are held off, and a
// reader that must not read bytes locked by someone else asks first (IsLockedByOther).
//
// Failures carry a cause in the terms of the Windows file exceptions the callers decide by.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SharedFile {
public:
    enum class Cause : int {
        None = 0,
        Generic = 1,
        FileNotFound = 2,
        BadPath = 3,
        TooManyOpenFiles = 4,
        AccessDenied = 5,
        InvalidFile = 6,
        LockViolation = 12,
        DiskFull = 13,
        EndOfFile = 14,
    };

    SharedFile() = default;
    ~SharedFile();
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;

    // Whether something exists at the path (a link is not followed).
    static bool Exists(const std::string& path);
    // Opens an existing regular file for reading and writing, never through a symbolic link.
    bool Open(const std::string& path, Cause* cause = nullptr);
    // Creates a new file of mode 0660 (the umask not applied: programs of the same group share
    // it); fails when anything is at the path.
    bool Create(const std::string& path, Cause* cause = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Whether the path still names this open file (the same device and inode): false once the
    // file was removed or another was renamed over it, and while nothing is open.
    bool IsAt(const std::string& path) const;

    // Bytes read or written at the offset (fewer at the end of the file), or -1 with a cause.
    long ReadAt(std::uint64_t offset, void* buffer, std::size_t count, Cause* cause = nullptr);
    long WriteAt(std::uint64_t offset, const void* buffer, std::size_t count,
                 Cause* cause = nullptr);
    // The length, or -1 with a cause.
    long long Length(Cause* cause = nullptr);
    bool Flush(Cause* cause = nullptr);
    // Cuts or extends the file to the length.
    bool Truncate(std::uint64_t length, Cause* cause = nullptr);

    // An exclusive lock of the range, at once or not at all (LockViolation when another open
    // file holds part of it); Unlock gives it back.
    bool Lock(std::uint64_t offset, std::uint64_t length, Cause* cause = nullptr);
    bool Unlock(std::uint64_t offset, std::uint64_t length, Cause* cause = nullptr);
    // Whether another open file holds a lock on part of the range.
    bool IsLockedByOther(std::uint64_t offset, std::uint64_t length);

    // The cause of an errno value.
    static Cause CauseOf(int error);

private:
    int m_fd = -1;
};

}  // namespace platform
