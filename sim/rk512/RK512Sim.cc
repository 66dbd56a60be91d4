// RK512Sim: a simulated S5 PLC as the partner of a 3964R line with RK512 telegrams, for tests
// and benchmarks. It opens a pseudo-terminal of its own, prints "ready PATH" with the path a
// port opens, and serves send and fetch requests there over an S5 image.
//
// Usage:
//   RK512Sim [--db N:WORDS]... [--dx N:WORDS]...
//   --db/--dx  data block or extended data block N (0 to 255) of WORDS words; without any:
//            DB1 to DB10 of 256 words each
//
// It ends at the end of stdin. Lines on stdin are commands, each answered by one line:
//   get AREA N START SIZE   -> "data HEX" (SIZE bytes from byte START)
//   set AREA N START HEX    -> "ok"
//   fault none|silent|nak|error CODE|wrongcheck|collide -> "ok": answer normally, stay
//                              silent, answer the next STX with NAK, reply with error byte
//                              CODE (hex) from now on, end the next reply with a wrong check
//                              byte, answer the next STX with STX (both started at once)
//   request                 -> "ok": start a request of its own now (a fetch of DB1.DW0)
//   received                -> "data HEX": the bytes received since the last "received"
//   headers                 -> "headers HEX,HEX,...": the request headers since the last call
//   replies                 -> "data HEX": the error bytes of the replies to its own requests
//   traffic                 -> "traffic RECEIVED SENT": bytes each way since the last call
// AREA is DB, DX, M, E, A, Z or T; N the block number (0 otherwise). Errors answer
// "error TEXT".
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/rk512/Rk512Partner.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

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

void WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, data, n);
        if (w <= 0)
            return;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
}

std::size_t g_received = 0, g_sent = 0;

int g_master = -1;

std::string Command(sim::Rk512Partner& plc, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "get" || verb == "set") {
        std::string areaName, rest;
        long number = -1, start = -1;
        in >> areaName >> number >> start >> rest;
        auto area = sim::S5Image::AreaOfName(areaName);
        if (!area || number < 0 || start < 0)
            return "error arguments";
        if (verb == "get") {
            Bytes out;
            long size = std::strtol(rest.c_str(), nullptr, 10);
            if (size < 0 ||
                !plc.Image().Read(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                                  static_cast<std::size_t>(size), out))
                return "error out of range";
            return "data " + Hex(out);
        }
        Bytes data;
        if (!FromHex(rest, data) ||
            !plc.Image().Write(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                               data.data(), data.size()))
            return "error out of range";
        return "ok";
    }
    if (verb == "fault") {
        std::string what, arg;
        in >> what >> arg;
        if (what == "none") {
            plc.SetSilent(false);
            plc.ReplyError(0);
        } else if (what == "silent") {
            plc.SetSilent(true);
        } else if (what == "nak") {
            plc.Nak();
        } else if (what == "error") {
            plc.ReplyError(static_cast<std::uint8_t>(std::strtol(arg.c_str(), nullptr, 16)));
        } else if (what == "wrongcheck") {
            plc.WrongCheck();
        } else if (what == "collide") {
            plc.Collide();
        } else {
            return "error fault";
        }
        return "ok";
    }
    if (verb == "request") {
        Bytes out = plc.Request();
        WriteAll(g_master, out.data(), out.size());
        return "ok";
    }
    if (verb == "received")
        return "data " + Hex(plc.TakeReceived());
    if (verb == "replies")
        return "data " + Hex(plc.TakeOwnReplies());
    if (verb == "traffic") {
        std::string answer = "traffic " + std::to_string(g_received) + " " + std::to_string(g_sent);
        g_received = g_sent = 0;
        return answer;
    }
    if (verb == "headers") {
        std::string answer = "headers ";
        bool first = true;
        for (const auto& h : plc.TakeHeaders()) {
            answer += (first ? "" : ",") + Hex(h);
            first = false;
        }
        return answer;
    }
    return "error " + line;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<sim::S5Area, std::pair<int, int>>> blocks;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i], value = argv[i + 1];
        auto colon = value.find(':');
        if ((opt != "--db" && opt != "--dx") || colon == std::string::npos) {
            std::fprintf(stderr, "RK512Sim: unknown option %s %s\n", opt.c_str(), value.c_str());
            return 2;
        }
        blocks.push_back({opt == "--db" ? sim::S5Area::kDataBlock : sim::S5Area::kExtDataBlock,
                          {std::atoi(value.c_str()), std::atoi(value.c_str() + colon + 1)}});
    }
    sim::Rk512Partner plc;
    if (blocks.empty())
        for (int n = 1; n <= 10; ++n)
            blocks.push_back({sim::S5Area::kDataBlock, {n, 256}});
    for (auto& [area, nw] : blocks)
        if (nw.first < 0 || nw.first > 255 || nw.second < 0 ||
            !plc.Image().AddBlock(area, nw.first, static_cast<std::size_t>(nw.second))) {
            std::fprintf(stderr, "RK512Sim: block %d of %d words refused\n", nw.first, nw.second);
            return 2;
        }

    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::printf("error no pseudo-terminal\n");
        return 1;
    }
    g_master = master;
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

    std::string input;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint8_t buf[1024];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                Bytes out = plc.Feed(buf, static_cast<std::size_t>(n));
                g_received += static_cast<std::size_t>(n);
                g_sent += out.size();
                WriteAll(master, out.data(), out.size());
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
                std::printf("%s\n", Command(plc, line).c_str());
                std::fflush(stdout);
            }
        }
    }
}
