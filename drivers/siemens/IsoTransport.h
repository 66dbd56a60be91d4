#pragma once
// CIsoTransport: ISO transport (class 0) over TCP as RFC 1006 frames it, for the Siemens
// Ethernet libraries. It holds the socket of one connection with its time-outs, its state code
// and the last socket error, sends the connection request and tests the confirm, and exchanges
// one request for one complete reply in data TPDUs. The protocol layer above builds the CR and
// the payloads; the connect steps are separate calls because the S7 library puts a probe and a
// setup exchange between them.
//
// A reply is taken with what has come of it in one receive where it can, never beyond the
// buffer; every length the peer sends is checked against the buffer, and a length that does not
// fit ends the connection.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/TcpConnection.h"
#include "platform/registry/KnownSettings.h"

namespace siemens {

// The settings keys of the two protocols on RFC 1006.
constexpr const char* kS7SettingsKey = platform::settings::kS7Port.key;
constexpr const char* kS5SettingsKey = platform::settings::kS5Port.key;

// The port of RFC 1006 that S7 (settings::kS7Port) or S5 (settings::kS5Port) connects to: 102,
// or the setting "Port" of its key. Nullopt, with the setting named with its hive file and line
// in *problem, when the value there cannot be used: it never runs on 102 instead.
std::optional<uint16_t> IsoPort(const platform::SettingRule& rule, std::string* problem = nullptr);

class CIsoTransport {
public:
    // State codes of the record.
    static constexpr int kStateGood = 0;
    static constexpr int kStateRefused = 2;  // the peer answered, the answer was refused
    static constexpr int kStateLost = -1;    // connection lost or timed out
    static constexpr int kStateNoConfirm = -6;
    // Bytes of the TPKT header and the DT header in front of every payload.
    static constexpr std::size_t kHeader = 7;
    static constexpr std::size_t kConfirmBuffer = 1041;
    // The largest reply taken (a PDU of 960 bytes with room to spare).
    static constexpr std::size_t kReplyBuffer = 2048;

    CIsoTransport();

    // Peer and time-outs; a 0 time-out becomes 500 ms (receive, send) or 5000 ms (connect).
    void Configure(const std::string& address, uint16_t port, uint32_t receiveMs, uint32_t sendMs,
                   uint32_t connectMs);
    // The connection request (the whole packet with its TPKT header).
    void SetConnectRequest(std::vector<uint8_t> cr) { m_cr = std::move(cr); }
    const std::vector<uint8_t>& ConnectRequest() const { return m_cr; }

    // Connect steps. OpenSocket: a fresh socket with its options. ConnectSocket: the TCP
    // connect bounded by the connect time-out (state -1 and the socket error on failure).
    // SendConnectRequest sends the CR and tests the confirm: more than `minConfirm` bytes and a
    // CC code; else state -6. Every failure closes the socket hard.
    bool OpenSocket();
    bool ConnectSocket();
    bool SendConnectRequest(std::size_t minConfirm);
    // Sends a packet whole; false (socket error recorded) when fewer bytes went out.
    bool SendPacket(const uint8_t* data, std::size_t size);
    // One receive of up to `size` bytes with the receive time-out: the count, 0 when the peer
    // closed, -1 on failure.
    long ReceiveOnce(uint8_t* data, std::size_t size);
    // Receives a whole data TPDU (skipping empty DTs without end mark) into Reply(); answers
    // its TPKT length, or -1 (a short, closed, segmented or oversized reply). What comes with
    // it (a reply behind it) is kept for the next call, which drops this one first.
    int ReceiveReply();
    // Sends a request (its TPKT length set by the caller) and receives the reply; on failure
    // the connection is closed (state -1) and -1 returned.
    int Exchange(const uint8_t* request, std::size_t length);
    // The same for a protocol that numbers its requests: a reply that `answers` does not take
    // (one repeated late, or the answer to a request given up) is dropped and the next one
    // awaited, all within the receive time-out.
    using Answers = std::function<bool(const uint8_t* reply, std::size_t length)>;
    int Exchange(const uint8_t* request, std::size_t length, const Answers& answers);
    // Before the requests of an exchange that sends several ahead of their replies
    // (SendPacket, then ReceiveReply for each): EndedByPeer and SentAny start anew.
    void BeginExchange() {
        m_endedByPeer = false;
        m_sentAny = false;
    }
    // Before a request: a peer that ended the connection while it sat idle (many devices close
    // idle connections after a few seconds) is seen here, and the connection closed, so that
    // the request goes out on a new one instead of failing; true when it was.
    bool CloseIfClosedByPeer();
    // Whether the last exchange failed because the peer ended the connection (a close or a
    // reset), not for silence nor for a reply refused.
    bool EndedByPeer() const { return m_endedByPeer; }
    // Whether some byte of the last exchange's request went out (a write may then have been
    // carried out, whatever became of its reply).
    bool SentAny() const { return m_sentAny; }
    // State -1; with `close` the socket is closed hard; not connected.
    void CloseConnection(bool close);
    // Before a request: a peer that sent what nobody asked for yet (a reply twice, one that
    // came late; taken with the last reply or waiting) would answer the request with it. Such a
    // connection is out of step and is closed hard, so that the next connect starts in step;
    // true when it was.
    bool CloseIfOutOfStep();

    // The reply packet, headers included (Reply()[5] is the TPDU code).
    const uint8_t* Reply() const { return m_reply.data(); }
    std::size_t ReplyLength() const { return m_replyLength; }

    int State() const { return m_state; }
    // What a library call answers after its exchanges: 0 when they worked; else -7 after a
    // socket error, the state when one is set, -5 otherwise.
    int CallResult(bool ok) const;
    void SetState(int state) { m_state = state; }
    bool IsConnected() const { return m_connected; }
    void SetConnected(bool connected) { m_connected = connected; }
    uint32_t SocketError() const { return m_socketError; }
    void SetSocketError(uint32_t error) { m_socketError = error; }
    bool HasSocket() const { return m_socket.IsOpen(); }
    uint32_t ReceiveTimeout() const { return m_receiveMs; }
    uint32_t SendTimeout() const { return m_sendMs; }
    uint32_t ConnectTimeout() const { return m_connectMs; }

private:
    // Drops the reply taken last; what came behind it moves to the front of the buffer.
    void TakeFrame();
    // Receives until the buffer holds `size` bytes, taking what has come beyond them. On
    // failure records the socket's error (0 for a closed peer).
    bool ReceiveFrameBytes(std::size_t size);

    platform::TcpConnection m_socket;
    std::string m_address;
    uint16_t m_port = 102;
    uint32_t m_receiveMs = 500;
    uint32_t m_sendMs = 500;
    uint32_t m_connectMs = 5000;
    int m_state = kStateGood;
    bool m_connected = false;
    uint32_t m_socketError = 0;
    bool m_endedByPeer = false;
    bool m_sentAny = false;
    std::vector<uint8_t> m_cr;
    std::vector<uint8_t> m_reply;
    std::size_t m_replyLength = 0;  // of the reply taken last, at the buffer's front
    std::size_t m_have = 0;         // bytes in the buffer: that reply and what came behind it
};

}  // namespace siemens
