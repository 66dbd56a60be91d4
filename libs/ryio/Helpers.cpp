/*
 * Converts texts, numbers, hex digits and BCD, and does the small folder and file name work of the
 * library. Inside the namespace the functions work on ordinary strings; the exported ones at the
 * end use short strings, a length byte followed by up to 255 characters without a closing zero. An
 * exported text function copies its source through FromShort, calls the inner function and writes
 * with ToShort, so source and result may be the same buffer. The result buffer must have room for
 * the length byte and the whole text, as no size is passed.
 */
#include "libs/ryio/Helpers.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "libs/ryio/RyIo.h"
#include "libs/ryio/StatusBlock.h"
#include "platform/registry/KnownSettings.h"

namespace ryio {

namespace {
// The two tables are paired by index, and Map walks exactly eight entries, so a change has to be
// made in both tables and in that loop.
constexpr std::uint8_t kDos[] = {0x81, 0x84, 0x8E, 0x94, 0x99, 0x9A, 0xE1, 0xF8};
constexpr std::uint8_t kWin[] = {0xFC, 0xE4, 0xC4, 0xF6, 0xD6, 0xDC, 0xDF, 0xB0};
// The code scramble's default text; project files are written and read with one text.
constexpr const char* kScrambleDefault = "RYBS";

// Replaces single bytes, so the length stays the same; bytes not found in the table pass
// unchanged.
std::string Map(std::string_view text, const std::uint8_t* from, const std::uint8_t* to) {
    std::string out(text);
    for (char& c : out)
        for (int i = 0; i < 8; ++i)
            if (static_cast<std::uint8_t>(c) == from[i]) {
                c = static_cast<char>(to[i]);
                break;
            }
    return out;
}
}  // namespace

// The length byte decides where the text ends, so zero bytes inside it are kept. Null gives an
// empty text.
std::string FromShort(const std::uint8_t* s) {
    if (!s)
        return {};
    return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

// Text beyond 255 characters is cut, as the length has only one byte. The move allows the text to
// lie in the result buffer itself.
void ToShort(std::string_view text, std::uint8_t* result) {
    if (!result)
        return;
    std::size_t n = std::min<std::size_t>(text.size(), 255);
    std::memmove(result + 1, text.data(), n);
    result[0] = static_cast<std::uint8_t>(n);
}

std::string AsciiToWin(std::string_view text) {
    return Map(text, kDos, kWin);
}
std::string WinToAscii(std::string_view text) {
    return Map(text, kWin, kDos);
}

// Only blanks are removed here and in TrimRight; tabs and line ends stay.
std::string TrimLeft(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
    std::size_t n = text.size();
    while (n > 0 && text[n - 1] == ' ')
        --n;
    return std::string(text.substr(0, n));
}

// Gives exactly the wanted length: with length 4, ABCDEF becomes ABCD and AB gets two fill
// characters at its end.
std::string Extend(std::string_view text, std::size_t length, char fill) {
    std::string out(text.substr(0, std::min(length, text.size())));
    out.resize(length, fill);
    return out;
}

// Only the low byte counts: 5 gives 05, 200 gives 200 and 261 gives 05 again.
std::string AddressText(std::int32_t value) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02u", static_cast<unsigned>(value & 0xFF));
    return buf;
}

// The width is a minimum: 123 with width 2 stays 123. The fill goes in front of a minus sign too,
// so -5 with width 4 and fill 0 becomes 00-5.
std::string ValueText(std::int32_t value, std::size_t width, char fill) {
    std::string digits = std::to_string(value);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), fill);
    return digits;
}

// Reads up to the first character that does not belong to the number: 12a3 gives 12, and a text
// without digits gives 0. A sign counts only as the very first character; blanks may stand between
// it and the digits.
std::int32_t TextToValue(std::string_view text) {
    if (text.empty())
        return 0;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    std::uint32_t value = 0;  // wraps like the 32-bit original, without overflow checks
    bool digitSeen = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            digitSeen = true;
        } else if (c == ' ' && !digitSeen) {
            continue;
        } else {
            break;
        }
    }
    // Negating the unsigned value avoids a signed overflow for -2147483648.
    if (negative)
        value = 0u - value;
    return static_cast<std::int32_t>(value);
}

// Uses the low 16 bits of the value and returns exactly count characters. If there are more digits
// than wanted, the leading ones are kept: 0x1234 with count 2 gives 12.
std::string HexDigits(std::uint32_t value, std::size_t count) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(value & 0xFFFF));
    std::string text(buf);
    // At least count digits, and whole bytes: 0xABC is "0ABC".
    if (text.size() < count)
        text.insert(0, count - text.size(), '0');
    if (text.size() % 2)
        text.insert(0, 1, '0');
    text.resize(std::max(count, text.size()), '0');
    return text.substr(0, count);
}

