/*
 * Resolves a host to one IPv4 address and a name while the object is being constructed. The
 * constructor chooses the look-up by type; both look-ups throw on failure, and the constructor
 * catches, prints and clears the result, so a caller has to test HasEntry() before using the
 * address. Resolver errors are first mapped to Windows Sockets codes, because the error texts are
 * keyed by those.
 */
#include "drivers/vistrel/myHostInfo.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "drivers/vistrel/myException.h"
#include "platform/os/ErrorCode.h"

namespace vistrel {

namespace {

constexpr const char* kUnknownHostType = "unknown host type: host name/address has to be given ";
constexpr const char* kBadAddress = "Error calling inet_addr()";

// inet_pton wants all four decimal parts, so a short form such as "10.1" does not count as an
// address.
bool IsDottedAddress(const std::string& host) {
    in_addr a{};
    return ::inet_pton(AF_INET, host.c_str(), &a) == 1;
}

// The Windows Sockets code of a resolver failure.
int WinsockFromResolver(int rc, int err) {
    switch (rc) {
        case EAI_NONAME:
            return 11001;  // WSAHOST_NOT_FOUND
        case EAI_AGAIN:
            return 11002;  // WSATRY_AGAIN
#ifdef EAI_NODATA
        case EAI_NODATA:
            return 11004;  // WSANO_DATA
#endif
        // Only for this result does errno hold the cause; the other cases ignore err.
        case EAI_SYSTEM:
            return static_cast<int>(platform::Win32FromErrno(err));
        default:
            // Also reached with rc 0, when the resolver reports success but gives no entry.
            return 11003;  // WSANO_RECOVERY
    }
}

}  // namespace

myHostInfo::myHostInfo(const std::string& host, int type) {
    try {
        switch (type) {
            case kByName:
                LookupByName(host);
                break;
            case kByAddress:
                LookupByAddress(host);
                break;
            case kEither:
                try {
                    LookupByName(host);
                } catch (const myException&) {
                    if (!IsDottedAddress(host))
                        throw myException(0, kBadAddress);
                    try {
                        LookupByAddress(host);
                    } catch (const myException& e) {
                        // Keeps the code of the inner failure but replaces its text.
                        throw myException(e.getErrCode(), kUnknownHostType);
                    }
                }
                break;
            default:
                throw myException(0, kUnknownHostType);
        }
    } catch (const myException& e) {
        e.response();
        m_found = false;
        m_address.clear();
        m_name.clear();
    }
}

void myHostInfo::LookupByName(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // An empty host counts as not found, code 11001, without asking the resolver.
    int rc = host.empty() ? EAI_NONAME : ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
        int code = WinsockFromResolver(rc, errno);
        throw myException(code, NameLookupErrorText(code));
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // The outcome is only noted here and tested after freeaddrinfo, so that the throw cannot leak
    // the list. Address and name are copied out before the release for the same reason: they point
    // into the list.
    bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    m_name = found->ai_canonname ? found->ai_canonname : host;
    ::freeaddrinfo(found);
    if (!ok)
        throw myException(11004, NameLookupErrorText(11004));
    m_address = text;
    m_found = true;
}

void myHostInfo::LookupByAddress(const std::string& host) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    if (::inet_pton(AF_INET, host.c_str(), &peer.sin_addr) != 1)
        throw myException(0, kBadAddress);
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise getnameinfo would return the
    // digits as the name.
    int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, name, sizeof name,
                           nullptr, 0, NI_NAMEREQD);
    if (rc != 0) {
        int code = WinsockFromResolver(rc, errno);
        throw myException(code, AddressLookupErrorText(code));
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    m_address = text;
    m_name = name;
    m_found = true;
}

}  // namespace vistrel
