#include "testkit/RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testkit {

int ConnectFrom(const std::string& from, std::uint16_t port, bool wait) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    sockaddr_in src{}, dst{};
    src.sin_family = dst.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.c_str(), &src.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    dst.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0 &&
         (wait || errno != EINPROGRESS))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

namespace {

// What the peer sends until `enough` holds for it, the peer closes or the deadline passes.
template <typename Enough>
std::string Receive(int fd, std::chrono::steady_clock::time_point deadline, bool* closed,
                    Enough enough) {
    std::string got;
    bool ended = false;
    while (!ended && !enough(got) && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            ended = true;
        else
            got.append(buf, static_cast<std::size_t>(n));
    }
    if (closed)
        *closed = ended;
    return got;
}

}  // namespace

std::string ReadUntilClosed(int fd, std::chrono::steady_clock::time_point deadline, bool* closed) {
    return Receive(fd, deadline, closed, [](const std::string&) { return false; });
}

std::string ReadResponse(int fd, std::chrono::steady_clock::time_point deadline) {
    return Receive(fd, deadline, nullptr,
                   [](const std::string& got) { return WholeResponse(got) > 0; });
}

std::string BasicCredentials(const std::string& userAndPassword) {
    static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char c : userAndPassword) {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6)
            out += k[(bits >> (count -= 6)) & 63];
    }
    if (count > 0)
        out += k[(bits << (6 - count)) & 63];
    while (out.size() % 4)
        out += '=';
    return "Authorization: Basic " + out + "\r\n";
}

std::string PostRequest(const std::string& body, const std::string& headers) {
    return "POST /DA HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n" +
           headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

int HttpStatusOf(const std::string& response) {
    if (response.size() < 12 || response.rfind("HTTP/1.", 0) != 0)
        return 0;
    return std::atoi(response.substr(9, 3).c_str());
}

std::size_t WholeResponse(const std::string& bytes, bool* close) {
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos)
        return 0;
    std::size_t length = 0;
    bool closes = false;
    for (std::size_t at = bytes.find("\r\n"); at < end; at = bytes.find("\r\n", at + 2)) {
        const char* line = bytes.c_str() + at + 2;
        if (::strncasecmp(line, "Content-Length:", 15) == 0)
            length = std::strtoul(line + 15, nullptr, 10);
        else if (::strncasecmp(line, "Connection: close", 17) == 0)
            closes = true;
    }
    if (bytes.size() < end + 4 + length)
        return 0;
    if (close)
        *close = closes;
    return end + 4 + length;
}

}  // namespace testkit
