/*
 * Carries requests and replies over one TCP connection and cuts the incoming byte stream into
 * frames. The layer above calls Configure and SetConnectRequest, then OpenSocket, ConnectSocket
 * and SendConnectRequest, and sets the connected flag itself; until then the two CloseIf checks do
 * nothing. Exchange sends a request and lets ReceiveReply fill the shared buffer, where the last
 * reply stays at the front until the next receive drops it. Failures leave a state and a socket
 * error, from which CallResult makes the answer.
 */
#include "drivers/siemens/IsoTransport.h"

#include <chrono>
#include <cstring>

#include "platform/registry/Registry.h"

namespace siemens {

namespace {

// The low four bits are ignored, so F0 and F1 both count as data.
bool IsDataCode(uint8_t code) {
    return (code & 0xF0) == 0xF0;
}

}  // namespace

std::optional<uint16_t> IsoPort(const platform::SettingRule& rule, std::string* problem) {
    const std::optional<std::uint32_t> port = platform::ReadDwordSetting(rule, problem);
    return port ? std::optional<uint16_t>(static_cast<uint16_t>(*port)) : std::nullopt;
}

CIsoTransport::CIsoTransport() : m_reply(kReplyBuffer, 0) {}

void CIsoTransport::Configure(const std::string& address, uint16_t port, uint32_t receiveMs,
                              uint32_t sendMs, uint32_t connectMs) {
    m_address = address;
    m_port = port;
    m_receiveMs = receiveMs ? receiveMs : 500;
    m_sendMs = sendMs ? sendMs : 500;
    m_connectMs = connectMs ? connectMs : 5000;
}

bool CIsoTransport::OpenSocket() {
    // Bytes kept from an earlier connection would otherwise be read as the first reply on the new
    // one.
    m_have = m_replyLength = 0;
    if (!m_socket.Create(m_receiveMs, m_sendMs, true)) {
        m_socketError = m_socket.LastError();
        return false;
    }
    return true;
}

bool CIsoTransport::ConnectSocket() {
    if (!m_socket.Connect(m_address, m_port, m_connectMs)) {
        m_state = kStateLost;
        m_socketError = m_socket.LastError();
        return false;
    }
    return true;
}

bool CIsoTransport::SendPacket(const uint8_t* data, std::size_t size) {
    const std::size_t sent = m_socket.Send(data, size);
    // Adds up over several packets until BeginExchange clears it; a packet sent in part counts
    // too.
    m_sentAny = m_sentAny || sent > 0;
    if (sent != size) {
        m_socketError = m_socket.LastError();
        m_endedByPeer = m_socketError != platform::TcpConnection::kTimedOut;
        return false;
    }
    return true;
}

long CIsoTransport::ReceiveOnce(uint8_t* data, std::size_t size) {
    long n = m_socket.ReceiveSome(data, size, m_receiveMs);
    if (n < 0)
        m_socketError = m_socket.LastError();
    return n;
}

bool CIsoTransport::SendConnectRequest(std::size_t minConfirm) {
    if (!SendPacket(m_cr.data(), m_cr.size())) {
        m_state = kStateNoConfirm;
        m_socket.CloseHard();
        return false;
    }
    std::vector<uint8_t> confirm(kConfirmBuffer, 0);
    long n = ReceiveOnce(confirm.data(), confirm.size());
    // The length test also catches -1 and 0. The buffer is zero-filled and larger than 5 bytes, so
    // reading byte 5 stays in bounds whatever minConfirm is.
    if (n <= static_cast<long>(minConfirm) || (confirm[5] & 0xF0) != 0xD0) {
        m_state = kStateNoConfirm;
        // With the error cleared, CallResult answers the state -6 instead of -7.
        if (n >= 0)
            m_socketError = 0;  // an answer came, it was not a confirm
        m_socket.CloseHard();
        return false;
    }
    return true;
}

void CIsoTransport::TakeFrame() {
    if (m_replyLength == 0)
        return;
    m_have -= m_replyLength;
    // The ranges may overlap, hence memmove: with 50 bytes held and a reply of 30, the last 20
    // move to the front.
    std::memmove(m_reply.data(), m_reply.data() + m_replyLength, m_have);
    m_replyLength = 0;
}

bool CIsoTransport::ReceiveFrameBytes(std::size_t size) {
    if (m_have >= size)
        return true;
    // Asks for the missing bytes only, but offers all the room left in the buffer, so a following
    // frame may arrive early and is counted in m_have.
    m_have += m_socket.ReceiveAtLeast(m_reply.data() + m_have, size - m_have,
                                      m_reply.size() - m_have, m_receiveMs);
    if (m_have >= size)
        return true;
    // A closed peer leaves no system error: the state tells the loss.
    m_socketError = m_socket.PeerClosed() ? 0 : m_socket.LastError();
    m_endedByPeer = m_socket.PeerClosed() || m_socketError != platform::TcpConnection::kTimedOut;
    return false;
}

int CIsoTransport::ReceiveReply() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start = Clock::now();
    // Stays valid through the loop: the buffer is never resized, and TakeFrame brings the next
    // frame to its front.
    const uint8_t* p = m_reply.data();
    for (;;) {
        TakeFrame();
        if (!ReceiveFrameBytes(kHeader))
            return -1;
        // High byte first, and the header counts in it: 02 10 hex is a frame of 528 bytes.
        std::size_t length = static_cast<std::size_t>(p[2]) << 8 | p[3];
        bool data = IsDataCode(p[5]);
        if (data && p[4] == 2 && p[6] == 0 && length == kHeader) {
            // An empty DT without end mark carries nothing: the reply follows. A peer that
            // sends only these is bounded by the receive time-out.
            m_replyLength = kHeader;
            if (Clock::now() - start > std::chrono::milliseconds(m_receiveMs)) {
                m_socketError = platform::TcpConnection::kTimedOut;
                return -1;
            }
            continue;
        }
        // Must come before the next receive, which would otherwise be asked for more bytes than
        // the buffer can hold.
        if (length < kHeader || length > m_reply.size()) {
            m_socketError = 0;  // a length that no buffer of ours takes
            return -1;
        }
        if (!ReceiveFrameBytes(length))
            return -1;
        // Set before the frame is judged, so that a refused one is also dropped by the next call.
        m_replyLength = length;
        if (!data || p[6] != 0x80) {
            // Not a DT, or a segment of a longer reply, which this transport does not join.
            m_socketError = 0;
            return -1;
        }
        return static_cast<int>(length);
    }
}

