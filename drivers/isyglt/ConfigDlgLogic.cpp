#include "drivers/isyglt/ConfigDlgLogic.h"

#include <cstdlib>

#include "base/Format.h"
#include "platform/text/NoCase.h"

namespace isyglt {

namespace {

std::uint32_t Number(const std::string& text) {
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v < 0 ? 0 : static_cast<std::uint32_t>(v);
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
    std::vector<std::string> f;
    size_t at = 0;
    for (;;) {
        size_t comma = connection.find(',', at);
        if (comma == std::string::npos) {
            if (at < connection.size())
                f.push_back(connection.substr(at));
            break;
        }
        f.push_back(connection.substr(at, comma - at));
        at = comma + 1;
    }
    IsygltDlgFields fields;
    if (f.size() > 0)
        fields.port = f[0];
    if (f.size() > 1) {
        std::uint32_t baud = Number(f[1]);
        fields.baudIndex = baud == 9600 ? 0 : baud == 19200 ? 1 : 2;
    }
    if (f.size() > 2)
        fields.pause = Number(f[2]);
    if (f.size() > 3)
        fields.observer = std::strtol(f[3].c_str(), nullptr, 10) > 0;
    if (f.size() > 4)
        fields.ackTimeout = Number(f[4]);
    if (f.size() > 5)
        fields.valueTimeout = Number(f[5]);
    return fields;
}

void LoadIsygltDefaults(IsygltDlgFields& fields) {
    IsygltDlgFields defaults;
    defaults.port = fields.port;
    fields = defaults;
}

IsygltDlgProblem CheckIsygltFields(const IsygltDlgFields& fields) {
    if (fields.pause < 1 || fields.pause > kIsygltMaxPause)
        return IsygltDlgProblem::Pause;
    if (fields.ackTimeout < 1 || fields.ackTimeout > kIsygltMaxAck)
        return IsygltDlgProblem::AckTimeout;
    if (fields.valueTimeout < 1 || fields.valueTimeout > kIsygltMaxValue)
        return IsygltDlgProblem::ValueTimeout;
    return IsygltDlgProblem::None;
}

std::string IsygltRangeMessage(IsygltDlgProblem problem) {
    std::uint32_t hi = problem == IsygltDlgProblem::Pause        ? kIsygltMaxPause
                       : problem == IsygltDlgProblem::AckTimeout ? kIsygltMaxAck
                                                                 : kIsygltMaxValue;
    return xbase::Format("Geben Sie eine ganze Zahl zwischen 1 und %u ein.", hi);
}

std::string ComposeIsygltConnection(const IsygltDlgFields& fields) {
    const IsygltDlgFields defaults;
    std::string text;
    auto front = [&text](const std::string& field) {
        text = text.empty() ? field : field + "," + text;
    };
    if (fields.valueTimeout != defaults.valueTimeout)
        front(xbase::Format("%u", fields.valueTimeout));
    if (fields.ackTimeout != defaults.ackTimeout || !text.empty())
        front(xbase::Format("%u", fields.ackTimeout));
    if (fields.observer != defaults.observer || !text.empty())
        front(fields.observer ? "1" : "0");
    if (fields.pause != defaults.pause || !text.empty())
        front(xbase::Format("%u", fields.pause));
    if (fields.baudIndex != defaults.baudIndex || !text.empty())
        front(xbase::Format("%u", IsygltBaudRate(fields.baudIndex)));
    front(fields.port);
    return text;
}

}  // namespace isyglt
