// Quorvix, RYSVR and RY_IO as separate processes on a B-bus line whose station is written from
// the protocol alone (RyStation.h, on a pseudo-terminal), read and written over XML-DA while
// the station behaves and while it misbehaves: every good read is compared with the station's
// memory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "drivers/rybus/RYDentrolabServer.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "drivers/rybus/RYWorker.h"
#include "drivers/rybus/tests/RyStation.h"
#include "platform/registry/Registry.h"
#include "testkit/LossyLine.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"

using namespace std::chrono_literals;

namespace bbus_e2e {

using rybus::test::RyStation;
using StationClock = RyStation::Clock;

constexpr int kStation = 12;
constexpr int kFlow = 70, kSet = 71, kPump = 5;  // analog, analog, digital point indexes
// Point 1038, the 38th of the second group: read with the address byte of point 70 (38) and
// another function byte, so an answer taken for the other's request shows as a wrong value.
constexpr int kOther = 174;
constexpr auto kReadRate = 100ms;

long long Ms(StationClock::duration d) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The station's misbehaviour of one phase, and how long the phase lasts.
struct Phase {
    const char* what;
    RyStation::Mode mode;
    StationClock::duration length;
};

// What the reads of one phase showed.
struct Tally {
    int good = 0;        // good reads of the points
    int wrong = 0;       // good with a value the station did not hold or never sent
    int old = 0;         // good with a value the station last sent longer ago than the bound
    int statusTrue = 0;  // STATUS true while the station had not answered for the period
    int statusGood = 0;  // STATUS true
    StationClock::duration oldest{};  // the longest since the station last sent a good value
    std::string first;                // the first fault, for the message
};

// An item read every kReadRate.
std::string Item(const char* name, const std::string& text, int type) {
    return testkit::QuorvixProcess::WorkbookItemWith(name, text, type, 1,
                                                     static_cast<int>(kReadRate.count()));
}

// Quorvix with RYSVR on COM1 (the device path) as device "Bus", group "Kessel".
bool StartBus(testkit::QuorvixProcess& q, const std::string& path, const char* connection,
              const std::string& items) {
    using platform::Hive;
    using platform::Registry;
    auto project = q.Root() / "project";
    std::filesystem::create_directories(project);
    const char* key = "SOFTWARE\\Quorvix\\RY_IO";
    Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
    Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                        "rybpeer" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library", RYIO_LIB);
    testkit::MapSerialPort("COM1", path);
    q.UseFreePort();
    if (!q.Register({RYSVR_EXE}))
        return false;
    q.ServiceFile(q.WriteWorkbook(
        "Bus.opc", testkit::QuorvixProcess::WorkbookDevice("Bus", rybus::kRYDentrolabServerClsid,
                                                           connection, "Kessel", items)));
    return q.StartService();
}

}  // namespace bbus_e2e

using namespace bbus_e2e;

