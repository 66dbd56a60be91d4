#pragma once
// Host names to IPv4 addresses for the TCP clients, which connect to dotted addresses only.

#include <optional>
#include <string>

namespace platform {

// The first IPv4 address of `host` as dotted text ("localhost" -> "127.0.0.1"); a dotted
// address comes back as it stands. Nullopt with a text in *error when the lookup fails.
std::optional<std::string> ResolveIPv4(const std::string& host, std::string* error = nullptr);

}  // namespace platform
