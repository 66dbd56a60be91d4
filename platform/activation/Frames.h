#pragma once
// The activation wire (internal to platform/activation), on Unix sequenced-packet sockets.
// Every frame is an 8-byte header, the payload length and the frame kind (both 32-bit
// little-endian), then the payload, the first 4 KiB of it in the header's packet and the rest
// in packets of 64 KiB:
//   client -> server  kCreate  "QVX1" magic, interface id (16 bytes)
//   server -> client  kCreated HRESULT (also sent, with E_ACCESSDENIED, to a refused peer)
//   client -> server  kCall    method number (32-bit), in-values
//   server -> client  kReturn  HRESULT, out-values
//   server -> client  kFault   HRESULT (the call ended abnormally in the server; no out-values)
// A payload above kMaxPayload, an unknown kind, a frame out of turn (a call before the creation)
// or a packet of another length than its header says closes the connection.

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/activation/Wire.h"

namespace platform::activation {

enum FrameKind : std::uint32_t { kCreate = 1, kCreated = 2, kCall = 3, kReturn = 4, kFault = 5 };

constexpr std::uint32_t kMagic = 0x31585651;  // "QVX1"
constexpr std::size_t kMaxPayload = 64u << 20;

// Fills the header and sends the whole frame; false when the peer is gone.
bool SendFrame(int fd, FrameKind kind, WireWriter& frame);
// Reads one frame; false on end of stream, an error or a header out of bounds.
bool ReceiveFrame(int fd, std::uint32_t& kind, std::vector<std::uint8_t>& payload,
                  std::size_t maxPayload = kMaxPayload);
// The creation request is small; a peer gets no large buffer before it has an object.
constexpr std::size_t kMaxCreatePayload = 64;

// The peer's user id on a connected Unix socket.
bool PeerUid(int fd, std::uint32_t& uid);
std::uint32_t OwnUid();

// Files of one class below the data root's "activation" folder (mode 0700).
std::filesystem::path SocketPath(const GUID& clsid);
std::filesystem::path OwnerLockPath(const GUID& clsid);
std::filesystem::path StartLockPath(const GUID& clsid);

// A connected pair of the wire's sockets (benchmarks measure the bare transport with it).
bool SocketPair(int fds[2]);
void CloseSocket(int fd);

// A socket of the wire connected to path; -1 with errno set.
int ConnectTo(const std::filesystem::path& path);

// Opens (creating, 0600, no symlinks) and flocks a lock file; -1 when the lock is held
// elsewhere (non-blocking) or the file cannot be opened.
int LockFile(const std::filesystem::path& path, bool wait);

}  // namespace platform::activation
