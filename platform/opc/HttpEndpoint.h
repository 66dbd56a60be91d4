#pragma once
// The HTTP side of XML-DA: one POST path on one address and port, served on a thread pool.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::opc {

class HttpEndpoint {
public:
    // Answers a request body with a status and a response body (text/xml).
    using Handler = std::function<int(const std::string& body, std::string& response)>;
    // Answers a request the transport refused (too large) with a response body.
    using Refusal = std::function<std::string(int status)>;

    HttpEndpoint();
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // Binds and starts serving; port 0 takes a free port. False with a reason on failure.
    bool Start(const std::string& address, std::uint16_t port, const std::string& path,
               std::size_t maxBody, std::size_t workers, Handler handler, Refusal refusal,
               std::string& error);
    std::uint16_t Port() const;
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::opc
