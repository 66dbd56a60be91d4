// S5TcpSim: a simulated S5 PLC for tests and benchmarks. It serves S5 fetch/write telegrams
// over RFC 1006 (a connection confirm only for its configured TSAP pairs) and the S5 LAN
// adapter's format on a second port, both over one S5 image.
//
// Usage:
//   S5TcpSim [--address A] [--port P] [--lan-port P] [--tsap CALLING:CALLED]...
//            [--db N:WORDS]... [--dx N:WORDS]...
//   --address  listen address (default 127.0.0.1); give each test its own 127.0.0.N
//   --port     fetch/write port (default 0: a free port); --lan-port the S5 LAN port (0)
//   --tsap     a TSAP pair confirmed (texts, either may be empty); without any only the
//              empty pair is confirmed
//   --db/--dx  data block or extended data block N with WORDS words (repeatable); without
//              any: DB1 to DB20 and DX1 of 1024 words each
//
// When listening it prints "ready ADDRESS PORT LANPORT". It ends at the end of stdin. Lines on
// stdin are commands, each answered by one line:
//   get AREA N START SIZE      -> "data HEX" (SIZE bytes from byte START)
//   set AREA N START HEX       -> "ok"
//   fault none|close|silent|error CODE|short -> "ok": from now on every request is answered
//                                 normally, closed, left unanswered, refused with CODE, or
//                                 answered short (fetch/write: a 10-byte packet; S5 LAN: a
//                                 header whose count is one more than asked)
//   last fetch|lan|cr          -> "data HEX": the last request packet of that kind
//   history                    -> "history HEX,HEX,...": the 23-byte headers of the
//                                 fetch/write requests since the last "history"
//   clients                    -> "clients N"
// AREA is DB, DX, M, E, A, Z or T; N the block number (0 otherwise). Errors answer
// "error TEXT".

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TcpConnection.h"
#include "sim/kit/Hex.h"
#include "sim/kit/TcpRead.h"
#include "sim/s5image/S5Image.h"

