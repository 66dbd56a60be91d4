#pragma once
// A client's connection from a loopback address to 127.0.0.1:port, plain or over TLS (the tests'
// own servers: their certificate is not checked), for requests sent as raw bytes.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace testkit {

class ClientStream {
public:
    ClientStream(const std::string& from, std::uint16_t port, bool tls);
    ~ClientStream();
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;

    // Connected (and the TLS handshake done).
    bool Ok() const;
    // A send that cannot go on for this long fails (a server that stops reading).
    void LimitSends(std::chrono::milliseconds limit);
    bool Send(const std::string& bytes);
    // One response, read until it is whole, the peer closes or the deadline passes; *closed
    // tells whether the peer closed.
    std::string ReadResponse(std::chrono::steady_clock::time_point deadline,
                             bool* closed = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testkit
