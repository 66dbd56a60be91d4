#include "testkit/PeerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace testkit {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PeerProcess::~PeerProcess() {
    Stop();
}

bool PeerProcess::Start(const std::string& exe, const std::vector<std::string>& args, int fd3) {
    Stop();
    // A peer that ended must fail a write, not end the test process.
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
    if (fd3 >= 0)
        posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    std::string program = exe;
    std::vector<std::string> copy = args;
    std::vector<char*> argv{program.data()};
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    ended_ = false;
    code_ = -1;
    if (rc != 0) {
        Stop();
        return false;
    }
    pid_ = pid;
    return true;
}

bool PeerProcess::Reap(bool block) {
    if (pid_ <= 0 || ended_)
        return true;
    int status = 0;
    if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_)
        return false;
    ended_ = true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

int PeerProcess::Wait(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (!Reap(false)) {
        if (Clock::now() >= end)
            return -2;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return code_;
}

bool PeerProcess::Running() {
    return pid_ > 0 && !Reap(false);
}

void PeerProcess::Stop(std::chrono::milliseconds grace) {
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
    if (pid_ > 0 && Wait(grace) == -2) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    pid_ = -1;
    if (out_ >= 0)
        ::close(out_);
    out_ = -1;
    pending_.clear();
}

bool PeerProcess::WriteLine(const std::string& line) {
    if (in_ < 0)
        return false;
    std::string all = line + "\n";
    std::size_t done = 0;
    while (done < all.size()) {
        ssize_t n = ::write(in_, all.data() + done, all.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> PeerProcess::ReadLine(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    while (out_ >= 0) {
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        pollfd pfd{out_, POLLIN, 0};
        if (::poll(&pfd, 1, MsLeft(end)) <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof(buf));
        if (n <= 0)
            return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

}  // namespace testkit
