/*
 * Reads the components of an item address (stations, data points, blocks) into small structs and
 * writes them back in one standard spelling. The parsers match prefixes in any case and tolerate
 * odd input: a station or block number out of range gives an object marked invalid with number 0,
 * and a text with the wrong prefix gives no station or block. ItemTextProblem works on a whole
 * address and reports the one thing ParseDataPoint hides by clamping, a digital range that is too
 * wide.
 */
#include "drivers/rybus/ItemText.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace rybus {

namespace {

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The size test comes first because a string_view need not end in a zero byte, and strncasecmp
// could otherwise read past it.
bool StartsWith(std::string_view s, const char* prefix) {
    std::size_t n = std::char_traits<char>::length(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// A decimal number with leading blanks, saturated so that huge texts stay out of range.
long long Number(std::string_view s) {
    // Stops at the first character that is no digit, so "5-12" gives 5, and a text without a
    // leading number gives 0. The cap is the largest 32-bit value, so callers can cast to uint32_t
    // without loss.
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    long long v = 0;
    for (; i < s.size() && IsDigit(s[i]); ++i)
        v = std::min(v * 10 + (s[i] - '0'), 0xFFFFFFFFLL);
    return v;
}

std::string Cut(std::string s) {
    if (s.size() > kMaxNodeName)
        s.resize(kMaxNodeName);
    return s;
}

}  // namespace

// A letter after the prefix makes the rest a name: "UstHall" is kept as "Hall" with number 0 and
// not valid, while "Ust 5" is station 5. Passing 0 to SetStationNumber leaves the name just stored
// in place.
std::optional<StationText> ParseStation(std::string_view component) {
    if (!StartsWith(component, "ust"))
        return std::nullopt;
    StationText s;
    std::string_view rest = component.substr(3);
    if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        s.name = std::string(rest);
        SetStationNumber(s, 0);
    } else {
        SetStationNumber(s, Number(rest));
    }
    return s;
}

// Stations run from 1 to 64. A valid number drops the name, so FormatStation then shows the
// number; an invalid one leaves the name alone.
void SetStationNumber(StationText& s, long long number) {
    s.valid = number >= 1 && number <= 64;
    s.number = s.valid ? static_cast<int>(number) : 0;
    if (s.valid)
        s.name.clear();
}

std::string FormatStation(const StationText& s) {
    return Cut(s.name.empty() ? "Ust" + std::to_string(s.number) : "Ust" + s.name);
}

// Drops the first two characters unseen, so the caller must already have matched "dp". What
// follows is the kind, a blank, then the numbers and an optional access suffix.
DataPointText ParseDataPoint(std::string_view component) {
    DataPointText p;
    std::string_view text = component.size() >= 2 ? component.substr(2) : std::string_view();
    std::size_t blank = text.find(' ');
    if (blank != std::string_view::npos) {
        std::string_view after = text.substr(blank + 1);
        long long first = Number(after);
        p.first = static_cast<std::uint32_t>(first);
        std::size_t dash = after.find('-');
        if (dash != std::string_view::npos) {
            // The end is exclusive: "5-12" gives count 7, points 5 to 11. A range that is empty or
            // runs backwards, such as "9-3", leaves the count as it was.
            long long end = Number(after.substr(dash + 1));
            if (end > first)
                p.count = p.named = static_cast<std::uint32_t>(end - first);
        }
        std::size_t comma = after.find(',');
        if (comma != std::string_view::npos) {
            // The letters may stand in any order and case after the comma; a suffix with neither r
            // nor w gives no access at all.
            std::string_view suffix = after.substr(comma + 1);
            bool r = suffix.find_first_of("rR") != std::string_view::npos;
            bool w = suffix.find_first_of("wW") != std::string_view::npos;
            p.access = w ? (r ? kAccessReadWrite : kAccessWrite) : (r ? kAccessRead : kAccessNone);
        }
    }
    char kind =
        text.empty() ? 0 : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (kind == 'A') {
        p.analog = true;
        p.type = 7;
    } else if (kind == 'D') {
        // Only the first digit decides the group: 1 for 16 points, 3 for 32, 8 for 8. The group
        // size replaces a count taken from a range.
        if (text.size() > 1 && IsDigit(text[1])) {
            switch (text[1]) {
                case '1':
                    p.group = 16, p.count = 16, p.type = 8;
                    break;
                case '3':
                    p.group = 32, p.count = 32, p.type = 10;
                    break;
                case '8':
                    p.group = 8, p.count = 8, p.type = 6;
                    break;
                default:
                    break;
            }
        } else if (p.count == 1) {
            p.type = 4;
        } else if (p.count <= 8) {
            p.type = 6;
        } else if (p.count <= 16) {
            p.type = 8;
        } else {
            p.type = 10;
            // Only the count is clamped; the named size keeps what the text asked for, which
            // ItemTextProblem relies on.
            p.count = std::min<std::uint32_t>(p.count, 32);
        }
    }
    return p;
}

// An empty result means only that no range is too wide, since texts without a dot or with another
// kind of component pass unexamined. "Ust1.DpD 0-40" is reported as points 0 to 39, which are 40.
std::string ItemTextProblem(std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos)
        return std::string();
    std::string_view component = text.substr(dot + 1);
    component = component.substr(0, component.find('.'));
    // Leading blanks have to go before the prefix test, and because ParseDataPoint cuts off a
    // fixed two characters.
    while (!component.empty() && IsBlank(component.front()))
        component.remove_prefix(1);
    if (!StartsWith(component, "dp"))
        return std::string();
    const DataPointText p = ParseDataPoint(component);
    if (p.analog || p.group != 0 || p.named <= 32)
        return std::string();
    return "the digital points " + std::to_string(p.first) + " to " +
           std::to_string(p.first + p.named - 1) + " are " + std::to_string(p.named) +
           "; one item holds 1 to 32";
}

