#include "platform/os/InstanceGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DataRoot.h"

namespace platform {

InstanceGuard::~InstanceGuard() {
    Release();
}

bool InstanceGuard::Acquire(const std::string& name) {
    Release();
    error_.clear();
    if (name.empty() || name.find('/') != std::string::npos) {
        error_ = "no lock name";
        return false;
    }
    auto path = DataRoot() / (name + ".lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

void InstanceGuard::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the lock; the file stays for the next instance
        fd_ = -1;
    }
}

}  // namespace platform
