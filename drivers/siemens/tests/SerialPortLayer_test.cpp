// The port layer over the fake line (settings, records, silent lines on a driven tick) and
// over a pseudo-terminal pair with a peer process.
#include "drivers/siemens/SerialPortLayer.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "platform/os/InstanceGuard.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/tests/DrivenSleep.h"
#include "platform/tests/TempRoot.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"

using namespace platform;
using namespace siemens;
using namespace std::chrono_literals;

namespace {

using Change = FakeLine::LineChange;

void MapPort(std::uint16_t port, const std::string& path) {
    ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial",
                                    "COM" + std::to_string(port + 1), path));
}

// Each test leaves every port of the process's table closed.
void CloseAll() {
    for (int p = 0; p < kPortCount; ++p)
        while (PortClose(static_cast<std::uint16_t>(p))) {
        }
}

class PortLayerTest : public ::testing::Test {
protected:
    test::TempRoot root;
    test::DrivenSleep driven;

    // A fresh fake line behind the port.
    std::shared_ptr<FakeLine> Line(std::uint16_t port) {
        std::string name = "port" + std::to_string(port);
        MapPort(port, "fake:" + name);
        return FakeLine::Create(name);
    }
    void TearDown() override { CloseAll(); }
};

TEST_F(PortLayerTest, PortsOpenTheirComSetting) {
    for (std::uint16_t port : {0, 9, 127}) {
        auto line = Line(port);
        ASSERT_EQ(PortOpen(port, 9600, 8, 'E', 2), 1) << port;
        EXPECT_TRUE(line->IsOpen()) << port;
        EXPECT_EQ(PortClose(port), 1);
        EXPECT_FALSE(line->IsOpen());
    }
    // Tunnel ports and numbers past the table never open, whatever is set up for them.
    auto tunnel = Line(128);
    for (std::uint16_t port : {128, 200, 255, 256, 65535}) {
        EXPECT_EQ(PortOpen(port, 9600, 8, 'E', 2), 0) << port;
        EXPECT_EQ(PortClose(port), 0) << port;
    }
    EXPECT_EQ(tunnel->Opens(), 0);
}

TEST_F(PortLayerTest, LineSetUpAsTheProtocolsAsk) {
    using P = Parity;
    using S = StopBits;
    struct Case {
        std::uint32_t baud;
        std::uint8_t dataBits;
        char parity;
        std::uint8_t stopBits;
        LineSettings line;
    } cases[] = {
        {9600, 8, 'E', 2, {9600, 8, P::Even, S::Two, FlowControl::None}},
        {187500, 8, 'o', 1, {9600, 8, P::Odd, S::One, FlowControl::None}},
        {4800, 8, 'e', 1, {9600, 8, P::Even, S::One, FlowControl::None}},
        {19200, 8, 'O', 1, {19200, 8, P::Odd, S::One, FlowControl::None}},
        {38400, 8, 'N', 1, {38400, 8, P::None, S::One, FlowControl::None}},
        {56000, 7, 'x', 3, {56000, 7, P::None, S::One, FlowControl::None}},
        {128000, 8, 'n', 0, {128000, 8, P::None, S::One, FlowControl::None}},
        {256000, 8, 'E', 1, {256000, 8, P::Even, S::One, FlowControl::None}},
        {7200, 8, 'E', 1, {9600, 8, P::Even, S::One, FlowControl::None}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.baud);
        auto line = Line(3);
        std::uint32_t before = driven.tick().Peek();
        ASSERT_EQ(PortOpen(3, c.baud, c.dataBits, c.parity, c.stopBits), 1);
        EXPECT_EQ(line->Settings(), std::vector<LineSettings>{c.line});
        // Both queues purged on opening and again after the 495 ms settle.
        EXPECT_EQ(line->Purges(), (std::vector<PurgeQueue>{PurgeQueue::Both, PurgeQueue::Both}));
        EXPECT_GE(driven.tick().Peek() - before, 495u);
        EXPECT_EQ(line->LineChanges(),
                  (std::vector<Change>{{ModemLine::Dtr, true}, {ModemLine::Rts, true}}));
        ASSERT_EQ(PortClose(3), 1);
        EXPECT_FALSE(line->Line(ModemLine::Dtr));
        EXPECT_EQ(line->Drains(), 1);
    }
}