int CIsoTransport::CallResult(bool ok) const {
    constexpr int kSocketFailed = -7;
    constexpr int kNoMemory = -5;
    if (ok)
        return kStateGood;
    // The socket error goes first: after a time-out in Exchange the state is -1 as well, yet the
    // answer is -7. A refused frame leaves the error 0 and so gives -1.
    if (m_socketError != 0)
        return kSocketFailed;
    if (m_state != 0)
        return m_state;
    return kNoMemory;
}

int CIsoTransport::Exchange(const uint8_t* request, std::size_t length) {
    return Exchange(request, length, {});
}

int CIsoTransport::Exchange(const uint8_t* request, std::size_t length, const Answers& answers) {
    using Clock = std::chrono::steady_clock;
    int replyLength = -1;
    BeginExchange();
    if (SendPacket(request, length)) {
        const Clock::time_point sent = Clock::now();
        for (;;) {
            replyLength = ReceiveReply();
            // Without a test function the first reply is taken as it is.
            if (replyLength < 0 || !answers ||
                answers(m_reply.data(), static_cast<std::size_t>(replyLength)))
                break;
            // Not this request's reply: dropped, never taken for it.
            replyLength = -1;
            if (Clock::now() - sent > std::chrono::milliseconds(m_receiveMs)) {
                m_socketError = platform::TcpConnection::kTimedOut;
                break;
            }
        }
    }
    if (replyLength < 0) {
        // A reply that comes after this failure cannot reach the next request, since its socket is
        // gone. The recorded socket error survives the close for CallResult.
        CloseConnection(true);
        return -1;
    }
    m_socketError = 0;
    return replyLength;
}

bool CIsoTransport::CloseIfClosedByPeer() {
    if (!m_connected || !m_socket.ClosedByPeer())
        return false;
    CloseConnection(true);
    return true;
}

bool CIsoTransport::CloseIfOutOfStep() {
    // Equal counts mean that nothing lies behind the last reply in the buffer; Pending covers what
    // still waits in the socket.
    if (!m_connected || (m_have == m_replyLength && m_socket.Pending() == 0))
        return false;
    CloseConnection(true);
    return true;
}

void CIsoTransport::CloseConnection(bool close) {
    m_state = kStateLost;
    // Without close, only the state and the flag change; the socket stays open and the buffered
    // bytes stay readable.
    if (close) {
        m_socket.CloseHard();
        m_have = m_replyLength = 0;
    }
    m_connected = false;
}

}  // namespace siemens
