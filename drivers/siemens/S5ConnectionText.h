#pragma once
// What the connection texts of the S5 TCP/IP and S5 LAN classes share: the address in the first
// field, "OFFLINE" and the swap flag in the last two.

#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include "driverkit/ConnectionFields.h"
#include "platform/text/NoCase.h"

namespace siemens {

// The fields of a connection text, with `out` set back to its defaults and given the count of
// fields and the address; empty for a text without a field.
template <class Settings>
std::vector<std::string> StartS5Connection(const std::string& text, Settings& out) {
    out = Settings();
    std::vector<std::string> f = driverkit::SplitConnectionText(text);
    out.fieldCount = static_cast<int>(f.size());
    if (!f.empty())
        out.ip = driverkit::TrimField(f[0]);
    return f;
}

// Why an S5 TCP/IP or S5 LAN text does not read as its rules say; empty when it does. Their
// parsers would read a number out of range as the default and any word but OFFLINE as online.
inline std::string S5TextProblem(const std::string& text, const driverkit::FieldRule* rules,
                                 std::size_t count) {
    const std::vector<std::string> f = driverkit::SplitConnectionText(text);
    if (f.empty())
        return "the text is empty";
    if (driverkit::TrimField(f[0]).empty())
        return "field 1 (IP address) is empty";
    return driverkit::FieldsProblem(f, rules, count, {"ONLINE", "OFFLINE"});
}

// The fields "OFFLINE" (at `at`) and swap (after it), where the text has them.
template <class Settings>
void ParseS5OfflineAndSwap(const std::vector<std::string>& f, std::size_t at, Settings& out) {
    if (f.size() > at)
        out.offline = platform::text::EqualsNoCase(driverkit::TrimField(f[at]), "OFFLINE");
    if (f.size() > at + 1) {
        out.swapGiven = true;
        out.swap = std::strtol(f[at + 1].c_str(), nullptr, 10) != 0;
    }
}

}  // namespace siemens
