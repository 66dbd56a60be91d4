#pragma once
// Test fixture: a data root, a name prefix of its own (so runs side by side never meet) and
// the soft-PLC simulator in another process, reached through the real libraries.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tests/TempRoot.h"
#include "sim/softplc/SoftPlcProcess.h"

namespace dorna::test {

class DornaRuntime : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a simulator with our prefix (global names unless "--plain" is among `args`).
    bool StartSim(sim::SoftPlcProcess& plc, std::vector<std::string> args = {});
    bool StartSim(std::vector<std::string> args = {}) { return StartSim(plc_, std::move(args)); }

    // The simulator's exchanges so far, and the words of the last request.
    static std::uint64_t Exchanges(sim::SoftPlcProcess& plc);
    std::uint64_t Exchanges() { return Exchanges(plc_); }
    std::vector<std::uint16_t> LastWords();
    // Bytes of the simulator's image, as hex text.
    std::string Get(const std::string& area, int block, int offset, int length);

    // Mappings of our prefix that this process holds.
    int MappedObjects() const;

    platform::test::TempRoot root_;
    std::string prefix_;
    sim::SoftPlcProcess plc_;
};

}  // namespace dorna::test