// Prints the exclusive end again, so first 5 with count 7 becomes "DpD 5-12" and parses back to
// the same points.
std::string FormatDataPoint(const DataPointText& p) {
    char text[64];
    unsigned long first = p.first;
    if (p.analog)
        std::snprintf(text, sizeof text, "DpA %lu", first);
    else if (p.group)
        std::snprintf(text, sizeof text, "DpD%d %lu", p.group, first);
    else if (p.count > 1)
        std::snprintf(text, sizeof text, "DpD %lu-%lu", first, first + p.count);
    else
        std::snprintf(text, sizeof text, "DpD %lu", first);
    std::string name = text;
    name += p.access == kAccessRead ? ", r" : p.access == kAccessWrite ? ", w" : ", rw";
    return Cut(name);
}

std::optional<BlockText> ParseBlock(std::string_view component) {
    static constexpr struct {
        const char* prefix;
        BlockKind kind;
    } kKinds[] = {
        {"WU", BlockKind::WU}, {"DK", BlockKind::DK}, {"SK", BlockKind::SK}, {"SZ", BlockKind::SZ}};
    for (const auto& k : kKinds) {
        if (!StartsWith(component, k.prefix))
            continue;
        BlockText b;
        b.kind = k.kind;
        std::string_view rest = component.substr(2);
        // The kind must be set before this call, because the permitted numbers depend on it.
        SetBlockNumber(b, Number(rest));
        if (b.kind == BlockKind::DK) {
            std::size_t comma = rest.find(',');
            if (comma != std::string_view::npos) {
                std::string_view suffix = rest.substr(comma + 1);
                bool r = suffix.find_first_of("rR") != std::string_view::npos;
                bool w = suffix.find_first_of("wW") != std::string_view::npos;
                // Unlike a data point, a suffix without r or w leaves the access as it was.
                if (r || w)
                    b.access = w ? (r ? kAccessReadWrite : kAccessWrite) : kAccessRead;
            }
        }
        return b;
    }
    return std::nullopt;
}

// SZ has the single number 201, whatever the text says: "SZ" and "SZ7" both become 201. The other
// kinds take 1 to 16, so "WU17" is invalid and prints as "WU0".
void SetBlockNumber(BlockText& b, long long number) {
    if (b.kind == BlockKind::SZ)
        number = 201;
    // WU 0 is refused by the library like any other out-of-range number.
    b.valid = b.kind == BlockKind::SZ ? number == 201 : number >= 1 && number <= 16;
    b.number = b.valid ? static_cast<int>(number) : 0;
}

std::string FormatBlock(const BlockText& b) {
    // Indexed by the numeric value of the kind, so the order here must follow that of BlockKind.
    static constexpr const char* kPrefix[] = {"WU", "DK", "SK", "SZ"};
    return kPrefix[static_cast<int>(b.kind)] + std::to_string(b.number);
}

}  // namespace rybus
