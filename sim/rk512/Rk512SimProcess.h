#pragma once
// A running RK512Sim as tests and benchmarks use it.
//
//   sim::Rk512SimProcess plc;
//   ASSERT_TRUE(plc.Start({"--db", "5:64"}));
//   point "COM1" at plc.DevicePath(); plc.Set("DB", 5, 0, {0x12, 0x34}); plc.Fault("error 5");
//
// Faults: "none", "silent", "nak", "error CODE", "wrongcheck", "collide" or "stray" (after the
// next reply an STX that no telegram follows).

#include <string>

#include "sim/s5image/SerialPlcProcess.h"

namespace sim {

class Rk512SimProcess : public SerialPlcProcess {
public:
    Rk512SimProcess();

    // Get and Set address the image of CPU `cpu` (1 to 4; 0 without a CPU number) from now on.
    bool SelectCpu(int cpu) { return AskOk("cpu " + std::to_string(cpu)); }
    // Starts a request of the simulator's own.
    bool Request() { return AskOk("request"); }
    // The error bytes of the replies to its own requests since the last call.
    std::optional<std::vector<std::uint8_t>> Replies() { return AskData("replies"); }
};

}  // namespace sim
