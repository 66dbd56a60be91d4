/*
 * Helpers for a program that runs as a service: orderly stop signals, state messages to a
 * supervisor, running another program and checking for a display. The stop signals work as a set:
 * BlockStopSignals keeps them from killing the process, after which WaitStopSignal takes one and
 * StopSignalPending only looks. NotifySupervisor depends on the NOTIFY_SOCKET variable and returns
 * false when it is unset.
 */
#include "platform/os/ServiceControl.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/process/ChildProcess.h"

namespace platform {

namespace {
// SIGHUP too: a closed terminal or a "kill -HUP" stops the program in order (its servers shut
// down) instead of killing it in the middle.
sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}
}  // namespace

// The mask applies to the calling thread and is inherited by threads it creates, so call this
// before starting others; a thread left unblocked could still receive the signal and end the
// process.
void BlockStopSignals() {
    sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitStopSignal(std::uint32_t timeoutMs) {
    sigset_t set = StopSet();
    // Splits milliseconds into seconds and nanoseconds: 2500 becomes 2 s and 500000000 ns.
    timespec ts{static_cast<time_t>(timeoutMs / 1000),
                static_cast<long>(timeoutMs % 1000) * 1000000L};
    for (;;) {
        const int sig = timeoutMs == kWaitForever ? sigwaitinfo(&set, nullptr)
                                                  : sigtimedwait(&set, nullptr, &ts);
        if (sig > 0)
            return sig;
        // A time-out sets EAGAIN and gives 0. An interruption by some other signal waits again
        // with the full time, since ts is not counted down.
        if (errno != EINTR)
            return 0;
    }
}

bool StopSignalPending() {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

bool NotifySupervisor(const std::string& state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::size_t length = std::strlen(path);
    // The strict limit leaves room for a terminating zero.
    if (length >= sizeof(addr.sun_path) || (path[0] != '/' && path[0] != '@'))
        return false;
    std::memcpy(addr.sun_path, path, length);
    if (path[0] == '@')
        addr.sun_path[0] = '\0';  // abstract namespace
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // The size covers exactly the name's bytes, because trailing zeros would count as part of an
    // abstract name: "@abc" has length 4, sent as a zero byte and "abc".
    socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    ssize_t sent = ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&addr), size);
    ::close(fd);
    // True means the datagram was handed over whole, not that the receiver acted on it.
    return sent == static_cast<ssize_t>(state.size());
}

bool SupervisorRuns() {
    struct stat st {};
    return ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

int RunProgram(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return -1;
    ChildOptions options;
    options.program = arguments[0];
    options.arguments.assign(arguments.begin() + 1, arguments.end());
    options.searchPath = true;
    ChildProcess child;
    if (!child.Start(options))
        return -1;
    child.Wait();
    // A status of 1000 or more is folded into -1, the same result as an empty list or a failed
    // start.
    return child.Status() < 1000 ? child.Status() : -1;
}

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

}  // namespace platform
