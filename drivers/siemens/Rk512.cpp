#include "drivers/siemens/Rk512.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/siemens/LineCodes.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "platform/serial/LineStep.h"
#include "platform/serial/SerialPort.h"

namespace siemens {

namespace {

using namespace line;
// Ticks: the answer to this side's STX, and each character of a telegram.
constexpr std::uint32_t kAnswerTicks = 36;
constexpr std::uint32_t kCharTicks = 4;
// Words of one telegram.
constexpr int kChunkWords = 64;
// Rounds of a set-up in which both sides keep starting at once.
constexpr int kMaxCollisions = 8;
// Resynchronising: the quiet that ends it (the partner's acknowledgement time and a character
// time); it takes at most the line discipline's spans of it on a line that keeps talking.
constexpr std::uint32_t kQuietTicks = kAnswerTicks + kCharTicks;

struct Port {
    std::unique_ptr<platform::SerialPort> device;
    int refs = 0;
    bool pushed = false;
    std::uint8_t pushedByte = 0;
    // Held for each whole transfer: contexts on one line (two CPUs behind one partner) take
    // turns, and a reply always reaches the context that asked for it.
    std::mutex lock;
    // The line's step (under the lock).
    platform::LineStep step{kQuietTicks * kTickMs};
};

Port g_ports[kRk512Ports];
// Opening and releasing change the table.
std::mutex g_tableLock;

std::uint32_t NormaliseBaud(std::uint32_t baud) {
    return baud == 1200 || baud == 2400 || baud == 19200 || baud == 38400 ? baud : 9600;
}

std::uint32_t TimeoutByBaud(std::uint32_t baud) {
    switch (baud) {
        case 110:
            return 363;
        case 150:
            return 272;
        case 300:
            return 181;
        case 600:
            return 127;
        case 1200:
        case 1800:
        case 2000:
        case 2400:
        case 3600:
            return 90;
        case 4800:
            return 72;
        case 7200:
        case 9600:
            return 54;
        default:
            return 36;
    }
}

bool OpenPort(std::uint16_t port, std::uint32_t baud) {
    std::lock_guard lock(g_tableLock);
    if (port >= kRk512Ports)
        return false;
    Port& p = g_ports[port];
    if (p.device) {
        ++p.refs;
        return true;
    }
    auto device = platform::OpenSerialPort("COM" + std::to_string(port + 1));
    if (!device)
        return false;
    device->Purge(platform::PurgeQueue::Both);
    platform::LineSettings line{NormaliseBaud(baud), 8, platform::Parity::Even,
                                platform::StopBits::One, platform::FlowControl::None};
    if (!device->Configure(line))
        return false;
    // A line without modem control (a pseudo-terminal) refuses these; it carries bytes all the
    // same.
    device->SetLine(platform::ModemLine::Dtr, true);
    device->SetLine(platform::ModemLine::Rts, true);
    TickSleep(kSettleTicks);
    device->ClearErrors();
    device->Purge(platform::PurgeQueue::Both);
    p.device = std::move(device);
    p.refs = 1;
    p.pushed = false;
    return true;
}

bool ReleasePort(std::uint16_t port) {
    std::lock_guard lock(g_tableLock);
    if (port >= kRk512Ports || !g_ports[port].device)
        return false;
    Port& p = g_ports[port];
    if (--p.refs > 0)
        return true;
    p.device->SetLine(platform::ModemLine::Dtr, false);
    p.device->Purge(platform::PurgeQueue::Both);
    p.device.reset();
    p.pushed = false;
    return true;
}

// One operation on a context and its port.
class Session {
public:
    explicit Session(T3964Context& c) : c_(c), p_(g_ports[c.port < kRk512Ports ? c.port : 0]) {}

    bool Usable() const { return c_.port < kRk512Ports && p_.device != nullptr; }
    bool Fail(std::uint16_t status) {
        c_.status = status;
        return false;
    }

