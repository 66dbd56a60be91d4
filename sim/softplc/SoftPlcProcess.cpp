/*
 * Runs a simulator as a child process and talks to it through two pipes, one line per command and
 * one per answer. Start spawns the child and waits for its "ready" line, Command writes a line and
 * reads the reply, and Stop closes the child's input so that it ends by itself, then reaps it.
 * Bytes read beyond a newline stay in pending_ for the next read. Before Start and after Stop the
 * descriptors are -1, and Command then returns an empty string.
 */
#include "sim/softplc/SoftPlcProcess.h"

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

// Clamped at 0 because poll takes a negative timeout as "wait without limit".
int MsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

SoftPlcProcess::~SoftPlcProcess() {
    Stop();
}

std::string SoftPlcProcess::Executable() {
    return SOFT_PLC_SIM;
}

bool SoftPlcProcess::Start(const std::vector<std::string>& args, int limitMs) {
    Stop();
    // A simulator that ended must fail the command, not end the test.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    int toChild[2], fromChild[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child: a copy of the write end there would
    // hide the end of input that Stop relies on. The dup2 actions below give the child its 0 and 1
    // without that flag.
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
    std::string exe = Executable();
    std::vector<std::string> copy = args;
    // The pointers refer to exe and copy, so both must outlive the spawn call.
    std::vector<char*> argv{exe.data()};
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0)
        pid_ = -1;
    if (rc != 0 || ReadLine(limitMs) != "ready") {
        Stop();
        return false;
    }
    return true;
}

std::string SoftPlcProcess::Command(const std::string& line, int limitMs) {
    std::string text = line + "\n";
    if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        return {};
    return ReadLine(limitMs);
}

std::string SoftPlcProcess::ReadLine(int limitMs) {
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
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return {};
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void SoftPlcProcess::Stop() {
    if (in_ >= 0)
        ::close(in_);
    in_ = -1;
    if (pid_ > 0) {
        auto end = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        // The closed input is the request to end; SIGKILL follows only after ten seconds.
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
}

}  // namespace sim
