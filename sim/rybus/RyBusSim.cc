// The RY bus simulator: a peer on a pseudo-terminal of its own. It prints "ready PATH" with the
// path a port opens, then takes command lines on stdin, one answer line each:
//   silent        answer nothing (the default)
//   echo          answer every read with the bytes read
//   answer HEX    answer every read with these bytes
//   received      the bytes received since the last "received", as hex ("-" for none)
//   quit
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::vector<unsigned char>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out.empty() ? "-" : out;
}

bool FromHex(const std::string& text, std::vector<unsigned char>& out) {
    auto value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    if (text.size() % 2)
        return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

void WriteAll(int fd, const unsigned char* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w <= 0)
            return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

int main() {
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::printf("error no pseudo-terminal\n");
        return 1;
    }
    std::string path = ::ptsname(master);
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
    std::printf("ready %s\n", path.c_str());
    std::fflush(stdout);

    enum { Silent, Echo, Answer } mode = Silent;
    std::vector<unsigned char> answer, received;
    std::string input;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            unsigned char buf[1024];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                received.insert(received.end(), buf, buf + n);
                if (mode == Echo)
                    WriteAll(master, buf, static_cast<std::size_t>(n));
                else if (mode == Answer)
                    WriteAll(master, answer.data(), answer.size());
            }
        }
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            char buf[256];
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0)
                return 0;
            input.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = input.find('\n')) != std::string::npos) {
                std::string line = input.substr(0, nl);
                input.erase(0, nl + 1);
                std::string reply = "ok";
                if (line == "silent") {
                    mode = Silent;
                } else if (line == "echo") {
                    mode = Echo;
                } else if (line.rfind("answer ", 0) == 0 && FromHex(line.substr(7), answer)) {
                    mode = Answer;
                } else if (line == "received") {
                    reply = Hex(received);
                    received.clear();
                } else if (line == "quit") {
                    std::printf("ok\n");
                    return 0;
                } else {
                    reply = "error " + line;
                }
                std::printf("%s\n", reply.c_str());
                std::fflush(stdout);
            }
        }
    }
}
