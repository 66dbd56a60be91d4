/*
 * Text helpers for splitting, searching, padding and sorting, and for turning durations into text
 * and back. GetResourceToken loads a string resource and lets GetToken cut it. FormatDuration and
 * ParseDuration share the units h, min, s and ms, and FormatReadrateList builds its lines with
 * FormatDuration. Apart from the string resources, the functions work on their arguments alone and
 * share no state.
 */
#include "base/StringHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "base/CoreSeams.h"
#include "base/Format.h"
#include "platform/text/NoCase.h"

namespace xbase {

namespace {

bool IsAlnum(char c) {
    // The cast matters: isalnum is undefined for negative values, which a plain char above 127 can
    // have.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
using platform::text::AsciiUpper;

}  // namespace

// Example with ";": "a;b;" gives "a", "b" and an empty last piece, while an empty text gives no
// piece at all.
int SplitByString(const std::string& text, CStringArray& array, const std::string& separator) {
    array.clear();
    size_t start = 0;
    // An empty separator would be found at the same place forever; the text then stays one piece.
    if (!separator.empty()) {
        for (size_t hit; (hit = text.find(separator, start)) != std::string::npos;
             start = hit + separator.size())
            array.push_back(text.substr(start, hit - start));
    }
    if (!array.empty() || start < text.size())
        array.push_back(text.substr(start));
    return static_cast<int>(array.size());
}

int SplitByChar(const std::string& text, CStringArray& array, char separator) {
    return SplitByString(text, array, std::string(1, separator));
}

// Index counts from 0. In "a;b;;c" with ';', index 2 is an empty token and answers true, while
// index 4 answers false. A null text leaves `result` as it was; an index out of range empties it.
bool GetToken(std::string& result, const char* text, int index, char separator) {
    if (!text)
        return false;
    const char* p = text;
    for (int i = 0; i < index; ++i) {
        p = std::strchr(p, separator);
        // For '\0' strchr finds the terminator itself, and a step past it would leave the text.
        if (!p || separator == '\0') {
            result.clear();
            return false;
        }
        ++p;
    }
    if (index < 0) {
        result.clear();
        return false;
    }
    // With '\0' as separator the whole text is token 0.
    const char* end = separator ? std::strchr(p, separator) : nullptr;
    result.assign(p, end ? end : p + std::strlen(p));
    return true;
}

bool GetResourceToken(std::string& result, unsigned resourceId, int index, char separator) {
    std::string text;
    if (!LoadResourceString(resourceId, text))
        return false;
    return GetToken(result, text.c_str(), index, separator);
}

std::string& CollapseChar(std::string& text, char c) {
    // The test holds only for two neighbours equal to c, so other doubled characters stay:
    // collapsing blanks turns "a  bb" into "a bb".
    auto end =
        std::unique(text.begin(), text.end(), [c](char a, char b) { return a == c && b == c; });
    text.erase(end, text.end());
    return text;
}

std::string& PadRight(std::string& text, size_t width, char c) {
    if (text.size() < width)
        text.append(width - text.size(), c);
    return text;
}

// Digits come out lowest first and are appended in reverse. Example: 0x2F with 4 digits gives
// "002F". `digits` is a minimum, so a longer value is not cut.
void AppendHex(std::string& text, uint32_t value, int digits) {
    // Eight places suffice for 32 bits at four bits a digit.
    char digitsOut[8];
    int n = 0;
    // Runs at least once, so that 0 gives "0".
    do {
        digitsOut[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value);
    if (digits > n)
        text.append(static_cast<size_t>(digits - n), '0');
    while (n)
        text += digitsOut[--n];
}

int FindWord(const std::string& text, const std::string& word, bool matchCase, bool wholeWord) {
    if (word.empty())
        return -1;
    // Upper-casing replaces character by character, so a position in the copies is also valid in
    // the original text.
    if (!wholeWord) {
        size_t hit;
        if (matchCase) {
            hit = text.find(word);
        } else {
            std::string t = text, w = word;
            std::transform(t.begin(), t.end(), t.begin(), AsciiUpper);
            std::transform(w.begin(), w.end(), w.begin(), AsciiUpper);
            hit = t.find(w);
        }
        return hit == std::string::npos ? -1 : static_cast<int>(hit);
    }
    auto same = [matchCase](char a, char b) {
        return matchCase ? a == b : AsciiUpper(a) == AsciiUpper(b);
    };
    const size_t n = text.size();
    size_t pos = 0;
    // Example: "cat" in "concat cat" fails at 0, skips the rest of "concat" and is found at 7.
    while (pos < n) {
        size_t i = 0;
        while (i < word.size() && pos + i < n && same(text[pos + i], word[i]))
            ++i;
        size_t after = pos + i;
        // A match counts only when the text ends there or no letter or digit follows.
        if (i == word.size() && (after == n || !IsAlnum(text[after])))
            return static_cast<int>(pos);
        // Next candidate: the start of the next run of letters and digits.
        while (after < n && IsAlnum(text[after]))
            ++after;
        while (after < n && !IsAlnum(text[after]))
            ++after;
        pos = after;
    }
    return -1;
}

void CSortStringArray::Sort() {
    // Byte order puts capitals before small letters: "Zeta" comes before "alpha".
    std::sort(begin(), end(), [](const std::string& a, const std::string& b) {
        // std::string compares through char_traits<char>, which compares as unsigned char.
        return a < b;
    });
}

namespace {

struct Part {
    // Count and unit size together give back the milliseconds that the text stands for.
    unsigned count;
    uint32_t unitMs;
    const char* unit;
};

// "2 h 5 min", or "2 h" when the smaller part is nought; answers the milliseconds shown.
uint32_t TwoUnits(std::string& result, Part larger, Part smaller) {
    if (smaller.count > 0) {
        result = Format("%u %s %u %s", larger.count, larger.unit, smaller.count, smaller.unit);
        return larger.count * larger.unitMs + smaller.count * smaller.unitMs;
    }
    result = Format("%u %s", larger.count, larger.unit);
    return larger.count * larger.unitMs;
}

}  // namespace

// Shows at most two neighbouring units and answers the time actually shown, so a caller can see
// what was dropped. Example: 3725000 ms is 1 h 2 min 5 s; the text is "1 h 2 min" and the answer
// 3720000.
uint32_t FormatDuration(std::string& result, uint32_t ms) {
    const unsigned h = ms / 3600000u;
    const unsigned min = (ms % 3600000u) / 60000u;
    const unsigned s = (ms % 60000u) / 1000u;
    const unsigned f = ms % 1000u;
    if (h > 0)
        return TwoUnits(result, {h, 3600000u, "h"}, {min, 60000u, "min"});
    if (min > 0)
        return TwoUnits(result, {min, 60000u, "min"}, {s, 1000u, "s"});
    if (s > 0) {
        if (f > 0) {
            // The padding keeps the place value: 1050 ms gives "1.050", trimmed to "1.05 s". As f
            // is not 0, the trimming stops before it reaches the point.
            result = Format("%u.%03u", s, f);
            while (result.back() == '0')
                result.pop_back();
            result += " s";
            return s * 1000u + f;
        }
        result = Format("%u s", s);
        return s * 1000u;
    }
    result = Format("%u ms", f);
    return ms;
}

// Reads figures with units and adds them up. Example: "1 h 30 min" becomes "1H30MIN" and gives
// 3600000 + 1800000 = 5400000. An empty or blank text is 0 and valid; on failure `ms` stays 0.
bool ParseDuration(const std::string& text, uint32_t& ms) {
    ms = 0;
    std::string t;
    for (char c : text)
        if (c != ' ' && c != '\t')
            t += AsciiUpper(c);
    if (t.empty())
        return true;

    uint64_t hours = 0, minutes = 0, seconds = 0, millis = 0;
    size_t p = 0;
    do {
        if (!IsDigit(t[p]))
            return false;
        uint64_t number = 0;
        for (; p < t.size() && IsDigit(t[p]); ++p) {
            number = number * 10 + static_cast<uint64_t>(t[p] - '0');
            // Tested at each digit, so neither the figure nor the 64-bit sum below can overflow.
            if (number > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
                return false;
        }
        if (p < t.size() && (t[p] == '.' || t[p] == ',')) {
            ++p;
            // Up to three digits of a second; further digits are dropped.
            unsigned scale = 100;
            uint64_t fraction = 0;
            bool any = false;
            // The digits weigh 100, 10, 1 and then 0: ".25" gives 200 + 50 = 250.
            for (; p < t.size() && IsDigit(t[p]); ++p, scale /= 10) {
                fraction += static_cast<uint64_t>(t[p] - '0') * scale;
                any = true;
            }
            if (any)
                millis = fraction;
        }
        // compare takes only what is left of the text, so a figure at the very end matches no unit
        // and is refused. SEC must be tried before S, which would match its first letter and leave
        // "EC" behind.
        if (t.compare(p, 3, "MIN") == 0) {
            minutes = number;
            p += 3;
        } else if (t.compare(p, 2, "MS") == 0) {
            // The millisecond figure is 16 bits wide: a larger value is out of range.
            if (number > 0xFFFF)
                return false;
            millis = number;
            p += 2;
        } else if (t.compare(p, 3, "SEC") == 0) {
            seconds = number;
            p += 3;
        } else if (t.compare(p, 1, "S") == 0) {
            seconds = number;
            p += 1;
        } else if (t.compare(p, 1, "H") == 0) {
            hours = number;
            p += 1;
        } else {
            return false;
        }
    } while (millis == 0 && p < t.size());

    uint64_t total = millis + 1000 * seconds + 60000 * minutes + 3600000 * hours;
    // Example: 1193 h still fits in 32 bits, 1200 h = 4320000000 ms does not.
    if (total > std::numeric_limits<uint32_t>::max())
        return false;
    ms = static_cast<uint32_t>(total);
    return true;
}

std::string FormatReadrateList() {
    static const uint32_t rates[] = {10,     25,     50,      100,     250,    500,   1000,
                                     1500,   2000,   5000,    10000,   30000,  60000, 300000,
                                     600000, 900000, 1800000, 3600000, 7200000};
    std::string list, one;
    for (uint32_t rate : rates) {
        // The answer can be ignored because each rate in the table is shown exactly, for example
        // 1500 as "1.5 s".
        FormatDuration(one, rate);
        if (!list.empty())
            list += '\n';
        list += one;
    }
    return list;
}

}  // namespace xbase
