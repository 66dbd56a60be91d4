/*
 * Starts the simulator on a pseudo-terminal's master side, waits for its "ready" line, then trades
 * each command line for one answer line.
 */
#include "sim/rybus/RyBusProcess.h"

#include <chrono>

namespace sim {

bool RyBusProcess::Start(int limitMs) {
    pty_ = std::make_unique<testkit::PtyPair>();
    if (!pty_->ok() || !peer_.Start(RY_BUS_SIM, {}, pty_->master()))
        return false;
    // The simulator holds its own copy of the master now.
    pty_->CloseMaster();
    auto line = peer_.ReadLine(std::chrono::milliseconds(limitMs));
    if (!line || *line != "ready") {
        peer_.Stop();
        return false;
    }
    // Set only after "ready", so a failed first start leaves the path empty.
    path_ = pty_->DevicePath();
    return true;
}

std::string RyBusProcess::Command(const std::string& line, int limitMs) {
    if (!peer_.WriteLine(line))
        return {};
    return peer_.ReadLine(std::chrono::milliseconds(limitMs)).value_or("");
}

}  // namespace sim
