#pragma once
// The S5 LAN library: S5 PLCs through an S5 LAN adapter, which takes TCP connections (port 2002
// by default) and answers read and write requests in a 26-byte header format of its own. A
// table of 64 connections, each under its own lock; a connection opens on its first request,
// closes hard on a failed exchange and opens again on the next request. Results: 0, the
// adapter's error code, or the negative codes below.

#include <cstdint>
#include <string>
#include <vector>

namespace siemens {

constexpr int kS5LanOk = 0;
constexpr int kS5LanRefused = 2;  // a reply that does not fit the request
constexpr int kS5LanLost = -1;
constexpr int kS5LanNoSlot = -2;
constexpr int kS5LanNoMemory = -5;
constexpr int kS5LanSocketError = -7;
constexpr int kS5LanBadArgument = -10;
constexpr int kS5LanBadHandle = -99;

constexpr int kS5LanConnections = 64;
constexpr uint16_t kS5LanDefaultPort = 2002;

void InitS5LanLibrary();
void ExitS5LanLibrary();

// A connection record; no traffic. Time-outs of 0 become 5000, 5000 and 500 ms. A handle
// 0..63, or -2 (no free slot).
int S5LanConnect(const std::string& ip, uint16_t port, uint32_t receiveMs, uint32_t sendMs,
                 uint32_t connectMs);
int S5LanDisconnect(int handle);

// `count` words from `start` (a byte address for flags, inputs and outputs, a word number
// otherwise) into `words` in host order, and back.
int S5LanRead(int handle, char area, int block, int start, int count, uint16_t* words);
int S5LanWrite(int handle, char area, int block, int start, int count, const uint16_t* words);
// After a write that failed: whether its request went out, in part or whole, and no reply of
// its own came (silence, a close, a reply of a read), so that the PLC may have carried it out.
// False for a write the adapter refused, one that never left, and a bad handle.
bool S5LanUnanswered(int handle);

namespace s5lan {

// The 26-byte request header ('R' or 'W'); the letter as the adapter takes it.
std::vector<uint8_t> BuildHeader(bool write, char letter, int block, int start, int count);
// The adapter's letter of an area letter for a read or a write; 0 when refused.
char LetterOf(char area, bool write);

}  // namespace s5lan

}  // namespace siemens
