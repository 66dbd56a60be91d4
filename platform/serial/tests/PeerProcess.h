#pragma once
// Test helper: starts the serial peer program, optionally handing it a descriptor as its
// descriptor 3, and ends it when the test does.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/tests/WaitFor.h"

extern char** environ;

namespace platform::test {

class PeerProcess {
public:
    PeerProcess(std::vector<std::string> args, int fd3 = -1) {
        std::string exe = SERIAL_PEER;
        std::vector<char*> argv{exe.data()};
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (fd3 >= 0)
            posix_spawn_file_actions_adddup2(&actions, fd3, 3);
        if (posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PeerProcess() {
        if (pid_ > 0 && !Ended()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit code, or -2 when it did not end within the limit.
    int Wait(std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        return WaitFor([&] { return Ended(); }, limit) ? code_ : -2;
    }

private:
    bool Ended() {
        if (ended_)
            return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return ended_;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int code_ = -1;
};

}  // namespace platform::test
