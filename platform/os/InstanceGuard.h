#pragma once
// A single-instance guard: a lock file below the data root, held (flock) for as long as the
// guard lives. The lock goes with the process, so a crashed instance never blocks the next.

#include <string>

namespace platform {

class InstanceGuard {
public:
    InstanceGuard() = default;
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    // Takes the lock named `name` (a file "<name>.lock" in the data root). False when another
    // process holds it (Error() empty), or when the file cannot be opened (Error() says why:
    // that is no second instance but a data root the program cannot use).
    bool Acquire(const std::string& name);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace platform
