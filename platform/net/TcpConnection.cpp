/*
 * Runs blocking IPv4 sockets whose waits are bounded by the kernel's own time-outs or by a poll
 * before the call. A client goes through Create, then Connect, then sends and receives; a failure
 * in the first two closes the socket, so a retry starts at Create. A failed send or receive leaves
 * it open and records the error. The listener wraps each accepted descriptor in a connection not
 * made by Create, and that difference decides whether Close resets or ends orderly.
 */
#include "platform/net/TcpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/os/ErrorCode.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

bool MakeAddress(const std::string& text, uint16_t port, sockaddr_in& out) {
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    // inet_pton takes dotted text only, so a host name such as localhost gives false and must be
    // resolved first.
    return ::inet_pton(AF_INET, text.c_str(), &out.sin_addr) == 1;
}

timeval AsTimeval(uint32_t ms) {
    timeval tv{};
    // tv_usec must stay below one million, hence the split: 1500 ms becomes 1 s and 500000 us. A
    // zero timeval means no limit to the socket options.
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

// Milliseconds left of a limit that started at `start`; 0 once it has passed.
int Remaining(Clock::time_point start, uint32_t limitMs) {
    auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return spent >= limitMs ? 0 : static_cast<int>(limitMs - spent);
}

// Waits for `events` on fd: 1 ready, 0 timed out, -1 error (errno set).
int WaitFor(int fd, short events, int timeoutMs) {
    // poll reports POLLERR and POLLHUP unasked, so a refused connect or a reset also counts as
    // ready; the caller's next call finds the actual error.
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

}  // namespace

TcpConnection::~TcpConnection() {
    Close();
}

TcpConnection::TcpConnection(TcpConnection&& other) noexcept
    : m_fd(other.m_fd),
      m_lastError(other.m_lastError),
      m_receiveMs(other.m_receiveMs),
      m_peerClosed(other.m_peerClosed),
      m_opened(other.m_opened) {
    // The descriptor has one owner: without this, the destructor of the moved-from object would
    // close the connection under the new one.
    other.m_fd = -1;
}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.m_fd;
        m_lastError = other.m_lastError;
        m_receiveMs = other.m_receiveMs;
        m_peerClosed = other.m_peerClosed;
        m_opened = other.m_opened;
        other.m_fd = -1;
    }
    return *this;
}

bool TcpConnection::Create(uint32_t receiveTimeoutMs, uint32_t sendTimeoutMs, bool noDelay) {
    CloseHard();
    m_peerClosed = false;
    // Until the options are set, 0 keeps OwnTimeout false, so no receive relies on a limit the
    // socket does not have.
    m_receiveMs = 0;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_lastError = platform::LastError();
        return false;
    }
    m_opened = true;
    timeval rcv = AsTimeval(receiveTimeoutMs), snd = AsTimeval(sendTimeoutMs);
    int one = 1;
    bool ok = ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 &&
              ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0 &&
              (!noDelay || ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0);
    if (!ok) {
        m_lastError = platform::LastError();
        CloseHard();
        return false;
    }
    m_receiveMs = receiveTimeoutMs;
    return true;
}

