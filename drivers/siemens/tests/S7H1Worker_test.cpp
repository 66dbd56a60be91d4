// The S7 TCP/IP worker: its settings, its blocks through the library against the fake peer,
// its error codes, the input mask of the online simulation and its pauses.

#include "drivers/siemens/S7H1Worker.h"

#include <gtest/gtest.h>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S7Tcp.h"
#include "drivers/siemens/tests/FakeS7Peer.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using namespace siemens::test;
using driverkit::CSpsChannel;
using driverkit::CXWorker;

namespace {

using S7H1TestWorker = siemens::test::PausedWorker<CS7H1Worker>;

class S7H1WorkerTest : public ::testing::Test {
protected:
    testkit::TempRoot root;
    FakeMemory memory;
    std::vector<Job> jobs;
    std::mutex jobsMutex;

    FakeS7Peer::Session Plc() {
        return FakeS7Peer::Plc([this](const Job& j) { return memory.Answer(j); }, &jobs,
                               &jobsMutex);
    }
    std::vector<Job> Jobs() {
        std::lock_guard<std::mutex> lock(jobsMutex);
        return jobs;
    }
};

TEST_F(S7H1WorkerTest, AnAddressAloneGivesTheDefaults) {
    S7H1TestWorker w;
    ASSERT_TRUE(OpenText(w, "192.168.0.1", true));
    // The figures of the defaults are checked with the text's parsing; the worker keeps them.
    S7H1Settings defaults;
    defaults.ip = "192.168.0.1";
    defaults.fieldCount = 1;
    EXPECT_EQ(w.Settings(), defaults);
    EXPECT_TRUE(w.IsOnline());
    EXPECT_FALSE(w.IsRandomMode());
    EXPECT_FALSE(w.IsInputMapping());
    EXPECT_EQ(w.GetReadMergeLimit(), 111);
    EXPECT_EQ(w.GetWriteMergeLimit(), 111);
    EXPECT_EQ(w.GetMaxBlockLength(), 32767);
    EXPECT_EQ(w.Handle(), -1);  // parsing opens nothing
}

TEST_F(S7H1WorkerTest, ModesAndBadTexts) {
    {
        S7H1TestWorker w;
        ASSERT_TRUE(OpenText(w, "1.2.3.4,0,2,5000,5000,10000,25,OFFLINE", true));
        EXPECT_FALSE(w.IsOnline());
        EXPECT_FALSE(w.MayConnect());
    }
    {
        S7H1TestWorker w;
        ASSERT_TRUE(OpenText(w, "1.2.3.4,0,2,5000,5000,10000,25,random,50,60", true));
        EXPECT_FALSE(w.IsOnline());
        EXPECT_TRUE(w.IsRandomMode());
        EXPECT_EQ(w.GetReadMergeLimit(), 50);
        EXPECT_EQ(w.GetWriteMergeLimit(), 60);
    }
    {
        S7H1TestWorker w;
        ASSERT_TRUE(OpenText(
            w, "1.2.3.4,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,00000000,0,120,1,121,64",
            true));
        EXPECT_TRUE(w.IsOnline());
        EXPECT_TRUE(w.IsInputMapping());
        EXPECT_TRUE(w.IsInputMaskOn());
        EXPECT_EQ(w.GetInputBlock(), 120);
        EXPECT_EQ(w.GetMaskBlock(), 121);
        EXPECT_EQ(w.GetBlockSize(), 64);
    }
    // Texts the class refuses: a worker without settings shows that it has no usable text.
    const std::pair<const char*, int> bad[] = {
        {"", -9}, {"1.2.3.4,0,2,1,1,1,1,ONLINE,1,1,0,0,0,100,1,101,2048,0", -9}};
    for (const auto& [text, code] : bad) {
        S7H1TestWorker w;
        EXPECT_FALSE(OpenText(w, text, true)) << text;
        EXPECT_EQ(w.GetLastError(), code) << text;
        EXPECT_EQ(w.GetState(), CXWorker::kStateError) << text;
    }
}

// A rack or slot the TSAP byte cannot carry is refused by the class, named, and never reaches
// the library as another rack.
TEST_F(S7H1WorkerTest, ARackOutsideItsBitsNeverReachesTheLibrary) {
    for (const char* text : {"127.0.0.1,8,2", "127.0.0.1,0,32"}) {
        std::string problem;
        EXPECT_FALSE(ReadS7H1Text(text, problem)) << text;
        EXPECT_NE(problem, "") << text;
        S7H1TestWorker w;
        EXPECT_FALSE(OpenText(w, text, false));
        EXPECT_EQ(w.GetLastError(), -9);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
    }
}

TEST_F(S7H1WorkerTest, LibraryResultsBecomeDriverErrors) {
    // A refused job leaves the connection and the device's state as they were; the others
    // put the device in error.
    struct Case {
        const char* name;
        FakeS7Peer::Session session;
        int error;
        int state;
    };
    Bytes wrongConfirm = Confirm();
    wrongConfirm[5] = 0x00;
    const Case cases[] = {
        {"refused job", FakeS7Peer::Plc([](const Job&) {
             return AckData({0x04, 0x01}, {0x0A, 0, 0, 0});
         }),
         -4, CXWorker::kStateConnecting},
        {"no confirm",
         [&](platform::TcpConnection& c) {
             Bytes p;
             if (ReadPacket(c, p))
                 Send(c, wrongConfirm);
         },
         -34, CXWorker::kStateError},
        {"connection lost", FakeS7Peer::Plc([](const Job&) { return Bytes{}; }), -30,
         CXWorker::kStateError},
    };
    for (const auto& c : cases) {
        FakeS7Peer peer(c.session);
        S7H1TestWorker w;
        ASSERT_TRUE(OpenText(w, "127.0.0.1,0,2", false)) << c.name;
        EXPECT_TRUE(w.IsConnected());
        EXPECT_EQ(w.GetState(), CXWorker::kStateConnecting);
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kFlags, 0, 0, 4)) << c.name;
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), c.error) << c.name;
        EXPECT_EQ(w.GetState(), c.state) << c.name;
        w.Disconnect();
    }

    // A refused connection: -35 with the socket error for the text.
    uint16_t port;
    {
        platform::TcpListener l;
        ASSERT_TRUE(l.Listen("127.0.0.1", 0));
        port = l.Port();
    }
    platform::Registry::SetDword(platform::Hive::LocalMachine,
                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port", port);
    S7H1TestWorker w;
    ASSERT_TRUE(OpenText(w, "127.0.0.1", false));
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 2));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -35);
    EXPECT_EQ(w.GetSocketError(), 10061u);
    // The pause after a failed job; the interval is owed to the next job.
    w.pauses.clear();
    w.SleepBetweenJobs();
    EXPECT_EQ(w.pauses, (std::vector<uint32_t>{200}));
}

