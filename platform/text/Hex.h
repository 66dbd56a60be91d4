#pragma once

// Hexadecimal digits, as readers of character references, GUIDs and registry files meet them.

namespace platform::text {

// The value of a hex digit (either case), or -1 for any other character.
constexpr int HexValue(char c) noexcept {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace platform::text
