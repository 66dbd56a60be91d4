/*
 * Text helpers for lists, fields, numbers, durations and control characters, written as free
 * functions that share only constant tables. The editing functions change the string handed to
 * them, while the lookups, checks and formatters leave their input alone and return a result.
 * Positions and lengths count bytes, and letter case is handled for ASCII letters only, except
 * where a platform call does the comparing. The hour format builds its fraction on the decimal
 * formatter, and the two control character functions use one name table in opposite directions.
 */
#include "driverkit1/TextHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/resources/Resources.h"
#include "platform/text/NoCase.h"

namespace driverkit1 {

namespace {

// The index is the character code, for example 13 for "CR", and both conversions rely on this
// order.
const char* const kControlNames[32] = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
    "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
    "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
};

// Changes ASCII letters only, so the bytes of UTF-8 sequences pass through intact.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Keeps an insert position within 0 to size, since std::string::insert throws for a position past
// the end.
std::size_t Clamp(int pos, std::size_t size) {
    return pos < 0 ? 0 : std::min(static_cast<std::size_t>(pos), size);
}

}  // namespace

// Compares whole entries, case included, and returns the zero-based index or -1. An empty entry
// can match an empty field: in "A;BC;" with ';' it is found at index 2. An empty list gives -1
// even then.
int FindListIndex(const std::string& list, const char* entry, char separator) {
    if (list.empty() || !entry)
        return -1;
    int index = 0;
    for (std::size_t start = 0;; ++index) {
        std::size_t end = list.find(separator, start);
        if (list.compare(start, end == std::string::npos ? std::string::npos : end - start,
                         entry) == 0)
            return index;
        if (end == std::string::npos)
            return -1;
        // At most the size of the list, as after a trailing separator, which compare still accepts
        // as an empty rest.
        start = end + 1;
    }
}

// Answers -1 both for a text that cannot be loaded and for an entry that is not in it.
int FindListIndexRes(std::uint32_t id, const char* entry, char separator) {
    std::string list;
    if (!platform::LoadResourceString(id, list))
        return -1;
    return FindListIndex(list, entry, separator);
}

// A field that cannot be had reads as empty, so the caller cannot tell it from one that is empty.
std::string GetSubString(const std::string& text, int n, char separator) {
    std::string field;
    if (!GetToken(field, text.c_str(), n, separator))
        field.clear();
    return field;
}

// Expects plain digits of the base: signs, blanks and digits too high for the base are not
// rejected but counted in. "1F" in base 16 gives 1, then 15 + 16 * 1 = 31; empty text gives 0. The
// sum is unsigned so that overflow wraps instead of being undefined.
int TextToInt(const std::string& text, int base) {
    std::uint32_t value = 0;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z')
            c = static_cast<unsigned char>(c - 'a' + 'A');
        value = c + static_cast<std::uint32_t>(base) * value - (c <= 64 ? 48u : 55u);
    }
    return static_cast<int>(value);
}

// std::sort is not stable, so entries that differ only in case may end up in either order.
void SortNoCase(CStringArray& array) {
    std::sort(array.begin(), array.end(), [](const std::string& a, const std::string& b) {
        return platform::text::CompareNoCase(a, b) < 0;
    });
}

// The order follows the collation locale the process has set, so it can differ between machines.
void SortCollate(CStringArray& array) {
    std::sort(array.begin(), array.end(), [](const std::string& a, const std::string& b) {
        return std::strcoll(a.c_str(), b.c_str()) < 0;
    });
}

void SortCollateNoCase(CStringArray& array) {
    std::sort(array.begin(), array.end(), [](const std::string& a, const std::string& b) {
        return std::strcoll(Lower(a).c_str(), Lower(b).c_str()) < 0;
    });
}

std::string IntToString(int value) {
    return std::to_string(value);
}

std::string LongToString(long value) {
    return std::to_string(value);
}

// Infinities take the same texts as values beyond 1e300 either way; NaN leaves the text empty and
// comes out as "0".
std::string DoubleToString(double value, int decimals) {
    std::string text;
    if (value > 1e300) {
        platform::LoadResourceString(kTooLargeTextId, text);
    } else if (value < -1e300) {
        platform::LoadResourceString(kTooSmallTextId, text);
    } else if (!std::isnan(value)) {
        // Enough for the longest case: a sign, 301 digits, the point and 60 decimals.
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 60), value);
        text = buf;
        if (!text.empty() && text.back() == '.')
            text.pop_back();
    }
    return text.empty() ? "0" : text;
}

