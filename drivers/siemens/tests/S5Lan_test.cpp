// The S5 LAN class's library and worker against the S5 PLC simulator's adapter port: the
// headers byte for byte, the adapter's error codes, a closed adapter, and the texts.

#include "drivers/siemens/S5Lan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S5LanWorker.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "sim/s5tcp/S5TcpSimProcess.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CXWorker;

using siemens::test::OpenText;

namespace {

using Bytes = std::vector<std::uint8_t>;

using S5LanTestWorker = siemens::test::PausedWorker<CS5LanWorker>;

class S5LanTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--db", "5:64"})) << plc.Error();
        text = "127.0.0.1," + std::to_string(plc.LanPort());
    }
    testkit::TempRoot root;
    sim::S5TcpSimProcess plc;
    std::string text;
};

Bytes Header(uint8_t op, uint8_t area, uint8_t start, uint8_t count) {
    Bytes h(26, 0);
    h[0] = 0x35;
    h[4] = 0x1A;
    h[5] = op;
    h[6] = 'W';
    h[7] = area;
    h[10] = start;
    h[12] = count;
    return h;
}

TEST_F(S5LanTest, ReadAndWriteHeadersByteForByte) {
    S5LanTestWorker w;
    ASSERT_TRUE(OpenText(w, text, false));
    ASSERT_TRUE(plc.Set("M", 0, 8, {0x12, 0x34, 0x56, 0x78}));
    // Ten flag words at worker start 4: byte address 8.
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kFlags, -1, 4, 10));
    EXPECT_EQ(plc.Last("lan"), Header('R', 'M', 8, 10));
    EXPECT_EQ(w.GetBlockBuffer()[0], 0x1234);
    EXPECT_EQ(w.GetBlockBuffer()[1], 0x5678);

    w.GetBlockBuffer()[0] = 0xA1B2;
    w.GetBlockBuffer()[1] = 0xC3D4;
    ASSERT_TRUE(w.WriteBlock(CSpsChannel::kDataBlock, 5, 3, 2));
    Bytes write = Header('W', 'D', 3, 2);
    write[8] = 5;
    // The data little-endian, whatever the host.
    write.insert(write.end(), {0xB2, 0xA1, 0xD4, 0xC3});
    EXPECT_EQ(plc.Last("lan"), write);
    EXPECT_EQ(plc.Get("DB", 5, 6, 4), (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), 0);
    EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
}

TEST_F(S5LanTest, AdapterErrorsAndAClosedAdapter) {
    S5LanTestWorker w;
    ASSERT_TRUE(OpenText(w, text, false));
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 2));
    struct Case {
        const char* fault;
        int result, error;
        int clients;  // connections open after the failure
    };
    const Case cases[] = {
        {"error 5", 5, -2, 1},
        {"close", kS5LanLost, -30, 0},
        // A count other than asked: its data are not taken, the connection closes.
        {"short", kS5LanLost, -30, 0},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(plc.Fault(c.fault));
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 2)) << c.fault;
        EXPECT_EQ(w.LastResult(), c.result) << c.fault;
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), c.error) << c.fault;
        // The simulator notices a closed connection on its own time.
        for (int i = 0; i < 500 && plc.Clients() != c.clients; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(plc.Clients(), c.clients) << c.fault;
        ASSERT_TRUE(plc.Fault("none"));
        // The next request works, over a new connection after a close.
        EXPECT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 2)) << c.fault;
    }
    // A lost adapter lengthens the pause; the interval of 25 ms is owed: the next job waits for
    // what is left of it.
    ASSERT_TRUE(plc.Fault("close"));
    w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 2);
    const auto from = std::chrono::steady_clock::now();
    w.SleepBetweenJobs();
    EXPECT_EQ(w.pauses, (std::vector<uint32_t>{1000}));
    ExpectIntervalOwed(w, from, 25);
    ASSERT_TRUE(plc.Fault("none"));
    // A missing data block is the adapter's error.
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 6, 0, 2));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -2);
}

TEST_F(S5LanTest, RefusedArgumentsSendNothing) {
    int h = S5LanConnect("127.0.0.1", static_cast<uint16_t>(plc.LanPort()), 0, 0, 0);
    ASSERT_GE(h, 0);
    uint16_t w[2] = {};
    EXPECT_EQ(S5LanWrite(h, 'E', 0, 0, 1, w), kS5LanBadArgument);
    EXPECT_EQ(S5LanRead(h, 'Q', 0, 0, 1, w), kS5LanBadArgument);
    EXPECT_EQ(S5LanRead(h, 'D', 5, 0, 0, w), kS5LanBadArgument);
    EXPECT_EQ(plc.Clients(), 0);
    EXPECT_EQ(S5LanRead(h, 'i', 0, 0, 1, w), kS5LanOk);  // "I" reads the inputs
    EXPECT_EQ(plc.Last("lan")->at(7), 'E');
    EXPECT_EQ(S5LanDisconnect(h), kS5LanOk);
    EXPECT_EQ(S5LanRead(h, 'D', 5, 0, 1, w), kS5LanBadHandle);
}

TEST(S5LanSettings, TextsReadAndWrittenInTheirShortestForms) {
    struct Case {
        const char* text;
        const char* formatted;
        uint32_t port, timeout, connectTimeout, interval;
    };
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1", 2002, 10, 10, 25},
        {"10.0.0.1,0", "10.0.0.1", 2002, 10, 10, 25},
        {"10.0.0.1,3000", "10.0.0.1,3000", 3000, 10, 10, 25},
        {"10.0.0.1,2002,20", "10.0.0.1,2002,20", 2002, 20, 10, 25},
        {"10.0.0.1,2002,10,30", "10.0.0.1,2002,10,30", 2002, 10, 30, 25},
        {"10.0.0.1,2002,10,10,100", "10.0.0.1,2002,10,10,100", 2002, 10, 10, 100},
        {"10.0.0.1,2002,200,0,0", "10.0.0.1", 2002, 10, 10, 25},
        {"10.0.0.1,2002,10,10,25,offline", "10.0.0.1,2002,10,10,25,OFFLINE", 2002, 10, 10, 25},
        {"10.0.0.1,2002,10,10,25,ONLINE,0", "10.0.0.1,2002,10,10,25,ONLINE,0", 2002, 10, 10, 25},
        {"10.0.0.1,2002,10,10,25,OFFLINE,0", "10.0.0.1,2002,10,10,25,OFFLINE,0", 2002, 10, 10, 25},
    };
    for (const auto& c : cases) {
        S5LanSettings s;
        ASSERT_TRUE(ParseS5LanConnection(c.text, s)) << c.text;
        EXPECT_EQ(s.port, c.port) << c.text;
        EXPECT_EQ(s.timeout, c.timeout) << c.text;
        EXPECT_EQ(s.connectTimeout, c.connectTimeout) << c.text;
        EXPECT_EQ(s.interval, c.interval) << c.text;
        EXPECT_EQ(FormatS5LanConnection(s), c.formatted) << c.text;
    }
    S5LanTestWorker w;
    EXPECT_FALSE(OpenText(w, "", true));
    EXPECT_EQ(w.GetLastError(), -9);
    ASSERT_TRUE(OpenText(w, "10.0.0.1,2002,10,10,25,OFFLINE,0", true));
    EXPECT_FALSE(w.IsOnline());
    EXPECT_FALSE(w.GetByteOrder());
}

}  // namespace
