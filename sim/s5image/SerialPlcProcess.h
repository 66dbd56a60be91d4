#pragma once
// A running serial S5 PLC simulator (AS511Sim, RK512Sim) as tests and benchmarks use it:
// started with its arguments, its pseudo-terminal's path known, its image and faults set
// through command lines, ended on destruction. Each simulator's handle adds its own commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/kit/PtyLineProcess.h"

namespace sim {

class SerialPlcProcess : public PtyLineProcess {
public:
    using PtyLineProcess::PtyLineProcess;

    // AREA is "DB", "DX", "M", "E", "A", "Z" or "T"; START and SIZE count bytes.
    std::optional<std::vector<std::uint8_t>> Get(const std::string& area, int number, int start,
                                                 int size);
    bool Set(const std::string& area, int number, int start,
             const std::vector<std::uint8_t>& bytes);
    // One of the simulator's fault commands.
    bool Fault(const std::string& fault);
    // The bytes received since the last call.
    std::optional<std::vector<std::uint8_t>> Received();
};

}  // namespace sim
