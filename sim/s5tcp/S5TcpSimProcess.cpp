#include "sim/s5tcp/S5TcpSimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

extern char** environ;

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

std::optional<std::vector<std::uint8_t>> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    if (hex.size() % 2)
        return std::nullopt;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

S5TcpSimProcess::~S5TcpSimProcess() {
    Stop();
}

std::string S5TcpSimProcess::Executable() {
    return S5_TCP_SIM;
}

bool S5TcpSimProcess::Start(const std::vector<std::string>& args, int limitMs) {
    Stop();
    error_.clear();
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0)
        return error_ = "pipe failed", false;
    if (::pipe2(fromChild, O_CLOEXEC) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        return error_ = "pipe failed", false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::string exe = Executable();
    std::vector<std::string> copy = args;
    std::vector<char*> argv{exe.data()};
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    if (rc != 0) {
        pid_ = -1;
        Stop();
        return error_ = "cannot start " + exe, false;
    }
    std::istringstream ready(ReadLine(limitMs).value_or(""));
    std::string word;
    ready >> word >> address_ >> port_ >> lanPort_;
    if (word != "ready" || port_ <= 0 || lanPort_ <= 0) {
        Stop();
        return error_ = "S5TcpSim did not get ready (see its stderr)", false;
    }
    return true;
}

void S5TcpSimProcess::Stop() {
    if (in_ >= 0)
        ::close(in_);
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
}

std::optional<std::string> S5TcpSimProcess::Ask(const std::string& line) {
    if (in_ < 0)
        return std::nullopt;
    // A simulator that ended must fail the call, not end the test process.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    std::string all = line + "\n";
    for (std::size_t done = 0; done < all.size();) {
        ssize_t n = ::write(in_, all.data() + done, all.size() - done);
        if (n <= 0)
            return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return ReadLine(15000);
}

std::optional<std::string> S5TcpSimProcess::ReadLine(int limitMs) {
    auto end = Clock::now() + std::chrono::milliseconds(limitMs);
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

std::optional<std::vector<std::uint8_t>> S5TcpSimProcess::Get(const std::string& area, int number,
                                                              int start, int size) {
    auto line = Ask("get " + area + " " + std::to_string(number) + " " + std::to_string(start) +
                    " " + std::to_string(size));
    if (!line || line->rfind("data ", 0) != 0)
        return std::nullopt;
    return FromHex(line->substr(5));
}

bool S5TcpSimProcess::Set(const std::string& area, int number, int start,
                          const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (auto b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    auto line =
        Ask("set " + area + " " + std::to_string(number) + " " + std::to_string(start) + " " + hex);
    return line && *line == "ok";
}

bool S5TcpSimProcess::Fault(const std::string& fault) {
    auto line = Ask("fault " + fault);
    return line && *line == "ok";
}

std::optional<std::vector<std::uint8_t>> S5TcpSimProcess::Last(const std::string& kind) {
    auto line = Ask("last " + kind);
    if (!line || line->rfind("data ", 0) != 0)
        return std::nullopt;
    return FromHex(line->substr(5));
}

std::optional<std::vector<std::vector<std::uint8_t>>> S5TcpSimProcess::History() {
    auto line = Ask("history");
    if (!line || line->rfind("history ", 0) != 0)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> all;
    std::istringstream in(line->substr(8));
    std::string hex;
    while (std::getline(in, hex, ',')) {
        auto bytes = FromHex(hex);
        if (!bytes)
            return std::nullopt;
        all.push_back(*bytes);
    }
    return all;
}

int S5TcpSimProcess::Clients() {
    auto line = Ask("clients");
    if (!line || line->rfind("clients ", 0) != 0)
        return -1;
    return std::atoi(line->c_str() + 8);
}

}  // namespace sim
