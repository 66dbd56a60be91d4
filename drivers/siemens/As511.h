#pragma once
// The AS511 library: S5 PLCs through their programming port, on the serial port layer. It
// reads the PLC's system parameters at connect, reads and writes flags, inputs, outputs,
// timers, counters and data blocks (DB, DX), and reads a status record.
//
// Every function answers 1 or 0 and leaves the reason in the record's status. A failure at a
// frame step ends the exchange with DLE NAK, a line break and a purge, so the next function
// starts on a clean line. Connections on one port take turns: each function holds the port
// lock for its whole exchange. Buffers hold 16-bit words in host order; the wire carries them
// high byte first.

#include <cstdint>

namespace siemens {

struct As511Connection {
    std::uint16_t port = 0;
    std::uint16_t spare = 0;
    std::int32_t connected = 0;
    std::uint16_t system[22] = {};
    std::uint16_t status = 0;
    // After a write that failed: some of its data went out and the PLC's end of the function
    // never came, so that it may have been carried out. Its DLE NAK refuses the data.
    bool unanswered = false;
    // After a write that failed: earlier pieces of it landed (the PLC ended their functions), so
    // that it holds part of it.
    bool landedInPart = false;
};

enum As511Status : std::uint16_t {
    kAs511Good = 0,
    kAs511Silent = 1,
    kAs511WrongByte = 2,
    kAs511BadPair = 16,
    kAs511NoBlock = 32,
    kAs511BeyondBlock = 256,
    kAs511NoAddress = 512,
    kAs511Refused28 = 2048,
    kAs511Refused = 16384,
    kAs511PortFailed = 32768,
};

// Block kind indexes of the block functions.
constexpr int kAs511KindDB = 0;
constexpr int kAs511KindDX = 6;
// The largest piece of a byte-addressed memory read.
constexpr int kAs511ReadPiece = 512;

// 0 to 4, from system words 19 and 20.
int As511CpuKind(const As511Connection& c);

int As511Open(As511Connection& c);
int As511Close(As511Connection& c);

int As511ReadFlags(As511Connection& c, std::uint16_t start, std::uint16_t count,
                   std::uint16_t* buffer);
int As511ReadInputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                    std::uint16_t* buffer);
int As511ReadOutputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                     std::uint16_t* buffer);
int As511WriteFlags(As511Connection& c, std::uint16_t start, std::uint16_t count,
                    const std::uint16_t* buffer);
int As511WriteInputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer);
int As511WriteOutputs(As511Connection& c, std::uint16_t start, std::uint16_t count,
                      const std::uint16_t* buffer);
int As511ReadTimers(As511Connection& c, std::uint16_t start, std::uint16_t count,
                    std::uint16_t* buffer);
int As511ReadCounters(As511Connection& c, std::uint16_t start, std::uint16_t count,
                      std::uint16_t* buffer);
int As511WriteTimers(As511Connection& c, std::uint16_t start, std::uint16_t count,
                     const std::uint16_t* buffer);
int As511WriteCounters(As511Connection& c, std::uint16_t start, std::uint16_t count,
                       const std::uint16_t* buffer);
// The protocol carries the block number in one byte: only its low byte is sent.
int As511ReadDB(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                std::uint16_t* buffer);
int As511WriteDB(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer);
int As511ReadDX(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                std::uint16_t* buffer);
int As511WriteDX(As511Connection& c, std::uint16_t block, std::uint16_t start, std::uint16_t count,
                 const std::uint16_t* buffer);
// Fills a 40-byte record (cleared first).
int As511PlcStatus(As511Connection& c, std::uint8_t* record);

}  // namespace siemens
