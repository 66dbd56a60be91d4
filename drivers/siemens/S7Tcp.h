#pragma once
// The S7 TCP/IP library: S7 PLCs over RFC 1006, through a communication processor, an
// Ethernet CPU or an S7 LAN adapter. A table of 256 connections, each under its own lock; a
// connection opens on its first request with the setup communication, then every request goes
// out as read-variable or write-variable jobs of one item each, split into chunks that fit the
// PDU the PLC granted (480 bytes asked). Results: 0, or the negative codes below.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace siemens {

// Results of the library functions (and state codes of a connection).
constexpr int kS7Ok = 0;
constexpr int kS7Refused = 2;  // the PLC answered but refused the job, or a bit above 7
// A reply that does not fit its request: the connection was closed. A write answered so may
// have been carried out.
constexpr int kS7Malformed = 3;
constexpr int kS7Lost = -1;  // connection lost or timed out
constexpr int kS7NoSlot = -2;
constexpr int kS7NoMemory = -5;
constexpr int kS7NoConfirm = -6;    // no connection confirm or no setup reply
constexpr int kS7SocketError = -7;  // see S7GetSocketError
constexpr int kS7NoBuffer = -8;
constexpr int kS7ValueRange = -9;  // a counter of 1000 or more, a timer above 9990000 ms
constexpr int kS7BadArgument = -10;
constexpr int kS7BadHandle = -99;

constexpr int kS7Connections = 256;

// Connection modes of S7Connect.
constexpr int kS7ModeOp = 0;
constexpr int kS7ModePg = 1;
constexpr int kS7Mode200 = 2;
constexpr int kS7ModeRoutedOp = 10;
constexpr int kS7ModeRoutedPg = 11;

void InitS7TcpLibrary();

// Fills a connection record and builds its CR; no traffic. A handle 0..255, or -10 (unknown
// mode, rack above 7 or slot above 31, a port setting that cannot be used), -2 (no free slot).
// Time-outs of 0 become 500, 500 and 5000 ms. The port is IsoPort(platform::settings::kS7Port).
int S7Connect(const std::string& ip, int rack, int slot, uint32_t subnetId, int destMpi, int mode,
              uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs);
// The same for an S7 LAN adapter, which must answer a probe before every connect.
int S7LanConnect(const std::string& ip, int rack, int slot, uint32_t subnetId, int destMpi,
                 int mode, uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs);
int S7Disconnect(int handle);

// `count` words from word `start` (counters: from counter `start`, converted from BCD).
int S7Read(int handle, char area, int block, int start, int count, uint16_t* words);
// `count` double words from byte `start`; timers ("T") as milliseconds.
int S7ReadDWords(int handle, char area, int block, int start, int count, uint32_t* values);
int S7Write(int handle, char area, int block, int start, int count, const uint16_t* words);
int S7WriteDWords(int handle, char area, int block, int start, int count, const uint32_t* values);
// `count` bytes from byte `start` (flags, inputs, outputs, data blocks): a write that carries
// no byte beside the ones it names. Chunks of 2 x kS7WordsPerWrite bytes.
int S7WriteBytes(int handle, char area, int block, int start, int count, const uint8_t* bytes);
int S7WriteBit(int handle, char area, int block, int byte, int bit, int value);
int S7SetBit(int handle, char area, int block, int byte, int bit);
// The last socket error of the connection (Winsock numbers), or -99.
long S7GetSocketError(int handle);
// After a call that failed: whether its last job went out, in part or whole, and no answer of
// its own came (silence, a close, a reply that does not fit it), so that a write may have been
// carried out. False for a job the PLC refused, one that never left, and a bad handle.
bool S7Unanswered(int handle);
// After a write that failed: whether earlier jobs of it landed before a later one failed (was
// refused, got no answer or never left), so that the PLC holds part of it.
bool S7LandedInPart(int handle);
// The PLC's reason for the last job it refused on the connection (kS7Refused), as text: the
// S7 error class and code of the acknowledge, or the return code of the data item; empty when
// it gave none.
std::string S7RefusalText(int handle);

// The pieces, for the tests.
namespace s7 {

// The CR packet of a connection.
std::vector<uint8_t> BuildConnectRequest(int mode, int rack, int slot, uint32_t subnetId,
                                         int destMpi);
// The fixed probe of the S7 LAN adapter and the setup communication request.
const std::vector<uint8_t>& LanProbe();
const std::vector<uint8_t>& SetupRequest();
// The PDU size a setup reply grants, at most the size asked; 240 when the reply names none.
int GrantedPdu(const uint8_t* reply, std::size_t length);
// The jobs a setup reply lets be open at once (the fewer of its two counts), at most as many as
// asked; 1 when the reply names none.
int GrantedJobs(const uint8_t* reply, std::size_t length);
// A read request and a write request of one item (transport size, element count, block,
// area code, address as the PDU carries it).
std::vector<uint8_t> BuildReadRequest(uint8_t transport, int length, int block, uint8_t area,
                                      uint32_t address);
std::vector<uint8_t> BuildWriteRequest(uint8_t transport, int length, int block, uint8_t area,
                                       uint32_t address, uint8_t dataTransport, int dataLength,
                                       const uint8_t* data, std::size_t size);

// Three BCD digits in the low twelve bits; a digit above 9 counts as 0.
int Bcd3ToInt(uint16_t word);
// Counter values (below 1000) and S5TIME words.
uint16_t CounterToBcd(int value);
uint32_t TimerToMs(uint16_t word);
// false for more than 9990000 ms.
bool MsToTimer(uint32_t ms, uint16_t& word);

}  // namespace s7

}  // namespace siemens
