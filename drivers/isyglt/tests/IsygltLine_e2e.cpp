// TarvoISYGLT under Quorvix against a bus written from the protocol alone, through a relay that
// can lose, double and hold bytes. The bus takes no write of M50 (neither carries it out nor
// answers it), as a module that stopped answering; a client writes M50 again each time its last
// write failed, and M60 every second, while two input words change every 250 ms. Whatever the
// line or the bus does (bytes held past the acknowledgement time-out, every answer late, every
// answer repeated a while after it, answers that trickle in byte by byte, 1 % of the bytes lost
// and 1 % doubled either way), M50 never reads good with a value the bus did not take, each of
// its writes fails and reaches the bus at most once, M60 never reads good with a value before the
// bus holds it, no input reads good with a word replaced longer ago than its read rate plus the
// worker's bound, and once the bus behaves every item reads its bus value again (a new write of
// M60 lands) while M50 shows its write failed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IsygltPeer.h"
#include "drivers/isyglt/IsygltProgram.h"
#include "platform/registry/Registry.h"
#include "testkit/LossyLine.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/ValueAges.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using isyglt::test::IsygltPeer;

constexpr int kRateMs = 500;
// The worker's bound with the default time-outs (twice 500 ms + 2000 ms), and what Quorvix's
// own pass and a loaded machine may add to it.
constexpr auto kBound = std::chrono::milliseconds(kRateMs) + 5000ms + 1500ms;
constexpr std::uint16_t kDead = 50, kLive = 60;       // M50 and M60: area 0
constexpr std::uint16_t kWords[] = {0x040A, 0x0414};  // SVW10 and SVW20: area 4
constexpr std::uint8_t kInitial = 7;

// Lines of the log that hold the text.
int LogLines(const std::string& log, const std::string& text) {
    int n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
        ++n;
    return n;
}

struct Row {
    const char* name;
    testkit::LossyLine::Noise noise;
    IsygltPeer::Mode mode;
    std::chrono::seconds span;
};

