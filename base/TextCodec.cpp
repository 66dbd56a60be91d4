/*
 * Checks, converts and repairs text so that it can be used as UTF-8. RepairUtf8 first asks
 * IsValidUtf8 and copies valid text unchanged; otherwise it keeps each sequence that DecodeUtf8
 * accepts and passes the remaining bytes one by one through Windows1252ToCodePoint, as
 * Windows1252ToUtf8 does for its whole input.
 */
#include "base/TextCodec.h"

namespace xbase {

namespace {

// 0x80 to 0x9F of Windows-1252; the undefined bytes keep their own number.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
        } else if (DecodeUtf8(text, pos) < 0) {
            return false;
        }
    }
    return true;
}

char32_t Windows1252ToCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte < 0xA0)
        return kCp1252High[byte - 0x80];
    return byte;
}

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text)
        AppendUtf8(out, Windows1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::string RepairUtf8(std::string_view text) {
    if (IsValidUtf8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            out += text[pos++];
        } else if (DecodeUtf8(text, pos) >= 0) {
            out.append(text, start, pos - start);
        } else {
            // A rejected byte is taken alone and decoding resumes at the next one, which relies on
            // DecodeUtf8 leaving pos in place on failure: a lone 0xE9 before a blank becomes
            // U+00E9, bytes C3 A9.
            AppendUtf8(out, Windows1252ToCodePoint(static_cast<unsigned char>(text[pos++])));
        }
    }
    return out;
}

}  // namespace xbase
