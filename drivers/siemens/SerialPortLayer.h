#pragma once
// The port layer of the serial protocol libraries: byte I/O on numbered ports and the 55 ms
// tick their time-outs are given in.
//
// Ports 0 to 127 are serial ports: port n is "COM<n+1>", whose device the platform's serial
// setting names. Ports 128 to 255 belong to tunnels, which nothing sets up: they never open.
// A port is shared within the process: the first PortOpen opens and sets up the line, later
// ones only count (the line keeps the settings of the first), and the last PortClose closes
// it. Opening is serialised across processes by the lock file "ComMutex.lock" in the data
// root, waited for up to 10 s, and within the process by a lock of the table.
//
// Results: 1 success, 0 failure (or a count); the layer keeps no error text. Every pause goes
// through platform::SerialSleep, so tests drive silent lines with their tick.

#include <cstdint>
#include <mutex>
#include <string_view>

namespace siemens {

constexpr int kPortCount = 256;
constexpr std::uint16_t kFirstTunnelPort = 128;
constexpr std::uint32_t kTickMs = 55;
// One read attempt waits 11 ticks (605 ms) for its byte.
constexpr std::uint32_t kReadTimeoutTicks = 11;
// A serial line that keeps one transfer waiting longer than this is held (the 3964R class takes
// its reply time-out instead).
constexpr std::uint32_t kHeldLineMs = 5000;
// A new line settles for 9 ticks (495 ms) before its first use.
constexpr std::uint32_t kSettleTicks = 9;
constexpr std::uint32_t kOpenLockWaitMs = 10000;
// The name of the lock file ("ComMutex.lock") in the data root.
constexpr const char* kOpenLockName = "ComMutex";

// Parity letter 'E'/'e' even, 'O'/'o' odd, anything else none; stop bits 2 two, else one.
int PortOpen(std::uint16_t port, std::uint32_t baud, std::uint8_t dataBits, char parity,
             std::uint8_t stopBits);
// 1 closed or still in use, 0 not open.
int PortClose(std::uint16_t port);
int PortWriteByte(std::uint16_t port, std::uint8_t byte);
int PortWriteBuffer(std::uint16_t port, const std::uint8_t* buffer, std::uint32_t length);
// One attempt of 605 ms.
int PortReadByte(std::uint16_t port, std::uint8_t* byte);
// Up to max(1, ticks / 18) attempts.
int PortReadByteWait(std::uint16_t port, std::uint8_t* byte, std::uint32_t ticks);
// Bytes read (0..count); the read ends when the line stays quiet for 605 ms.
int PortReadBuffer(std::uint16_t port, std::uint8_t* buffer, std::uint32_t count);
// 1 when received bytes wait; clears the line's errors.
int PortRxPending(std::uint16_t port);
void PortPurge(std::uint16_t port);
// The one line discipline (platform/serial/LineStep.h) of an open port, under its lock:
// PortKeepStep before an exchange (bytes that wait lose the step, and a line that lost it is
// drained: what comes is dropped until it was quiet for one read attempt, at most three),
// PortLoseStep when an exchange went out of step (a time-out, a byte that does not belong, the
// partner taking the line), PortSettle after an exchange's last byte (true when the line's settle
// time of quiet followed it; bytes coming lose the step).
void PortKeepStep(std::uint16_t port);
void PortLoseStep(std::uint16_t port);
bool PortSettle(std::uint16_t port);
void PortBreak(std::uint16_t port, std::uint32_t ticks);
// The port lock (recursive); no effect on a port that is not open.
void PortLock(std::uint16_t port);
void PortUnlock(std::uint16_t port);

// The port lock for a scope: devices that share a line take turns with whole exchanges (a
// request with its whole answer). Nothing is held for a port that is not open.
class PortGuard {
public:
    explicit PortGuard(std::uint16_t port);
    ~PortGuard();
    PortGuard(const PortGuard&) = delete;
    PortGuard& operator=(const PortGuard&) = delete;

private:
    std::recursive_mutex* held_ = nullptr;
};

// The suite's tick / 55.
std::uint32_t TickCount();
void TickSleep(std::uint32_t ticks);
void MsSleep(std::uint16_t ms);
// TickCount() × 55.
void TimerStart(std::uint32_t* timer);
// limit < TickCount() × 55 − timer (unsigned).
bool TimerExpired(std::uint32_t timer, std::uint32_t limitMs);

// The program log's line for the first failed open of a streak; the workers try again every
// 5 s.
void LogOpenRetry(std::string_view why);

}  // namespace siemens
