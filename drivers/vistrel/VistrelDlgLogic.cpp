/*
 * Holds the contents of the connection dialog as texts and turns them back into a connection text.
 * The constructor fills the values from an existing text, the user's edits go in through Values,
 * and Ok checks the two numbers before it formats the result.
 */
#include "drivers/vistrel/VistrelDlgLogic.h"

#include <vector>

#include "driverkit/ConnectionFields.h"
#include "drivers/vistrel/VistrelProtocol.h"

namespace vistrel {

namespace {

// An unsigned decimal number, blanks around it allowed, within 32 bits.
bool ReadUnsigned(const std::string& text, uint32_t& out) {
    size_t first = text.find_first_not_of(' ');
    // An empty or blank field counts as no number, not as 0.
    if (first == std::string::npos)
        return false;
    size_t last = text.find_last_not_of(' ');
    uint64_t n = 0;
    for (size_t i = first; i <= last; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        n = n * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after every digit, so n is at most 4294967295 before the next step and the
        // 64-bit product cannot overflow.
        if (n > 0xFFFFFFFFu)
            return false;
    }
    out = static_cast<uint32_t>(n);
    return true;
}

}  // namespace

CVistrelDlgLogic::CVistrelDlgLogic(const std::string& connection) {
    VistrelConnection c;
    ParseVistrelConnection(connection, c);
    // The numbers as the text holds them, not brought into range: OK refuses what cannot work.
    const std::vector<std::string> fields = driverkit::TrimmedFields(connection);
    // Prefers the raw field over the parsed number: a stored port of 70000 is shown as "70000",
    // though the parser clamps it to 65535, while an empty port field shows the default 2200.
    const auto stored = [&fields](std::size_t i, uint32_t parsed) {
        return fields.size() > i && !fields[i].empty() ? fields[i] : std::to_string(parsed);
    };
    m_values.server = c.server;
    m_values.port = stored(1, c.port);
    m_values.application = c.application;
    m_values.pause = stored(3, c.pause);
}

std::string CVistrelDlgLogic::Caption() {
    return "Vistrel-Netzwerk Client";
}

std::string CVistrelDlgLogic::NumberMessage() {
    return "Please enter a positive integer.";
}

std::string CVistrelDlgLogic::RangeMessage(int low, int high) {
    return "Please enter an integer between " + std::to_string(low) + " and " +
           std::to_string(high) + ".";
}

bool CVistrelDlgLogic::Ok(std::string& connection, VistrelDlgProblem& problem) const {
    // Cleared first, so a problem from an earlier attempt does not linger. Port is checked before
    // pause and the first failure returns, so one problem is reported at a time and connection is
    // not written until both numbers pass.
    problem = VistrelDlgProblem();
    uint32_t port = 0, pause = 0;
    if (!ReadUnsigned(m_values.port, port)) {
        problem = {VistrelDlgControl::kPort, NumberMessage()};
        return false;
    }
    // What the server would refuse is refused here.
    if (port < 1 || port > 65535) {
        problem = {VistrelDlgControl::kPort, RangeMessage(1, 65535)};
        return false;
    }
    if (!ReadUnsigned(m_values.pause, pause)) {
        problem = {VistrelDlgControl::kPause, NumberMessage()};
        return false;
    }
    if (pause < kPauseMin || pause > kPauseMax) {
        problem = {VistrelDlgControl::kPause, RangeMessage(kPauseMin, kPauseMax)};
        return false;
    }
    return FormatVistrelConnection(m_values.server, port, m_values.application, pause, connection);
}

}  // namespace vistrel
