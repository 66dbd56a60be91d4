/*
 * Turns the text of dialog controls into checked values and back; both readers return false and
 * leave their output untouched when they refuse a text.
 */
#include "drivers/siemens/SiemensDlgFields.h"

#include <array>
#include <cerrno>
#include <cstdlib>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "drivers/siemens/S7H1Settings.h"

namespace siemens {

bool ReadDlgNumber(const std::string& text, long lo, long hi, long& out) {
    std::string t = driverkit::TrimField(text);
    if (t.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(t.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so 12a or a text without digits leaves
    // *end nonzero; errno catches numbers too large for a long.
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool ReadDlgIp(const std::string& text, std::string& out) {
    std::string t = driverkit::TrimField(text);
    if (t.empty()) {
        out = "0.0.0.0";
        return true;
    }
    std::array<int, 4> parts{};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t dot = t.find('.', start);
        // Parts 0 to 2 must be followed by a dot and part 3 must not, so 1.2.3 and 1.2.3.4.5 both
        // fail.
        if ((i < 3) == (dot == std::string::npos))
            return false;
        long v = 0;
        std::string part =
            t.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // ReadDlgNumber alone would accept a sign or surrounding blanks, so the digits are checked
        // first: 1.+2.3.4 is refused.
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos ||
            !ReadDlgNumber(part, 0, 255, v))
            return false;
        parts[static_cast<std::size_t>(i)] = static_cast<int>(v);
        start = dot + 1;
    }
    out = S7IpText(parts);
    return true;
}

std::string DlgRangeMessage(long lo, long hi) {
    return xbase::Format("Enter a whole number from %ld to %ld.", lo, hi);
}

std::string DlgIpStart(const std::string& field) {
    std::array<int, 4> parts = S7IpParts(field);
    if (parts == std::array<int, 4>{0, 0, 0, 0})
        return std::string();
    return S7IpText(parts);
}

}  // namespace siemens