TEST(IsygltLine, NoWriteReadsLandedThatTheBusNeverTookAndNoValueOutlivesItsBound) {
    IsygltPeer bus;
    ASSERT_TRUE(bus.ok());
    bus.Set(kDead, kInitial);
    bus.Set(kLive, kInitial);
    testkit::LossyLine line(bus.DevicePath(), {});
    ASSERT_TRUE(line.ok());
    testkit::QuorvixProcess q;
    ASSERT_TRUE(platform::Registry::SetString(
        platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM5", line.DevicePath()));
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_ISYGLT}));
    auto item = [](const char* name, const char* address, int type) {
        return testkit::QuorvixProcess::WorkbookItemWith(name, address, type, 0, kRateMs);
    };
    q.ServiceFile(
        q.WriteWorkbook("Line.opc", testkit::QuorvixProcess::WorkbookDevice(
                                        "Bus", isyglt::kISYGLTClsid, "COM5:", "Room",
                                        item("Dead", "M50,rw", 6) + item("Live", "M60,rw", 6) +
                                            item("In1", "SVW10", 8) + item("In2", "SVW20", 8))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::string dead = "Bus.Room.Dead", live = "Bus.Room.Live";
    const std::vector<std::string> inputs = {"Bus.Room.In1", "Bus.Room.In2"};

    testkit::ValueAges ages;
    int next = 1000;
    const auto change = [&] {
        for (int i = 0; i < 2; ++i) {
            bus.SetWord(kWords[i], static_cast<std::uint16_t>(next));
            ages.Set(inputs[static_cast<std::size_t>(i)], next++);
        }
    };
    change();
    ASSERT_TRUE(ages.AllHeld(client, 60s)) << q.Log();
    bus.SetMode({false, kDead});

    const Row rows[] = {
        // Bytes held past the acknowledgement time-out: late acknowledgements.
        {"held bytes", {0, 2, 700ms, 11}, {false, kDead}, 20s},
        {"answers late", {}, {false, kDead, 700ms}, 8s},
        {"answers repeated", {}, {false, kDead, 0ms, 300ms}, 8s},
        {"answers trickling", {}, {false, kDead, 0ms, -1ms, 250ms}, 10s},
        // A noisy line: 1 % of the bytes lost and 1 % doubled, either way.
        {"noisy line", {1, 0, 0ms, 13, 1}, {false, kDead}, 20s},
    };
    int written = 0;       // values written count up from 100
    int taken = kInitial;  // the last value of M60 Quorvix took
    int deadTaken = 0;     // writes of M50 Quorvix took
    const std::string deadFailed = "Write of item 'Dead' failed";
    const std::string liveFailed = "Write of item 'Live' failed";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        line.SetNoise(row.noise);
        bus.SetMode(row.mode);
        int good = 0, old = 0, goodDead = 0, wrongDead = 0, goodLive = 0, early = 0;
        int liveTaken = 0;
        const int liveFailedBefore = LogLines(q.Log(), liveFailed);
        std::string first;
        const auto fault = [&](const std::string& m) {
            if (first.empty())
                first = m;
        };
        auto nextChange = Clock::now(), nextWrite = Clock::now();
        const auto end = Clock::now() + row.span;
        while (Clock::now() < end) {
            if (Clock::now() >= nextChange) {
                change();
                nextChange += 250ms;
            }
            if (Clock::now() >= nextWrite) {
                // Quorvix refuses a write while the device fails: what it took counts.
                const int v = 100 + written++;
                if (client.Write(live, "xsd:unsignedByte", std::to_string(v))) {
                    taken = v;
                    ++liveTaken;
                }
                nextWrite = Clock::now() + 1s;
            }
            // M50 is written again only once its last write failed (Quorvix holds every later
            // write of the device behind a second one of an item whose first is not answered).
            if (LogLines(q.Log(), deadFailed) == deadTaken &&
                client.Write(dead, "xsd:unsignedByte", std::to_string(100 + written)))
                ++deadTaken;
            for (const std::string& m : ages.Read(client, kBound, good, old))
                fault(m);
            const auto got = client.Read({dead, live});
            // Read after the items: the bus held at least this then.
            const int held = bus.Get(kLive);
            for (const road::ItemValue& v : got) {
                if (!v.Good())
                    continue;
                if (v.name == dead) {
                    ++goodDead;
                    if (v.value != std::to_string(kInitial) && ++wrongDead)
                        fault(dead + " reads good with " + v.value +
                              ", a write the bus never took");
                } else if (v.name == live) {
                    ++goodLive;
                    if (std::stoi(v.value) > held && ++early)
                        fault(live + " reads good with " + v.value + " while the bus held " +
                              std::to_string(held));
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        std::printf(
            "[ line     ] %s: %d good input reads (%d old), M50 %d good (%d wrong), %d written, "
            "%d orders of it; M60 %d good (%d early), %d written, %d failed; %d bytes held, %d "
            "lost, %d doubled, %d orders\n",
            row.name, good, old, goodDead, wrongDead, deadTaken, bus.WriteOrders(kDead), goodLive,
            early, liveTaken, LogLines(q.Log(), liveFailed) - liveFailedBefore, line.Held(),
            line.Lost(), line.Doubled(), bus.Orders());
        EXPECT_EQ(old + wrongDead + early, 0) << first;

        // The bus behaves again: every item reads its bus value; a write of M60 that met the
        // noise may have failed (its fate unknown), a new one lands. Each write of M50 failed,
        // and none reached the bus twice.
        line.SetNoise({});
        bus.SetMode({false, kDead});
        EXPECT_TRUE(ages.AllHeld(client, 60s)) << q.Log();
        taken = 100 + written++;
        std::string error;
        EXPECT_TRUE(client.AwaitWrite(live, "xsd:unsignedByte", std::to_string(taken), 60s, &error))
            << error;
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitValue(live, std::to_string(taken), 60s, &last)) << last.Text();
        EXPECT_EQ(bus.Get(kLive), taken);
        EXPECT_TRUE(
            testkit::WaitFor([&] { return LogLines(q.Log(), deadFailed) == deadTaken; }, 60s))
            << deadTaken << " writes of M50\n"
            << q.Log();
        EXPECT_GE(deadTaken, 1);
        EXPECT_LE(bus.WriteOrders(kDead), deadTaken);
        EXPECT_TRUE(client.AwaitItem(
            dead, [](const road::ItemValue& v) { return !v.Good(); }, 60s, &last))
            << last.Text();
    }
    // The bus carried out no write of M50, and the writes of M60 in the order they were made.
    int before = 0;
    for (const IsygltPeer::Carried& c : bus.Log()) {
        EXPECT_NE(c.address, kDead);
        if (c.address == kLive) {
            EXPECT_GE(c.value, before) << "an older value landed after a newer one";
            before = c.value;
        }
    }
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
