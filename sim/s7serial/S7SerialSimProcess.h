#pragma once
// A running S7SerialSim as tests and benchmarks use it: started in front of an S7 server, its
// pseudo-terminal's path known, its faults set through command lines, ended on destruction.
//
//   sim::S7SerialSimProcess adapter;
//   ASSERT_TRUE(adapter.Start("mpi", server.Address() + ":" + std::to_string(server.Port())));
//   point "COM1" at adapter.DevicePath(); adapter.Fault("nak 3");

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/kit/PtyLineProcess.h"

namespace sim {

class S7SerialSimProcess : public PtyLineProcess {
public:
    S7SerialSimProcess();

    // `mode` "mpi" or "ppi"; `server` ADDRESS:PORT.
    bool Start(const std::string& mode, const std::string& server, int limitMs = 15000);

    // "none", "silent", "nak N", "wrongcheck", "e5" or "extra".
    bool Fault(const std::string& fault);
    // The blocks (MPI) or frames (PPI) the PC sent since the last call.
    std::optional<std::vector<std::vector<std::uint8_t>>> Received();
};

}  // namespace sim
