/*
 * Builds the simulator's command line and turns its one-line answers into results, leaving the
 * process and its pipes to the base class. Received also empties the simulator's record, so each
 * block is reported once.
 */
#include "sim/s7serial/S7SerialSimProcess.h"

#include <utility>

namespace sim {

S7SerialSimProcess::S7SerialSimProcess() : PtyLineProcess(S7_SERIAL_SIM, "S7SerialSim") {}

bool S7SerialSimProcess::Start(const std::string& mode, const std::string& server, int limitMs) {
    return PtyLineProcess::Start({"--mode", mode, "--server", server}, limitMs);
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
    // For "0103,02" the passes take 0103 and then 02. Nothing after the prefix gives an empty
    // list, whereas nullopt means a missing or malformed answer.
    while (start < rest.size()) {
        std::size_t comma = rest.find(',', start);
        // Without a further comma the count is huge, and substr stops at the end.
        std::string hex = rest.substr(start, comma - start);
        Bytes bytes;
        if (!FromHex(hex, bytes))
            return std::nullopt;
        blocks.push_back(std::move(bytes));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return blocks;
}

}  // namespace sim
