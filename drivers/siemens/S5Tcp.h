#pragma once
// The S5 fetch/write library: S5 PLCs over RFC 1006 through an Ethernet communication
// processor or an S5 LAN module. A table of 64 connections, each under its own lock; a
// connection opens on its first request with a CR built from the two TSAP texts, then every
// request goes out as fetch or write telegrams of at most 246 words. Results: 0, or the
// negative codes below (2 when the PLC refused the telegram).

#include <cstdint>
#include <string>
#include <vector>

namespace siemens {

// Results of the library functions (and state codes of a connection).
constexpr int kS5Ok = 0;
constexpr int kS5Refused = 2;  // the PLC answered with an error number
constexpr int kS5Lost = -1;    // connection lost or timed out
constexpr int kS5NoSlot = -2;
constexpr int kS5NoMemory = -5;
constexpr int kS5NoConfirm = -6;
constexpr int kS5SocketError = -7;
constexpr int kS5BadArgument = -10;
constexpr int kS5BadHandle = -99;

constexpr int kS5Connections = 64;
// The most words one telegram carries.
constexpr int kS5ChunkWords = 246;
// The header carries the block number in one byte.
constexpr int kS5MaxBlock = 255;

void InitS5TcpLibrary();
void ExitS5TcpLibrary();

// Fills a connection record and builds its CR; no traffic. A handle 0..63, or -2 (no free
// slot), or -10 when the port setting cannot be used. TSAP texts are cut to 8 characters;
// time-outs of 0 become 500, 500 and 5000 ms. The port is IsoPort(platform::settings::kS5Port).
int S5TcpConnect(const std::string& ip, const std::string& ownTsap, const std::string& partnerTsap,
                 uint32_t receiveMs, uint32_t sendMs, uint32_t connectMs);
int S5TcpDisconnect(int handle);

// `count` words from `start` (a byte address for flags, inputs and outputs, a word number for
// the other areas) into `words`, in host order.
int S5TcpFetch(int handle, char area, int block, int start, int count, uint16_t* words);
int S5TcpWrite(int handle, char area, int block, int start, int count, const uint16_t* words);
// After a write that failed: whether its last telegram went out, in part or whole, and no
// acknowledge of its own came (silence, a close, a reply of another length), so that the PLC
// may have carried it out. False for a telegram the PLC refused, one that never left, and a
// bad handle.
bool S5TcpUnanswered(int handle);
// After a write that failed: whether earlier telegrams of it landed before a later one failed
// (was refused, got no answer or never left), so that the PLC holds part of it.
bool S5TcpLandedInPart(int handle);

// The pieces, for the tests.
namespace s5 {

// The CR packet of the TSAP texts with a source reference.
std::vector<uint8_t> BuildConnectRequest(const std::string& ownTsap, const std::string& partnerTsap,
                                         uint16_t reference);
// The source reference carried by a connection's CR; -99 for a bad handle.
int SourceReferenceOf(int handle);
// The 23-byte header of a fetch or write: ORG id, block, start and length as they are sent.
std::vector<uint8_t> BuildHeader(bool write, uint8_t org, int block, int start, int length);
// The ORG id of an area letter for a fetch or a write; 0 when refused.
uint8_t OrgOf(char area, bool write);

}  // namespace s5

}  // namespace siemens
