// The binding against the real libRY_IO, the RY bus simulator on the other end of the line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "drivers/rybus/RYIoLibrary.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

namespace rybus {
namespace {

using platform::Hive;
using platform::Registry;
using platform::S_OK;

template <class F>
bool Within(int seconds, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string Hex(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        char h[3];
        std::snprintf(h, sizeof h, "%02X", c);
        out += h;
    }
    return out;
}

class RYIoBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto project = root_.path() / "project";
        std::filesystem::create_directories(project);
        const char* key = "SOFTWARE\\Quorvix\\RY_IO";
        Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
        Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                            "rysvrbus" + std::to_string(::getpid()) + "-");
        Registry::SetString(Hive::LocalMachine, kRysvrSettingsKey, "Library", RYIO_LIB);
        ASSERT_TRUE(bus_.Start());
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1",
                            bus_.DevicePath());
    }
    void TearDown() override { lib_.Unload(); }

    testkit::TempRoot root_;
    sim::RyBusProcess bus_;
    CRYIoLibrary lib_;
};

TEST_F(RYIoBusTest, ABusPointsAndBlocks) {
    for (const char* line : {"interface Kessel 1", "astation 9 TELO 2.0", "digital 9 12 1",
                             "digital 9 14 1", "analog 9 5 707"})
        ASSERT_EQ(bus_.Command(line), "ok") << line;
    ASSERT_EQ(lib_.Load(), S_OK);
    ASSERT_EQ(lib_.OpenBus(1, 1, false), S_OK);

    std::int16_t analog = 0;
    ASSERT_TRUE(Within(60, [&] {
        bus_.Command("adata 9");
        return lib_.ReadAnalog(9, 5, &analog) == S_OK && analog == 707;
    }));
    // A run: points 5 to 14 one by one into bits 0 to 9.
    std::uint8_t bits[2] = {0xFF, 0xFF};
    EXPECT_EQ(lib_.ReadDigitals(9, 5, 10, bits, sizeof bits), S_OK);
    EXPECT_EQ(bits[0], 0x80);  // point 12
    EXPECT_EQ(bits[1], 0x02);  // point 14

    // A block written in two chunks arrives whole and reads back.
    std::string program(84, '0');
    for (int i = 0; i < 84; ++i)
        program[i] = static_cast<char>('A' + i % 26);
    EXPECT_EQ(lib_.WriteString(1, 9, 0, 3, reinterpret_cast<const std::uint8_t*>(program.data()),
                               program.size()),
              S_OK);
    EXPECT_TRUE(Within(30, [&] { return bus_.Command("program 9 1 3") == Hex(program); }));
    std::uint8_t back[84] = {};
    EXPECT_EQ(lib_.ReadString(1, 9, 0, 3, back, sizeof back), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), sizeof back), program);

    // Kind 2 goes in chunks of 48; the station keeps the first 48 bytes of 100, and the chunk
    // past its program is refused.
    std::string two(100, 'x');
    for (int i = 0; i < 100; ++i)
        two[i] = static_cast<char>('a' + i % 23);
    EXPECT_EQ(
        lib_.WriteString(2, 9, 0, 4, reinterpret_cast<const std::uint8_t*>(two.data()), two.size()),
        RYIO_E_CALLFAILED);
    EXPECT_TRUE(Within(30, [&] { return bus_.Command("program 9 2 4") == Hex(two.substr(0, 48)); }))
        << bus_.Command("program 9 2 4");

    // A station the bus never heard: refused on the A-bus, the value kept.
    analog = 55;
    lib_.ReadAnalog(70, 5, &analog);  // the first read makes it known
    analog = 55;
    EXPECT_EQ(lib_.ReadAnalog(70, 5, &analog), RYIO_E_CALLFAILED);
    EXPECT_EQ(analog, 55);
}