    // Port I/O.
    void Purge() {
        p_.device->ClearErrors();
        p_.device->Purge(platform::PurgeQueue::Both);
        p_.pushed = false;
    }
    bool Write(std::uint8_t b) {
        if (p_.device->WriteAll(&b, 1, 10000))
            return true;
        p_.device->ClearErrors();
        return false;
    }
    bool ReadWithin(std::uint8_t& b, std::uint32_t ticks) {
        if (p_.pushed) {
            p_.pushed = false;
            b = p_.pushedByte;
            return true;
        }
        std::uint32_t ms = ticks * kTickMs;
        if (p_.device->Read(&b, 1, {ms, ms, ms}) == 1) {
            ++received_;
            return true;
        }
        p_.device->ClearErrors();
        return false;
    }
    bool ReadWaiting(std::uint8_t& b) {
        if (p_.pushed)
            return ReadWithin(b, 0);
        if (p_.device->InputPending() <= 0)
            return false;
        if (p_.device->Read(&b, 1, {1, 1, 1}) != 1)
            return false;
        ++received_;
        return true;
    }
    bool PushBack(std::uint8_t b) {
        if (p_.pushed)
            return false;
        p_.pushed = true;
        p_.pushedByte = b;
        return true;
    }
    bool Peek(std::uint8_t& b) { return ReadWaiting(b) && PushBack(b); }

    // A byte of a telegram, doubled when it is DLE; a partner that speaks meanwhile ends it.
    bool SendByte(std::uint8_t b) {
        for (int i = 0; i < (b == DLE ? 2 : 1); ++i) {
            if (!Write(b))
                return Fail(k3964Interrupted);
            c_.check ^= b;
        }
        std::uint8_t heard;
        if (!ReadWaiting(heard))
            return true;
        if (heard != NAK) {
            TickSleep(kCharTicks);
            Write(NAK);
            Purge();
        }
        return Fail(k3964Interrupted);
    }

    bool TelegramEnd() {
        for (std::uint8_t b : {DLE, ETX}) {
            if (!Write(b))
                return Fail(k3964Interrupted);
            c_.check ^= b;
        }
        if (!c_.noCheckByte && !Write(c_.check))
            return Fail(k3964Interrupted);
        std::uint8_t answer;
        if (!ReadWithin(answer, c_.replyTimeout))
            return Fail(k3964Timeout);
        if (answer != DLE) {
            Write(NAK);
            return Fail(k3964EndNotAcknowledged);
        }
        return true;
    }

    // The body of a telegram after its STX was answered: the count of data bytes, or -1 (too
    // long), -2 (a character missing), -3 (DLE and a wrong character), -4 (wrong check byte).
    int ReadBody(std::uint8_t* out) {
        std::uint8_t check = 0;
        int n = 0;
        heard_ = 0;
        for (;;) {
            std::uint8_t b;
            if (!ReadWithin(b, kCharTicks)) {
                Write(NAK);
                return -2;
            }
            ++heard_;
            check ^= b;
            if (b == DLE) {
                if (!ReadWithin(b, kCharTicks)) {
                    Write(NAK);
                    return -2;
                }
                check ^= b;
                if (b == ETX) {
                    std::uint8_t bcc;
                    if (!c_.noCheckByte) {
                        if (!ReadWithin(bcc, kCharTicks)) {
                            Write(NAK);
                            return -2;
                        }
                        if (bcc != check) {
                            Write(NAK);
                            return -4;
                        }
                    }
                    Write(DLE);
                    return n;
                }
                if (b != DLE) {
                    Write(NAK);
                    return -3;
                }
            }
            if (n >= kRk512BufferSize)
                return -1;
            out[n++] = b;
        }
    }

    // A telegram the partner starts, within the reply time-out: its length or a negative code
    // (-5 for none at all).
    int ReceiveTelegram(std::uint8_t* out) {
        std::uint32_t start = TickCount();
        for (;;) {
            std::uint32_t now = TickCount();
            if (now < start)
                start = now;  // a tick that went back restarts the wait
            if (now - start > c_.replyTimeout)
                return -5;
            std::uint8_t b;
            if (!ReadWithin(b, 1))
                continue;
            Purge();
            if (b == STX) {
                Write(DLE);
                return ReadBody(out);
            }
            Write(NAK);
            Purge();
        }
    }

