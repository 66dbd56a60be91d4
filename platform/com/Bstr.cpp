/*
 * Builds, frees and converts length-prefixed UTF-16 texts. The allocating functions check the
 * length and end in Allocate, which lays out prefix, characters and terminator in one
 * task-allocator block; SysFreeString steps back to the prefix to free that block. The UTF-8
 * functions convert through standard strings and use the same allocation path.
 */
#include "platform/com/Bstr.h"

#include <cstring>
#include <limits>

#include "platform/text/Utf8.h"

namespace platform {

namespace {

// A BSTR points just past its 4-byte byte-length prefix.
std::uint32_t* Header(BSTR text) {
    return reinterpret_cast<std::uint32_t*>(text) - 1;
}

// Largest length whose byte count fits the 32-bit prefix.
constexpr std::uint32_t kMaxChars = (std::numeric_limits<std::uint32_t>::max() - 8) / 2;
// 4294967286 bytes; with the 4-byte prefix and the 2-byte terminator a block is at most 4294967292
// bytes, which still fits 32 bits.
constexpr std::uint32_t kMaxTextBytes = 2 * kMaxChars;

// A text of `bytes` bytes from `source` (zeros when null) and a zero character after them.
BSTR Allocate(const void* source, std::uint32_t bytes) {
    auto* block = static_cast<std::uint8_t*>(
        CoTaskMemAlloc(sizeof(std::uint32_t) + std::size_t{bytes} + sizeof(OLECHAR)));
    if (!block)
        return nullptr;
    std::memcpy(block, &bytes, sizeof bytes);
    std::uint8_t* chars = block + sizeof(std::uint32_t);
    if (source)
        std::memcpy(chars, source, bytes);
    else
        std::memset(chars, 0, bytes);
    // Written as two single bytes because a byte length may be odd, which would leave the
    // terminator off a character boundary.
    chars[bytes] = chars[bytes + 1] = 0;
    return reinterpret_cast<BSTR>(chars);
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* text, std::uint32_t length) {
    if (length > kMaxChars)
        return nullptr;
    return Allocate(text, length * static_cast<std::uint32_t>(sizeof(OLECHAR)));
}

BSTR SysAllocStringByteLen(const char* bytes, std::uint32_t length) {
    if (length > kMaxTextBytes)
        return nullptr;
    return Allocate(bytes, length);
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text)
        return nullptr;
    std::size_t n = 0;
    while (text[n])
        ++n;
    if (n > kMaxChars)
        return nullptr;
    return SysAllocStringLen(text, static_cast<std::uint32_t>(n));
}

void SysFreeString(BSTR text) {
    if (text)
        CoTaskMemFree(Header(text));
}

bool SysReAllocStringLen(BSTR* text, const OLECHAR* source, std::uint32_t length) {
    if (!text)
        return false;
    // Copy before freeing: source may point into the old text, and a failed allocation must leave
    // the old text in place.
    BSTR copy = SysAllocStringLen(source, length);
    if (!copy)
        return false;
    SysFreeString(*text);
    *text = copy;
    return true;
}

std::u16string Utf16FromUtf8(std::string_view s) {
    std::u16string out;
    // Enough for any input: a byte yields at most one UTF-16 unit, and a four-byte sequence yields
    // two.
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        long decoded = text::DecodeUtf8(s, i);
        char32_t cp = 0xFFFD;  // a byte of no well-formed sequence stands for one U+FFFD
        if (decoded < 0)
            ++i;
        else
            cp = static_cast<char32_t>(decoded);
        // Beyond the 16-bit range a surrogate pair is needed. U+1F600 less 0x10000 is 0xF600,
        // which splits into 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf8FromUtf16(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // The bound on i + 1 comes before the read of the next unit, so a high surrogate at the
        // end counts as lone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        text::AppendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
    }
    return out;
}

BSTR BstrFromUtf8(std::string_view text) {
    std::u16string wide = Utf16FromUtf8(text);
    if (wide.size() > kMaxChars)
        return nullptr;
    // An empty input still gives an allocated text of length 0, so a null result means failure.
    return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

std::string Utf8FromBstr(BSTR text) {
    if (!text)
        return {};
    return Utf8FromUtf16(std::u16string_view(text, SysStringLen(text)));
}

}  // namespace platform
