#include "drivers/siemens/S5Lan.h"

#include <memory>
#include <mutex>

#include "drivers/siemens/HandleSlots.h"
#include "platform/net/TcpConnection.h"

namespace siemens {

namespace {

using platform::TcpConnection;

constexpr std::size_t kHeader = 26;
constexpr uint32_t kSocketClosedUnder = 10038;

struct S5LanConnection {
    TcpConnection socket;
    std::string ip;
    uint16_t port = kS5LanDefaultPort;
    uint32_t receiveMs = 5000;
    uint32_t sendMs = 5000;
    uint32_t connectMs = 500;
    int state = kS5LanOk;
    bool connected = false;
    uint32_t socketError = 0;
    uint8_t reply[kHeader] = {};
    // The call's request went out, in part or whole, and no reply of its own came.
    bool unanswered = false;
};

HandleSlots<S5LanConnection, kS5LanConnections> g_slots;

void PutLe(std::vector<uint8_t>& p, std::size_t at, unsigned v) {
    p[at] = static_cast<uint8_t>(v);
    p[at + 1] = static_cast<uint8_t>(v >> 8);
}

unsigned GetLe(const uint8_t* p) {
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

void Close(S5LanConnection& r) {
    r.state = kS5LanLost;
    r.socket.CloseHard();
    r.connected = false;
}

bool EnsureConnected(S5LanConnection& r) {
    // What the adapter sent unasked (a reply twice, one that came late) would answer the next
    // request: that connection is out of step and starts afresh, as one the adapter closed,
    // on which a request would be lost unseen.
    if (r.connected && (r.socket.Pending() > 0 || r.socket.ClosedByPeer()))
        Close(r);
    if (r.connected)
        return true;
    if (!r.socket.Create(r.receiveMs, r.sendMs, false)) {
        r.socketError = r.socket.LastError();
        r.state = kS5LanSocketError;
        return false;
    }
    if (!r.socket.Connect(r.ip, r.port, r.connectMs)) {
        r.socketError = r.socket.LastError();
        r.state = r.socketError == kSocketClosedUnder ? kS5LanLost : kS5LanSocketError;
        r.socket.CloseHard();
        return false;
    }
    r.socketError = 0;
    r.connected = true;
    return true;
}

// n bytes with the receive time-out: n, the count so far, or -1 (closed, or nothing came).
long Receive(S5LanConnection& r, uint8_t* p, std::size_t n) {
    std::size_t got = r.socket.Receive(p, n, r.receiveMs);
    if (got == n)
        return static_cast<long>(n);
    if (r.socket.PeerClosed())
        return -1;
    return got > 0 ? static_cast<long>(got) : -1;
}

// Sends the request and receives the reply header and, for a good read, `expected` data
// bytes into `data`: 26 + the data received, or -1 (the connection closed).
long Exchange(S5LanConnection& r, const std::vector<uint8_t>& request, uint8_t* data,
              std::size_t expected) {
    const std::size_t sent = r.socket.Send(request.data(), request.size());
    // Some of it left: until a reply of its own is read, what it did is unknown.
    r.unanswered = sent > 0;
    bool ok = sent == request.size() && Receive(r, r.reply, kHeader) == static_cast<long>(kHeader);
    if (ok) {
        r.socketError = 0;
        bool read = r.reply[5] == 'R' && GetLe(&r.reply[14]) == 0;
        if (!read) {
            r.unanswered = false;
            return kHeader;
        }
        // Data are taken only as many as asked for: a reply of another count or unit would
        // leave the stream out of step.
        if (r.reply[6] != 'W' || request[5] != 'R' || GetLe(&r.reply[12]) != GetLe(&request[12])) {
            Close(r);
            return -1;
        }
        long m = Receive(r, data, expected);
        if (m == static_cast<long>(expected)) {
            r.unanswered = false;
            return static_cast<long>(kHeader) + m;
        }
        ok = false;
    }
    r.socketError = r.socket.PeerClosed() ? 0 : r.socket.LastError();
    r.socket.ClearError();
    Close(r);
    return -1;
}

int Result(S5LanConnection& r, bool ok) {
    // A time-out shows as a lost connection, not as a socket error.
    if (r.socketError == TcpConnection::kTimedOut)
        r.socketError = 0;
    if (ok)
        return kS5LanOk;
    if (r.socketError != 0)
        return kS5LanSocketError;
    if (r.state != 0)
        return r.state;
    return kS5LanNoMemory;
}

template <class Fn>
int WithRecord(int handle, Fn fn) {
    return g_slots.With(handle, static_cast<int>(kS5LanBadHandle), [&](S5LanConnection& r) {
        r.unanswered = false;
        return fn(r);
    });
}

bool InRange(int block, int start, int count, const void* words) {
    return words && count > 0 && count <= 0x7FFF && start >= 0 && start <= 0xFFFF && block >= -1 &&
           block <= 0xFFFF;
}

}  // namespace

namespace s5lan {

std::vector<uint8_t> BuildHeader(bool write, char letter, int block, int start, int count) {
    std::vector<uint8_t> p(kHeader, 0);
    p[0] = 0x35;
    p[4] = 0x1A;
    p[5] = write ? 'W' : 'R';
    p[6] = 'W';
    p[7] = static_cast<uint8_t>(letter);
    PutLe(p, 8, block > 0 ? static_cast<unsigned>(block) : 0);
    PutLe(p, 10, static_cast<unsigned>(start));
    PutLe(p, 12, static_cast<unsigned>(count));
    return p;
}

char LetterOf(char area, bool write) {
    switch (area) {
        case 'A':
        case 'a':
        case 'O':
        case 'o':
            return 'A';
        case 'E':
        case 'e':
        case 'I':
        case 'i':
            return write ? 0 : 'E';
        case 'M':
        case 'm':
            return 'M';
        case 'D':
        case 'd':
            return 'D';
        case 'X':
        case 'x':
            return 'X';
        case 'C':
        case 'c':
        case 'Z':
        case 'z':
            return 'Z';
        case 'T':
        case 't':
            return 'T';
        default:
            return 0;
    }
}

}  // namespace s5lan

void InitS5LanLibrary() {
    ExitS5LanLibrary();
}

void ExitS5LanLibrary() {
    for (int i = 0; i < kS5LanConnections; ++i)
        S5LanDisconnect(i);
}

int S5LanConnect(const std::string& ip, uint16_t port, uint32_t receiveMs, uint32_t sendMs,
                 uint32_t connectMs) {
    auto record = std::make_unique<S5LanConnection>();
    record->ip = ip;
    record->port = port;
    record->receiveMs = receiveMs ? receiveMs : 5000;
    record->sendMs = sendMs ? sendMs : 5000;
    record->connectMs = connectMs ? connectMs : 500;
    return g_slots.Add(std::move(record), kS5LanNoSlot);
}

int S5LanDisconnect(int handle) {
    std::unique_ptr<S5LanConnection> record = g_slots.Take(handle);
    if (!record)
        return kS5LanBadHandle;
    Close(*record);
    return kS5LanOk;
}

bool S5LanUnanswered(int handle) {
    return g_slots.With(handle, false, [](S5LanConnection& r) { return r.unanswered; });
}

int S5LanRead(int handle, char area, int block, int start, int count, uint16_t* words) {
    return WithRecord(handle, [&](S5LanConnection& r) {
        char letter = s5lan::LetterOf(area, false);
        if (letter == 0 || !InRange(block, start, count, words))
            return kS5LanBadArgument;
        if (!EnsureConnected(r))
            return Result(r, false);
        std::size_t expected = 2 * static_cast<std::size_t>(count);
        std::vector<uint8_t> data(expected);
        long n = Exchange(r, s5lan::BuildHeader(false, letter, block, start, count), data.data(),
                          expected);
        bool ok = false;
        if (n == static_cast<long>(kHeader + expected)) {
            r.state = kS5LanOk;
            for (std::size_t i = 0; i < expected / 2; ++i)
                words[i] = static_cast<uint16_t>(GetLe(&data[2 * i]));
            ok = true;
        } else if (n == static_cast<long>(kHeader)) {
            // The adapter's refusal: its error code.
            int code = static_cast<int16_t>(GetLe(&r.reply[14]));
            r.state = code != 0 ? code : kS5LanRefused;
        }
        return Result(r, ok);
    });
}

int S5LanWrite(int handle, char area, int block, int start, int count, const uint16_t* words) {
    return WithRecord(handle, [&](S5LanConnection& r) {
        char letter = s5lan::LetterOf(area, true);
        if (letter == 0 || !InRange(block, start, count, words))
            return kS5LanBadArgument;
        if (!EnsureConnected(r))
            return Result(r, false);
        std::vector<uint8_t> request = s5lan::BuildHeader(true, letter, block, start, count);
        // The words little-endian, as the adapter takes them, whatever the host.
        for (int i = 0; i < count; ++i) {
            request.push_back(static_cast<uint8_t>(words[i]));
            request.push_back(static_cast<uint8_t>(words[i] >> 8));
        }
        long n = Exchange(r, request, nullptr, 0);
        bool ok = false;
        if (n == static_cast<long>(kHeader)) {
            int code = static_cast<int16_t>(GetLe(&r.reply[14]));
            r.state = code;
            ok = code == 0;
        } else if (n > 0) {
            r.state = kS5LanRefused;
        }
        return Result(r, ok);
    });
}

}  // namespace siemens
