#include "sim/rybus/RyBusProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace sim {

namespace {
using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
}  // namespace

RyBusProcess::~RyBusProcess() {
    Stop();
}

bool RyBusProcess::Start(int limitMs) {
    Stop();
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string exe = RY_BUS_SIM;
    char* argv[] = {exe.data(), nullptr};
    int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0)
        pid_ = -1;
    std::string line = rc == 0 ? ReadLine(limitMs) : std::string();
    if (line.rfind("ready ", 0) != 0) {
        Stop();
        return false;
    }
    path_ = line.substr(6);
    return true;
}

std::string RyBusProcess::Command(const std::string& line, int limitMs) {
    std::string text = line + "\n";
    if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    return ReadLine(limitMs);
}

std::string RyBusProcess::ReadLine(int limitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        pollfd p{out_, POLLIN, 0};
        if (out_ < 0 || ::poll(&p, 1, MsLeft(end)) <= 0)
            return {};
        char buf[1024];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return {};
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void RyBusProcess::Stop() {
    if (in_ >= 0)
        ::close(in_);  // end of input ends the simulator
    in_ = -1;
    if (pid_ > 0) {
        auto end = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pid_ = -1;
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
    pending_.clear();
    path_.clear();
}

}  // namespace sim
