#include "platform/os/InstanceGuard.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DataRoot.h"
#include "platform/activation/Frames.h"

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
    const auto path = DataRoot() / (name + ".lock");
    fd_ = activation::LockFile(path, false);
    // A lock held elsewhere is EWOULDBLOCK; anything else is a root we cannot write.
    if (fd_ < 0 && errno != EWOULDBLOCK)
        error_ = path.string() + ": " + std::strerror(errno);
    return fd_ >= 0;
}

void InstanceGuard::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the lock; the file stays for the next instance
        fd_ = -1;
    }
}

}  // namespace platform
