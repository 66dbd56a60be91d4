#pragma once
// Bytes as the simulators' command lines write them: two upper-case hex digits a byte.

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& bytes);
// False when the text is not an even number of hex digits.
bool FromHex(const std::string& text, Bytes& out);

}  // namespace sim
