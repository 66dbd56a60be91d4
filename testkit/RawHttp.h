#pragma once
// HTTP over plain sockets from a chosen address of 127.0.0.0/8: for requests a client library
// would not send (faulty framing, trailers, pipelined requests) and for floods of many clients.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace testkit {

// A connection from `from` to 127.0.0.1:port; -1 when it failed. Without `wait` the socket
// does not block and the connection may still be under way.
int ConnectFrom(const std::string& from, std::uint16_t port, bool wait = true);
bool SendAll(int fd, const std::string& bytes);
// What the peer sends until it closes or the deadline passes; *closed says which.
std::string ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline,
                            bool* closed = nullptr);
// The header line "Authorization: Basic ...\r\n" for "name:password".
std::string BasicCredentials(const std::string& userAndPassword);
// A POST of `body` to /DA with further header lines ("Name: value\r\n" each).
std::string PostRequest(const std::string& body, const std::string& headers = {});
// The status of a response, 0 when it is none.
int HttpStatusOf(const std::string& response);
// The length of the first response in `bytes` once it is whole (head and a body of its
// Content-Length), 0 before; *close tells whether it ends its connection.
std::size_t WholeResponse(const std::string& bytes, bool* close = nullptr);
// One response, read until it is whole, the peer closes, or the deadline passes.
std::string ReadResponse(int fd, std::chrono::steady_clock::time_point deadline);

}  // namespace testkit
