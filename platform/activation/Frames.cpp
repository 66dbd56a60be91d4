#include "platform/activation/Frames.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/DataRoot.h"

namespace platform::activation {

namespace {

bool SendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n) {
        ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// Reads until at least `least` bytes are in p, taking up to `most`; `got` is what came.
// False on end of stream or an error.
bool ReceiveAtLeast(int fd, std::uint8_t* p, std::size_t least, std::size_t most,
                    std::size_t& got) {
    got = 0;
    while (got < least) {
        ssize_t k = ::recv(fd, p + got, most - got, 0);
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (k == 0)
            return false;
        got += static_cast<std::size_t>(k);
    }
    return true;
}

}  // namespace

bool SendFrame(int fd, FrameKind kind, WireWriter& frame) {
    std::uint32_t header[2] = {static_cast<std::uint32_t>(frame.PayloadSize()), kind};
    if (frame.PayloadSize() > kMaxPayload)
        return false;
    std::memcpy(frame.Data(), header, sizeof header);
    return SendAll(fd, frame.Data(), frame.Size());
}

bool ReceiveFrame(int fd, std::uint32_t& kind, std::vector<std::uint8_t>& payload,
                  std::size_t maxPayload) {
    // The peers take turns, so nothing beyond this frame can be waiting: one read takes the
    // header and, for the usual small call, the whole payload. Bytes beyond the frame would be
    // a frame out of turn.
    constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);
    std::uint8_t first[kHeader + 4096];
    std::size_t got = 0;
    if (!ReceiveAtLeast(fd, first, kHeader, sizeof first, got))
        return false;
    std::uint32_t header[2];
    std::memcpy(header, first, kHeader);
    const std::size_t extra = got - kHeader;
    if (header[0] > maxPayload || extra > header[0])
        return false;
    kind = header[1];
    payload.resize(header[0]);
    if (extra)
        std::memcpy(payload.data(), first + kHeader, extra);
    const std::size_t rest = payload.size() - extra;
    return ReceiveAtLeast(fd, payload.data() + extra, rest, rest, got);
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
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
