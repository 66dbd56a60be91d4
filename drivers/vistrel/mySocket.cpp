/*
 * Exchanges length-prefixed text messages with a server over one TCP connection. The base class
 * creates the socket; the derived class resolves the host, connects, sends and receives, all on
 * the shared m_connection, whose last error decides the printed text or the return value. The
 * object must be connected with connectToServer before messages can pass.
 */
#include "drivers/vistrel/mySocket.h"

#include "base/Format.h"
#include "drivers/vistrel/myException.h"
#include "drivers/vistrel/myHostInfo.h"
#include "drivers/vistrel/myLog.h"

namespace vistrel {

namespace {

constexpr uint32_t kSendTimeoutMs = 2000;
constexpr uint32_t kConnReset = 10054;

}  // namespace

mySocket::mySocket(int port) : m_port(port) {
    try {
        if (!m_connection.Create(0, kSendTimeoutMs, true)) {
            int code = static_cast<int>(m_connection.LastError());
            throw myException(code, SocketCreateErrorText(code));
        }
    } catch (const myException& e) {
        e.response();
    }
}

mySocket::~mySocket() = default;

myTcpSocket::myTcpSocket(int port, myLog* log) : mySocket(port), m_log(log) {}

myTcpSocket::~myTcpSocket() {
    myLog& log = m_log ? *m_log : SysLog();
    // Written before the close and completed after it, so a close that hangs shows in the log as
    // an unfinished line.
    log.Write("\nsystem shut down ...");
    m_connection.Close();
    log.Write("successful\n");
}

bool myTcpSocket::connectToServer(const std::string& host, int lookupType,
                                  uint32_t connectTimeoutMs) {
    myHostInfo info(host, lookupType);
    if (!info.HasEntry())
        return false;
    try {
        // The range test has to come before the cast, which would turn 65536 into port 0.
        if (m_port < 0 || m_port > 65535 ||
            !m_connection.Connect(info.getHostIPAddress(), static_cast<uint16_t>(m_port),
                                  connectTimeoutMs)) {
            int code = static_cast<int>(m_connection.LastError());
            throw myException(code, "error calling connect():\n" + ConnectErrorText(code));
        }
    } catch (const myException& e) {
        e.response();
        return false;
    }
    return true;
}

int myTcpSocket::setReceiveTimeout(uint32_t ms) {
    // 0 asks for no limit and is stored as the largest value. The setting is only kept here and
    // takes effect with the next receive.
    m_receiveTimeout = ms == 0 ? 0xFFFFFFFFu : ms;
    return 0;
}

int myTcpSocket::sendMessage(const char* text) {
    if (!text || !*text)
        return 0;
    // The explicit string selects the other overload; passing the pointer on would call this
    // method again without end.
    return sendMessage(std::string(text));
}

int myTcpSocket::sendMessage(const std::string& body) {
    m_lastSent = 0;
    try {
        // A longer body needs seven digits, and "%6d" would then widen the header and shift the
        // whole frame for the receiver.
        if (body.size() > kMaxBody)
            throw myException(10040, "error calling send():\n" + SendErrorText(10040));
        // The length counts bytes, not characters: a body of 77 bytes travels as "    77" and the
        // body, 83 bytes in all.
        std::string message = xbase::Format("%6d", static_cast<int>(body.size())) + body;
        size_t sent = m_connection.Send(message.data(), message.size());
        // Stored before the check, so that LastSent() also tells how much of a failed message
        // left.
        m_lastSent = sent;
        if (sent != message.size()) {
            int code = static_cast<int>(m_connection.LastError());
            throw myException(code, "error calling send():\n" + SendErrorText(code));
        }
        return static_cast<int>(sent);
    } catch (const myException& e) {
        e.response();
        return -1;
    }
}

// A failure midway leaves the stream inside a message, and the next call would read body bytes as
// a header. After a negative result the connection should be dropped.
int myTcpSocket::receiveMessage(std::string& text) {
    text.clear();
    auto failed = [this]() { return m_connection.LastError() == kConnReset ? kReset : -1; };
    char header[kHeaderSize + 1] = {};
    size_t got = 0;
    // TCP keeps no message borders, so even six bytes may arrive in pieces. The timeout applies to
    // each piece, not to the whole message.
    while (got < kHeaderSize) {
        long n = m_connection.ReceiveSome(header + got, kHeaderSize - got, m_receiveTimeout);
        if (n == 0)
            return -1;  // the peer closed
        if (n < 0)
            return failed();
        got += static_cast<size_t>(n);
    }
    size_t i = 0;
    while (i < kHeaderSize && header[i] == ' ')
        ++i;
    size_t length = 0;
    bool digits = false;
    for (; i < kHeaderSize && header[i] >= '0' && header[i] <= '9'; ++i) {
        length = length * 10 + static_cast<size_t>(header[i] - '0');
        digits = true;
    }
    // A length of 0 is refused here, although sendMessage can send an empty body.
    if (!digits || length < 1 || length > kMaxBody)
        return -1;
    std::string body(length, '\0');
    size_t have = 0;
    while (have < length) {
        long n = m_connection.ReceiveSome(body.data() + have, length - have, m_receiveTimeout);
        if (n == 0)
            return -1;
        if (n < 0)
            return failed();
        have += static_cast<size_t>(n);
    }
    // The text ends at the first zero byte but the result is the announced length: a body of "OK"
    // and one zero byte returns 3 with a text of 2 characters.
    text = body.substr(0, body.find('\0'));
    return static_cast<int>(length);
}

}  // namespace vistrel
