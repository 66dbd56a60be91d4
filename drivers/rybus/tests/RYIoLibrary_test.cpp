/*
 * Checks how the binding loads, shares and frees the RY_IO library, and which result each refused
 * call gives. The fixture writes the settings to the registry, and a test then picks a library
 * path, which Load() without an argument takes from there. Calls are expected to fail in stages:
 * before a load, between load and OpenBus, and on a bus of the wrong type. Only the last test
 * needs the bus simulator, since the others never get as far as an open bus.
 */
#include "drivers/rybus/RYIoLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

namespace rybus {
namespace {

using platform::Hive;
using platform::Registry;
using platform::S_OK;

class RYIoLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto project = root_.path() / "project";
        std::filesystem::create_directories(project);
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\RY_IO", "ProjectFolder",
                            project.string());
        // The process id keeps the prefixes of test processes running at the same time apart.
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\RY_IO", "NamePrefix",
                            "rysvr" + std::to_string(::getpid()) + "-");
    }
    void UseLibrary(const std::string& path) {
        Registry::SetString(Hive::LocalMachine, kRysvrSettingsKey, "Library", path);
    }
    testkit::TempRoot root_;
};

TEST_F(RYIoLibraryTest, LackingExportLeavesEveryEntryUnbound) {
    UseLibrary(RYIO_LACKING);
    CRYIoLibrary lib;
    EXPECT_EQ(lib.Load(), RYIO_E_MISSINGEXPORT);
    EXPECT_FALSE(lib.IsLoaded());
    for (int e = 0; e < CRYIoLibrary::kEntryCount; ++e)
        EXPECT_FALSE(lib.IsBound(static_cast<CRYIoLibrary::Entry>(e))) << e;
    // Starts as true so that a refused read which still stored false would show.
    bool v = true;
    EXPECT_EQ(lib.ReadDigital(1, 1, &v), RYIO_E_NOTLOADED);
    EXPECT_TRUE(v);
    EXPECT_EQ(lib.OpenBus(1, 1, false), RYIO_E_NOTLOADED);
}

// Whether the process has the library mapped.
bool Mapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    const std::string name = std::filesystem::path(path).filename().string();
    // The path ends a line of the maps file, so only the tail is compared, and by file name alone.
    // Without the size check a shorter line would make the subtraction wrap around and compare()
    // throw.
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= name.size() &&
            line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

// Every binding loads the library; the last one to let go unloads it, so the next load reads
// the configuration anew.
TEST_F(RYIoLibraryTest, TheLastUnloadFreesTheLibrary) {
    UseLibrary(RYIO_LIB);
    // If something earlier in the process had left the library mapped, the checks after each
    // Unload would prove nothing.
    ASSERT_FALSE(Mapped(RYIO_LIB));
    CRYIoLibrary a, b;
    ASSERT_EQ(a.Load(), S_OK);
    ASSERT_EQ(b.Load(), S_OK);
    EXPECT_TRUE(Mapped(RYIO_LIB));
    a.Unload();
    EXPECT_FALSE(a.IsLoaded());
    EXPECT_TRUE(Mapped(RYIO_LIB));
    b.Unload();
    EXPECT_FALSE(Mapped(RYIO_LIB));
    UseLibrary(RYIO_LACKING);
    EXPECT_EQ(a.Load(), RYIO_E_MISSINGEXPORT);
    EXPECT_FALSE(Mapped(RYIO_LACKING));
}

TEST_F(RYIoLibraryTest, MissingLibraryGivesSystemError) {
    CRYIoLibrary lib;
    HRESULT hr = lib.Load((root_.path() / "nowhere").string());
    // The upper half 0x8007 marks a failure carrying a system error code, as in 0x80070002; the
    // lower half is left open. The cast to unsigned keeps the shift from dragging in the sign bit.
    EXPECT_EQ(static_cast<std::uint32_t>(hr) >> 16, 0x8007u);
    EXPECT_FALSE(lib.IsLoaded());
    UseLibrary((root_.path() / "none.so").string());
    EXPECT_EQ(static_cast<std::uint32_t>(lib.Load()) >> 16, 0x8007u);
}

TEST_F(RYIoLibraryTest, OpenBusAndClosedBusResults) {
    // Declared before lib and so destroyed after it, also when an ASSERT leaves the test early.
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", bus.DevicePath());
    UseLibrary(RYIO_LIB);
    CRYIoLibrary lib;
    ASSERT_EQ(lib.Load(), platform::S_OK);
    ASSERT_TRUE(lib.IsLoaded());
    for (int e = 0; e < CRYIoLibrary::kEntryCount; ++e)
        EXPECT_TRUE(lib.IsBound(static_cast<CRYIoLibrary::Entry>(e))) << e;

    std::uint8_t bits[2] = {0xAA, 0xAA};
    std::uint8_t block[4] = {};
    // Loaded, bus not open yet: every request says so and touches nothing.
    EXPECT_EQ(lib.ReadDigitals(5, 5, 10, bits, 2), RYIO_E_NOTLOADED);
    EXPECT_EQ(bits[0], 0xAA);

    // The order counts: the last row's code is the one WriteAnalog reports after the loop.
    struct Case {
        int port, busType;
        HRESULT hr;
    } cases[] = {{2, 1, RYIO_E_PORT}, {1, 3, RYIO_E_BUSTYPE}, {1, 0, RYIO_E_BUSTYPE}};
    for (auto& c : cases) {
        EXPECT_EQ(lib.OpenBus(c.port, c.busType, false), c.hr) << c.port << "/" << c.busType;
        EXPECT_FALSE(lib.IsOpen());
    }
    // The reason the bus stayed closed is what the points report.
    EXPECT_EQ(lib.WriteAnalog(5, 1, 7), RYIO_E_BUSTYPE);

    ASSERT_EQ(lib.OpenBus(1, 1, false), platform::S_OK);
    EXPECT_TRUE(lib.IsOpen());
    EXPECT_EQ(lib.OpenBus(1, 1, false), platform::E_FAIL);
    // The A-bus carries no kind-4 block without a second address, and writes no kind 4.
    EXPECT_EQ(lib.ReadString(4, 5, 0, 1, block, sizeof block), RYIO_E_WRONGBUS);
    EXPECT_EQ(lib.WriteString(4, 5, 0, 1, block, sizeof block), RYIO_E_WRONGBUS);
    // A run of no points succeeds, although no station was set up in the simulator.
    EXPECT_EQ(lib.ReadDigitals(5, 5, 0, bits, 2), platform::S_OK);

    // With true as the last argument the open succeeds while this binding still holds the port as
    // type 1; with false it was refused above.
    ASSERT_EQ(lib.OpenBus(1, 2, true), platform::S_OK);
    EXPECT_EQ(lib.BusType(), 2);
    EXPECT_EQ(lib.ReadString(1, 5, 0, 1, block, sizeof block), RYIO_E_WRONGBUS);
    EXPECT_EQ(lib.WriteString(2, 5, 0, 1, block, sizeof block), RYIO_E_WRONGBUS);
    lib.Unload();
    EXPECT_FALSE(lib.IsLoaded());
    // The refusal has to come before the null pointer is written through, or the test would crash.
    EXPECT_EQ(lib.ReadAnalog(5, 1, nullptr), RYIO_E_NOTLOADED);
}

}  // namespace
}  // namespace rybus
