#pragma once
// The TCP connection of the Modbus master to its slave: a host (dotted address or name) and a
// port, connected on demand. A read or write that fails closes the connection; the frame engine
// connects again before its next request, and also when the slave closed the connection while
// it sat idle.

#include <cstdint>
#include <string>

#include "platform/net/IdleWatch.h"
#include "platform/net/TcpConnection.h"

namespace modbus {

class CTcpClient {
public:
    // Codes of Connect.
    static constexpr int kNoSocket = -1;
    static constexpr int kNoAddress = -5;
    static constexpr int kNotConnected = -6;
    static constexpr int kBadPort = -7;
    // A host text longer than this is refused as an address.
    static constexpr std::size_t kMaxHost = 131;

    CTcpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

    // The time-out of connecting, sending and receiving; at least 1000 ms is used.
    void SetTimeout(int ms) { timeoutMs_ = ms; }
    int Timeout() const { return timeoutMs_ < 1000 ? 1000 : timeoutMs_; }

    // 0 when connected, else kBadPort (port outside 1..65535), kNoSocket, kNoAddress (the host
    // text is neither four dotted numbers nor a name that resolves) or kNotConnected.
    int Connect();
    // n when all n bytes came; 0 when nothing came within timeoutMs (the connection stays);
    // -1 when the connection failed or closed, or stopped half way (it is closed then).
    int Read(std::uint8_t* buffer, int n, int timeoutMs);
    // n, or -1 (the connection is closed then).
    int Write(const std::uint8_t* buffer, int n);
    bool IsConnected() const { return connection_.IsOpen(); }
    void Disconnect() { connection_.CloseHard(); }
    // Whether the slave ended the connection while it sat unused (end of stream or reset
    // waiting, nothing else).
    bool ClosedByPeer() const { return connection_.ClosedByPeer(); }
    // Taken before a request, connecting included; after it failed, whether a slave's close
    // of an idle connection crossed it, and whether it goes out once more on a fresh
    // connection (a write only when none of it left).
    platform::IdleWatch::Start BeginRequest() {
        sentAny_ = false;
        return idle_.Begin(IsConnected());
    }
    bool CrossedIdleClose(const platform::IdleWatch::Start& start) const {
        return idle_.CrossedIdleClose(start, endedByPeer_);
    }
    bool TryOnceMore(const platform::IdleWatch::Start& start,
                     platform::IdleWatch::Effect effect) const {
        return idle_.TryOnceMore(start, endedByPeer_, effect, sentAny_);
    }
    // Whether some byte of a request since BeginRequest went out.
    bool SentAny() const { return sentAny_; }
    // Whether a reply came on this connection: a slave that closes one before any answer turns
    // the master away rather than closing an idle connection.
    bool HasAnswered() const { return answered_; }

    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

private:
    std::string host_;
    int port_;
    int timeoutMs_ = 1000;
    platform::TcpConnection connection_;
    platform::IdleWatch idle_;
    // The last read or write failed because the slave ended the connection (an end of stream,
    // a reset), not for silence; cleared by Connect.
    bool endedByPeer_ = false;
    bool answered_ = false;
    // Some byte of a request since BeginRequest went out.
    bool sentAny_ = false;
};

}  // namespace modbus
