/*
 * Both functions ask getaddrinfo and use only the first entry of its list: one turns it into
 * dotted text, the other binds a throwaway socket to it to learn whether this machine owns the
 * address.
 */
#include "platform/net/Resolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::optional<std::string> ResolveIPv4(const std::string& host, std::string* error) {
    if (host.empty()) {
        if (error)
            *error = "no host name";
        return std::nullopt;
    }
    addrinfo hints{};
    // AF_INET limits the answers to IPv4, which is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        if (error)
            *error = host + ": " + ::gai_strerror(rc);
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The text is copied out before the list is freed, since `in` points into it.
    bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) {
        if (error)
            *error = host + ": no IPv4 address";
        return std::nullopt;
    }
    return std::string(text);
}

std::string ListenAddressProblem(const std::string& host) {
    addrinfo hints{};
    // Either family is accepted, so an IPv6 address is tried too; the socket takes its family from
    // the entry.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (int rc = ::getaddrinfo(host.c_str(), "0", &hints, &found); rc != 0 || !found)
        return std::string("it resolves to no address (") + ::gai_strerror(rc) + ")";
    // Port 0 is any free port: only whether the address is this machine's is tried.
    std::string problem;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        problem = std::string("no socket for it (") + std::strerror(errno) + ")";
    } else {
        // The socket never listens. errno goes into the text before close can change it.
        if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0)
            problem =
                std::string("it is no address of this machine (") + std::strerror(errno) + ")";
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return problem;
}

}  // namespace platform
