#pragma once
// The control characters of the serial procedures (AS511, 3964R, the MPI adapter's line).

#include <cstdint>

namespace siemens::line {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t DLE = 0x10;
constexpr std::uint8_t NAK = 0x15;

}  // namespace siemens::line
