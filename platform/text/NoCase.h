#pragma once

// Comparisons that ignore the case of ASCII letters only: keywords and keys in files and
// protocols, which must not depend on the process's locale (a Turkish one folds 'I' to a
// dotless i, a Latin-1 one folds bytes of UTF-8 text). Every case-insensitive comparison of
// the suite goes through here; other bytes compare as they stand.

#include <string>
#include <string_view>

namespace platform::text {

constexpr char AsciiLower(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) noexcept {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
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

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool EndsWithNoCase(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Negative, 0 or positive as `a` sorts before, with or after `b` when ASCII case is ignored;
// other bytes compare as unsigned values.
constexpr int CompareNoCase(std::string_view a, std::string_view b) noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t k = 0; k < n; ++k) {
        const auto x = static_cast<unsigned char>(AsciiLower(a[k]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[k]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// An ordering for sorts and sorted containers.
struct LessNoCase {
    constexpr bool operator()(std::string_view a, std::string_view b) const noexcept {
        return CompareNoCase(a, b) < 0;
    }
};

// The folded forms, for keys kept in one case and for texts matched after folding.
inline std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

inline std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

}  // namespace platform::text