    // The reply to this side's telegram; a partner request meanwhile is buffered.
    int AwaitReply() {
        for (;;) {
            int n = ReceiveTelegram(c_.receive);
            if (n < 0)
                return -1;
            if (n >= 3 && c_.receive[2] != 0) {
                if (c_.bufferedLength == 0) {
                    std::memcpy(c_.buffered, c_.receive, static_cast<std::size_t>(n));
                    c_.bufferedLength = static_cast<std::uint16_t>(n);
                }
                continue;
            }
            return n;
        }
    }

    // A request of the partner: read (or taken from the buffer) and refused. 1 served, 0 failed,
    // -1 nothing to serve: a stray STX that no telegram followed within one character time,
    // dropped at once rather than waiting for a repeat that will not come.
    int Serve() {
        std::uint8_t request[kRk512BufferSize];
        int n;
        if (c_.bufferedLength > 0) {
            n = c_.bufferedLength;
            std::memcpy(request, c_.buffered, static_cast<std::size_t>(n));
            c_.bufferedLength = 0;
        } else {
            n = -1;
            for (int attempt = 0; attempt < 6 && n < 0; ++attempt) {
                std::uint8_t b;
                if (!ReadWithin(b, attempt == 0 ? kCharTicks : 72) || b != STX)
                    continue;
                Write(DLE);
                n = ReadBody(request);
                if (n == -2 && heard_ == 0) {
                    Purge();
                    return -1;
                }
                if (n < 0) {
                    c_.status = n == -4 ? k3964BadCheck : k3964NoEnd;
                    Purge();
                }
            }
            if (n < 0) {
                if (c_.status == k3964Ok)
                    c_.status = k3964NoStx;
                Purge();
                return 0;
            }
        }
        if (n < 4 || (request[0] != 0x00 && request[0] != 0xFF) || request[1] != 0x00 ||
            (request[2] != 'A' && request[2] != 'E')) {
            Write(NAK);
            Purge();
            Fail(k3964BadHeader);
            return 0;
        }
        // No handler moves data for the partner: the request is refused.
        std::uint8_t answer;
        if (!Write(STX) || !ReadWithin(answer, kAnswerTicks) || answer != DLE) {
            Purge();
            Fail(k3964NoDle);
            return 0;
        }
        c_.check = 0;
        for (std::uint8_t b : {request[0], std::uint8_t{0}, std::uint8_t{0}, kRk512Refused})
            if (!SendByte(b)) {
                Purge();
                return 0;
            }
        if (!TelegramEnd()) {
            Purge();
            return 0;
        }
        return 1;
    }

    bool SetUp() {
        c_.check = 0;
        if (c_.highPriority) {
            Purge();
        } else {
            std::uint8_t waiting;
            if (c_.bufferedLength > 0 || (Peek(waiting) && waiting == STX)) {
                if (Serve() == 0)
                    return false;
            } else if (p_.pushed) {
                Purge();  // not a start of the partner's
            }
        }
        for (int round = 0; round < kMaxCollisions; ++round) {
            if (!Write(STX))
                return Fail(k3964NoDle);
            std::uint8_t answer;
            bool got = ReadWithin(answer, kAnswerTicks);
            while (got && answer == STX && c_.highPriority)
                got = ReadWithin(answer, kAnswerTicks);
            if (got && answer == DLE) {
                c_.check = 0;
                return true;
            }
            if (!got || answer != STX)
                break;
            // Both started: the partner goes first.
            PushBack(STX);
            if (Serve() == 0)
                return false;
        }
        Write(NAK);
        return Fail(k3964NoDle);
    }

    bool SendHeader() {
        if (!SendByte(c_.continuation) || !SendByte(0x00) ||
            !SendByte(static_cast<std::uint8_t>(c_.command)) ||
            !SendByte(static_cast<std::uint8_t>(c_.dataType)))
            return false;
        if (c_.continuation != 0x00)
            return true;
        return SendByte(c_.block) && SendByte(c_.start) &&
               SendByte(static_cast<std::uint8_t>(c_.count >> 8)) &&
               SendByte(static_cast<std::uint8_t>(c_.count)) && SendByte(c_.coordination) &&
               SendByte(c_.cpu);
    }