TEST_F(PortLayerTest, ASharedPortKeepsItsFirstSettingsUntilTheLastClose) {
    auto line = Line(1);
    ASSERT_EQ(PortOpen(1, 9600, 8, 'E', 2), 1);
    ASSERT_EQ(PortOpen(1, 19200, 8, 'O', 1), 1);
    EXPECT_EQ(line->Settings().size(), 1u);
    EXPECT_EQ(line->Settings()[0].baud, 9600u);
    EXPECT_EQ(line->Opens(), 1);

    EXPECT_EQ(PortClose(1), 1);
    EXPECT_TRUE(line->IsOpen());
    EXPECT_TRUE(line->Line(ModemLine::Dtr));
    EXPECT_EQ(PortClose(1), 1);
    EXPECT_FALSE(line->IsOpen());
    // DTR dropped once, at the last close.
    EXPECT_EQ(line->LineChanges().back(), (Change{ModemLine::Dtr, false}));
    EXPECT_EQ(line->LineChanges().size(), 3u);

    EXPECT_EQ(PortClose(1), 0);
    // The lock of a closed port is not taken: another thread gets it once the port is open.
    PortLock(1);
    PortUnlock(1);
    PortLock(1);
    ASSERT_EQ(PortOpen(1, 9600, 8, 'E', 2), 1);
    auto other = std::async(std::launch::async, [] {
        PortLock(1);
        PortLock(1);  // recursive
        PortUnlock(1);
        PortUnlock(1);
    });
    EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
}

TEST_F(PortLayerTest, FailedOpensLeaveThePortClosed) {
    auto line = Line(2);
    // 4 data bits do not exist here.
    EXPECT_EQ(PortOpen(2, 9600, 4, 'E', 2), 0);
    EXPECT_FALSE(line->IsOpen());
    EXPECT_EQ(PortClose(2), 0);
    // No device behind the setting.
    MapPort(5, "fake:absent");
    EXPECT_EQ(PortOpen(5, 9600, 8, 'E', 2), 0);

    // Another holder of the open lock: the open waits its 10 s of the tick, then fails.
    InstanceGuard held;
    ASSERT_TRUE(held.Acquire(kOpenLockName));
    std::uint32_t before = driven.tick().Peek();
    EXPECT_EQ(PortOpen(2, 9600, 8, 'E', 2), 0);
    std::uint32_t waited = driven.tick().Peek() - before;
    EXPECT_GE(waited, kOpenLockWaitMs);
    EXPECT_LT(waited, kOpenLockWaitMs + 2 * kTickMs);
    EXPECT_EQ(line->Opens(), 1);  // only the 4-bit attempt reached the line

    held.Release();
    EXPECT_EQ(PortOpen(2, 9600, 8, 'E', 2), 1);
}

TEST_F(PortLayerTest, ReadByteWaitMakesOneAttemptPer18Ticks) {
    auto line = Line(4);
    ASSERT_EQ(PortOpen(4, 9600, 8, 'E', 2), 1);
    struct Case {
        std::uint32_t ticks;
        int attempts;
    } cases[] = {{0, 1}, {9, 1}, {17, 1}, {18, 1}, {36, 2}, {54, 3}, {140, 7}};
    for (auto& c : cases) {
        int before = line->Reads();
        std::uint8_t b = 0;
        EXPECT_EQ(PortReadByteWait(4, &b, c.ticks), 0) << c.ticks;
        EXPECT_EQ(line->Reads() - before, c.attempts) << c.ticks;
    }
    // A byte that comes during the second attempt is taken there.
    line->InjectSilence(1000);
    line->Inject("\x10");
    int before = line->Reads();
    std::uint8_t b = 0;
    EXPECT_EQ(PortReadByteWait(4, &b, 140), 1);
    EXPECT_EQ(b, 0x10);
    EXPECT_EQ(line->Reads() - before, 2);
}