namespace {

using platform::TcpConnection;
using platform::TcpListener;
using sim::S5Area;
using Bytes = std::vector<std::uint8_t>;

enum class Fault { kNone, kClose, kSilent, kError, kShort };

// The error number of a request the image cannot serve.
constexpr std::uint8_t kNoData = 0x0A;

struct Shared {
    std::mutex lock;
    sim::S5Image image;
    std::vector<std::pair<std::string, std::string>> tsaps;
    Fault fault = Fault::kNone;
    int faultCode = 0;
    Bytes lastFetch, lastLan, lastCr;
    std::vector<Bytes> history;
    std::atomic<int> clients{0};
    std::atomic<bool> stop{false};
};

Shared g;

bool ReadPacket(TcpConnection& c, Bytes& p) {
    p.assign(4, 0);
    if (!sim::ReadExact(c, p.data(), 4, g.stop))
        return false;
    std::size_t length = static_cast<std::size_t>(p[2] << 8 | p[3]);
    if (length < 7)
        return false;
    p.resize(length);
    return sim::ReadExact(c, p.data() + 4, length - 4, g.stop);
}

void SendAll(TcpConnection& c, const Bytes& b) {
    c.Send(b.data(), b.size());
}

// The fault to apply to the next answer.
Fault CurrentFault(int& code) {
    std::lock_guard<std::mutex> l(g.lock);
    code = g.faultCode;
    return g.fault;
}

// TSAP parameters of a CR; false when it is none.
bool ParseCr(const Bytes& p, std::string& calling, std::string& called) {
    if (p.size() < 11 || (p[5] & 0xF0) != 0xE0)
        return false;
    for (std::size_t i = 11; i + 2 <= p.size();) {
        std::uint8_t code = p[i], n = p[i + 1];
        if (i + 2 + n > p.size())
            return false;
        std::string text(p.begin() + static_cast<std::ptrdiff_t>(i + 2),
                         p.begin() + static_cast<std::ptrdiff_t>(i + 2 + n));
        if (code == 0xC1)
            calling = text;
        else if (code == 0xC2)
            called = text;
        i += 2 + n;
    }
    return true;
}

Bytes Acknowledge(bool fetch, std::uint8_t error, const Bytes& data) {
    Bytes p = {0x03,
               0x00,
               0x00,
               0x00,
               0x02,
               0xF0,
               0x80,
               0x53,
               0x35,
               0x10,
               0x01,
               0x03,
               static_cast<std::uint8_t>(fetch ? 0x06 : 0x04),
               0x0F,
               0x03,
               error,
               0xFF,
               0x07,
               0x00,
               0x00,
               0x00,
               0x00,
               0x00};
    p.reserve(p.size() + data.size());
    for (auto b : data)
        p.push_back(b);
    p[2] = static_cast<std::uint8_t>(p.size() >> 8);
    p[3] = static_cast<std::uint8_t>(p.size());
    return p;
}

std::optional<S5Area> AreaOfOrg(std::uint8_t org) {
    switch (org) {
        case 1:
            return S5Area::kDataBlock;
        case 2:
            return S5Area::kFlags;
        case 3:
            return S5Area::kInputs;
        case 4:
            return S5Area::kOutputs;
        case 6:
            return S5Area::kCounters;
        case 7:
            return S5Area::kTimers;
        case 10:
            return S5Area::kExtDataBlock;
        default:
            return std::nullopt;
    }
}

bool CountsBytes(S5Area a) {
    return a == S5Area::kFlags || a == S5Area::kInputs || a == S5Area::kOutputs;
}

// One fetch/write telegram: the answer, or an error acknowledge.
Bytes Serve(const Bytes& p) {
    bool ok = p.size() >= 23 && p[7] == 0x53 && p[8] == 0x35 && (p[12] == 0x03 || p[12] == 0x05);
    bool fetch = ok && p[12] == 0x05;
    auto area = ok ? AreaOfOrg(p[15]) : std::nullopt;
    if (!area)
        return Acknowledge(fetch, kNoData, {});
    std::size_t start = static_cast<std::size_t>(p[17] << 8 | p[18]);
    std::size_t length = static_cast<std::size_t>(p[19] << 8 | p[20]);
    if (!CountsBytes(*area)) {
        start *= 2;
        length *= 2;
    }
    std::lock_guard<std::mutex> l(g.lock);
    if (fetch) {
        Bytes data;
        if (!g.image.Read(*area, p[16], start, length, data))
            return Acknowledge(true, kNoData, {});
        return Acknowledge(true, 0, data);
    }
    if (p.size() != 23 + length || !g.image.Write(*area, p[16], start, p.data() + 23, length))
        return Acknowledge(false, kNoData, {});
    return Acknowledge(false, 0, {});
}

void FetchWriteSession(TcpConnection c) {
    Bytes p;
    if (!ReadPacket(c, p))
        return;
    std::string calling, called;
    bool isCr = ParseCr(p, calling, called);
    bool known = false;
    {
        std::lock_guard<std::mutex> l(g.lock);
        g.lastCr = p;
        for (const auto& t : g.tsaps)
            known = known || (t.first == calling && t.second == called);
    }
    if (!isCr || !known)
        return;  // no confirm: the connection closes
    Bytes cc = {0x03, 0x00, 0x00, 0x00, 0x00, 0xD0, p[8], p[9], 0x00, 0x01, 0x00};
    cc.insert(cc.end(), p.begin() + 11, p.end());
    cc[2] = static_cast<std::uint8_t>(cc.size() >> 8);
    cc[3] = static_cast<std::uint8_t>(cc.size());
    cc[4] = static_cast<std::uint8_t>(cc.size() - 5);
    SendAll(c, cc);
    while (ReadPacket(c, p)) {
        {
            std::lock_guard<std::mutex> l(g.lock);
            g.lastFetch = p;
            g.history.emplace_back(p.begin(), p.begin() + std::min<std::size_t>(23, p.size()));
        }
        int code = 0;
        Fault f = CurrentFault(code);
        if (f == Fault::kClose)
            return;
        if (f == Fault::kSilent)
            continue;
        if (f == Fault::kError) {
            SendAll(c, Acknowledge(p.size() > 12 && p[12] == 0x05, static_cast<std::uint8_t>(code),
                                   {}));
            continue;
        }
        if (f == Fault::kShort) {
            SendAll(c, {0x03, 0x00, 0x00, 0x0A, 0x02, 0xF0, 0x80, 0x53, 0x35, 0x10});
            continue;
        }
        SendAll(c, Serve(p));
    }
}

unsigned Le16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

// The adapter's reply header to request header `h`, with an error code.
Bytes LanHeader(const Bytes& h, int error) {
    Bytes r(h.begin(), h.begin() + 26);
    std::fill(r.begin() + 14, r.end(), 0);
    r[14] = static_cast<std::uint8_t>(error);
    r[15] = static_cast<std::uint8_t>(static_cast<unsigned>(error) >> 8);
    return r;
}

void LanSession(TcpConnection c) {
    Bytes h(26);
    while (sim::ReadExact(c, h.data(), 26, g.stop)) {
        bool write = h[5] == 'W';
        unsigned count = Le16(&h[12]);
        Bytes data;
        if (write) {
            data.resize(2 * count);
            if (!sim::ReadExact(c, data.data(), data.size(), g.stop))
                return;
        }
        {
            std::lock_guard<std::mutex> l(g.lock);
            g.lastLan = h;
            g.lastLan.insert(g.lastLan.end(), data.begin(), data.end());
        }
        int code = 0;
        Fault f = CurrentFault(code);
        if (f == Fault::kClose)
            return;
        if (f == Fault::kSilent)
            continue;
        if (f == Fault::kError) {
            SendAll(c, LanHeader(h, code));
            continue;
        }
        if (f == Fault::kShort) {
            Bytes r = LanHeader(h, 0);
            r[12] = static_cast<std::uint8_t>(count + 1);
            r[13] = static_cast<std::uint8_t>((count + 1) >> 8);
            SendAll(c, r);
            continue;
        }
        auto area = sim::S5Image::AreaOfLetter(static_cast<char>(h[7]));
        bool ok = h[0] == 0x35 && h[4] == 0x1A && (h[5] == 'R' || h[5] == 'W') && h[6] == 'W' &&
                  area.has_value();
        std::size_t start = Le16(&h[10]);
        if (ok && !CountsBytes(*area))
            start *= 2;
        Bytes plc;
        if (ok) {
            std::lock_guard<std::mutex> l(g.lock);
            if (write) {
                // Words come little-endian: the PLC's high byte second.
                plc.resize(data.size());
                for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
                    plc[i] = data[i + 1];
                    plc[i + 1] = data[i];
                }
                ok = g.image.Write(*area, static_cast<int>(Le16(&h[8])), start, plc.data(),
                                   plc.size());
            } else {
                ok = g.image.Read(*area, static_cast<int>(Le16(&h[8])), start, 2 * count, plc);
            }
        }
        Bytes reply = LanHeader(h, ok ? 0 : kNoData);
        if (ok && !write) {
            for (std::size_t i = 0; i + 1 < plc.size(); i += 2) {
                reply.push_back(plc[i + 1]);
                reply.push_back(plc[i]);
            }
        }
        SendAll(c, reply);
    }
}

