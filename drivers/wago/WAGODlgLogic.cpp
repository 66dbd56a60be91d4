/*
 * Translates between a coupler's connection text and the texts a settings dialog shows. Reading is
 * lenient: ReadWagoConnection splits the text at commas and falls back on the values of
 * ParseWagoText where a field is no number. Composing is strict: ComposeWagoConnection checks
 * time-out, pause and address in that order, stops at the first refusal and hands the problem
 * back, which WagoDlgRangeMessage turns into a text. A host name found on reading travels in the
 * fields and has to come back with them, or OK builds the address from the four number fields.
 */
#include "drivers/wago/WAGODlgLogic.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "base/Format.h"
#include "drivers/wago/EthernetFPCWorker.h"

namespace wago {

namespace {

// A text of blanks alone has no first character to start from; without the early return substr
// would get npos and throw.
std::string Trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Empty parts are kept, so positions hold: "a,,b" gives three parts. Even an empty text gives one
// part, which is why ReadWagoConnection may use fields[0] unchecked.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? at : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// The value of the leading digits (none: 0), kept within 32 bits.
std::uint32_t LeadingNumber(const std::string& text) {
    std::uint64_t n = 0;
    for (char c : Trimmed(text)) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Capping after each digit keeps the next n * 10 + 9 far within 64 bits, however long the
        // digits run on.
        if (n > 0xFFFFFFFFu)
            n = 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(n);
}

// A whole decimal number within the range, else nothing.
bool ReadInRange(const std::string& text, std::uint32_t lo, std::uint32_t hi,
                 std::uint32_t& value) {
    std::string t = Trimmed(text);
    // Nine digits make at most 999999999, so stoul cannot throw and the cast loses nothing.
    // Leading zeros count towards the nine.
    if (t.empty() || t.size() > 9)
        return false;
    for (char c : t)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    std::uint32_t n = static_cast<std::uint32_t>(std::stoul(t));
    if (n < lo || n > hi)
        return false;
    value = n;
    return true;
}

}  // namespace

WagoDlgFields ReadWagoConnection(const std::string& connection) {
    const WagoSettings read = ParseWagoText(connection);
    std::vector<std::string> fields = Split(connection, ',');
    WagoDlgFields f;
    std::string first = Trimmed(fields[0]);
    std::vector<std::string> parts = Split(first, '.');
    if (!first.empty() && parts.size() == 4) {
        for (std::size_t i = 0; i < 4; ++i)
            f.address[i] = LeadingNumber(parts[i]) % 256;
    } else if (!first.empty()) {
        f.host = first;
    }
    // A number the server refuses (a time-out of 0, a pause past 10000) is shown as the text
    // has it, and OK refuses it; a field that is no number shows what the worker would take.
    const auto shown = [&](std::size_t i, std::uint32_t taken) {
        // A text with fewer fields is no error; the missing ones show the worker's values.
        const std::string t = i < fields.size() ? Trimmed(fields[i]) : std::string();
        if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos)
            return std::to_string(taken);
        // Going through a number drops blanks and leading zeros: " 0500" is shown as "500".
        return std::to_string(std::stoul(t));
    };
    f.timeout = shown(1, read.timeoutMs);
    f.pause = shown(2, read.pauseMs);
    f.simulation = read.simulation;
    return f;
}

WagoDlgProblem ComposeWagoConnection(const WagoDlgFields& fields,
                                     const std::array<std::string, 4>& addressFields,
                                     bool addressEdited, std::string& connection,
                                     std::size_t* addressField) {
    std::uint32_t timeout = 0, pause = 0;
    if (!ReadInRange(fields.timeout, kWagoMinTimeout, kWagoMaxTimeout, timeout))
        return WagoDlgProblem::Timeout;
    if (!ReadInRange(fields.pause, kWagoMinPause, kWagoMaxPause, pause))
        return WagoDlgProblem::Pause;
    std::string address;
    // The host wins only while the address is untouched; after an edit the four fields replace it.
    if (!fields.host.empty() && !addressEdited) {
        address = fields.host;
    } else {
        std::uint32_t a[4];
        for (std::size_t i = 0; i < 4; ++i) {
            // A field above 255 is no address byte: taken modulo 256 it would name another
            // coupler (300 as 44).
            a[i] = LeadingNumber(addressFields[i]);
            if (a[i] > 255) {
                if (addressField)
                    *addressField = i;
                return WagoDlgProblem::Address;
            }
        }
        address = xbase::Format("%d.%d.%d.%d", static_cast<int>(a[0]), static_cast<int>(a[1]),
                                static_cast<int>(a[2]), static_cast<int>(a[3]));
    }
    // The output is assigned only here, behind the last refusal, so a refused OK leaves the
    // caller's text unchanged.
    connection =
        CEthernetFPCWorker::FormatConnectionString(address, timeout, pause, fields.simulation);
    return WagoDlgProblem::None;
}

std::string WagoDlgRangeMessage(WagoDlgProblem problem) {
    // Whatever is neither Pause nor Address gets the time-out's range, None included.
    std::uint32_t lo = problem == WagoDlgProblem::Pause     ? kWagoMinPause
                       : problem == WagoDlgProblem::Address ? 0
                                                            : kWagoMinTimeout;
    std::uint32_t hi = problem == WagoDlgProblem::Pause     ? kWagoMaxPause
                       : problem == WagoDlgProblem::Address ? 255
                                                            : kWagoMaxTimeout;
    return xbase::Format("Geben Sie eine ganze Zahl zwischen %u und %u ein.", lo, hi);
}

}  // namespace wago
