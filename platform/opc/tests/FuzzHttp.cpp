// libFuzzer: the XML-DA endpoint's HTTP side takes any bytes on a connection (request heads,
// framing, credentials, bodies) and answers or closes, never crashes. One endpoint with users
// serves the whole run; every input is one connection that sends it and reads to the end.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/opc/HttpAccess.h"
#include "platform/opc/HttpEndpoint.h"

namespace {

using platform::opc::Right;

std::uint16_t Serve() {
    static platform::opc::HttpEndpoint endpoint;
    platform::opc::HttpAccess access;
    access.users = {{"op", platform::opc::HashPassword("secret"), Right::Write}};
    access.anonymous = Right::Read;
    endpoint.SetAccess(access);
    platform::opc::HttpLimits limits;
    limits.maxBody = 64 * 1024;
    limits.workers = 4;
    limits.headTimeoutSeconds = 2;
    std::string error;
    endpoint.Start(
        "127.0.0.1", 0, "/DA", limits,
        [](const std::string& body, std::string& response, Right) {
            response = "<ok size=\"" + std::to_string(body.size()) + "\"/>";
            return 200;
        },
        [](int&) { return std::string("<refused/>"); }, error);
    endpoint.ServeDescription(
        [](const std::string& host, bool) { return "<wsdl>" + host + "</wsdl>"; });
    return endpoint.Port();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t port = Serve();
    if (port == 0)
        return 0;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        std::size_t sent = 0;
        while (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        // What comes back until the server closes or stays silent a moment: a head left
        // unfinished waits for its deadline, which the next inputs need not wait for.
        ::shutdown(fd, SHUT_WR);
        char buf[4096];
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
        }
    }
    ::close(fd);
    return 0;
}
