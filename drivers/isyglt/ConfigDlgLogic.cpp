/*
 * Converts a comma-separated connection text into the values a settings dialog edits, and back.
 * ReadIsygltConnection keeps the numbers as strings, so a bad one reaches CheckIsygltFields
 * unchanged and is refused there. ComposeIsygltConnection needs that check to have returned None:
 * it checks nothing itself and would write -1 for a field that is no number. Both directions take
 * their defaults from a fresh IsygltDlgFields, so changing one there changes how a missing field
 * reads and when a field is left out.
 */
#include "drivers/isyglt/ConfigDlgLogic.h"

#include <cstdlib>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "platform/text/NoCase.h"

namespace isyglt {

namespace {

// A number field's value, or -1 when it is no whole number.
long Number(const std::string& text) {
    return driverkit::WholeNumber(driverkit::TrimField(text));
}

// Text that is no whole number needs no test of its own: Number gives -1 for it, which is below 1,
// as is 0.
bool InRange(const std::string& text, std::uint32_t hi) {
    const long n = Number(text);
    return n >= 1 && n <= static_cast<long>(hi);
}

}  // namespace

const std::vector<std::string>& IsygltPortEntries() {
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> e{"keine"};
        for (int i = 1; i <= 16; ++i)
            e.push_back(xbase::Format("COM%d:", i));
        return e;
    }();
    return entries;
}

int IsygltPortEntry(const std::string& port) {
    if (port.empty())
        return 0;
    const std::string wanted = platform::text::ToUpperAscii(port);
    const auto& entries = IsygltPortEntries();
    // The list runs upward, so the first match is the lowest port: "com1" also begins "COM10:",
    // but "COM1:" at index 1 is met first.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (platform::text::ToUpperAscii(entries[i]).compare(0, wanted.size(), wanted) == 0 &&
            entries[i].size() >= wanted.size())
            return static_cast<int>(i);
    }
    return 0;
}

std::uint32_t IsygltBaudRate(int baudIndex) {
    switch (baudIndex) {
        case 0:
            return 9600;
        case 2:
            return 38400;
        default:
            return 19200;
    }
}

IsygltDlgFields ReadIsygltConnection(const std::string& connection) {
    const std::vector<std::string> f = driverkit::SplitConnectionText(connection);
    IsygltDlgFields fields;
    // A number field as the text holds it; an empty or missing one keeps its default.
    auto stored = [&f](std::size_t i, std::string& field) {
        if (f.size() > i && !driverkit::TrimField(f[i]).empty())
            field = driverkit::TrimField(f[i]);
    };
    if (f.size() > 0)
        fields.port = f[0];
    std::string baud;
    stored(1, baud);
    if (!baud.empty()) {
        const long rate = Number(baud);
        // A rate such as 57600 becomes -1, which CheckIsygltFields refuses until one of the three
        // is chosen.
        fields.baudIndex = rate == 9600 ? 0 : rate == 19200 ? 1 : rate == 38400 ? 2 : -1;
    } else if (f.size() > 2) {
        // An empty baud field before others is no baud rate (the server refuses it); only a
        // missing one, or an empty one that ends the text, keeps the default.
        fields.baudIndex = -1;
    }
    stored(2, fields.pause);
    if (f.size() > 3)
        fields.observer = std::strtol(f[3].c_str(), nullptr, 10) > 0;
    stored(4, fields.ackTimeout);
    stored(5, fields.valueTimeout);
    return fields;
}

void LoadIsygltDefaults(IsygltDlgFields& fields) {
    IsygltDlgFields defaults;
    defaults.port = fields.port;
    fields = defaults;
}

IsygltDlgProblem CheckIsygltFields(const IsygltDlgFields& fields) {
    if (fields.baudIndex < 0 || fields.baudIndex > 2)
        return IsygltDlgProblem::Baud;
    if (!InRange(fields.pause, kIsygltMaxPause))
        return IsygltDlgProblem::Pause;
    if (!InRange(fields.ackTimeout, kIsygltMaxAck))
        return IsygltDlgProblem::AckTimeout;
    if (!InRange(fields.valueTimeout, kIsygltMaxValue))
        return IsygltDlgProblem::ValueTimeout;
    return IsygltDlgProblem::None;
}

// Meant for a refused field: None has no message of its own and would get the range of the value
// time-out.
std::string IsygltRangeMessage(IsygltDlgProblem problem) {
    if (problem == IsygltDlgProblem::Baud)
        return "Wählen Sie eine Baudrate: 9.600, 19.200 oder 38.400 Baud.";
    std::uint32_t hi = problem == IsygltDlgProblem::Pause        ? kIsygltMaxPause
                       : problem == IsygltDlgProblem::AckTimeout ? kIsygltMaxAck
                                                                 : kIsygltMaxValue;
    return xbase::Format("Geben Sie eine ganze Zahl zwischen 1 und %u ein.", hi);
}

std::string ComposeIsygltConnection(const IsygltDlgFields& fields) {
    const IsygltDlgFields defaults;
    std::string text;
    // Puts a field before those already written. A text that is not empty therefore means a later
    // field was written, and each field ahead of it must be written too to hold its place.
    auto front = [&text](const std::string& field) {
        text = text.empty() ? field : field + "," + text;
    };
    // A number as its value, so that " 20" or "020" is the default 20.
    auto number = [&front, &text](const std::string& field, const std::string& byDefault) {
        const long n = Number(field);
        if (n != Number(byDefault) || !text.empty())
            front(xbase::Format("%ld", n));
    };
    // With port "COM3:", pause 50 and the rest at defaults, the last three fields are skipped, the
    // pause gives "50", the baud rate must follow as "19200,50", and the port makes it
    // "COM3:,19200,50".
    number(fields.valueTimeout, defaults.valueTimeout);
    number(fields.ackTimeout, defaults.ackTimeout);
    if (fields.observer != defaults.observer || !text.empty())
        front(fields.observer ? "1" : "0");
    number(fields.pause, defaults.pause);
    if (fields.baudIndex != defaults.baudIndex || !text.empty())
        front(xbase::Format("%u", IsygltBaudRate(fields.baudIndex)));
    front(fields.port);
    return text;
}

}  // namespace isyglt