bool TcpConnection::Connect(const std::string& address, uint16_t port, uint32_t timeoutMs) {
    if (m_fd < 0) {
        m_lastError = 10038;  // WSAENOTSOCK
        return false;
    }
    sockaddr_in peer{};
    if (!MakeAddress(address, port, peer)) {
        m_lastError = 10049;  // WSAEADDRNOTAVAIL: not a dotted IPv4 address
        CloseHard();
        return false;
    }
    // Non-blocking only while connecting, so that poll can bound the wait. Success takes the flag
    // off again, because Send and the receives count on blocking calls with time-outs.
    int flags = ::fcntl(m_fd, F_GETFL);
    ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
    int r = ::connect(m_fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (r != 0 && errno != EINPROGRESS) {
        m_lastError = platform::LastError();
        CloseHard();
        return false;
    }
    if (r != 0) {
        int ready = WaitFor(m_fd, POLLOUT, static_cast<int>(timeoutMs));
        if (ready == 0) {
            m_lastError = kHostUnreachable;
            CloseHard();
            return false;
        }
        // Writable means the attempt is over, not that it succeeded; SO_ERROR tells, with 0 for
        // connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (ready < 0)
            err = errno;
        else if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
            err = errno;
        if (err != 0) {
            m_lastError = Win32FromErrno(err);
            CloseHard();
            return false;
        }
    }
    ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    m_lastError = 0;
    return true;
}

std::size_t TcpConnection::Send(const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (m_fd >= 0 && sent < size) {
        // MSG_NOSIGNAL gives an EPIPE error where a SIGPIPE could end the process. A call may take
        // only part: after 600 of 1000 bytes, the next starts at offset 600.
        ssize_t n = ::send(m_fd, p + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            m_lastError = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)
                              ? kTimedOut
                              : platform::LastError();
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    return sent;
}

long TcpConnection::ReceiveSome(void* data, std::size_t size, uint32_t timeoutMs) {
    if (m_fd < 0) {
        m_lastError = 10038;
        return -1;
    }
    // Answered before recv, whose 0 would set m_peerClosed on a connection that is still open.
    if (size == 0)
        return 0;
    if (!OwnTimeout(timeoutMs)) {
        int ready = WaitFor(m_fd, POLLIN, static_cast<int>(timeoutMs));
        if (ready == 0) {
            m_lastError = kTimedOut;
            return -1;
        }
        if (ready < 0) {
            m_lastError = platform::LastError();
            return -1;
        }
    }
    for (;;) {
        ssize_t n = ::recv(m_fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_lastError =
                (errno == EAGAIN || errno == EWOULDBLOCK) ? kTimedOut : platform::LastError();
            return -1;
        }
        if (n == 0)
            m_peerClosed = true;
        return static_cast<long>(n);
    }
}

std::size_t TcpConnection::Receive(void* data, std::size_t size, uint32_t timeoutMs) {
    return ReceiveAtLeast(data, size, size, timeoutMs);
}

std::size_t TcpConnection::ReceiveAtLeast(void* data, std::size_t least, std::size_t most,
                                          uint32_t timeoutMs) {
    auto* p = static_cast<char*>(data);
    std::size_t got = 0;
    Clock::time_point start = Clock::now();
    if (m_fd >= 0 && least > 0 && OwnTimeout(timeoutMs)) {
        // One call waits, the whole wait bounded by the socket's time-out: for all of it when
        // the size is known, else for what has come. A short count (an end of stream, the
        // time-out, a signal, a part that came alone) is told apart below.
        ssize_t n = ::recv(m_fd, p, most, least == most ? MSG_WAITALL : 0);
        if (n > 0)
            got = static_cast<std::size_t>(n);
        else if (n == 0)
            m_peerClosed = true;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            m_lastError = kTimedOut;
        else if (errno != EINTR)
            m_lastError = platform::LastError();
        if (got >= least || n == 0 || (n < 0 && errno != EINTR))
            return got;
    }
    // Reached after a short count or a signal, or when the wait is not the socket's own. Say 5 of
    // 12 bytes came in 150 of 200 ms: the loop waits up to 50 ms for the other 7. If the peer
    // closed after the 5, ReceiveSome gets 0 and sets m_peerClosed.
    while (got < least) {
        int left = Remaining(start, timeoutMs);
        // With nothing received yet, a spent limit still allows one pass, so a time-out of 0 takes
        // bytes already waiting; ReceiveSome sets the error if there are none.
        if (left == 0 && got > 0) {
            m_lastError = kTimedOut;
            break;
        }
        long n = ReceiveSome(p + got, most - got, static_cast<uint32_t>(left));
        if (n <= 0)
            break;  // error, time-out or the peer closed: no spinning
        got += static_cast<std::size_t>(n);
    }
    return got;
}

std::size_t TcpConnection::Pending() const {
    int n = 0;
    if (m_fd < 0 || ::ioctl(m_fd, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<std::size_t>(n);
}

bool TcpConnection::ClosedByPeer() const {
    if (m_fd < 0)
        return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLERR | POLLHUP))
        return true;
    // Readable: an end of stream peeks as 0 bytes, a reset as an error; data is not a close.
    char c;
    // MSG_PEEK leaves the byte for the next receive, and MSG_DONTWAIT keeps the look from
    // blocking.
    ssize_t n = ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void TcpConnection::CloseHard() {
    if (m_fd < 0)
        return;
    // Linger on with 0 seconds makes close drop unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(m_fd);
    // The system may give the same number to a new socket, which a second close would then hit.
    m_fd = -1;
}

void TcpConnection::Close() {
    if (m_fd < 0)
        return;
    if (m_opened) {
        CloseHard();
        return;
    }
    ::close(m_fd);
    m_fd = -1;
}

// The descriptor stays open, so its number cannot be reused under a thread still in recv; Close
// has to follow.
void TcpConnection::Shutdown() {
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

std::size_t TcpConnection::SendAndEnd(const void* data, std::size_t size) {
    if (m_fd < 0)
        return 0;
    // Held back until the end goes with them.
    const int on = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
    // The shutdown after this releases the corked bytes together with the end of the stream, after
    // a short send too. Receiving stays possible.
    const std::size_t sent = Send(data, size);
    ::shutdown(m_fd, SHUT_WR);
    return sent;
}

TcpListener::~TcpListener() {
    Close();
}

bool TcpListener::Listen(const std::string& address, uint16_t port, int backlog) {
    Close();
    sockaddr_in self{};
    if (!MakeAddress(address, port, self))
        return false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return false;
    // Lets a restarted listener bind its port while old connections on it are in TIME_WAIT.
    int one = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof self;
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
        ::listen(m_fd, backlog) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&self), &len) != 0) {
        Close();
        return false;
    }
    // getsockname has overwritten `self`, so for port 0 this is the port the system picked.
    m_port = ntohs(self.sin_port);
    return true;
}

TcpConnection TcpListener::Accept(uint32_t timeoutMs) {
    if (m_fd < 0 || WaitFor(m_fd, POLLIN, static_cast<int>(timeoutMs)) <= 0)
        return TcpConnection();
    int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept4 passes -1, which makes an unopened connection just as a time-out does.
    // m_receiveMs stays 0 on an accepted one, so its receives poll first.
    return TcpConnection(fd);
}

void TcpListener::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_port = 0;
}

}  // namespace platform
