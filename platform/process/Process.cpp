/*
 * Thin wrappers over POSIX process calls that turn away ids below 1, which kill() reads as whole
 * groups of processes.
 */
#include "platform/process/Process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int CurrentProcessId() {
    return static_cast<int>(::getpid());
}

std::uint32_t CurrentUserId() {
    return ::geteuid();
}

bool ProcessExists(int pid) {
    // EPERM means that the process exists but belongs to another user.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

int ProcessGroupOf(int pid) {
    return pid > 0 ? static_cast<int>(::getpgid(pid)) : -1;
}

bool KillProcess(int pid) {
    return pid > 0 && ::kill(pid, SIGKILL) == 0;
}

}  // namespace platform
