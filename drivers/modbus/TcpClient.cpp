/*
 * Opens, reads and writes one TCP connection on which the caller waits. Connect turns the host
 * text into an address and clears the flags of the previous connection; Read and Write then work
 * only while it is open. Both close it on failure but leave endedByPeer_ and sentAny_ standing,
 * because CrossedIdleClose and TryOnceMore consult them afterwards.
 */
#include "drivers/modbus/TcpClient.h"

#include <optional>

#include "platform/net/Resolver.h"

namespace modbus {

namespace {

// Four dotted decimal numbers 0..255 are an address as they stand; nullopt when the text has
// another shape, so it is looked up as a name.
std::optional<std::string> DottedAddress(const std::string& host, bool& malformed) {
    malformed = false;
    int parts = 1;
    for (char c : host)
        parts += c == '.';
    if (parts != 4)
        return std::nullopt;
    int value = 0, digits = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (digits == 0 || value > 255) {
                malformed = true;
                return std::nullopt;
            }
            value = digits = 0;
        } else if (host[i] >= '0' && host[i] <= '9' && digits < 4) {
            value = value * 10 + (host[i] - '0');
            ++digits;
        } else {
            // Four parts that are not all numbers: a name such as "plc.site.example.com".
            return std::nullopt;
        }
    }
    return host;
}

}  // namespace

int CTcpClient::Connect() {
    if (port_ < 1 || port_ > 65535)
        return kBadPort;
    if (host_.size() > kMaxHost)
        return kNoAddress;
    bool malformed = false;
    std::optional<std::string> address = DottedAddress(host_, malformed);
    if (!address && !malformed)
        address = platform::ResolveIPv4(host_);
    if (!address)
        return kNoAddress;
    auto t = static_cast<std::uint32_t>(Timeout());
    endedByPeer_ = false;
    answered_ = false;
    if (!connection_.Create(t, t, true))
        return kNoSocket;
    if (!connection_.Connect(*address, static_cast<std::uint16_t>(port_), t))
        return kNotConnected;
    idle_.Connected();
    return 0;
}

int CTcpClient::Read(std::uint8_t* buffer, int n, int timeoutMs) {
    if (!connection_.IsOpen() || n < 0)
        return -1;
    if (n == 0)
        return 0;
    // Only the first bytes are awaited for timeoutMs; the rest get Timeout(). With n = 8 and 3
    // bytes here, the second call asks for 5 at buffer + 3.
    long first = connection_.ReceiveSome(buffer, static_cast<std::size_t>(n),
                                         static_cast<std::uint32_t>(timeoutMs < 0 ? 0 : timeoutMs));
    if (first < 0 && connection_.LastError() == platform::TcpConnection::kTimedOut)
        return 0;
    if (first <= 0) {
        endedByPeer_ = true;
        Disconnect();
        return -1;
    }
    auto got = static_cast<std::size_t>(first);
    if (got < static_cast<std::size_t>(n))
        got += connection_.Receive(buffer + got, static_cast<std::size_t>(n) - got,
                                   static_cast<std::uint32_t>(Timeout()));
    // A partial reply ends the connection, since its late bytes would otherwise be read as the
    // start of the next one.
    if (got < static_cast<std::size_t>(n)) {
        Disconnect();
        return -1;
    }
    idle_.Used();
    answered_ = true;
    return n;
}

int CTcpClient::Write(const std::uint8_t* buffer, int n) {
    if (!connection_.IsOpen() || n < 0)
        return -1;
    const std::size_t sent = connection_.Send(buffer, static_cast<std::size_t>(n));
    // Recorded before the short-send check, so a partly sent request also counts as sent.
    sentAny_ = sentAny_ || sent > 0;
    if (sent != static_cast<std::size_t>(n)) {
        endedByPeer_ = true;
        Disconnect();
        return -1;
    }
    return n;
}

}  // namespace modbus