// A character that is no hex digit gives 0, so the caller cannot tell it from a real 0.
std::uint8_t HexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint8_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return 0;
}

// 0x59 becomes 5 * 10 + 9 = 59. The two digits are not checked for being above 9.
std::uint8_t BcdToBin(std::uint8_t bcd) {
    return static_cast<std::uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
}

// Gives valid BCD for 0 to 99 only: 59 becomes 0x59, while 123 would put 12 into the upper digit.
std::uint8_t BinToBcd(std::uint8_t value) {
    return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

// Counts the left shifts until the highest set bit reaches bit 7: 0x80 gives 0 and 0x01 gives 7.
// Zero has to leave early, because the loop would not end for it; its result equals that of 0x80.
std::uint8_t ShiftsToBit7(std::uint8_t value) {
    if (value == 0)
        return 0;
    std::uint8_t shifts = 0;
    while (!(value & 0x80)) {
        value = static_cast<std::uint8_t>(value << 1);
        ++shifts;
    }
    return shifts;
}

bool FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder with its parents if it is missing and reports whether it exists afterwards. A
// path shorter than three characters is only checked, not created.
bool ForceFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return false;
    if (p.size() >= 3 && !FolderExists(p)) {
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        // Only the last folder, and only when it was missing before, is restricted to its owner; a
        // folder that already existed keeps its rights.
        if (FolderExists(p))
            ::chmod(p.c_str(), 0700);
    }
    return FolderExists(p);
}

// Takes the field after the first slash out of the text and drops whatever stood before that
// slash. From ab/cd/ef it returns cd and leaves /ef, so the next call returns ef and leaves
// nothing. Without a slash the text stays as it is and the result is empty, just as for an empty
// field.
std::string NextField(std::string& text, std::size_t maxLength) {
    std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return {};
    text.erase(0, slash + 1);
    std::size_t next = text.find('/');
    std::string field = text.substr(0, next);
    // The following slash stays in the text, since the next call needs it to find its field.
    // Characters beyond maxLength are already gone from the text and are lost.
    text.erase(0, next == std::string::npos ? text.size() : next);
    if (field.size() > maxLength)
        field.resize(maxLength);
    return field;
}

// The name is cut to eight characters before the blanks are trimmed, so leading blanks use up
// places. A B+C becomes A_B&C, and a blank name becomes a single underscore.
std::string ToFileName(std::string_view name) {
    std::string text = TrimRight(TrimLeft(Extend(name, 8, ' ')));
    if (text.empty())
        return "_";
    // These are the codes on the kWin side; a name still in the kDos codes gets underscores in
    // their place.
    static const std::string kUmlauts = "\xC4\xD6\xDC\xDF\xE4\xF6\xFC";
    for (char& c : text) {
        if (c == '+') {
            c = '&';
            continue;
        }
        bool keep = c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                    (c >= 'a' && c <= 'z') || kUmlauts.find(c) != std::string::npos;
        if (!keep)
            c = '_';
    }
    return text;
}

std::string LastPathPart(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The first entry is the folder part of the pattern with its slash, or empty, so the list has an
// entry even if nothing matches. The matches follow by name without their folder, marked +: for a
// folder and -: for anything else.
std::vector<std::string> ListFiles(const std::string& pattern) {
    std::vector<std::string> list;
    std::size_t slash = pattern.find_last_of('/');
    list.push_back(slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1));
    glob_t g{};
    if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
        for (std::size_t i = 0; i < g.gl_pathc; ++i) {
            std::string path = g.gl_pathv[i];
            list.push_back((FolderExists(path) ? "+:" : "-:") + LastPathPart(path));
        }
    }
    ::globfree(&g);
    return list;
}

// Brings the code to four characters, filling with question marks, and combines them with the key
// by exclusive or. A second call with the same key therefore gives the four characters back. The
// result can contain any byte value, zero included.
std::string CodeScramble(std::string_view code) {
    // A value that cannot be used is named by the library's start, which then runs no bus.
    std::string key = platform::HiveSettings(platform::Hive::LocalMachine)
                          .Text(platform::settings::kRyScrambleText)
                          .value_or(kScrambleDefault);
    // An empty key would make the remainder below divide by zero.
    if (key.empty())
        key = kScrambleDefault;
    std::string out = Extend(code, 4, '?');
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = static_cast<char>(out[i] ^ key[i % key.size()]);
    return out;
}

}  // namespace ryio

using namespace ryio;

