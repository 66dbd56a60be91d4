#include "sim/s5image/SerialPlcMain.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace sim {

std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool FromHex(const std::string& text, Bytes& out) {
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
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool ParseBlockOption(const std::string& option, const std::string& value, BlockOption& block) {
    const auto colon = value.find(':');
    if ((option != "--db" && option != "--dx") || colon == std::string::npos)
        return false;
    block = {option == "--db" ? S5Area::kDataBlock : S5Area::kExtDataBlock,
             std::atoi(value.c_str()), std::atoi(value.c_str() + colon + 1)};
    return true;
}

namespace {

void WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w <= 0)
            return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

}  // namespace

SerialPlcRunner::SerialPlcRunner(S5Image& image, Feed feed, Command command)
    : image_(image), feed_(std::move(feed)), command_(std::move(command)) {}

void SerialPlcRunner::Send(const Bytes& bytes) {
    WriteAll(master_, bytes.data(), bytes.size());
}

std::string SerialPlcRunner::Answer(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "get" || verb == "set") {
        std::string areaName, rest;
        long number = -1, start = -1;
        in >> areaName >> number >> start >> rest;
        auto area = S5Image::AreaOfName(areaName);
        if (!area || number < 0 || start < 0)
            return "error arguments";
        if (verb == "get") {
            Bytes out;
            long size = std::strtol(rest.c_str(), nullptr, 10);
            if (size < 0 ||
                !image_.Read(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                             static_cast<std::size_t>(size), out))
                return "error out of range";
            return "data " + Hex(out);
        }
        Bytes data;
        if (!FromHex(rest, data) ||
            !image_.Write(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                          data.data(), data.size()))
            return "error out of range";
        return "ok";
    }
    if (verb == "traffic") {
        std::string answer = "traffic " + std::to_string(received_) + " " + std::to_string(sent_);
        received_ = sent_ = 0;
        return answer;
    }
    std::string answer = command_(verb, in);
    return answer.empty() ? "error " + line : answer;
}

int SerialPlcRunner::Run() {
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
                std::printf("%s\n", Answer(line).c_str());
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace sim