// Two bindings on port 1 share its bus: the other bus type is refused, and the bus stays open
// for the one left until it too lets go.
TEST_F(RYIoBusTest, RootsShareTheBusOfAPort) {
    for (const char* line : {"interface Kessel 1", "astation 9 TELO 2.0", "analog 9 5 707"})
        ASSERT_EQ(bus_.Command(line), "ok") << line;
    ASSERT_EQ(lib_.Load(), S_OK);
    ASSERT_EQ(lib_.OpenBus(1, 1, false), S_OK);
    CRYIoLibrary second, third;
    ASSERT_EQ(second.Load(), S_OK);
    ASSERT_EQ(third.Load(), S_OK);
    EXPECT_EQ(third.OpenBus(1, 2, false), platform::E_FAIL);
    EXPECT_FALSE(third.IsOpen());
    ASSERT_EQ(second.OpenBus(1, 1, false), S_OK);
    lib_.Unload();
    std::int16_t analog = 0;
    EXPECT_TRUE(Within(60, [&] {
        bus_.Command("adata 9");
        return second.ReadAnalog(9, 5, &analog) == S_OK && analog == 707;
    }));
    second.Unload();
    // Closed by the last user: now the other type may open it.
    EXPECT_EQ(third.OpenBus(1, 2, false), S_OK);
}

TEST_F(RYIoBusTest, BlockReadWithoutDataTimesOut) {
    for (const char* line : {"interface Kessel 1", "astation 9 TELO 2.0", "analog 9 5 707"})
        ASSERT_EQ(bus_.Command(line), "ok") << line;
    ASSERT_EQ(lib_.Load(), S_OK);
    ASSERT_EQ(lib_.OpenBus(1, 1, false), S_OK);
    std::int16_t analog = 0;
    ASSERT_TRUE(Within(60, [&] {
        bus_.Command("adata 9");
        return lib_.ReadAnalog(9, 5, &analog) == S_OK && analog == 707;
    }));
    ASSERT_EQ(bus_.Command("mode 9 mute"), "ok");
    std::uint8_t block[16] = {};
    auto start = std::chrono::steady_clock::now();
    HRESULT hr = lib_.ReadString(1, 9, 0, 3, block, sizeof block);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(hr, platform::E_UNEXPECTED);
    EXPECT_GE(ms, 1900);
}

TEST_F(RYIoBusTest, BBusRefusedReadIsStillToDo) {
    for (const char* line : {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512"})
        ASSERT_EQ(bus_.Command(line), "ok") << line;
    ASSERT_EQ(lib_.Load(), S_OK);
    ASSERT_EQ(lib_.OpenBus(1, 2, false), S_OK);
    std::int16_t value = 0;
    ASSERT_TRUE(Within(60, [&] {
        bus_.Command("bdata 12 0");
        return lib_.ReadAnalog(12, 3005, &value) == S_OK && value == 512;
    }));
    HRESULT first = lib_.ReadAnalog(40, 3005, &value);  // makes it known
    value = 33;
    HRESULT second = lib_.ReadAnalog(40, 3005, &value);
    EXPECT_EQ(second, platform::S_FALSE) << std::hex << first;
    EXPECT_EQ(value, 33);

    // Digital points: RY_IO does not read points 201 to 224 (of any group) and says true: no
    // value of the station, so they fail. A run is good only when each of its points is.
    std::uint8_t bits[2] = {};
    ASSERT_TRUE(Within(60, [&] {
        bus_.Command("bdata 12 0");
        return lib_.ReadDigitals(12, 382, 3, bits, sizeof bits) == S_OK;
    }));
    struct Case {
        int first, count;
        HRESULT hr;
    } cases[] = {
        {205, 1, RYIO_E_CALLFAILED},  {3205, 1, RYIO_E_CALLFAILED},
        {220, 10, RYIO_E_CALLFAILED}, {382, 3, S_OK},
        {380, 3, platform::S_FALSE},  // 380 and 381 not read yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        if (c.count == 1) {
            bool on = true;
            EXPECT_EQ(lib_.ReadDigital(12, c.first, &on), c.hr);
            EXPECT_TRUE(on);
        } else {
            EXPECT_EQ(lib_.ReadDigitals(12, c.first, c.count, bits, sizeof bits), c.hr);
        }
    }
}

}  // namespace
}  // namespace rybus