struct Sessions {
    std::mutex lock;
    std::list<std::thread> threads;
};

void AcceptLoop(TcpListener& listener, Sessions& sessions, void (*session)(TcpConnection)) {
    while (!g.stop) {
        TcpConnection c = listener.Accept(200);
        if (!c.IsOpen())
            continue;
        std::lock_guard<std::mutex> l(sessions.lock);
        sessions.threads.emplace_back([session, conn = std::move(c)]() mutable {
            ++g.clients;
            session(std::move(conn));
            --g.clients;
        });
    }
}

std::string Command(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "get" || word == "set") {
        std::string name, hex;
        long number = 0, start = 0, size = 0;
        in >> name >> number >> start;
        auto area = sim::S5Image::AreaOfName(name);
        if (!area || !in)
            return "error bad arguments";
        std::lock_guard<std::mutex> l(g.lock);
        if (word == "get") {
            in >> size;
            Bytes out;
            if (!in || size < 0 ||
                !g.image.Read(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                              static_cast<std::size_t>(size), out))
                return "error no such data";
            return "data " + sim::Hex(out);
        }
        Bytes bytes;
        in >> hex;
        if (!sim::FromHex(hex, bytes) ||
            !g.image.Write(*area, static_cast<int>(number), static_cast<std::size_t>(start),
                           bytes.data(), bytes.size()))
            return "error no such data";
        return "ok";
    }
    if (word == "fault") {
        std::string kind;
        in >> kind;
        std::lock_guard<std::mutex> l(g.lock);
        if (kind == "none")
            g.fault = Fault::kNone;
        else if (kind == "close")
            g.fault = Fault::kClose;
        else if (kind == "silent")
            g.fault = Fault::kSilent;
        else if (kind == "short")
            g.fault = Fault::kShort;
        else if (kind == "error" && (in >> g.faultCode))
            g.fault = Fault::kError;
        else
            return "error bad fault";
        return "ok";
    }
    if (word == "last") {
        std::string kind;
        in >> kind;
        std::lock_guard<std::mutex> l(g.lock);
        if (kind == "fetch")
            return "data " + sim::Hex(g.lastFetch);
        if (kind == "lan")
            return "data " + sim::Hex(g.lastLan);
        if (kind == "cr")
            return "data " + sim::Hex(g.lastCr);
        return "error bad kind";
    }
    if (word == "history") {
        std::lock_guard<std::mutex> l(g.lock);
        std::string s = "history ";
        for (std::size_t i = 0; i < g.history.size(); ++i)
            s += (i ? "," : "") + sim::Hex(g.history[i]);
        g.history.clear();
        return s;
    }
    if (word == "clients")
        return "clients " + std::to_string(g.clients.load());
    return "error unknown command";
}

