/*
 * Makes, opens and maps named POSIX shared memory objects. Create and Open both end in MapFd and
 * then close the descriptor, since a mapping outlives it. The caller owns the Mapping and gives it
 * back through Unmap; the name is a separate matter and lasts until Remove. A failure returns
 * nullopt with its code in `error`, which success leaves alone.
 */
#include "platform/shm/SharedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/os/ErrorCode.h"

namespace platform::shm_detail {

namespace {

std::optional<Mapping> MapFd(int fd, std::size_t size, std::uint32_t& error) {
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        error = LastError();
        return std::nullopt;
    }
    return Mapping{data, size};
}

}  // namespace

std::optional<Mapping> Create(const std::string& systemName, std::size_t size,
                              const SharedAccess& access, std::uint32_t& error) {
    // Refused before a name is made, as mmap cannot map 0 bytes.
    if (size == 0) {
        error = kErrorInvalidHandle;
        return std::nullopt;
    }
    int fd = ::shm_open(systemName.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        error = errno == EEXIST ? kErrorAlreadyExists : LastError();
        return std::nullopt;
    }
    // The umask must not decide who may use it: the mode is set as asked.
    bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
              (!access.owner || ::fchown(fd, *access.owner, static_cast<gid_t>(-1)) == 0) &&
              ::fchmod(fd, access.mode & 07777) == 0;
    std::optional<Mapping> mapping;
    if (ok)
        mapping = MapFd(fd, size, error);
    else
        error = LastError();
    ::close(fd);
    // The name was taken above; left behind, it would make the next Create fail with 183.
    if (!mapping)
        ::shm_unlink(systemName.c_str());
    return mapping;
}

std::optional<Mapping> Open(const std::string& systemName, std::size_t size, std::uint32_t& error) {
    int fd = ::shm_open(systemName.c_str(), O_RDWR, 0);
    if (fd < 0) {
        error = errno == ENOENT ? kErrorFileNotFound : LastError();
        return std::nullopt;
    }
    // The checks use the open descriptor and not the name, so the object checked is the one that
    // gets mapped.
    struct stat st {};
    std::optional<Mapping> mapping;
    if (::fstat(fd, &st) != 0) {
        error = LastError();
    } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        // Another user's object, or one that others may write, could feed us anything.
        error = kErrorAccessDenied;
    } else if (st.st_size <= 0 || (size != 0 && static_cast<std::size_t>(st.st_size) != size)) {
        // Not (yet) the object it claims to be.
        error = st.st_size <= 0 ? kErrorFileNotFound : kErrorInvalidHandle;
    } else {
        mapping = MapFd(fd, static_cast<std::size_t>(st.st_size), error);
    }
    ::close(fd);
    return mapping;
}

void Unmap(Mapping& mapping) {
    if (mapping.data)
        ::munmap(mapping.data, mapping.size);
    // Cleared, so that a second Unmap of the same Mapping does nothing.
    mapping = {};
}

void Remove(const std::string& systemName) {
    ::shm_unlink(systemName.c_str());
}

}  // namespace platform::shm_detail
