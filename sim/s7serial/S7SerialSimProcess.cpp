#include "sim/s7serial/S7SerialSimProcess.h"

#include <chrono>
#include <cstdio>

namespace sim {

std::string S7SerialSimProcess::Executable() {
    return S7_SERIAL_SIM;
}

bool S7SerialSimProcess::Start(const std::string& mode, const std::string& server, int limitMs) {
    Stop();
    error_.clear();
    if (!peer_.Start(Executable(), {"--mode", mode, "--server", server}))
        return error_ = "cannot start " + Executable(), false;
    auto line = peer_.ReadLine(std::chrono::milliseconds(limitMs));
    if (!line || line->rfind("ready ", 0) != 0) {
        Stop();
        return error_ = "S7SerialSim did not get ready (see its stderr)", false;
    }
    path_ = line->substr(6);
    return true;
}

std::optional<std::string> S7SerialSimProcess::Ask(const std::string& line) {
    return peer_.Ask(line);
}

bool S7SerialSimProcess::Fault(const std::string& fault) {
    auto line = Ask("fault " + fault);
    return line && *line == "ok";
}

std::optional<std::vector<std::vector<std::uint8_t>>> S7SerialSimProcess::Received() {
    auto line = Ask("received");
    if (!line || line->rfind("blocks ", 0) != 0)
        return std::nullopt;
    std::vector<std::vector<std::uint8_t>> blocks;
    std::string rest = line->substr(7);
    std::size_t start = 0;
    while (start < rest.size()) {
        std::size_t comma = rest.find(',', start);
        std::string hex = rest.substr(start, comma - start);
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        blocks.push_back(std::move(bytes));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return blocks;
}

bool S7SerialSimProcess::Traffic(std::size_t& received, std::size_t& sent) {
    auto line = Ask("traffic");
    unsigned long long r = 0, s = 0;
    if (!line || std::sscanf(line->c_str(), "traffic %llu %llu", &r, &s) != 2)
        return false;
    received = static_cast<std::size_t>(r);
    sent = static_cast<std::size_t>(s);
    return true;
}

}  // namespace sim