    // After an exchange that failed, the line is out of step: a reply that comes late, the
    // partner's repeat of a telegram this side did not take, bytes of a cut-off telegram. They
    // are taken off the line (a telegram is acknowledged, so the partner stops repeating it; a
    // request of its own is kept to be served) until it has been quiet for longer than the
    // partner's acknowledgement time and a character time: only then can the next request's
    // reply be told from an earlier one, since a reply names no job. A partner that said
    // nothing since the last resynchronisation left nothing to take off.
    void Resynchronise() {
        if (received_ == 0)
            return;
        p_.step.Lose();
        p_.pushed = false;
        p_.step.Drain(*p_.device, 0, [this](std::uint8_t b) {
            if (b != STX)
                return;
            Write(DLE);
            const int n = ReadBody(c_.receive);
            if (n >= 3 && c_.receive[2] != 0 && c_.bufferedLength == 0) {
                std::memcpy(c_.buffered, c_.receive, static_cast<std::size_t>(n));
                c_.bufferedLength = static_cast<std::uint16_t>(n);
            }
        });
        p_.pushed = false;
        received_ = 0;
    }

    bool Transfer(char command, char type, std::uint16_t block, std::uint16_t start,
                  std::uint16_t count, std::uint16_t* in, const std::uint16_t* out) {
        c_.unanswered = false;
        c_.landedInPart = false;
        bool byteArea = type == 'M' || type == 'E' || type == 'A';
        if (!byteArea && start >= 256)
            return Fail(k3964StartTooHigh);
        // A context whose port did not open has no share of the line.
        if (c_.open != 1 || !Usable())
            return Fail(k3964PortFailed);
        std::lock_guard line(p_.lock);
        int done = 0;
        if (Exchange(command, type, block, start, count, byteArea, in, out, done))
            return true;
        // A send whose later telegram failed after earlier ones landed leaves part of it there.
        c_.landedInPart = command == 'A' && done > 0;
        // A refusal is the partner's own answer: the line is in step.
        if (c_.status != k3964ReplyError) {
            ++c_.faults;
            const std::uint16_t status = c_.status;
            Resynchronise();
            c_.status = status;
        }
        return false;
    }

    // `done`: the words of the telegrams the partner answered.
    bool Exchange(char command, char type, std::uint16_t block, std::uint16_t start,
                  std::uint16_t count, bool byteArea, std::uint16_t* in, const std::uint16_t* out,
                  int& done) {
        c_.continuation = 0x00;
        c_.command = command;
        c_.dataType = type;
        c_.block = static_cast<std::uint8_t>(block);
        // The PLC counts flags, inputs and outputs in bytes.
        c_.start = static_cast<std::uint8_t>(byteArea ? 2 * start : start);
        c_.count = static_cast<std::uint16_t>(byteArea ? 2 * count : count);
        c_.elementSize = 2;
        c_.status = k3964Ok;
        for (done = 0; done < count;) {
            int chunk = std::min(kChunkWords, count - done);
            bool sent = false;
            for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
                if (attempt > 0)
                    ++c_.faults;
                sent = SetUp() && SendHeader();
                for (int i = 0; sent && command == 'A' && i < chunk; ++i)
                    sent = SendByte(static_cast<std::uint8_t>(out[done + i] >> 8)) &&
                           SendByte(static_cast<std::uint8_t>(out[done + i]));
                sent = sent && TelegramEnd();
            }
            if (!sent)
                return false;
            // The partner took the telegram: from here on only its reply says what became of it.
            c_.unanswered = true;
            int n = AwaitReply();
            if (n < 0)
                return Fail(k3964Timeout);
            // A reply answers its own telegram: it echoes the telegram's first byte (0x00, or
            // 0xFF for a continuation) and carries no data for a send.
            if (n < 4 || c_.receive[0] != c_.continuation || c_.receive[1] != 0)
                return Fail(k3964WrongByte);
            c_.replyError = c_.receive[3];
            if (c_.replyError != 0) {
                c_.unanswered = false;  // the partner's refusal
                return Fail(k3964ReplyError);
            }
            if (command == 'A' && n != 4)
                return Fail(k3964WrongByte);
            if (command == 'E') {
                // A reply holds exactly the words asked for: a byte more or less (a doubled
                // or lost byte the check byte does not catch) would shift every value.
                if (n != 4 + 2 * chunk)
                    return Fail(k3964WrongByte);
                for (int i = 0; i < chunk; ++i)
                    in[done + i] = static_cast<std::uint16_t>(c_.receive[4 + 2 * i] << 8 |
                                                              c_.receive[5 + 2 * i]);
            }
            c_.unanswered = false;
            done += chunk;
            c_.continuation = 0xFF;
        }
        c_.status = k3964Ok;
        return true;
    }

private:
    T3964Context& c_;
    Port& p_;
    int heard_ = 0;     // characters the last body read received
    int received_ = 0;  // bytes heard since the operation began or the line was resynchronised
};

bool Fetch(T3964Context& c, char type, std::uint16_t block, std::uint16_t start,
           std::uint16_t count, std::uint16_t* buffer) {
    return Session(c).Transfer('E', type, block, start, count, buffer, nullptr);
}

bool Send(T3964Context& c, char type, std::uint16_t block, std::uint16_t start, std::uint16_t count,
          const std::uint16_t* buffer) {
    return Session(c).Transfer('A', type, block, start, count, nullptr, buffer);
}

}  // namespace

