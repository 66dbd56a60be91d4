#include "sim/softplc/SoftPlcProcess.h"

#include <chrono>

namespace sim {

SoftPlcProcess::~SoftPlcProcess() {
    Stop();
}

std::string SoftPlcProcess::Executable() {
    return SOFT_PLC_SIM;
}

bool SoftPlcProcess::Start(const std::vector<std::string>& args, int limitMs) {
    if (!peer_.Start(Executable(), args) || ReadLine(limitMs) != "ready") {
        Stop();
        return false;
    }
    return true;
}

std::string SoftPlcProcess::Command(const std::string& line, int limitMs) {
    if (!peer_.WriteLine(line))
        return {};
    return ReadLine(limitMs);
}

std::string SoftPlcProcess::ReadLine(int limitMs) {
    return peer_.ReadLine(std::chrono::milliseconds(limitMs)).value_or("");
}

void SoftPlcProcess::Stop() {
    peer_.Stop();
}

}  // namespace sim