TEST_F(S7H1WorkerTest, AreasGoToTheirLettersAndTimersFillTwoWordsEach) {
    FakeS7Peer peer(Plc());
    S7H1TestWorker w;
    ASSERT_TRUE(OpenText(w, "127.0.0.1", false));
    uint16_t* buffer = w.GetBlockBuffer();
    struct Case {
        int32_t area;
        int32_t block;
        uint8_t code;
    };
    for (const Case& c :
         {Case{CSpsChannel::kFlags, 0, 0x83}, Case{CSpsChannel::kInputs, 0, 0x81},
          Case{CSpsChannel::kOutputs, 0, 0x82}, Case{CSpsChannel::kDataBlock, 12, 0x84},
          Case{CSpsChannel::kCounters, 0, 0x1C}}) {
        jobs.clear();
        EXPECT_TRUE(w.ReadBlock(c.area, c.block, 3, 2)) << c.area;
        auto seen = Jobs();
        ASSERT_EQ(seen.size(), 1u) << c.area;
        EXPECT_EQ(seen[0].area, c.code);
        EXPECT_EQ(seen[0].block, c.code == 0x84 ? 12 : 0);
        EXPECT_EQ(seen[0].address, c.code == 0x1C ? 3u : 48u);
    }

    // Timers: a block of 4 words from word 6 is timers 3 and 4.
    Bytes& timers = memory.Area(0x1D, 0);
    timers.assign(20, 0);
    timers[6] = 0x21, timers[7] = 0x23;  // timer 3: 123 s
    timers[8] = 0x30, timers[9] = 0x07;  // timer 4: 70 s
    jobs.clear();
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kTimers, 0, 6, 4));
    auto seen = Jobs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, 3u);
    EXPECT_EQ(seen[0].length, 2);
    uint32_t t3 = buffer[0] | static_cast<uint32_t>(buffer[1]) << 16;
    uint32_t t4 = buffer[2] | static_cast<uint32_t>(buffer[3]) << 16;
    EXPECT_EQ(t3, 123000u);
    EXPECT_EQ(t4, 70000u);

    jobs.clear();
    buffer[0] = 5000 & 0xFFFF, buffer[1] = 0;               // timer 3: 5 s
    buffer[2] = 200000 & 0xFFFF, buffer[3] = 200000 >> 16;  // timer 4: 200 s
    ASSERT_TRUE(w.WriteBlock(CSpsChannel::kTimers, 0, 6, 4));
    seen = Jobs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].address, 3u);
    EXPECT_EQ(seen[0].data, (Bytes{0x05, 0x00, 0x22, 0x00}));
    EXPECT_EQ(timers[4], 0);   // timer 2 untouched
    EXPECT_EQ(timers[10], 0);  // timer 5 untouched

    // Blocks that split a timer have no mapping: a parameter error, nothing sent.
    jobs.clear();
    for (auto [start, count] : {std::pair{5, 2}, std::pair{6, 1}, std::pair{6, 3}}) {
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kTimers, 0, start, count)) << start << "," << count;
        EXPECT_FALSE(w.WriteBlock(CSpsChannel::kTimers, 0, start, count)) << start << "," << count;
        EXPECT_EQ(w.LastResult(), kS7BadArgument);
    }
    EXPECT_TRUE(Jobs().empty());
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -33);

    // A counter of 1000 fails the block and leaves the error code as it was.
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kFlags, 0, 0, 1));
    w.UpdateState();
    ASSERT_EQ(w.GetLastError(), 0);
    buffer[0] = 1000;
    EXPECT_FALSE(w.WriteBlock(CSpsChannel::kCounters, 0, 0, 1));
    EXPECT_EQ(w.LastResult(), kS7ValueRange);
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), 0);
    w.Disconnect();
}