// Twenty significant digits are more than a double needs to be read back unchanged, so 0.1 shows
// as 0.10000000000000000555.
std::string NumberText(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.20g", value);
    return buf;
}

std::string FormatHours(double seconds, int decimals, const std::string& unit) {
    // The small nudge lets a value just under a full second, such as 59.99999999, count as 60.
    double whole = std::floor(seconds + 1e-7);
    // Beyond what a clock shows the text would mean nothing; keep the arithmetic defined.
    whole = std::clamp(whole, -1e15, 1e15);
    auto total = static_cast<long long>(whole);
    long long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buf[96];
    // Larger fields appear only when needed or when the unit asks for them: 5 seconds start as
    // "5", but as "0:05" with "min". Once hours are shown, zero seconds are dropped, so 7260
    // starts as "2:01".
    if (h != 0 || unit == "h") {
        if (s == 0)
            std::snprintf(buf, sizeof buf, "%lld:%02lld", h, m);
        else
            std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", h, m, s);
    } else if (m == 0 && unit != "min") {
        std::snprintf(buf, sizeof buf, "%lld", s);
    } else {
        std::snprintf(buf, sizeof buf, "%lld:%02lld", m, s);
    }
    std::string text = buf;
    double fraction = seconds - whole;
    // Also catches the slightly negative fraction left when the nudge above rounded up.
    if (fraction < std::pow(10.0, -decimals)) {
        text += ".0";
    } else {
        std::string f = DoubleToString(fraction, decimals);
        // Drops the leading zero so the fraction joins the seconds: 3661.25 with two decimals
        // becomes "1:01:01" and ".25".
        if (!f.empty() && f[0] == '0')
            f.erase(0, 1);
        text += f.size() < 3 ? ".0" : f;
    }
    return text;
}

void InsertChars(std::string& text, int pos, char c, int n) {
    if (n > 0)
        text.insert(Clamp(pos, text.size()), static_cast<std::size_t>(n), c);
}

void InsertText(std::string& text, int pos, const char* insert, int n) {
    if (!insert || n <= 0)
        return;
    // The copies are complete before the text changes, so the inserted text may point into it.
    std::string copies;
    for (int i = 0; i < n; ++i)
        copies += insert;
    text.insert(Clamp(pos, text.size()), copies);
}

void RemoveCharsInSet(std::string& text, const char* set) {
    if (!set)
        return;
    // strchr also finds the terminator of the set, so without the test for '\0' embedded NUL bytes
    // would be removed too. The set is matched byte by byte and should hold ASCII characters only.
    text.erase(std::remove_if(text.begin(), text.end(),
                              [set](char c) { return c != '\0' && std::strchr(set, c); }),
               text.end());
}

void ReplaceUmlauts(std::string& text) {
    static const struct {
        const char* from;
        const char* to;
    } kUmlauts[] = {{"Ä", "Ae"}, {"Ö", "Oe"}, {"Ü", "Ue"}, {"ä", "ae"},
                    {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"}};
    for (const auto& u : kUmlauts) {
        const std::size_t len = std::strlen(u.from);
        // Goes on behind the two letters just written.
        for (std::size_t at = text.find(u.from); at != std::string::npos;
             at = text.find(u.from, at + 2))
            text.replace(at, len, u.to);
    }
}

int CountChar(const std::string& text, char c) {
    return static_cast<int>(std::count(text.begin(), text.end(), c));
}

// Each separator ends a field, so "a,,b" split at "," gives three fields and "a," gives two, the
// last one empty. Only empty text gives none. Without a set the whole text is one field.
int SplitByChars(const std::string& text, CStringArray& array, const char* set) {
    array.clear();
    if (!set || !*set) {
        if (!text.empty())
            array.push_back(text);
        return static_cast<int>(array.size());
    }
    std::size_t start = 0;
    for (std::size_t at; (at = text.find_first_of(set, start)) != std::string::npos; start = at + 1)
        array.push_back(text.substr(start, at - start));
    std::string rest = text.substr(start);
    if (!array.empty() || !rest.empty())
        array.push_back(rest);
    return static_cast<int>(array.size());
}

// Replaces field n, counted from 0, and adds empty fields when there are too few: setting field 3
// of "a;b" to "x" gives "a;b;;x". A separator inside the value is not escaped and makes further
// fields.
bool SetToken(std::string* text, int n, const char* value, char separator) {
    if (!text || !value || n < 0)
        return false;
    CStringArray fields;
    std::size_t start = 0;
    for (std::size_t at; (at = text->find(separator, start)) != std::string::npos; start = at + 1)
        fields.push_back(text->substr(start, at - start));
    fields.push_back(text->substr(start));
    if (fields.size() <= static_cast<std::size_t>(n))
        fields.resize(static_cast<std::size_t>(n) + 1);
    fields[static_cast<std::size_t>(n)] = value;
    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            joined += separator;
        joined += fields[i];
    }
    *text = joined;
    return true;
}

// Empty text passes, and bytes from 0x80 up are accepted without checking that they form valid
// UTF-8.
bool IsIdentifier(const std::string& text) {
    if (!text.empty() && text[0] >= '0' && text[0] <= '9')
        return false;
    // Bytes of UTF-8 sequences are parts of letters.
    return std::all_of(text.begin(), text.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c >= 0x80 || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
               (c >= 'a' && c <= 'z') || c == '_';
    });
}

