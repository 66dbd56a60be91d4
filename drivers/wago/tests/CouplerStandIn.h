#pragma once
// pymodbus's Modbus/TCP slave, a process of its own, standing in for a coupler whose size
// registers say 4 analog output words, 2 analog input words, 16 digital outputs and 8 digital
// inputs; the coupler worker's port setting points at it. A test without pymodbus is skipped.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "drivers/wago/EthernetFPCWorker.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"

namespace wago::test {

class CouplerStandIn : public ::testing::Test {
protected:
    // A fixture of its own calls this first and goes on only when it neither skipped nor failed.
    void SetUp() override {
        using Framing = sim::ModbusSlaveProcess::Framing;
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        // Room for the registers and the flags' start.
        ASSERT_TRUE(slave.Start(Framing::Tcp, 0x3100)) << slave.Error();
        ASSERT_TRUE(slave.Set("hr", 0x1022, {64, 32, 16, 8}));
        platform::Registry::SetDword(platform::Hive::LocalMachine, CEthernetFPCWorker::kPortKey,
                                     CEthernetFPCWorker::kPortValue,
                                     static_cast<std::uint32_t>(slave.Port()));
    }

    sim::ModbusSlaveProcess slave;
};

}  // namespace wago::test
