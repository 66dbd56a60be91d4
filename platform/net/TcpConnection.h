#pragma once
// A TCP client socket over IPv4 for the PLC protocols: connect with a time-out (non-blocking
// connect), send all, receive with a time-out, and a close that resets the connections this
// side opened. Errors come back as Winsock numbers (10060, 10061, 10065, ...), kept in LastError().
// A zero-byte receive means the peer closed the connection.
//
// TcpListener is the other end for tests and fake peers: bind, accept with a time-out.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class TcpConnection {
public:
    // Winsock codes the callers decide on.
    static constexpr uint32_t kTimedOut = 10060;
    static constexpr uint32_t kRefused = 10061;
    static constexpr uint32_t kHostUnreachable = 10065;

    TcpConnection() = default;
    explicit TcpConnection(int fd) : m_fd(fd) {}
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;
    TcpConnection(TcpConnection&& other) noexcept;
    TcpConnection& operator=(TcpConnection&& other) noexcept;

    // Makes the socket (closing any earlier one) and sets its options: the send and receive
    // time-outs (0 = none) and TCP_NODELAY. False with LastError() when the system refuses.
    // A receive asked to wait the socket's own receive time-out is one blocking call, which the
    // system bounds by it; another wait polls first.
    bool Create(uint32_t receiveTimeoutMs, uint32_t sendTimeoutMs, bool noDelay);
    // Connects to a dotted IPv4 address. Waits at most timeoutMs; a time-out gives
    // kHostUnreachable (the caller's record of "no answer in time") and closes the socket.
    // Any failure closes the socket hard.
    bool Connect(const std::string& address, uint16_t port, uint32_t timeoutMs);

    // Sends every byte (bounded by the send time-out); answers the number sent.
    std::size_t Send(const void* data, std::size_t size);
    // One receive of up to `size` bytes, waiting at most timeoutMs: the count, 0 when the peer
    // closed, -1 on an error or when nothing came in time (LastError() kTimedOut).
    long ReceiveSome(void* data, std::size_t size, uint32_t timeoutMs);
    // Receives until `size` bytes are in, the peer closes, an error occurs or timeoutMs have
    // passed since the call; answers the count received (PeerClosed() tells a close).
    std::size_t Receive(void* data, std::size_t size, uint32_t timeoutMs);
    // The same until at least `least` bytes are in, taking what has come up to `most`: a
    // framed reply is often read whole with its header. Bytes beyond the frame are the caller's.
    std::size_t ReceiveAtLeast(void* data, std::size_t least, std::size_t most, uint32_t timeoutMs);
    // The bytes that have come and wait unread (0 when none, or not open). A request-reply
    // protocol that finds any before sending is out of step: a request sent now would be
    // answered by what waits.
    std::size_t Pending() const;
    // Whether the peer has ended the connection while it sat idle: an end of stream or a reset
    // waits and nothing else does. Many devices close a connection idle for a few seconds; a
    // request-reply protocol asks this before it sends and connects afresh, instead of losing
    // the request to a close it could have seen. Reads nothing; false when not open.
    bool ClosedByPeer() const;

    // Closes with linger 0, so the peer sees a reset.
    void CloseHard();
    // Closes the connection. One this side opened (Create) is ended with a reset, as
    // CloseHard: a client gives a connection up when it failed, and a request the kernel
    // still holds unanswered (resent while a cable is pulled) is dropped with it, so it can
    // never land later, after newer requests on the next connection. An accepted one (the
    // peer's side, as test peers have) ends orderly: the client sees an end of stream.
    void Close();
    // Ends both directions without closing: a receive blocked in another thread returns.
    void Shutdown();
    // Sends every byte and ends this side's sending with them, in one segment where they fit:
    // a test peer that answers and goes at once, so that the other side finds the end of the
    // stream with the answer, not after it sent its next request. Answers the number sent.
    std::size_t SendAndEnd(const void* data, std::size_t size);

    bool IsOpen() const { return m_fd >= 0; }
    bool PeerClosed() const { return m_peerClosed; }
    uint32_t LastError() const { return m_lastError; }
    void ClearError() { m_lastError = 0; }

private:
    // Whether a wait of timeoutMs is the socket's own receive time-out.
    bool OwnTimeout(uint32_t timeoutMs) const {
        return m_receiveMs != 0 && timeoutMs == m_receiveMs;
    }

    int m_fd = -1;
    uint32_t m_lastError = 0;
    uint32_t m_receiveMs = 0;  // the socket's receive time-out (SO_RCVTIMEO); 0 none
    bool m_peerClosed = false;
    bool m_opened = false;  // made by Create: ends with a reset
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Listens on a dotted IPv4 address; port 0 picks a free port (see Port()).
    bool Listen(const std::string& address, uint16_t port, int backlog = 8);
    uint16_t Port() const { return m_port; }
    // Waits up to timeoutMs for a connection; an unopened connection when none came.
    TcpConnection Accept(uint32_t timeoutMs);
    void Close();

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

}  // namespace platform
