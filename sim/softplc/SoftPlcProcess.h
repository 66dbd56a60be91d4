#pragma once
// A running SoftPlcSim as tests and benchmarks use it: started with its arguments, ready when
// its objects exist, driven by its command lines, ended (its objects removed) on destruction.
//
//   sim::SoftPlcProcess plc;
//   ASSERT_TRUE(plc.Start({"--prefix", prefix}));
//   plc.Command("answer never"); plc.Command("get M 0 10 4");

#include <string>
#include <vector>

namespace sim {

class SoftPlcProcess {
public:
    SoftPlcProcess() = default;
    ~SoftPlcProcess();
    SoftPlcProcess(const SoftPlcProcess&) = delete;
    SoftPlcProcess& operator=(const SoftPlcProcess&) = delete;

    static std::string Executable();

    // False when it does not start or get ready within the limit.
    bool Start(const std::vector<std::string>& args, int limitMs = 15000);
    // One command line and its answer line; empty when the simulator does not answer.
    std::string Command(const std::string& line, int limitMs = 15000);
    // Ends it the way it goes away: its objects are removed (killed after a generous limit).
    void Stop();

    int Pid() const { return pid_; }

private:
    std::string ReadLine(int limitMs);

    int pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

}  // namespace sim
