#include "platform/os/InstanceGuard.h"

#include <unistd.h>

#include "platform/DataRoot.h"
#include "platform/activation/Frames.h"

namespace platform {

InstanceGuard::~InstanceGuard() {
    Release();
}

bool InstanceGuard::Acquire(const std::string& name) {
    Release();
    if (name.empty() || name.find('/') != std::string::npos)
        return false;
    fd_ = activation::LockFile(DataRoot() / (name + ".lock"), false);
    return fd_ >= 0;
}

void InstanceGuard::Release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing drops the lock; the file stays for the next instance
        fd_ = -1;
    }
}

}  // namespace platform
