#pragma once
// Host names to IPv4 addresses for the TCP clients, which connect to dotted addresses only, and
// the check of an address a server is to listen on.

#include <optional>
#include <string>

namespace platform {

// The first IPv4 address of `host` as dotted text ("localhost" -> "127.0.0.1"); a dotted
// address comes back as it stands. Nullopt with a text in *error when the lookup fails.
std::optional<std::string> ResolveIPv4(const std::string& host, std::string* error = nullptr);

// Why a server could not listen on `host` (a name or address resolved as a listening socket
// resolves it): it resolves to nothing, or to no address of this machine; empty when it can.
std::string ListenAddressProblem(const std::string& host);

}  // namespace platform