void Ascii2Win(const std::uint8_t* source, std::uint8_t* result) {
    ToShort(AsciiToWin(FromShort(source)), result);
}
void Win2Ascii(const std::uint8_t* source, std::uint8_t* result) {
    ToShort(WinToAscii(FromShort(source)), result);
}
void LTrim(const std::uint8_t* source, std::uint8_t* result) {
    ToShort(TrimLeft(FromShort(source)), result);
}
void RTrim(const std::uint8_t* source, std::uint8_t* result) {
    ToShort(TrimRight(FromShort(source)), result);
}
void SetStr(std::uint8_t length, std::uint8_t character, std::uint8_t* result) {
    ToShort(std::string(length, static_cast<char>(character)), result);
}
void ExtStr(const std::uint8_t* source, std::uint8_t length, std::uint8_t* result) {
    ToShort(Extend(FromShort(source), length, ' '), result);
}
void ExtStrC(const std::uint8_t* source, std::uint8_t length, std::uint8_t fill,
             std::uint8_t* result) {
    ToShort(Extend(FromShort(source), length, static_cast<char>(fill)), result);
}
// Only the chosen text is read; if that one is null, the result is empty.
void IIFS(std::uint8_t flag, const std::uint8_t* ifTrue, const std::uint8_t* ifFalse,
          std::uint8_t* result) {
    ToShort(FromShort(flag ? ifTrue : ifFalse), result);
}
std::uint16_t IIFW(std::uint8_t flag, std::uint16_t ifTrue, std::uint16_t ifFalse) {
    return flag ? ifTrue : ifFalse;
}
// The division drops its fraction before the multiplication, so rounding is per character: 10
// characters of 8 points at 96 pixels give 768 / 120 = 6, plus 2, times 10 = 80.
std::int32_t Spaltenbreite(std::int32_t characters, std::int32_t pointSize,
                           std::int32_t pixelsPerInch) {
    return characters * (pointSize * pixelsPerInch / 120 + 2);
}
void AdrToStr(std::int32_t value, std::uint8_t* result) {
    ToShort(AddressText(value), result);
}
void WertToStr(std::int32_t value, std::uint8_t width, std::uint8_t fill, std::uint8_t* result) {
    ToShort(ValueText(value, width, static_cast<char>(fill)), result);
}
std::int32_t StrToWert(const std::uint8_t* text) {
    return TextToValue(FromShort(text));
}
// Writes exactly count characters and no closing zero; the caller adds one if it needs it.
void HexAsc(std::uint32_t value, char* destination, std::uint8_t count) {
    if (!destination)
        return;
    std::string digits = HexDigits(value, count);
    std::memcpy(destination, digits.data(), digits.size());
}
// The destination needs 2 * n characters; nothing is written for n of 0 or less.
void HexBToStr(const std::uint8_t* bytes, char* destination, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        HexAsc(bytes[i], destination + 2 * i, 2);
}
// The reverse of HexBToStr: reads 2 * n characters without looking for an end of the text.
void StrToHexB(const char* text, std::uint8_t* bytes, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        bytes[i] = Asc2Hex(text, 2 * i);
}
std::uint8_t Asc1Hex(char character) {
    return HexDigitValue(character);
}
// The offset counts characters, not bytes of the result: 3F at the offset gives 0x3F.
std::uint8_t Asc2Hex(const char* text, std::int32_t offset) {
    return static_cast<std::uint8_t>(HexDigitValue(text[offset]) << 4 |
                                     HexDigitValue(text[offset + 1]));
}
std::uint8_t BcdBin(std::uint8_t bcd) {
    return BcdToBin(bcd);
}
std::uint8_t BinBcd(std::uint8_t value) {
    return BinToBcd(value);
}
// Stores the value as four bytes, lowest first. 70000 splits into high word 1 and low word 4464,
// or 0x1170, and is stored as 70 11 01 00.
void LWordToByte(std::uint8_t* destination, double value) {
    if (!destination)
        return;
    double high = std::trunc(value / 65536.0);
    double low = std::round(value - high * 65536.0);
    auto hi = static_cast<std::uint16_t>(static_cast<std::int64_t>(high));
    auto lo = static_cast<std::uint16_t>(static_cast<std::int64_t>(low));
    destination[0] = static_cast<std::uint8_t>(lo);
    destination[1] = static_cast<std::uint8_t>(lo >> 8);
    destination[2] = static_cast<std::uint8_t>(hi);
    destination[3] = static_cast<std::uint8_t>(hi >> 8);
}
// Writes a whole number aligned to the right: 42 with width 5 gets three blanks in front. With
// width 0 the number is neither filled nor changed in form.
void LWordToString(std::uint8_t width, std::uint8_t* result, double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", value);
    std::string text = buf;
    // The sign does not count as a digit. A number with too many digits switches to exponent form,
    // which can still exceed the width: 123456 with width 5 becomes 1.2346E+05.
    std::size_t digits = text.size() - (text[0] == '-' ? 1 : 0);
    if (width > 0 && digits > width) {
        std::snprintf(buf, sizeof buf, "%.*E", std::max(0, width - 1), value);
        text = buf;
    }
    if (text.size() < width)
        text.insert(0, width - text.size(), ' ');
    ToShort(text, result);
}
std::uint8_t BitNummer(std::uint8_t value) {
    return ShiftsToBit7(value);
}