TEST_F(S7H1WorkerTest, TheOnlineSimulationMarksEveryInputBitOnceInTheMask) {
    FakeS7Peer peer(Plc());
    S7H1TestWorker w;
    ASSERT_TRUE(OpenText(
        w, "127.0.0.1,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,00000000,0,100,1,101,9",
        true));
    ASSERT_TRUE(OpenText(
        w, "127.0.0.1,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,00000000,0,100,1,101,9",
        false));
    // The mask block is cleared first: 9 bytes made even, 4 words from byte 0.
    auto seen = Jobs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].function, 5);
    EXPECT_EQ(seen[0].block, 101);
    EXPECT_EQ(seen[0].address, 0u);
    EXPECT_EQ(seen[0].data, Bytes(8, 0));

    memory.Area(0x84, 100) = {0xAB, 0xCD};
    uint16_t* buffer = w.GetBlockBuffer();
    buffer[0] = 1 << 11 | 1 << 3;  // input byte 0 bit 3, input byte 1 bit 3
    jobs.clear();
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kInputs, 0, 0, 1));
    EXPECT_EQ(buffer[0], 0xABCD);  // the inputs come from data block 100
    seen = Jobs();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].transport, 0x01);
    EXPECT_EQ(seen[0].block, 101);
    EXPECT_EQ(seen[0].address, 1u * 8 + 3);  // bit 3 of the word: mask byte 1
    EXPECT_EQ(seen[1].address, 0u * 8 + 3);  // bit 11: mask byte 0
    EXPECT_EQ(seen[2].block, 100);
    EXPECT_EQ(seen[2].area, 0x84);
    EXPECT_EQ(memory.Area(0x84, 101)[0], 0x08);
    EXPECT_EQ(memory.Area(0x84, 101)[1], 0x08);

    // Marked once only.
    buffer[0] = 1 << 11;
    jobs.clear();
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kInputs, 0, 0, 1));
    EXPECT_EQ(Jobs().size(), 1u);

    // A write of inputs goes to the data block too.
    buffer[0] = 0x1808;  // bits 3 and 11 marked before, 12 new
    jobs.clear();
    ASSERT_TRUE(w.WriteBlock(CSpsChannel::kInputs, 0, 0, 1));
    seen = Jobs();
    ASSERT_EQ(seen.size(), 2u);  // bit 12 newly marked, then the data
    EXPECT_EQ(seen[1].block, 100);
    EXPECT_EQ(memory.Area(0x84, 100)[0], 0x18);
    w.Disconnect();
}

TEST_F(S7H1WorkerTest, PausesFollowTheErrorCode) {
    S7H1TestWorker w;
    ASSERT_TRUE(OpenText(w, "127.0.0.1,0,2,5000,5000,10000,1000", true));
    struct Case {
        int32_t error;
        std::vector<uint32_t> pauses;
    };
    // The error's pause comes at once; the interval of 1000 ms is owed: the next job (KeepPace)
    // waits for what is left of it, once.
    for (const Case& c :
         {Case{0, {}}, Case{-34, {2000}}, Case{-1, {2000}}, Case{-35, {200}}, Case{-4, {200}}}) {
        w.pauses.clear();
        w.SetLastError(c.error);
        w.SleepBetweenJobs();
        EXPECT_EQ(w.pauses, c.pauses) << c.error;
        w.KeepPace();
        ASSERT_EQ(w.pauses.size(), c.pauses.size() + 1) << c.error;
        EXPECT_GT(w.pauses.back(), 0u) << c.error;
        EXPECT_LE(w.pauses.back(), 1000u) << c.error;
        w.KeepPace();
        EXPECT_EQ(w.pauses.size(), c.pauses.size() + 1) << c.error;
    }
}

}  // namespace