// Returns 0 when the text ends with the tail, otherwise the sign of the comparison. A text shorter
// than the tail gives 1, and a null tail matches everything.
int CompareEnd(const std::string& text, const char* tail) {
    const std::size_t n = tail ? std::strlen(tail) : 0;
    if (text.size() < n)
        return 1;
    int c = text.compare(text.size() - n, n, tail ? tail : "");
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Accepts one quoted literal with an optional single T or N before it and blanks around it. The
// closing quote must be the same kind as the opening one.
bool IsQuotedText(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    if (i < text.size() && (text[i] == 'T' || text[i] == 'N'))
        ++i;
    if (i >= text.size() || (text[i] != '"' && text[i] != '\''))
        return false;
    const char quote = text[i++];
    bool closed = false;
    for (; i < text.size(); ++i) {
        // Skipping an escaped backslash as a pair lets a quote after two backslashes close the
        // literal, while a quote after a single one does not.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == quote || text[i + 1] == '\\'))
            ++i;
        else if (text[i] == quote) {
            closed = true;
            ++i;
            break;
        }
    }
    if (!closed)
        return false;
    while (i < text.size() && blank(text[i]))
        ++i;
    return i == text.size();
}

// Blanks may follow the sign but not stand before it, and a point needs digits on both sides: "-
// 12.5e3" passes, ".5" and "5." do not.
bool IsNumber(const std::string& text) {
    auto digit = [&](std::size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (!digit(i))
        return false;
    while (digit(i))
        ++i;
    if (i < text.size() && text[i] == '.') {
        if (!digit(++i))
            return false;
        while (digit(i))
            ++i;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        if (!digit(i))
            return false;
        while (digit(i))
            ++i;
    }
    return i == text.size();
}

// An existing '<' is not escaped, so text that already spells "<CR>" turns into the control
// character on the way back.
void ControlCharsToNames(std::string& text) {
    std::string out;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 32)
            out += std::string("<") + kControlNames[c] + ">";
        else if (c == 127)
            out += "<DEL>";
        else
            out += ch;
    }
    text = out;
}

// Converts the source, or the text itself when the source is null. Names must match in case;
// anything unknown in angle brackets stays as it is.
void NamesToControlChars(std::string& text, const char* source) {
    const std::string in = source ? std::string(source) : text;
    std::string out;
    for (std::size_t i = 0; i < in.size();) {
        bool named = false;
        if (in[i] == '<') {
            std::size_t close = in.find('>', i);
            // The longest names have three letters, which puts '>' at most four places behind '<'.
            if (close != std::string::npos && close - i <= 4) {
                std::string name = in.substr(i + 1, close - i - 1);
                for (int c = 0; c < 32 && !named; ++c) {
                    if (name == kControlNames[c]) {
                        if (c != 0)  // a NUL would end the text
                            out += static_cast<char>(c);
                        named = true;
                    }
                }
                if (!named && name == "DEL") {
                    out += '\x7F';
                    named = true;
                }
                if (named)
                    i = close + 1;
            }
        }
        // Only one character is passed on, so in "<<CR>" the second '<' still starts a name.
        if (!named)
            out += in[i++];
    }
    text = out;
}

// Writes two capital digits per byte without separators; null bytes give empty text. The text is
// cleared first, so the bytes must not lie in its own storage.
void BytesToHex(std::string& text, const std::uint8_t* bytes, std::size_t count) {
    static const char kHex[] = "0123456789ABCDEF";
    text.clear();
    for (std::size_t i = 0; bytes && i < count; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0xF];
    }
}

}  // namespace driverkit1
