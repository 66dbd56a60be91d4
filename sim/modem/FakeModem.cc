// The fake modem as a program, on the master of a pseudo-terminal pair handed over as
// descriptor 3. Arguments: "NUMBER=connect|busy|nocarrier|silent" per number, and
// "--relay HOST:PORT" or "--relay /DEVICE", where a connected call's data goes: over TCP, or to
// a serial device (a slave behind a pseudo-terminal pair). It prints "ready", then
// "cmd HEX" for every command line it receives (with its CR), "connected" and "ended"; it ends
// when its standard input closes, or with "dropped" when it reads the line "drop" there (the
// line hangs up as a lost carrier would).

#include "sim/modem/FakeModem.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::uint32_t Now() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

int Connect(const std::string& where) {
    if (!where.empty() && where.front() == '/') {
        int fd = ::open(where.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
            ::cfmakeraw(&t);
            ::tcsetattr(fd, TCSANOW, &t);
        }
        return fd;
    }
    auto colon = where.rfind(':');
    if (colon == std::string::npos)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(where.substr(colon + 1))));
    if (::inet_pton(AF_INET, where.substr(0, colon).c_str(), &a.sin_addr) != 1)
        return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    sim::FakeModem modem;
    std::string relay;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string number;
        sim::FakeModem::Answer answer;
        if (arg == "--relay" && i + 1 < argc) {
            relay = argv[++i];
        } else if (sim::ParseAnswer(arg, &number, &answer)) {
            modem.SetAnswer(number, answer);
        } else {
            std::fprintf(stderr, "FakeModem: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    const int tty = 3;
    int far = -1;
    // A device stays open across calls: the pseudo-terminal pair behind it would end with its
    // last opener.
    const int device = !relay.empty() && relay.front() == '/' ? Connect(relay) : -1;
    std::size_t reported = 0;
    std::string input;
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {tty, POLLIN, 0}, {far, POLLIN, 0}};
        if (::poll(p, far >= 0 ? 3 : 2, 1000) < 0)
            continue;
        if (p[0].revents) {
            char b[64];
            ssize_t n = ::read(0, b, sizeof b);
            if (n <= 0)
                break;
            input.append(b, static_cast<std::size_t>(n));
            if (input.find("drop\n") != std::string::npos) {
                // The far end goes: the terminal side sees its line hang up.
                std::printf("dropped\n");
                std::fflush(stdout);
                break;
            }
        }
        if (p[1].revents & POLLIN) {
            char b[512];
            ssize_t n = ::read(tty, b, sizeof b);
            if (n > 0) {
                bool was = modem.Connected();
                std::string data;
                std::string reply =
                    modem.Feed(std::string_view(b, static_cast<std::size_t>(n)), Now(), &data);
                auto commands = modem.Commands();
                for (; reported < commands.size(); ++reported) {
                    std::printf("cmd ");
                    for (unsigned char c : commands[reported])
                        std::printf("%02x", c);
                    std::printf("\n");
                }
                if (!was && modem.Connected()) {
                    far = device >= 0 ? device : relay.empty() ? -1 : Connect(relay);
                    std::printf("connected\n");
                }
                WriteAll(tty, reply);
                if (far >= 0 && !data.empty())
                    WriteAll(far, data);
                if (was && !modem.Connected()) {
                    std::printf("ended\n");
                    if (far >= 0 && far != device)
                        ::close(far);
                    far = -1;
                }
                std::fflush(stdout);
            }
        }
        if ((p[1].revents & (POLLHUP | POLLERR)) && !(p[1].revents & POLLIN)) {
            modem.HangUp();  // the terminal side closed
            ::usleep(10000);
        }
        if (far >= 0 && p[2].revents) {
            char b[512];
            ssize_t n = ::read(far, b, sizeof b);
            if (n <= 0) {
                if (far != device)
                    ::close(far);
                far = -1;
            } else {
                WriteAll(tty, std::string(b, static_cast<std::size_t>(n)));
            }
        }
    }
    return 0;
}