bool ParseBlock(const std::string& text, long& number, long& words) {
    auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    char* end = nullptr;
    number = std::strtol(text.c_str(), &end, 10);
    if (end != text.c_str() + colon)
        return false;
    words = std::strtol(text.c_str() + colon + 1, &end, 10);
    return *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 0, lanPort = 0;
    bool blocks = false;
    bool tsapGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) {
            std::fprintf(stderr, "S5TcpSim: %s needs a value\n", opt.c_str());
            return 2;
        }
        std::string value = argv[++i];
        long number = 0, words = 0;
        if (opt == "--address") {
            address = value;
        } else if (opt == "--port") {
            port = std::strtol(value.c_str(), nullptr, 10);
        } else if (opt == "--lan-port") {
            lanPort = std::strtol(value.c_str(), nullptr, 10);
        } else if (opt == "--tsap") {
            auto colon = value.find(':');
            if (colon == std::string::npos) {
                std::fprintf(stderr, "S5TcpSim: --tsap CALLING:CALLED\n");
                return 2;
            }
            g.tsaps.emplace_back(value.substr(0, colon), value.substr(colon + 1));
            tsapGiven = true;
        } else if ((opt == "--db" || opt == "--dx") && ParseBlock(value, number, words)) {
            if (!g.image.AddBlock(opt == "--db" ? S5Area::kDataBlock : S5Area::kExtDataBlock,
                                  static_cast<int>(number), static_cast<std::size_t>(words))) {
                std::fprintf(stderr, "S5TcpSim: bad block %s\n", value.c_str());
                return 2;
            }
            blocks = true;
        } else {
            std::fprintf(stderr, "S5TcpSim: bad option %s %s\n", opt.c_str(), value.c_str());
            return 2;
        }
    }
    if (!tsapGiven)
        g.tsaps.emplace_back("", "");
    if (!blocks) {
        for (int n = 1; n <= 20; ++n)
            g.image.AddBlock(S5Area::kDataBlock, n, 1024);
        g.image.AddBlock(S5Area::kExtDataBlock, 1, 1024);
    }
    if (port < 0 || port > 0xFFFF || lanPort < 0 || lanPort > 0xFFFF) {
        std::fprintf(stderr, "S5TcpSim: bad port\n");
        return 2;
    }
    TcpListener fetchWrite, lan;
    if (!fetchWrite.Listen(address, static_cast<uint16_t>(port)) ||
        !lan.Listen(address, static_cast<uint16_t>(lanPort))) {
        std::fprintf(stderr, "S5TcpSim: cannot listen on %s\n", address.c_str());
        return 1;
    }
    Sessions sessions;
    std::thread a([&] { AcceptLoop(fetchWrite, sessions, &FetchWriteSession); });
    std::thread b([&] { AcceptLoop(lan, sessions, &LanSession); });
    std::cout << "ready " << address << " " << fetchWrite.Port() << " " << lan.Port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << Command(line) << std::endl;
    g.stop = true;
    a.join();
    b.join();
    std::lock_guard<std::mutex> l(sessions.lock);
    for (auto& t : sessions.threads)
        t.join();
    return 0;
}