TEST_F(PortLayerTest, ByteAndBlockTraffic) {
    auto line = Line(6);
    ASSERT_EQ(PortOpen(6, 9600, 8, 'E', 2), 1);
    int clears = line->ErrorClears();

    const std::uint8_t block[] = {0x02, 0x10, 0x03};
    EXPECT_EQ(PortWriteByte(6, 0x55), 1);
    EXPECT_EQ(PortWriteBuffer(6, block, 3), 1);
    EXPECT_EQ(line->TakeWritten(), (std::vector<std::uint8_t>{0x55, 0x02, 0x10, 0x03}));

    // A block read ends at a pause longer than 605 ms.
    line->Inject("AB");
    line->InjectSilence(700);
    line->Inject("C");
    std::uint8_t in[4] = {};
    EXPECT_EQ(PortRxPending(6), 1);
    EXPECT_EQ(PortReadBuffer(6, in, 3), 2);
    EXPECT_EQ(PortReadBuffer(6, in + 2, 1), 1);
    EXPECT_EQ(std::string(in, in + 3), "ABC");
    EXPECT_EQ(PortRxPending(6), 0);

    // A parity error fails the read and is cleared.
    line->InjectError(FakeLine::Error::Parity);
    line->Inject("Z");
    EXPECT_EQ(PortReadByte(6, in), 0);
    EXPECT_EQ(PortReadByte(6, in), 1);
    EXPECT_EQ(in[0], 'Z');

    line->Inject("stale");
    PortPurge(6);
    EXPECT_EQ(PortRxPending(6), 0);

    PortBreak(6, 9);
    EXPECT_EQ(line->Breaks(), std::vector<std::uint32_t>{495});
    EXPECT_GT(line->ErrorClears(), clears);

    // Calls on a port that is not open do nothing.
    EXPECT_EQ(PortWriteByte(7, 1), 0);
    EXPECT_EQ(PortReadByte(7, in), 0);
    EXPECT_EQ(PortReadBuffer(7, in, 1), 0);
    EXPECT_EQ(PortRxPending(7), 0);
    PortBreak(7, 1);
    PortPurge(7);
}

TEST_F(PortLayerTest, TicksOf55Milliseconds) {
    driven.tick().Set(55 * 1000 + 54);
    EXPECT_EQ(siemens::TickCount(), 1000u);
    std::uint32_t timer = 0;
    TimerStart(&timer);
    EXPECT_EQ(timer, 55000u);
    TickSleep(3);
    EXPECT_EQ(driven.tick().Peek(), 55000u + 54 + 165);
    EXPECT_EQ(siemens::TickCount(), 1003u);
    EXPECT_FALSE(TimerExpired(timer, 165));
    EXPECT_TRUE(TimerExpired(timer, 164));
    MsSleep(7);
    EXPECT_EQ(driven.tick().Peek(), 55000u + 54 + 165 + 7);
}

// Real time: the peer is a process of its own on the master of a pseudo-terminal pair.
TEST(PortLayerPty, BytesBetweenTwoProcessesAndTheDeviceHeldExclusively) {
    test::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    MapPort(0, pty.DevicePath());
    testkit::PeerProcess peer;
    ASSERT_TRUE(peer.Start(SERIAL_PEER, {"answer"}, pty.master()));
    pty.CloseMaster();

    ASSERT_EQ(PortOpen(0, 19200, 8, 'E', 1), 1);
    testkit::PeerProcess refused;
    ASSERT_TRUE(refused.Start(SERIAL_PEER, {"open", "COM1"}));
    EXPECT_EQ(refused.Wait(), 3);

    const std::uint8_t hello[] = {'h', 'e', 'l', 'l', 'o', 0x00, 0xFF};
    ASSERT_EQ(PortWriteBuffer(0, hello, sizeof hello), 1);
    std::uint8_t in[sizeof hello] = {};
    std::uint32_t got = 0;
    while (got < sizeof hello) {
        int n = PortReadBuffer(0, in + got, sizeof hello - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::uint32_t>(n);
    }
    for (std::size_t i = 0; i < sizeof hello; ++i)
        EXPECT_EQ(in[i], static_cast<std::uint8_t>(~hello[i])) << i;
    ASSERT_EQ(PortWriteByte(0, 0x0F), 1);
    std::uint8_t b = 0;
    EXPECT_EQ(PortReadByteWait(0, &b, 36), 1);
    EXPECT_EQ(b, 0xF0);

    EXPECT_EQ(PortClose(0), 1);
    testkit::PeerProcess allowed;
    ASSERT_TRUE(allowed.Start(SERIAL_PEER, {"open", "COM1"}));
    EXPECT_EQ(allowed.Wait(), 0);
    peer.Stop(std::chrono::milliseconds(0));
}

}  // namespace
