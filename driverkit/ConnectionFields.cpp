/*
 * Reads the comma-separated connection texts of devices and explains what is wrong with them.
 * SplitConnectionText cuts the text, TrimField strips the blanks, and the small readers turn one
 * field into a number, a port index or a yes or no. FieldsProblem ties them together: it walks the
 * fields beside a table of rules and returns the first complaint as a sentence, or an empty
 * string. The functions share no state, and they report bad input through their results.
 */
#include "driverkit/ConnectionFields.h"

#include <cstdlib>

#include "base/Format.h"
#include "platform/text/NoCase.h"

namespace driverkit {

std::vector<std::string> SplitConnectionText(const std::string& text) {
    std::vector<std::string> fields;
    if (text.empty())
        return fields;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // Without a further comma the count is still huge after the subtraction, and substr stops
        // at the end of the text. Empty fields are kept, so positions stay true: "a,,b" gives
        // three fields and "a," gives two.
        fields.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return fields;
}

std::string TrimField(const std::string& s) {
    std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> TrimmedFields(const std::string& text) {
    std::vector<std::string> fields = SplitConnectionText(text);
    for (std::string& f : fields)
        f = TrimField(f);
    return fields;
}

long WholeNumber(const std::string& field) {
    // Nine digits at most fit a 32-bit long, so strtol cannot overflow here.
    if (field.empty() || field.size() > 9)
        return -1;
    char* end = nullptr;
    long value = std::strtol(field.c_str(), &end, 10);
    // strtol must have used the whole field, so "12x" gives -1. It does take a leading plus sign:
    // "+5" reads as 5.
    return *end == '\0' && value >= 0 ? value : -1;
}

int ComPortField(const std::string& field) {
    std::string digits = platform::text::ToUpperAscii(field);
    if (digits.compare(0, 3, "COM") != 0)
        return -1;
    digits.erase(0, 3);
    if (!digits.empty() && digits.back() == ':')
        digits.pop_back();
    // Accepts 1 to 99 without a leading zero: "com12:" is cut to "12" and gives 11, while "COM0"
    // and "COM01" give -1.
    if (digits.empty() || digits.size() > 2 || digits[0] == '0' ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::atoi(digits.c_str()) - 1;
}

bool IsDottedIp(const std::string& field) {
    int parts = 0;
    std::size_t at = 0;
    for (;;) {
        const std::size_t dot = field.find('.', at);
        const std::string part = field.substr(at, dot == std::string::npos ? dot : dot - at);
        // The length and digit tests come before strtol, which would otherwise accept a sign or
        // blanks. An empty part, as in "1..2.3" or after a final dot, fails too.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos ||
            std::strtol(part.c_str(), nullptr, 10) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos)
            return parts == 4;
        at = dot + 1;
    }
}

long LeadingNumber(const std::string& field) {
    return std::strtol(field.c_str(), nullptr, 10);
}

std::string FieldsProblem(const std::vector<std::string>& fields, const FieldRule* rules,
                          std::size_t ruleCount, const std::vector<const char*>& modes) {
    // The value ruleCount stands for "no mode field". If several rules are of kind kMode, the last
    // one counts.
    std::size_t modeField = ruleCount;
    for (std::size_t i = 0; i < ruleCount; ++i)
        if (rules[i].kind == FieldRule::kMode)
            modeField = i;
    const auto isMode = [&](const std::string& word) {
        for (const char* m : modes)
            if (platform::text::EqualsNoCase(word, m))
                return true;
        return false;
    };
    for (std::size_t i = 0; i < fields.size() && i < ruleCount; ++i) {
        const FieldRule& rule = rules[i];
        const std::string value = TrimField(fields[i]);
        const std::string named =
            xbase::Format("field %zu (%s) '%s'", i + 1, rule.name, value.c_str());
        if (value.empty())
            continue;
        // This test stands before the kText exit so that a mode word is also caught in a free text
        // field. It needs a rule in front of the mode field, because the message names that one.
        if (rule.kind != FieldRule::kMode && isMode(value) && modeField > 0 &&
            modeField < ruleCount)
            return named + xbase::Format(
                               " is a mode word out of place: the mode is field %zu, "
                               "after the %s",
                               modeField + 1, rules[modeField - 1].name);
        if (rule.kind == FieldRule::kText)
            continue;
        if (rule.kind == FieldRule::kDottedIp) {
            if (!IsDottedIp(value))
                return named + " is no IP address of four numbers 0 to 255 (a.b.c.d)";
            continue;
        }
        if (rule.kind == FieldRule::kMode) {
            if (isMode(value))
                continue;
            std::string list;
            for (const char* m : modes)
                list += (list.empty() ? "" : ", ") + std::string(m);
            return named + " is none of " + list;
        }
        if (rule.kind == FieldRule::kHex) {
            // Eight hexadecimal digits are 32 bits. A "0x" prefix is refused, as x is no digit.
            if (value.size() > 8 ||
                value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                return named + " is no hexadecimal number of at most 8 digits";
            continue;
        }
        // Digits are checked first because WholeNumber would let "+5" pass.
        const long number =
            value.find_first_not_of("0123456789") == std::string::npos ? WholeNumber(value) : -1;
        if (number < 0)
            return named + " is no whole number";
        if (number < rule.lo || number > rule.hi)
            return named + xbase::Format(" is outside %ld to %ld", rule.lo, rule.hi);
    }
    // Surplus fields are reported only when the fields that have rules are in order, so the more
    // specific message comes first.
    if (fields.size() > ruleCount)
        return xbase::Format("the text has %zu fields; it has at most %zu", fields.size(),
                             ruleCount);
    return std::string();
}

}  // namespace driverkit
