// Two devices on one Modbus/TCP link (one host and port, so one worker): units 247 and 0 of a
// slave written from the protocol (GoingTcpSlave.h), which leaves unit 0's requests unanswered,
// as a gateway does for a unit switched off.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "GoingTcpSlave.h"
#include "ModbusFixture.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

using namespace std::chrono_literals;

// A silent unit costs the unit beside it on the link its own turn only: each of its requests
// waits out the reply time-out, and the connection stays (a late reply carries its own
// transaction and is dropped when read), so the other unit's reads go on between them, every one
// good. Silent unit 0's two items are read in blocks of their own, both asked for at once. (The
// code before closed the connection at unit 0's time-out, failing unit 247's items until a read
// over the next connection, which it opened 5 s later.)
TEST(ModbusSharedLink, ASilentUnitCostsItsNeighbourItsOwnTurnOnly) {
    testkit::TempRoot root;
    AddModbusStrings();
    GoingTcpSlave slave;
    ASSERT_TRUE(slave.ok());
    slave.Silence(0);
    ModbusSettings s;
    s.mode = kModeTcp;
    s.tcpPort = slave.Port();
    s.timeoutS = 1;
    s.slave = 247;
    Device answering = StartDevice(FormatModbusConnection(s));
    s.slave = 0;
    Device silent = StartDevice(FormatModbusConnection(s));
    ASSERT_TRUE(answering && silent);
    const XItemRef a = AddItem(answering.get(), "%RW1,r");
    const std::vector<int32_t> silentItems = {AddItem(silent.get(), "%RW2,r").handle,
                                              AddItem(silent.get(), "%RW20,r").handle};
    std::atomic<bool> stop{false};
    std::atomic<int> good{0}, failed{0};
    std::thread reader([&] {
        while (!stop) {
            XItemValue v{};
            if (ReadValue(answering.get(), a.handle, v, 5s))
                ++(v.status == 0 ? good : failed);
            FreeXValue(v.type, v.value);
        }
    });
    ASSERT_TRUE(testkit::WaitFor([&] { return good.load() >= 3; }));
    // Each silent item is asked for by a reader of its own: their reads are due together.
    std::vector<std::thread> silentReaders;
    for (int32_t h : silentItems)
        silentReaders.emplace_back([&, h] {
            while (!stop) {
                XItemValue v{};
                ReadValue(silent.get(), h, v, 5s);
                FreeXValue(v.type, v.value);
            }
        });
    const int before = slave.Requests(247);
    EXPECT_TRUE(testkit::WaitFor([&] { return slave.Requests(0) >= 8; }, 60s));
    const int beside = slave.Requests(247) - before, silentAsked = slave.Requests(0);
    stop = true;
    reader.join();
    for (std::thread& t : silentReaders)
        t.join();
    std::printf(
        "unit 247 asked %d times while silent unit 0 was asked %d times; %d of its reads "
        "failed\n",
        beside, silentAsked, failed.load());
    EXPECT_GE(beside, silentAsked - 2);
    EXPECT_EQ(failed.load(), 0);
}

}  // namespace
}  // namespace modbus::test
