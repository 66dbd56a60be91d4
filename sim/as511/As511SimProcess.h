#pragma once
// A running AS511Sim as tests and benchmarks use it.
//
//   sim::As511SimProcess plc;
//   ASSERT_TRUE(plc.Start({"--kind", "2", "--db", "5:64"}));
//   point "COM1" at plc.DevicePath(); plc.Set("DB", 5, 0, {0x12, 0x34}); plc.Fault("silent");
//
// Faults: "none", "silent", "nakstx N", "refuse CODE", "wrong" or "longdir".

#include "sim/s5image/SerialPlcProcess.h"

namespace sim {

class As511SimProcess : public SerialPlcProcess {
public:
    As511SimProcess();

    // The function codes started since the last call.
    std::optional<std::vector<std::uint8_t>> Functions() { return AskData("functions"); }
};

}  // namespace sim
