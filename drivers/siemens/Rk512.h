#pragma once
// The 3964R/RK512 library: S5 memory read and written over a serial line with the 3964R line
// procedure (STX/DLE handshake, DLE doubling, DLE ETX and a check byte) and RK512 telegrams
// (send and fetch requests, continuation telegrams, replies with an error byte). It keeps a
// table of 16 serial ports of its own; its time-outs are ticks of the serial port layer.
// Contexts on one port take turns: each transfer holds the port's lock to its last reply.
//
// This side has the low priority: when both sides start at once it serves the partner first.
// Requests the partner starts are refused with a non-zero error byte; no data moves for them.
//
// Every function answers true or false and leaves the reason in the context's status.

#include <cstdint>

namespace siemens {

constexpr int kRk512Ports = 16;
constexpr int kRk512BufferSize = 512;
// The error byte that refuses a partner's request.
constexpr std::uint8_t kRk512Refused = 0x0A;

struct T3964Context {
    std::uint8_t continuation = 0;
    std::uint8_t reserved = 0;
    char command = 0;
    char dataType = 0;
    std::uint8_t block = 0;
    std::uint8_t start = 0;
    std::uint16_t count = 0;
    std::uint8_t coordination = 0;
    std::uint8_t cpu = 0;
    std::uint8_t check = 0;
    std::uint8_t elementSize = 0;
    std::uint8_t replyError = 0;
    std::uint16_t status = 0;
    std::int32_t highPriority = 0;
    std::uint16_t port = 0;
    std::int32_t open = 0;
    std::uint32_t replyTimeout = 0;  // ticks
    std::int32_t noCheckByte = 0;
    // Exchanges that failed, counted also when a repeat then carried the transfer through.
    std::uint32_t faults = 0;
    // After a transfer that failed: its last telegram was acknowledged on the line (the partner
    // took it whole) and no reply of its own came, so that a send may have been carried out.
    bool unanswered = false;
    // After a send that failed: earlier telegrams of it landed (their replies said so), so that
    // the partner holds part of it.
    bool landedInPart = false;
    std::uint16_t bufferedLength = 0;
    std::uint8_t buffered[kRk512BufferSize] = {};
    std::uint8_t receive[kRk512BufferSize] = {};
};

enum T3964Status : std::uint16_t {
    k3964Ok = 0,
    k3964ReplyError = 1,
    k3964WrongByte = 2,
    k3964BadCheck = 3,
    k3964EndNotAcknowledged = 4,
    k3964Timeout = 5,
    k3964NoEnd = 6,
    k3964BadHeader = 7,
    k3964AlreadyOpen = 8,
    k3964PortFailed = 9,
    k3964NotOpen = 10,
    k3964ReleaseFailed = 11,
    k3964NoDle = 12,
    k3964NoStx = 13,
    k3964Interrupted = 14,
    k3964StartTooHigh = 15,
};

// replyTimeout 0: by the baud rate. Ports 16 and above fail with status 9.
bool T3964Open(T3964Context& c, std::uint16_t port, std::uint32_t baud, std::uint32_t replyTimeout);
bool T3964Close(T3964Context& c);

// Start and count in words; the buffer holds count words in host order.
bool T3964FetchFlags(T3964Context& c, std::uint16_t start, std::uint16_t count,
                     std::uint16_t* buffer);
bool T3964FetchInputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                      std::uint16_t* buffer);
bool T3964FetchOutputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                       std::uint16_t* buffer);
bool T3964FetchDB(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer);
bool T3964FetchDX(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer);
bool T3964FetchCounters(T3964Context& c, std::uint16_t start, std::uint16_t count,
                        std::uint16_t* buffer);
bool T3964FetchTimers(T3964Context& c, std::uint16_t start, std::uint16_t count,
                      std::uint16_t* buffer);
bool T3964SendFlags(T3964Context& c, std::uint16_t start, std::uint16_t count,
                    const std::uint16_t* buffer);
bool T3964SendInputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer);
bool T3964SendOutputs(T3964Context& c, std::uint16_t start, std::uint16_t count,
                      const std::uint16_t* buffer);
bool T3964SendDB(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer);
bool T3964SendDX(T3964Context& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer);
bool T3964SendCounters(T3964Context& c, std::uint16_t start, std::uint16_t count,
                       const std::uint16_t* buffer);
bool T3964SendTimers(T3964Context& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer);

}  // namespace siemens
