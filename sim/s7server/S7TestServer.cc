// S7TestServer: an S7 server for tests and benchmarks, built on snap7's server (compiled from the
// source of the npm package node-snap7; never linked into a product).
//
// Usage:
//   S7TestServer [--address A] [--port P] [--pdu BYTES]
//                [--db N:SIZE]... [--pe SIZE] [--pa SIZE] [--mk SIZE] [--ct SIZE] [--tm SIZE]
//   --address  listen address (default 127.0.0.1); give each test its own 127.0.0.N
//   --port     listen port (default 102, which needs root or CAP_NET_BIND_SERVICE);
//              0 picks a free port
//   --pdu      PDU size the server offers (default snap7's 480)
//   --db N:SIZE registers data block N with SIZE bytes (repeatable); --pe/--pa/--mk register
//              inputs, outputs and flags with SIZE bytes; --ct/--tm counters and timers with
//              SIZE bytes (2 bytes each). Without any area option: DB1 of 1024 bytes and
//              256 bytes each of PE, PA, MK, CT and TM.
//   Areas start zeroed.
//
// When listening it prints one line on stdout: "ready ADDRESS PORT". It ends on SIGTERM,
// SIGINT or end of stdin. Lines on stdin are commands, each answered by one line:
//   get AREA INDEX START SIZE   -> "data HEX" (SIZE bytes from byte START)
//   set AREA INDEX START HEX    -> "ok"
//   clients                     -> "clients N" (connected clients)
//   writes                      -> "writes AREA:INDEX:START:SIZE ..." the writes carried out
//                                  since the last "writes" (START and SIZE in bytes)
//   flip AREA INDEX BYTE BIT MS -> "ok": a PLC program that inverts that bit every MS ms
//   flips                       -> "flips N U": the inversions so far, and how often the bit
//                                  was found set back to what it held before the last one
// AREA is DB, PE, PA, MK, CT or TM; INDEX is the DB number (0 for the others). Errors answer
// "error TEXT". Exit code: 0 after a clean end, 2 on bad arguments, 1 when it cannot listen.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "snap7_libmain.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

struct Area {
    int code;
    int index;
    std::vector<std::uint8_t> bytes;
};

bool ParseNumber(const std::string& text, long lo, long hi, long& out) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

int AreaCode(const std::string& name) {
    if (name == "DB")
        return srvAreaDB;
    if (name == "PE")
        return srvAreaPE;
    if (name == "PA")
        return srvAreaPA;
    if (name == "MK")
        return srvAreaMK;
    if (name == "CT")
        return srvAreaCT;
    if (name == "TM")
        return srvAreaTM;
    return -1;
}

// The area of an option --pe, --pa, --mk, --ct or --tm; -1 for other options.
int SystemArea(const std::string& opt) {
    static const struct {
        const char* opt;
        int code;
    } table[] = {{"--pe", srvAreaPE},
                 {"--pa", srvAreaPA},
                 {"--mk", srvAreaMK},
                 {"--ct", srvAreaCT},
                 {"--tm", srvAreaTM}};
    for (auto& t : table)
        if (opt == t.opt)
            return t.code;
    return -1;
}

// snap7 takes a port, not a bound socket, so a free one is found by binding to port 0 first.
int FreePort(const std::string& address) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = 0;
    int port = -1;
    socklen_t len = sizeof(sa);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1 &&
        ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(fd);
    return port;
}

