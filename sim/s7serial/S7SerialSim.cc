// S7SerialSim: an MPI PC adapter or a PPI station on a pseudo-terminal of its own, in front of
// an S7 server, for tests and benchmarks. It prints "ready PATH" with the path a port opens, and
// forwards each S7 PDU it unpacks from the line to the server over ISO-on-TCP, packing the
// answers back.
//
// Usage:
//   S7SerialSim --mode mpi|ppi --server ADDRESS:PORT
//
// It ends at the end of stdin. Lines on stdin are commands, each answered by one line:
//   fault none|silent|nak N|wrongcheck|e5|extra -> "ok": answer normally; stay silent; answer
//                the next N blocks with NAK; end the next block with a wrong check byte; answer
//                every PPI request and poll with E5; ask for the extra commands at init
//   received   -> "blocks HEX,HEX,...": the blocks (MPI) or frames (PPI) since the last call
//   naks       -> "naks N": NAKs the PC answered since the last call
//   traffic    -> "traffic RECEIVED SENT": bytes each way since the last call
// Errors answer "error TEXT".
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "sim/s7serial/S7Forwarder.h"
#include "sim/s7serial/S7SerialPeer.h"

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

std::string Command(sim::S7SerialPeer& peer, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "fault") {
        std::string what;
        int count = 0;
        in >> what;
        if (what == "none") {
            peer.SetSilent(false);
            peer.SetE5Forever(false);
            peer.SetAskExtraCommands(false);
            peer.Nak(0);
        } else if (what == "silent") {
            peer.SetSilent(true);
        } else if (what == "nak" && (in >> count) && count >= 0) {
            peer.Nak(count);
        } else if (what == "wrongcheck") {
            peer.WrongCheck();
        } else if (what == "e5") {
            peer.SetE5Forever(true);
        } else if (what == "extra") {
            peer.SetAskExtraCommands(true);
        } else {
            return "error fault";
        }
        return "ok";
    }
    if (verb == "received") {
        std::string answer = "blocks ";
        bool first = true;
        for (const auto& b : peer.TakeReceived()) {
            answer += (first ? "" : ",") + Hex(b);
            first = false;
        }
        return answer;
    }
    if (verb == "naks")
        return "naks " + std::to_string(peer.TakeNaksSeen());
    if (verb == "traffic") {
        std::string answer = "traffic " + std::to_string(g_received) + " " + std::to_string(g_sent);
        g_received = g_sent = 0;
        return answer;
    }
    return "error " + line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode, server;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string opt = argv[i];
        if (opt == "--mode")
            mode = argv[i + 1];
        else if (opt == "--server")
            server = argv[i + 1];
    }
    auto colon = server.rfind(':');
    if ((mode != "mpi" && mode != "ppi") || colon == std::string::npos) {
        std::fprintf(stderr, "usage: S7SerialSim --mode mpi|ppi --server ADDRESS:PORT\n");
        return 2;
    }
    long port = std::strtol(server.c_str() + colon + 1, nullptr, 10);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "S7SerialSim: bad server port\n");
        return 2;
    }
    sim::S7Forwarder forwarder(server.substr(0, colon), static_cast<std::uint16_t>(port));
    sim::S7SerialPeer peer(
        mode == "mpi" ? sim::S7SerialPeer::Mode::kMpi : sim::S7SerialPeer::Mode::kPpi,
        [&](const Bytes& pdu) { return forwarder.Exchange(pdu); },
        [&] { return forwarder.Connect(); });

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

    std::string input;
    for (;;) {
        pollfd fds[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            std::uint8_t buf[1024];
            ssize_t n = ::read(master, buf, sizeof buf);
            if (n > 0) {
                Bytes out = peer.Feed(buf, static_cast<std::size_t>(n));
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
                std::printf("%s\n", Command(peer, line).c_str());
                std::fflush(stdout);
            }
        }
    }
}
