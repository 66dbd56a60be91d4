/*
 * Runs a program as a child and trades text lines with it over pipes. Start ends an earlier child
 * before launching the next; replies then arrive in chunks, which pending_ holds until a newline
 * completes a line. live_ says whether the pipes may be used, and Stop clears it along with
 * pending_, so leftover text of one child is not read as output of the next.
 */
#include "testkit/PeerProcess.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

namespace testkit {

using Clock = std::chrono::steady_clock;

PeerProcess::~PeerProcess() {
    Stop();
}

bool PeerProcess::Start(const std::string& exe, const std::vector<std::string>& args, int fd3) {
    Stop();
    // A peer that ended must fail a write, not end the test process.
    static const bool ignored = (::signal(SIGPIPE, SIG_IGN), true);
    (void)ignored;
    platform::ChildOptions options;
    options.program = exe;
    options.arguments = args;
    options.in = platform::Stream::Pipe;
    options.out = platform::Stream::Pipe;
    if (fd3 >= 0)
        options.descriptors.emplace_back(fd3, 3);
    live_ = child_.Start(options);
    return live_;
}

int PeerProcess::Wait(std::chrono::milliseconds limit) {
    if (!child_.Started())
        return -1;
    if (!child_.Wait(limit))
        return -2;
    // A status of 1000 or more becomes -1, the result for a child not started too; an exit code of
    // 3 comes back as 3.
    return child_.Status() < 1000 ? child_.Status() : -1;
}

void PeerProcess::Stop(std::chrono::milliseconds grace) {
    // The input is closed before the wait, so a peer that reads to the end of its input can finish
    // by itself within the grace time.
    child_.CloseInput();
    if (live_ && !child_.Wait(grace))
        child_.Kill();
    live_ = false;
    pending_.clear();
}

bool PeerProcess::WriteLine(const std::string& line) {
    int fd = live_ ? child_.Input() : -1;
    if (fd < 0)
        return false;
    std::string all = line + "\n";
    std::size_t done = 0;
    while (done < all.size()) {
        // A pipe may take part of the line: with 6 of 10 bytes written, the next turn sends the
        // last 4 from offset 6.
        ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> PeerProcess::ReadLine(std::chrono::milliseconds limit) {
    auto end = Clock::now() + limit;
    int fd = live_ ? child_.Output() : -1;
    while (fd >= 0) {
        // Searched before polling, since one read can bring several lines: of two lines read
        // together, the second is returned by the next call without waiting.
        if (auto nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return std::nullopt;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n <= 0)
            return std::nullopt;
        pending_.append(buf, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::optional<std::string> PeerProcess::Ask(const std::string& line,
                                            std::chrono::milliseconds limit) {
    if (!WriteLine(line))
        return std::nullopt;
    // Takes the oldest unread line, so earlier output must be read first or it passes for the
    // answer.
    return ReadLine(limit);
}

std::optional<PeerProcess::Listening> PeerProcess::ReadListening(std::chrono::milliseconds limit) {
    std::istringstream words(ReadLine(limit).value_or(""));
    std::string word;
    Listening l;
    words >> word >> l.address >> l.port;
    // A missing or non-numeric port leaves l.port at 0 and fails here; a timeout fails too, as no
    // word was read.
    if (word != "ready" || l.port <= 0)
        return std::nullopt;
    std::getline(words >> std::ws, l.more);
    return l;
}

}  // namespace testkit