// The station behaves; answers its point reads 1.2 s late (the library's answer time-out is
// about 0.93 s) and ignores writes; sends the answer before each answer again right behind it;
// sends the answer to the request before each answer in front of it (the line out of step: no
// answer is taken); answers over a noisy line; falls silent; behaves again. Meanwhile it changes
// two points every second (one read with the other's address byte in another group), a client
// writes another point and a digital point every 3 s, and everything is read every 100 ms: no
// read is good with a value the station did not hold, or last sent longer ago than the read rate
// plus the bound (also when its answer waited on the line); a written value is never good before
// the station has it; STATUS is never true once the station has not answered for the worker's
// silence period (10 s, with 3 s to spare), and is true again once it behaves; and the last writes
// land once the station behaves again.
TEST(RYSVRBBusStation, ReadsAreTheStationsValuesWithinTheBoundWhateverItDoes) {
    RyStation station(kStation);
    ASSERT_TRUE(station.ok());
    station.SetAnalog(kFlow, 1000);
    station.SetAnalog(kSet, 100);
    station.SetAnalog(kOther, 5000);

    testkit::QuorvixProcess q;
    using testkit::QuorvixProcess;
    ASSERT_TRUE(StartBus(q, station.DevicePath(), "com1,busB",
                         Item("Flow", "Ust12.DpA 70, r", 7) + Item("Set", "Ust12.DpA 71, rw", 7) +
                             Item("Pump", "Ust12.DpD 5, rw", 4) +
                             Item("Other", "Ust12.DpA 1038, r", 7)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Bus.Kessel.Flow", "1000", 90s, &last)) << last.Text();

    RyStation::Mode previousFirst;
    previousFirst.previousFirst = true;
    RyStation::Mode delayed;
    delayed.lineDelayMs = 850;
    delayed.hearsOneIn = 4;
    const Phase phases[] = {
        {"behaves", {}, 15s},
        {"hears one read in four, its answers 0.85 s late on the line", delayed, 20s},
        {"answers reads 1.2 s late, ignores writes", {false, 1200, true, false}, 25s},
        {"replays the answer before each answer", {false, 0, false, true}, 15s},
        {"answers the request before each request first", previousFirst, 15s},
        {"answers over a line that loses 2 % and changes 2 % of its bytes",
         {false, 0, false, false, 2},
         30s},
        {"is silent", {true, 0, false, false}, 25s},
        {"behaves again", {}, 20s},
    };
    const auto bound = kReadRate + rybus::kPointBound;
    const auto silence = std::chrono::milliseconds(rybus::CXRYWorker::kSilencePeriod) + 3s;
    const std::vector<std::string> names = {"Bus.Kessel.Flow", "Bus.Kessel.Set", "Bus.Kessel.Pump",
                                            "Bus.Kessel.Other", "Bus.STATUS"};
    int flow = 1000, set = 100, other = 5000;
    bool pump = false;
    std::vector<Tally> tallies;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        station.SetMode(phase.mode);
        Tally t;
        const auto start = StationClock::now();
        auto nextChange = start, nextWrite = start;
        while (StationClock::now() - start < phase.length) {
            if (StationClock::now() >= nextChange) {
                station.SetAnalog(kFlow, static_cast<std::int16_t>(++flow));
                station.SetAnalog(kOther, static_cast<std::int16_t>(++other));
                nextChange += 1s;
            }
            if (StationClock::now() >= nextWrite) {
                ++set;
                pump = !pump;
                client.Write("Bus.Kessel.Set", "xsd:short", std::to_string(set));
                client.Write("Bus.Kessel.Pump", "xsd:boolean", pump ? "true" : "false");
                nextWrite += 3s;
            }
            const std::vector<road::ItemValue> got = client.Read(names);
            const auto now = StationClock::now();
            for (const road::ItemValue& v : got) {
                if (!v.Good())
                    continue;
                if (v.name == "Bus.STATUS") {
                    t.statusGood += v.value == "true";
                    if (v.value == "true" && now - station.LastAnswer() > silence) {
                        ++t.statusTrue;
                        if (t.first.empty())
                            t.first = "STATUS true " +
                                      std::to_string(Ms(now - station.LastAnswer())) +
                                      " ms after the station's last answer";
                    }
                    continue;
                }
                ++t.good;
                const bool analog = v.name != "Bus.Kessel.Pump";
                const int index = v.name == "Bus.Kessel.Flow"    ? kFlow
                                  : v.name == "Bus.Kessel.Set"   ? kSet
                                  : v.name == "Bus.Kessel.Other" ? kOther
                                                                 : kPump;
                const int value = analog ? std::stoi(v.value) : v.value == "true";
                StationClock::time_point from, to, sent;
                if (!station.Held(analog, index, value, from, to) ||
                    !station.LastSent(analog, index, value, sent)) {
                    ++t.wrong;
                    if (t.first.empty())
                        t.first = v.name + " good with " + v.value + ", never the station's";
                    continue;
                }
                t.oldest = std::max(t.oldest, now - sent);
                if (now - sent > bound) {
                    ++t.old;
                    if (t.first.empty())
                        t.first = v.name + " good with " + v.value + ", last sent " +
                                  std::to_string(Ms(now - sent)) + " ms before";
                }
            }
            std::this_thread::sleep_for(kReadRate);
        }
        std::printf(
            "station %s: %d good reads, %d wrong, %d older than the bound (oldest "
            "%lld ms since sent), STATUS true %d times without an answer\n",
            phase.what, t.good, t.wrong, t.old, Ms(t.oldest), t.statusTrue);
        EXPECT_EQ(t.wrong, 0) << t.first;
        EXPECT_EQ(t.old, 0) << t.first;
        EXPECT_EQ(t.statusTrue, 0) << t.first;
        tallies.push_back(t);
    }
    std::printf("the station answered %d reads and took %d writes; %d answers replayed\n",
                station.Reads(), station.Writes(), station.Replays());
    // The phases where the station answers reads in step showed its values.
    EXPECT_GT(tallies[0].good, 0);
    EXPECT_GT(tallies[1].good, 0);
    EXPECT_GT(tallies[5].good, 0);
    EXPECT_GT(tallies[7].good, 0);
    EXPECT_GT(tallies[7].statusGood, 0);
    // The last writes land and read back.
    EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Set", std::to_string(set), 60s, &last))
        << last.Text();
    EXPECT_EQ(station.Analog(kSet), set);
    EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Pump", pump ? "true" : "false", 60s, &last))
        << last.Text();
    EXPECT_EQ(station.Digital(kPump), pump);
    EXPECT_EQ(q.StopService(), 0);
}

namespace bbus_e2e {

// One bus behind a relay that loses, doubles and holds bytes, and stalls both ways.
struct StallCase {
    const char* name;
    RyStation::Bus bus;
    const char* connection;
    const char* flow;  // read only
    const char* set;   // read and written
    int flowIndex, setIndex;
    testkit::LossyLine::Noise noise;
};

class RYSVRStalls : public ::testing::TestWithParam<StallCase> {};

// The station's analog point changes every second and a client writes another every 1.5 s, both
// read every 100 ms, while the relay spoils bytes and twice stalls for 5 s, then lets what it
// held go: a good read never shows a value the station did not hold when it was read (a written
// value before the station took it included), and after each stall the bus comes back: the
// point reads a value the station took after the stall. Once the line is clean the last write
// lands. On the A-bus the relay loses no byte: a byte lost and the same one doubled within an
// answer's data keep its sum and form, which the telegram cannot tell (docs/rybus.md). (The code
// before showed a written value as the point's on its write's answer, which a late answer to the
// point's earlier write also gave.)
TEST_P(RYSVRStalls, ABusComesBackAfterEveryStallAndShowsOnlyItsStationsValues) {
    const StallCase& k = GetParam();
    RyStation station(kStation, k.bus);
    ASSERT_TRUE(station.ok());
    station.SetAnalog(k.flowIndex, 1000);
    station.SetAnalog(k.setIndex, 100);
    testkit::LossyLine line(station.DevicePath(), {});
    ASSERT_TRUE(line.ok());
    testkit::QuorvixProcess q;
    ASSERT_TRUE(StartBus(q, line.DevicePath(), k.connection,
                         Item("Flow", k.flow, 7) + Item("Set", k.set, 7)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Bus.Kessel.Flow", "1000", 90s, &last)) << last.Text();
    line.SetNoise(k.noise);
    int flow = 1000, set = 100, good = 0, wrong = 0;
    std::string first;
    auto nextChange = StationClock::now(), nextWrite = StationClock::now();
    // One round: changes, writes and checked reads.
    const auto round = [&] {
        if (StationClock::now() >= nextChange) {
            station.SetAnalog(k.flowIndex, static_cast<std::int16_t>(++flow));
            nextChange += 1s;
        }
        if (StationClock::now() >= nextWrite) {
            client.Write("Bus.Kessel.Set", "xsd:short", std::to_string(++set));
            nextWrite += 1500ms;
        }
        const auto got = client.Read({"Bus.Kessel.Flow", "Bus.Kessel.Set"});
        const auto now = StationClock::now();
        for (const road::ItemValue& v : got) {
            if (!v.Good())
                continue;
            ++good;
            const int index = v.name == "Bus.Kessel.Flow" ? k.flowIndex : k.setIndex;
            StationClock::time_point from, to;
            if (!station.Held(true, index, std::stoi(v.value), from, to) || from > now) {
                ++wrong;
                if (first.empty())
                    first = v.name + " good with " + v.value + ", which the station did not hold";
            }
        }
        std::this_thread::sleep_for(kReadRate);
    };
    for (int stall = 0; stall < 2; ++stall) {
        SCOPED_TRACE(stall);
        for (const auto end = StationClock::now() + 6s; StationClock::now() < end;)
            round();
        line.Stall(5s);
        for (const auto end = StationClock::now() + 5s; StationClock::now() < end;)
            round();
        // Back: the point reads a value the station took after the stall.
        const auto since = StationClock::now();
        bool back = false;
        while (!back && StationClock::now() - since < 60s) {
            round();
            last = client.Read({"Bus.Kessel.Flow"}).at(0);
            StationClock::time_point from, to;
            back = last.Good() &&
                   station.Held(true, k.flowIndex, std::stoi(last.value), from, to) &&
                   from >= since;
        }
        std::printf("%s, stall %d: back after %lld ms\n", k.name, stall,
                    Ms(StationClock::now() - since));
        EXPECT_TRUE(back) << last.Text();
    }
    std::printf(
        "%s: %d good reads, %d of a value the station did not hold; %d bytes lost, %d "
        "doubled, %d held\n",
        k.name, good, wrong, line.Lost(), line.Doubled(), line.Held());
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_GT(good, 0);
    line.SetNoise({});
    const std::string lastWrite = std::to_string(++set);
    std::string error;
    EXPECT_TRUE(client.AwaitWrite("Bus.Kessel.Set", "xsd:short", lastWrite, 60s, &error)) << error;
    EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Set", lastWrite, 60s, &last)) << last.Text();
    EXPECT_EQ(station.Analog(k.setIndex), set);
    EXPECT_EQ(q.StopService(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, RYSVRStalls,
                         ::testing::Values(StallCase{"A-bus",
                                                     RyStation::Bus::A,
                                                     "com1,busA",
                                                     "Ust12.DpA 21, r",
                                                     "Ust12.DpA 20, rw",
                                                     21,
                                                     20,
                                                     {0, 0.5, 400ms, 11, 0.3}},
                                           StallCase{"B-bus",
                                                     RyStation::Bus::B,
                                                     "com1,busB",
                                                     "Ust12.DpA 70, r",
                                                     "Ust12.DpA 71, rw",
                                                     kFlow,
                                                     kSet,
                                                     {0.5, 0.5, 400ms, 12, 0.5}}),
                         [](const ::testing::TestParamInfo<StallCase>& info) {
                             return std::string(info.param.bus == RyStation::Bus::A ? "BusA"
                                                                                    : "BusB");
                         });

}  // namespace bbus_e2e
