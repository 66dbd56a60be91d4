#pragma once
// A running RyBusSim as tests and benchmarks use it: started, its pseudo-terminal's path
// known, driven by command lines, ended on destruction.
//
//   sim::RyBusProcess bus;
//   ASSERT_TRUE(bus.Start());
//   settings point "COM3" at bus.DevicePath(); bus.Command("answer 0A41");

#include <string>

namespace sim {

class RyBusProcess {
public:
    RyBusProcess() = default;
    ~RyBusProcess();
    RyBusProcess(const RyBusProcess&) = delete;
    RyBusProcess& operator=(const RyBusProcess&) = delete;

    // False when it does not start or get ready within the limit.
    bool Start(int limitMs = 15000);
    const std::string& DevicePath() const { return path_; }
    // One command line and its answer line; empty when the simulator does not answer.
    std::string Command(const std::string& line, int limitMs = 15000);
    void Stop();

private:
    std::string ReadLine(int limitMs);

    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string path_;
};

}  // namespace sim
