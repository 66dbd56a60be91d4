#pragma once
// mySocket and myTcpSocket: the TCP client of the Vistrel network server. A message on the
// wire is a six-character header, the body's length as "%6d", followed by the body. Failures
// are printed as myException and answered by return values; no exception leaves the class.

#include <cstdint>
#include <string>

#include "platform/net/TcpConnection.h"

namespace vistrel {

class myLog;

class mySocket {
public:
    // Makes an IPv4 stream socket for the port; a failure is printed and leaves the object
    // with no socket.
    explicit mySocket(int port);
    virtual ~mySocket();
    mySocket(const mySocket&) = delete;
    mySocket& operator=(const mySocket&) = delete;

    int getPortNumber() const { return m_port; }
    bool IsValid() const { return m_connection.IsOpen(); }

protected:
    int m_port;
    platform::TcpConnection m_connection;
};

class myTcpSocket : public mySocket {
public:
    // The header's size and the largest body it can announce.
    static constexpr size_t kHeaderSize = 6;
    static constexpr size_t kMaxBody = 999999;
    // The result of a receive on a connection the peer reset.
    static constexpr int kReset = -99;

    // `log` receives the shut-down lines; null: the process's log.
    explicit myTcpSocket(int port, myLog* log = nullptr);
    ~myTcpSocket() override;

    // Looks the host up (myHostInfo's look-up types) and connects to its first address
    // within `connectTimeoutMs`. False when either fails.
    virtual bool connectToServer(const std::string& host, int lookupType,
                                 uint32_t connectTimeoutMs = kConnectTimeoutMs);
    // How long one receive may wait; 0 as returned by setsockopt.
    int setReceiveTimeout(uint32_t ms);

    // The framed send: the number of bytes sent (header and body), -1 on a failure. A null or
    // empty text sends nothing and answers 0; the string form sends an empty body too.
    int sendMessage(const char* text);
    int sendMessage(const std::string& body);
    // The bytes of the last message that left, also of one that failed.
    size_t LastSent() const { return m_lastSent; }
    // One framed message: the body's length, or -1 (error, time-out, closed, bad header) or
    // kReset; the text is empty on a failure.
    int receiveMessage(std::string& text);

    // The Windows Sockets code of the last failure, 0 when none.
    uint32_t GetLastError() const { return m_connection.LastError(); }

    static constexpr uint32_t kConnectTimeoutMs = 3000;

private:
    myLog* m_log;
    uint32_t m_receiveTimeout = 0xFFFFFFFFu;  // none
    size_t m_lastSent = 0;
};

}  // namespace vistrel
