/*
 * Joins a peer's two callbacks to a pseudo-terminal and to standard input and output. Run sets up
 * the terminal, announces its path and then loops in a single thread: bytes from the master go
 * through the feed callback and its result is written back, while complete input lines go through
 * Answer to standard output. Because both callbacks run inside that loop, a slow one holds up the
 * line and the commands alike.
 */
#include "sim/kit/PtyLine.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <utility>

namespace sim {

PtyLine::PtyLine(Feed feed, Command command)
    : feed_(std::move(feed)), command_(std::move(command)) {}

void PtyLine::Send(const Bytes& bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
        ssize_t w = ::write(master_, data, n);
        if (w <= 0)
            return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::string PtyLine::Answer(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    // Caught before the command callback, which therefore never sees this verb. Reading the
    // counters also resets them.
    if (verb == "traffic") {
        std::string answer = "traffic " + std::to_string(received_) + " " + std::to_string(sent_);
        received_ = sent_ = 0;
        return answer;
    }
    std::string answer = command_(line);
    return answer.empty() ? "error " + line : answer;
}

int PtyLine::Run() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
        std::printf("error no pseudo-terminal\n");
        return 1;
    }
    std::string path = ::ptsname(master_);
    // One descriptor on the slave for the whole run: the master never sees a hang-up while
    // the port closes and opens again.
    int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (slave < 0 || ::tcgetattr(slave, &raw) != 0) {
        std::printf("error slave\n");
        return 1;
    }
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    // Printed only once the slave is in raw mode, so a program that waits for this line finds the
    // terminal ready. The flush matters because output to a pipe is buffered.
    std::printf("ready %s\n", path.c_str());
    std::fflush(stdout);

    std::string input;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {master_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint8_t buf[1024];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                Bytes out = feed_(buf, static_cast<std::size_t>(n));
                received_ += static_cast<std::size_t>(n);
                sent_ += out.size();
                Send(out);
            }
        }
        // A closed pipe may report only a hang-up; the read then returns 0 and ends the run.
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0)
                return 0;
            input.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            // One read may bring several lines or part of one; an unfinished line stays in the
            // buffer for the next read.
            while ((nl = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                std::printf("%s\n", Answer(line).c_str());
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace sim
