// Client writes on the road to the PLC: Quorvix and TarvoModbus with the test kit's proxy in
// front of pymodbus's slave, whose log gives every value the writes put into a coil or a
// register. A boolean item's writes each land, in the order they were answered, or are refused
// at once; a number's writes may give way to a newer one, which always lands last.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using Framing = sim::ModbusSlaveProcess::Framing;

namespace {

constexpr const char* kPulse = "Pump.Values.Pulse";  // coil 0
constexpr const char* kLevel = "Pump.Values.Level";  // holding register 20

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (int v : values)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

class WriteQueueRoad : public ::testing::Test {
protected:
    // Call first; go on only when the test neither skipped nor failed.
    void Start() {
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        q.UseFreePort();
        ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
        proxy = std::make_unique<testkit::TcpProxy>(slave.Address(),
                                                    static_cast<uint16_t>(slave.Port()),
                                                    testkit::LengthFieldFrames(4, 2, 6));
        ASSERT_TRUE(proxy->Start());
        ASSERT_TRUE(q.Register({TARVO_MODBUS}));
        modbus::ModbusSettings s;
        s.slave = 1;
        s.mode = modbus::kModeTcp;
        s.ip = "127.0.0.1";
        s.tcpPort = proxy->Port();
        s.pauseMs = 5;
        s.timeoutS = 5;  // longer than the proxy ever holds a reply: no write fails
        const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
            "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
            testkit::QuorvixProcess::WorkbookItemWith("Pulse", "%QX0,rw", 4, 0, 500) +
                testkit::QuorvixProcess::WorkbookItemWith("Level", "%RW20,RW", 8, 0, 500));
        q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
        road::ItemValue last;
        ASSERT_TRUE(client->AwaitValue("Pump.STATUS", "true", 30s, &last)) << last.Text();
        ASSERT_TRUE(client->AwaitValue(kPulse, "false", 30s, &last)) << last.Text();
    }

    // One boolean write; its value noted when taken, the refusals counted (only E_BUSY may
    // refuse it).
    void WritePulse(bool on) {
        std::string error;
        if (client->Write(kPulse, "xsd:boolean", on ? "true" : "false", &error)) {
            taken.push_back(on ? 1 : 0);
            return;
        }
        ++refused;
        EXPECT_EQ(error, "E_BUSY") << "write " << taken.size() + refused;
    }

    // Waits until the coil has had as many writes as were taken; the values, in order.
    std::vector<int> LandedPulses(std::chrono::milliseconds limit) {
        testkit::WaitFor(
            [&] {
                if (auto more = slave.TakeWritten("co", 0))
                    landed.insert(landed.end(), more->begin(), more->end());
                return landed.size() >= taken.size();
            },
            limit);
        return landed;
    }

    // Makes the proxy hold the next reply for `by` and waits until it holds one.
    void HoldTheLine(std::chrono::milliseconds by) {
        const int applied = proxy->FaultsApplied();
        proxy->DelayNextReply(by);
        ASSERT_TRUE(testkit::WaitFor([&] { return proxy->FaultsApplied() > applied; }, 10s));
    }

    testkit::QuorvixProcess q;
    sim::ModbusSlaveProcess slave;
    std::unique_ptr<testkit::TcpProxy> proxy;
    std::unique_ptr<road::Client> client;
    std::vector<int> taken, landed;
    int refused = 0;
};

// A pulse written true then false at once, again and again, reaches the PLC as both, in
// order, also when the slave answers late.
TEST_F(WriteQueueRoad, APulseWrittenFastReachesThePlcAsBoth) {
    Start();
    if (IsSkipped() || HasFatalFailure())
        return;
    constexpr int kPulses = 60;
    for (int i = 0; i < kPulses; ++i) {
        SCOPED_TRACE(i);
        if (i % 5 == 4) {
            ASSERT_NO_FATAL_FAILURE(HoldTheLine(300ms));
        }
        WritePulse(true);
        WritePulse(false);
        ASSERT_EQ(refused, 0);
        ASSERT_EQ(LandedPulses(20s), taken) << q.Log();
    }
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitValue(kPulse, "false", 10s, &last)) << last.Text();
    EXPECT_EQ(q.StopService(), 0);
}

// Boolean writes as fast as a client makes them, the slave late now and then: each one taken
// lands, in the order taken; the ones that found the item's queue full were refused, never
// taken and then dropped. A number written as fast keeps only its latest value, which lands.
TEST_F(WriteQueueRoad, FastBooleanWritesEachLandOrAreRefused) {
    Start();
    if (IsSkipped() || HasFatalFailure())
        return;
    struct Case {
        const char* what;
        int writes;
        std::chrono::milliseconds hold;  // the slave late this long every 100 writes
    };
    const Case cases[] = {{"1000 writes", 1000, 200ms}, {"a slave holding its reply", 80, 3000ms}};
    int numberBase = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        taken.clear();
        landed.clear();
        refused = 0;
        ASSERT_TRUE(slave.TakeWritten("co", 0));
        ASSERT_TRUE(slave.TakeWritten("hr", 20));
        std::vector<int> numbers;
        for (int i = 0; i < c.writes; ++i) {
            if (i % 100 == 0) {
                ASSERT_NO_FATAL_FAILURE(HoldTheLine(c.hold));
            }
            WritePulse(i % 2 == 0);
            const int number = numberBase + i + 1;
            std::string error;
            if (i % 2 == 0 &&
                client->Write(kLevel, "xsd:unsignedShort", std::to_string(number), &error))
                numbers.push_back(number);
        }
        numberBase += c.writes;
        EXPECT_EQ(LandedPulses(120s), taken) << "refused " << refused << "\n" << q.Log();
        if (c.hold >= 3000ms) {
            EXPECT_GT(refused, 0) << "the item's queue never filled while the slave held";
        }
        ASSERT_FALSE(numbers.empty());
        std::vector<int> levels;
        testkit::WaitFor(
            [&] {
                if (auto more = slave.TakeWritten("hr", 20))
                    levels.insert(levels.end(), more->begin(), more->end());
                return !levels.empty() && levels.back() == numbers.back();
            },
            60s);
        ASSERT_FALSE(levels.empty());
        EXPECT_EQ(levels.back(), numbers.back()) << Join(levels);
        for (std::size_t i = 1; i < levels.size(); ++i)
            EXPECT_LT(levels[i - 1], levels[i])
                << "a number landed after a newer one: " << Join(levels);
        if (c.hold >= 3000ms) {
            EXPECT_LT(levels.size(), numbers.size()) << "the number kept every write";
        }
        std::printf(
            "[ figures ] %s: %zu boolean writes taken and landed, %d refused; %zu of %zu "
            "numbers landed\n",
            c.what, taken.size(), refused, levels.size(), numbers.size());
    }
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