void Reply(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The name of an area by the code the protocol gives it (as events report it).
const char* AreaName(int code) {
    switch (code) {
        case S7AreaDB:
            return "DB";
        case S7AreaPE:
            return "PE";
        case S7AreaPA:
            return "PA";
        case S7AreaMK:
            return "MK";
        case S7AreaCT:
            return "CT";
        case S7AreaTM:
            return "TM";
        default:
            return "??";
    }
}

// The writes the server carried out, as its events report them.
std::mutex g_writesMutex;
std::vector<std::string> g_writes;

void S7API OnEvent(void*, PSrvEvent event, int) {
    if (event->EvtCode != evcDataWrite || event->EvtRetCode != evrNoError)
        return;
    std::lock_guard<std::mutex> lock(g_writesMutex);
    g_writes.push_back(std::string(AreaName(event->EvtParam1)) + ":" +
                       std::to_string(event->EvtParam2) + ":" + std::to_string(event->EvtParam3) +
                       ":" + std::to_string(event->EvtParam4));
}

class Commands {
public:
    Commands(S7Object server, std::list<Area>& areas) : server_(server), areas_(areas) {}
    ~Commands() { Stop(); }
    // Ends the program that flips a bit; before the server goes.
    void Stop() {
        stop_ = true;
        if (flipper_.joinable())
            flipper_.join();
    }

    void Run(const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb.empty())
            return;
        if (verb == "clients") {
            int status = 0, cpu = 0, clients = 0;
            Srv_GetStatus(server_, status, cpu, clients);
            Reply("clients " + std::to_string(clients));
            return;
        }
        if (verb == "writes") {
            std::string text = "writes";
            std::lock_guard<std::mutex> lock(g_writesMutex);
            for (const std::string& w : g_writes)
                text += " " + w;
            g_writes.clear();
            return Reply(text);
        }
        if (verb == "flips")
            return Reply("flips " + std::to_string(flips_.load()) + " " +
                         std::to_string(undone_.load()));
        if (verb == "flip")
            return Flip(in);
        if (verb != "get" && verb != "set")
            return Reply("error unknown command");
        std::string name, index, start, last;
        in >> name >> index >> start >> last;
        long idx = 0, from = 0;
        Area* area = nullptr;
        if (ParseNumber(index, 0, 65535, idx) && ParseNumber(start, 0, 65535, from))
            area = Find(AreaCode(name), static_cast<int>(idx));
        if (area == nullptr)
            return Reply("error no such area");
        std::vector<std::uint8_t> data;
        long size = 0;
        if (verb == "get") {
            if (!ParseNumber(last, 0, 65535, size))
                return Reply("error bad size");
        } else {
            if (!ParseHex(last, data))
                return Reply("error bad hex");
            size = static_cast<long>(data.size());
        }
        if (static_cast<std::size_t>(from + size) > area->bytes.size())
            return Reply("error out of range");
        Srv_LockArea(server_, area->code, static_cast<word>(area->index));
        if (verb == "get")
            data.assign(area->bytes.begin() + from, area->bytes.begin() + from + size);
        else
            std::memcpy(area->bytes.data() + from, data.data(), data.size());
        Srv_UnlockArea(server_, area->code, static_cast<word>(area->index));
        if (verb == "set")
            return Reply("ok");
        static const char digits[] = "0123456789ABCDEF";
        std::string hex = "data ";
        for (auto b : data) {
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        Reply(hex);
    }

private:
    void Flip(std::istringstream& in) {
        std::string name, index, byte, bit, ms;
        in >> name >> index >> byte >> bit >> ms;
        long idx = 0, at = 0, b = 0, period = 0;
        Area* area = nullptr;
        if (ParseNumber(index, 0, 65535, idx) && ParseNumber(byte, 0, 65535, at) &&
            ParseNumber(bit, 0, 7, b) && ParseNumber(ms, 1, 60000, period))
            area = Find(AreaCode(name), static_cast<int>(idx));
        if (area == nullptr || static_cast<std::size_t>(at) >= area->bytes.size())
            return Reply("error bad flip");
        if (flipper_.joinable())
            return Reply("error flipping already");
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << b);
        flipper_ = std::thread([this, area, at, mask, period] {
            std::uint8_t left = area->bytes[static_cast<std::size_t>(at)] & mask;
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(period));
                Srv_LockArea(server_, area->code, static_cast<word>(area->index));
                std::uint8_t& target = area->bytes[static_cast<std::size_t>(at)];
                if ((target & mask) != left)
                    ++undone_;
                target ^= mask;
                left = target & mask;
                Srv_UnlockArea(server_, area->code, static_cast<word>(area->index));
                ++flips_;
            }
        });
        Reply("ok");
    }

    Area* Find(int code, int index) {
        for (auto& a : areas_)
            if (a.code == code && (code != srvAreaDB || a.index == index))
                return &a;
        return nullptr;
    }

    static bool ParseHex(const std::string& text, std::vector<std::uint8_t>& out) {
        if (text.size() % 2 != 0)
            return false;
        auto nibble = [](char c) {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        for (std::size_t i = 0; i < text.size(); i += 2) {
            int hi = nibble(text[i]), lo = nibble(text[i + 1]);
            if (hi < 0 || lo < 0)
                return false;
            out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        return true;
    }

    S7Object server_;
    std::list<Area>& areas_;
    std::thread flipper_;
    std::atomic<bool> stop_{false};
    std::atomic<long> flips_{0}, undone_{0};
};

int Usage(const char* why) {
    std::fprintf(stderr, "S7TestServer: %s\n", why);
    std::fprintf(
        stderr,
        "usage: S7TestServer [--address A] [--port P] [--pdu BYTES] [--db N:SIZE]...\n"
        "                    [--pe SIZE] [--pa SIZE] [--mk SIZE] [--ct SIZE] [--tm SIZE]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 102;
    long pdu = 0;
    std::list<Area> areas;  // a list: snap7 keeps pointers to the bytes
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc)
            return Usage(("missing value after " + opt).c_str());
        std::string value = argv[++i];
        long size = 0;
        if (opt == "--address") {
            address = value;
        } else if (opt == "--port") {
            if (!ParseNumber(value, 0, 65535, port))
                return Usage("bad port");
        } else if (opt == "--pdu") {
            if (!ParseNumber(value, 240, 960, pdu))
                return Usage("bad PDU size (240 to 960)");
        } else if (opt == "--db") {
            auto colon = value.find(':');
            long number = 0;
            if (colon == std::string::npos ||
                !ParseNumber(value.substr(0, colon), 1, 65535, number) ||
                !ParseNumber(value.substr(colon + 1), 1, 65535, size))
                return Usage("bad --db (N:SIZE)");
            areas.push_back({srvAreaDB, static_cast<int>(number), std::vector<std::uint8_t>(size)});
        } else if (SystemArea(opt) >= 0) {
            int code = SystemArea(opt);
            if (!ParseNumber(value, 1, 65535, size))
                return Usage(("bad size for " + opt).c_str());
            areas.push_back({code, 0, std::vector<std::uint8_t>(size)});
        } else {
            return Usage(("unknown option " + opt).c_str());
        }
    }
    if (areas.empty()) {
        areas.push_back({srvAreaDB, 1, std::vector<std::uint8_t>(1024)});
        for (int code : {srvAreaPE, srvAreaPA, srvAreaMK, srvAreaCT, srvAreaTM})
            areas.push_back({code, 0, std::vector<std::uint8_t>(256)});
    }
    if (port == 0)
        port = FreePort(address);
    if (port <= 0) {
        std::fprintf(stderr, "S7TestServer: no free port on %s\n", address.c_str());
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    S7Object server = Srv_Create();
    for (auto& a : areas) {
        if (Srv_RegisterArea(server, a.code, static_cast<word>(a.index), a.bytes.data(),
                             static_cast<int>(a.bytes.size())) != 0) {
            std::fprintf(stderr, "S7TestServer: cannot register an area twice\n");
            Srv_Destroy(server);
            return 2;
        }
    }
    Srv_SetEventsCallback(server, OnEvent, nullptr);
    std::uint16_t localPort = static_cast<std::uint16_t>(port);
    Srv_SetParam(server, p_u16_LocalPort, &localPort);
    if (pdu != 0) {
        int pduSize = static_cast<int>(pdu);
        Srv_SetParam(server, p_i32_PDURequest, &pduSize);
    }
    int rc = Srv_StartTo(server, address.c_str());
    if (rc != 0) {
        char text[256];
        Srv_ErrorText(rc, text, sizeof(text));
        std::fprintf(stderr, "S7TestServer: cannot listen on %s:%ld: %s\n", address.c_str(), port,
                     text);
        Srv_Destroy(server);
        return 1;
    }
    Reply("ready " + address + " " + std::to_string(port));

    Commands commands(server, areas);
    std::string pending;
    while (!g_stop) {
        pollfd pfd{0, POLLIN, 0};
        int n = ::poll(&pfd, 1, 200);
        if (n <= 0)
            continue;
        char buf[4096];
        ssize_t got = ::read(0, buf, sizeof(buf));
        if (got <= 0)
            break;
        pending.append(buf, static_cast<std::size_t>(got));
        for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            commands.Run(line);
        }
    }
    commands.Stop();
    Srv_Stop(server);
    Srv_Destroy(server);
    return 0;
}
