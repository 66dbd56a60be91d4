#pragma once
// The MPI/PPI library: S7 PLCs over a serial line, through an MPI PC adapter (a block protocol
// with DLE doubling and a check byte, the adapter's header in front of each S7 PDU) or directly
// over PPI (FDL frames). It sits on the serial port layer; connections on one port share the
// adapter (or the PC's station on the PPI line) through a per-port entry.
//
// Transfers answer 1 / 0 and leave the reason in the connection's status. Buffers hold 16-bit
// words in host order; the PLC holds them big-endian.

#include <cstdint>

namespace siemens {

// Status of a connection.
constexpr std::int32_t kMpiGood = 0;
constexpr std::int32_t kMpiPlcError = 2;       // the PLC refused, or answered a wrong size
constexpr std::int32_t kMpiFailed = -1;        // adapter and connection must be set up again
constexpr std::int32_t kMpiBadBaud = -2;       // PPI runs at 9600 or 19200 only
constexpr std::int32_t kMpiOtherAddress = -3;  // the port already serves another own address
constexpr std::int32_t kMpiPortFailed = -4;

// Area codes of the requests.
constexpr std::uint8_t kMpiAreaInputs = 0x81;
constexpr std::uint8_t kMpiAreaOutputs = 0x82;
constexpr std::uint8_t kMpiAreaFlags = 0x83;
constexpr std::uint8_t kMpiAreaDB = 0x84;

// The largest pieces of a block transfer, in words.
constexpr int kMpiReadPiece = 111;
constexpr int kMpiWritePiece = 106;
constexpr int kPpiPiece = 45;
constexpr int kPpiPiecePauseMs = 15;

// The largest block the adapter's protocol carries.
constexpr int kMpiBlockData = 511;

struct MpiConnection {
    std::uint16_t port = 0;
    std::int32_t open = 0;
    std::int32_t status = 0;
    std::int32_t ppi = 0;
    std::uint16_t partner = 0;
    std::int32_t connected = 0;
    // The adapter header (6 bytes) and the S7 PDU of a request.
    std::uint8_t request[512] = {};
    // The last block received; its PDU starts at byte 6.
    std::uint8_t response[512] = {};
    std::uint8_t ppiFunction = 0;
    // A frame of the largest length (255) with its six bytes around.
    std::uint8_t frame[261] = {};
    std::int32_t probe = 0;
    // The last request was taken on the line: the adapter acknowledged its block, or the PPI
    // station its frame.
    bool taken = false;
    // After a write that failed: its request was taken on the line and no answer of its own
    // came, so that the PLC may have carried it out.
    bool unanswered = false;
    // After a write that failed: earlier pieces of it landed, so that the PLC holds part of it.
    bool landedInPart = false;
};

// A copy of a port's shared entry.
struct MpiPortEntry {
    std::uint8_t own = 0;
    std::uint16_t adapterState = 0;
    std::uint32_t baud = 0;
    std::uint32_t profile = 0;
    std::uint32_t users = 0;
    // Set-ups and blocks the adapter did not take the first time, since the program started.
    std::uint32_t faults = 0;
};
MpiPortEntry MpiPortState(std::uint16_t port);

int MpiOpen(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
            std::uint32_t baud, std::uint32_t profile);
int PpiOpen(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
            std::uint32_t baud);
// As above; the adapter or cable is probed before it is set up.
int MpiOpenLite(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
                std::uint32_t baud, std::uint32_t profile);
int PpiOpenLite(MpiConnection& c, std::uint16_t port, std::uint16_t partner, std::uint8_t own,
                std::uint32_t baud);
// 0 when the port had no users.
int MpiClose(MpiConnection& c);

int MpiReadDB(MpiConnection& c, std::uint16_t db, std::uint16_t start, std::uint16_t count,
              std::uint16_t* buffer);
int MpiWriteDB(MpiConnection& c, std::uint16_t db, std::uint16_t start, std::uint16_t count,
               const std::uint16_t* buffer);
int MpiReadFlags(MpiConnection& c, std::uint16_t start, std::uint16_t count, std::uint16_t* buffer);
int MpiReadOutputs(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                   std::uint16_t* buffer);
int MpiReadInputs(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                  std::uint16_t* buffer);
int MpiWriteFlags(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                  const std::uint16_t* buffer);
int MpiWriteOutputs(MpiConnection& c, std::uint16_t start, std::uint16_t count,
                    const std::uint16_t* buffer);

// The block protocol, for the tests. TxBlock: 1 sent and taken, 0 failed. RxBlock: the data
// bytes received, -1 silence within the block, -2 a block beyond 511 bytes, -3 no STX or a
// wrong check byte (answered with NAK).
int MpiTxBlock(std::uint16_t port, const std::uint8_t* data, int length);
int MpiRxBlock(std::uint16_t port, std::uint8_t* buffer, std::uint32_t firstTicks);

}  // namespace siemens
