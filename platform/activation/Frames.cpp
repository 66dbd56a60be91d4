#include "platform/activation/Frames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/DataRoot.h"

namespace platform::activation {

namespace {

// A frame goes as packets of a sequenced-packet socket: the header with up to kFirstPiece
// bytes of payload, then pieces of up to kPiece bytes. Both ends know each packet's length
// from the header, so a packet of any other length is a peer out of step. A stream socket
// would do the same job, but a thread waiting in recv on it is woken whenever its peer takes
// the last frame it sent (the freed send space), which a call paid twice; a packet socket's
// receiver is woken only by input.
constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);
constexpr std::size_t kFirstPiece = 4096;
constexpr std::size_t kPiece = 64 * 1024;

bool SendPacket(int fd, const std::uint8_t* p, std::size_t n) {
    while (true) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k >= 0)
            return static_cast<std::size_t>(k) == n;
        if (errno != EINTR)
            return false;
    }
}

// Takes one packet of exactly n bytes into p; false on end of stream, an error or a packet of
// another length (a longer one is cut by the kernel, MSG_TRUNC tells its real length).
bool ReceivePacket(int fd, std::uint8_t* p, std::size_t n, std::size_t& got) {
    bool reset = false;
    while (true) {
        const ssize_t k = ::recv(fd, p, n, MSG_TRUNC);
        // A peer that closed with our packets unread is reported first (once); what it sent
        // before, such as a refusal, is still there to be read.
        if (k < 0 && (errno == EINTR || (errno == ECONNRESET && !std::exchange(reset, true))))
            continue;
        if (k <= 0)
            return false;
        got = static_cast<std::size_t>(k);
        return true;
    }
}

}  // namespace

bool SendFrame(int fd, FrameKind kind, WireWriter& frame) {
    std::uint32_t header[2] = {static_cast<std::uint32_t>(frame.PayloadSize()), kind};
    if (frame.PayloadSize() > kMaxPayload)
        return false;
    std::memcpy(frame.Data(), header, sizeof header);
    const std::uint8_t* p = frame.Data();
    std::size_t rest = frame.PayloadSize();
    std::size_t piece = kHeader + std::min(rest, kFirstPiece);
    rest -= piece - kHeader;
    while (true) {
        if (!SendPacket(fd, p, piece))
            return false;
        if (!rest)
            return true;
        p += piece;
        piece = std::min(rest, kPiece);
        rest -= piece;
    }
}

bool ReceiveFrame(int fd, std::uint32_t& kind, std::vector<std::uint8_t>& payload,
                  std::size_t maxPayload) {
    std::uint8_t first[kHeader + kFirstPiece];
    std::size_t got = 0;
    if (!ReceivePacket(fd, first, sizeof first, got) || got < kHeader || got > sizeof first)
        return false;
    std::uint32_t header[2];
    std::memcpy(header, first, kHeader);
    if (header[0] > maxPayload || got - kHeader != std::min<std::size_t>(header[0], kFirstPiece))
        return false;
    kind = header[1];
    payload.resize(header[0]);
    if (got > kHeader)  // an empty payload may have no buffer at all
        std::memcpy(payload.data(), first + kHeader, got - kHeader);
    for (std::size_t at = got - kHeader; at < payload.size();) {
        const std::size_t piece = std::min(payload.size() - at, kPiece);
        if (!ReceivePacket(fd, payload.data() + at, piece, got) || got != piece)
            return false;
        at += piece;
    }
    return true;
}

bool PeerUid(int fd, std::uint32_t& uid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    uid = cred.uid;
    return true;
}

std::uint32_t OwnUid() {
    return ::geteuid();
}

std::filesystem::path SocketPath(const GUID& clsid) {
    return DataFolder("activation") / (GuidFileName(clsid) + ".sock");
}

std::filesystem::path OwnerLockPath(const GUID& clsid) {
    return DataFolder("activation") / (GuidFileName(clsid) + ".lock");
}

std::filesystem::path StartLockPath(const GUID& clsid) {
    return DataFolder("activation") / (GuidFileName(clsid) + ".start");
}

bool SocketPair(int fds[2]) {
    return ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0;
}

void CloseSocket(int fd) {
    if (fd >= 0)
        ::close(fd);
}

int ConnectTo(const std::filesystem::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string& s = path.native();
    if (s.size() >= sizeof addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

int LockFile(const std::filesystem::path& path, bool wait) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    int rc;
    do
        rc = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace platform::activation
