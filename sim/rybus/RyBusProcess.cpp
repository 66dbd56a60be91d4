#include "sim/rybus/RyBusProcess.h"

#include <chrono>

namespace sim {

bool RyBusProcess::Start(int limitMs) {
    if (!peer_.Start(RY_BUS_SIM, {}))
        return false;
    auto line = peer_.ReadLine(std::chrono::milliseconds(limitMs));
    if (!line || line->rfind("ready ", 0) != 0) {
        peer_.Stop();
        return false;
    }
    path_ = line->substr(6);
    return true;
}

std::string RyBusProcess::Command(const std::string& line, int limitMs) {
    if (!peer_.WriteLine(line))
        return {};
    return peer_.ReadLine(std::chrono::milliseconds(limitMs)).value_or("");
}

}  // namespace sim