bool T3964Open(T3964Context& c, std::uint16_t port, std::uint32_t baud,
               std::uint32_t replyTimeout) {
    if (c.open) {
        c.status = k3964AlreadyOpen;
        return false;
    }
    c.coordination = 0xFF;
    c.port = port;
    bool ok = OpenPort(port, baud);
    c.status = ok ? k3964Ok : k3964PortFailed;
    c.replyTimeout = replyTimeout != 0 ? replyTimeout : TimeoutByBaud(baud);
    // Open also when the port failed: the close ends it. The port counts this context only
    // when it opened.
    c.open = ok ? 1 : -1;
    c.bufferedLength = 0;
    return ok;
}

bool T3964Close(T3964Context& c) {
    if (!c.open) {
        c.status = k3964NotOpen;
        return false;
    }
    bool ok = c.open == 1 && ReleasePort(c.port);
    c.status = ok ? k3964Ok : k3964ReleaseFailed;
    c.open = 0;
    return ok;
}

bool T3964FetchFlags(T3964Context& c, std::uint16_t start, std::uint16_t count,
                     std::uint16_t* buffer) {
    return Fetch(c, 'M', 0, start, count, buffer);
}
bool T3964FetchInputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                      std::uint16_t* buffer) {
    return Fetch(c, 'E', 0, start, count, buffer);
}
bool T3964FetchOutputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                       std::uint16_t* buffer) {
    return Fetch(c, 'A', 0, start, count, buffer);
}
bool T3964FetchDB(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer) {
    return Fetch(c, 'D', block, start, count, buffer);
}
bool T3964FetchDX(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer) {
    return Fetch(c, 'X', block, start, count, buffer);
}
bool T3964FetchCounters(T3964Context& c, std::uint16_t start, std::uint16_t count,
                        std::uint16_t* buffer) {
    return Fetch(c, 'Z', 0, start, count, buffer);
}
bool T3964FetchTimers(T3964Context& c, std::uint16_t start, std::uint16_t count,
                      std::uint16_t* buffer) {
    return Fetch(c, 'T', 0, start, count, buffer);
}
bool T3964SendFlags(T3964Context& c, std::uint16_t start, std::uint16_t count,
                    const std::uint16_t* buffer) {
    return Send(c, 'M', 0, start, count, buffer);
}
bool T3964SendInputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer) {
    return Send(c, 'E', 0, start, count, buffer);
}
bool T3964SendOutputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                      const std::uint16_t* buffer) {
    return Send(c, 'A', 0, start, count, buffer);
}
bool T3964SendDB(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer) {
    return Send(c, 'D', block, start, count, buffer);
}
bool T3964SendDX(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer) {
    return Send(c, 'X', block, start, count, buffer);
}
bool T3964SendCounters(T3964Context& c, std::uint16_t start, std::uint16_t count,
                       const std::uint16_t* buffer) {
    return Send(c, 'Z', 0, start, count, buffer);
}
bool T3964SendTimers(T3964Context& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer) {
    return Send(c, 'T', 0, start, count, buffer);
}

}  // namespace siemens
