#pragma once

// Comparisons that ignore the case of ASCII letters only: keywords and keys in files and
// protocols, which must not depend on the process's locale.

#include <string_view>

namespace platform::text {

constexpr char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size())
        return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        if (AsciiLower(a[k]) != AsciiLower(b[k]))
            return false;
    }
    return true;
}

}  // namespace platform::text
