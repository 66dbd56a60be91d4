#pragma once
// A running RyBusSim as tests and benchmarks use it: started on the master side of a
// pseudo-terminal pair whose slave a port opens, driven by command lines, ended on destruction.
//
//   sim::RyBusProcess bus;
//   ASSERT_TRUE(bus.Start());
//   settings point "COM3" at bus.DevicePath(); bus.Command("astation 5 TELO-M 1.3");

#include <memory>
#include <string>

#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"

namespace sim {

class RyBusProcess {
public:
    // False when it does not start or get ready within the limit.
    bool Start(int limitMs = 15000);
    const std::string& DevicePath() const { return path_; }
    // One command line and its answer line; empty when the simulator does not answer.
    std::string Command(const std::string& line, int limitMs = 15000);
    void Stop() { peer_.Stop(); }

private:
    std::unique_ptr<testkit::PtyPair> pty_;
    testkit::PeerProcess peer_;
    std::string path_;
};

}  // namespace sim
