// The S7 TCP/IP library: its PDUs and conversions, and its connections against a fake peer
// over real sockets (confirms, probes, routing, splitting, faults of the peer).

#include "drivers/siemens/S7Tcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/tests/FakeS7Peer.h"
#include "platform/net/IdleWatch.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using namespace siemens;
using namespace siemens::test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// ---------------------------------------------------------------------------------------------
// PDUs and conversions

TEST(S7Pdu, ConnectRequestsCarryTheTsapsOfTheirMode) {
    struct Case {
        int mode, rack, slot;
        Bytes calling, called;
    };
    const Case cases[] = {
        {kS7ModeOp, 0, 2, {0x01, 0x00}, {0x02, 0x02}},
        {kS7ModePg, 1, 3, {0x01, 0x00}, {0x01, 0x23}},
        {kS7Mode200, 0, 2, {0x4D, 0x57}, {0x4D, 0x57}},
        {kS7ModeOp, 7, 31, {0x01, 0x00}, {0x02, 0xFF}},
    };
    for (const auto& c : cases) {
        Bytes cr = s7::BuildConnectRequest(c.mode, c.rack, c.slot, 0, 0);
        ASSERT_EQ(cr.size(), 22u) << c.mode;
        Bytes expected = {0x03,        0x00,         0x00,         0x16, 0x11, 0xE0,
                          0x00,        0x00,         0x00,         0x01, 0x00, 0xC1,
                          0x02,        c.calling[0], c.calling[1], 0xC2, 0x02, c.called[0],
                          c.called[1], 0xC0,         0x01,         0x09};
        EXPECT_EQ(cr, expected) << c.mode;
    }
}

TEST(S7Pdu, RoutedConnectRequestsCarryTheSubnetAndDestination) {
    for (int mode : {kS7ModeRoutedOp, kS7ModeRoutedPg}) {
        Bytes cr = s7::BuildConnectRequest(mode, 0, 2, 0x00A1B2C3, 2);
        ASSERT_EQ(cr.size(), 74u);
        EXPECT_EQ(cr[3], 74);
        EXPECT_EQ(cr[4], 69);
        // Calling TSAP: 28 bytes.
        EXPECT_EQ(cr[11], 0xC1);
        EXPECT_EQ(cr[12], 0x1C);
        Bytes calling(cr.begin() + 13, cr.begin() + 41);
        Bytes expectedCalling(28, 0);
        expectedCalling[0] = 0x01;
        expectedCalling[3] = 0x02;
        expectedCalling[26] = 0x01;
        EXPECT_EQ(calling, expectedCalling);
        EXPECT_EQ(cr[41], 0xC2);
        EXPECT_EQ(cr[42], 0x1C);
        Bytes called(cr.begin() + 43, cr.begin() + 71);
        Bytes expectedCalled = {0x01, 0x06, 0x01, 0x02, 0x00, 0xA1, 0x00, 0x00, 0xB2, 0xC3, 0x02};
        expectedCalled.resize(28, 0);
        expectedCalled[26] = mode == kS7ModeRoutedPg ? 0x01 : 0x02;
        expectedCalled[27] = 0x02;
        EXPECT_EQ(called, expectedCalled);
        EXPECT_EQ(Bytes(cr.begin() + 71, cr.end()), (Bytes{0xC0, 0x01, 0x09}));
    }
}

TEST(S7Pdu, ReadAndWriteRequests) {
    Bytes read = s7::BuildReadRequest(0x02, 222, 5, 0x84, 111 * 16);
    Bytes expected = {0x03, 0x00, 0x00, 0x1F, 0x02, 0xF0, 0x80, 0x32, 0x01, 0x00, 0x00,
                      0x02, 0x00, 0x00, 0x0E, 0x00, 0x00, 0x04, 0x01, 0x12, 0x0A, 0x10,
                      0x02, 0x00, 0xDE, 0x00, 0x05, 0x84, 0x00, 0x06, 0xF0};
    EXPECT_EQ(read, expected);

    const uint8_t data[] = {0x12, 0x34};
    Bytes write = s7::BuildWriteRequest(0x02, 2, 0, 0x83, 80, 0x04, 16, data, 2);
    ASSERT_EQ(write.size(), 37u);
    EXPECT_EQ(write[3], 37);
    EXPECT_EQ(write[16], 6);  // data length n + 4
    EXPECT_EQ(write[17], 0x05);
    EXPECT_EQ(Bytes(write.begin() + 31, write.end()), (Bytes{0x00, 0x04, 0x00, 0x10, 0x12, 0x34}));
}

TEST(S7Values, BcdCountersAndS5Times) {
    EXPECT_EQ(s7::Bcd3ToInt(0x0123), 123);
    EXPECT_EQ(s7::Bcd3ToInt(0xF999), 999);
    EXPECT_EQ(s7::Bcd3ToInt(0x0A1B), 10);  // digits above 9 count as 0
    EXPECT_EQ(s7::CounterToBcd(999), 0x0999);
    EXPECT_EQ(s7::CounterToBcd(7), 0x0007);

    struct Read {
        uint16_t word;
        uint32_t ms;
    };
    for (const Read& r : {Read{0x2123, 123000}, Read{0x0999, 9990}, Read{0x1100, 10000},
                          Read{0x3999, 9990000}, Read{0xC005, 50}})
        EXPECT_EQ(s7::TimerToMs(r.word), r.ms) << std::hex << r.word;

    struct Write {
        uint32_t ms;
        uint16_t word;
    };
    for (const Write& w :
         {Write{9990, 0x0999}, Write{9996, 0x1100}, Write{0, 0x0000}, Write{16, 0x0002},
          Write{15, 0x0001}, Write{99900, 0x1999}, Write{123000, 0x2123}, Write{9990000, 0x3999}}) {
        uint16_t word = 0xFFFF;
        EXPECT_TRUE(s7::MsToTimer(w.ms, word)) << w.ms;
        EXPECT_EQ(word, w.word) << w.ms;
    }
    uint16_t word = 0;
    EXPECT_FALSE(s7::MsToTimer(9990001, word));
}

// ---------------------------------------------------------------------------------------------
// Handles and arguments

class S7TcpTest : public ::testing::Test {
protected:
    testkit::TempRoot root;
    std::vector<int> handles;

    int Open(int mode = kS7ModeOp, bool lan = false, uint32_t receiveMs = 5000,
             uint32_t connectMs = 5000) {
        int h = (lan ? S7LanConnect : S7Connect)("127.0.0.1", 0, 2, 0x00A1B2C3, 2, mode, receiveMs,
                                                 5000, connectMs);
        if (h >= 0)
            handles.push_back(h);
        return h;
    }
    void TearDown() override {
        for (int h : handles)
            S7Disconnect(h);
    }
};

TEST_F(S7TcpTest, BadHandlesModesAndLettersAreRefused) {
    uint16_t words[4] = {};
    uint32_t dwords[2] = {};
    for (int h : {-1, 256, 255}) {
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7BadHandle) << h;
        EXPECT_EQ(S7Disconnect(h), kS7BadHandle) << h;
        EXPECT_EQ(S7GetSocketError(h), kS7BadHandle) << h;
    }
    EXPECT_EQ(S7Connect("127.0.0.1", 0, 2, 0, 0, 3, 0, 0, 0), kS7BadArgument);
    EXPECT_EQ(S7Connect("127.0.0.1", 8, 2, 0, 0, 0, 0, 0, 0), kS7BadArgument);
    EXPECT_EQ(S7Connect("127.0.0.1", 0, 32, 0, 0, 0, 0, 0, 0), kS7BadArgument);
    EXPECT_EQ(S7Connect("127.0.0.1", -1, 2, 0, 0, 0, 0, 0, 0), kS7BadArgument);

    int h = Open();
    ASSERT_GE(h, 0);
    EXPECT_EQ(S7Read(h, 'X', 0, 0, 1, words), kS7BadArgument);
    EXPECT_EQ(S7Read(h, 'T', 0, 0, 1, words), kS7BadArgument);
    EXPECT_EQ(S7ReadDWords(h, 'Z', 0, 0, 1, dwords), kS7BadArgument);
    EXPECT_EQ(S7WriteBit(h, 'Z', 0, 0, 0, 1), kS7BadArgument);
    EXPECT_EQ(S7Read(h, 'M', 0, -1, 1, words), kS7BadArgument);
}

TEST_F(S7TcpTest, TheTableHoldsTwoHundredFiftySixConnections) {
    // Others may hold slots in this process: fill what is left.
    int h;
    while ((h = Open()) >= 0) {
    }
    EXPECT_EQ(h, kS7NoSlot);
    EXPECT_GE(handles.size(), 1u);
    ASSERT_EQ(S7Disconnect(handles.back()), kS7Ok);
    handles.pop_back();
    EXPECT_GE(Open(), 0);
}

// ---------------------------------------------------------------------------------------------
// Against the fake peer

// Long requests go out in jobs that fit the PDU the PLC granted in its setup reply: never more
// than it granted, nor than the 480 bytes asked; a reply that names no size leaves 240 (111
// words read, 106 written); a grant too small for any job is no connection.
TEST_F(S7TcpTest, JobsFitThePduThePlcGrants) {
    const Bytes noSize = AckData({0xF0, 0x00}, {});
    const struct Case {
        const char* name;
        Bytes setupAck;
        int words[2], dwords[2];  // the most one job reads and writes
    } cases[] = {
        {"240", SetupAck(240), {111, 106}, {55, 53}},
        {"480", SetupAck(480), {231, 226}, {115, 113}},
        {"960, more than asked", SetupAck(960), {231, 226}, {115, 113}},
        {"200, less than the smallest PLC's", SetupAck(200), {91, 86}, {45, 43}},
        {"no size named", noSize, {111, 106}, {55, 53}},
        {"too small for a job", SetupAck(31), {0, 0}, {0, 0}},
    };
    constexpr int kCount = 250;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMemory memory;
        std::vector<Job> jobs;
        std::mutex jobsMutex;
        FakeS7Peer peer(FakeS7Peer::Plc([&](const Job& j) { return memory.Answer(j); }, &jobs,
                                        &jobsMutex, c.setupAck));
        int h = Open();
        std::vector<uint16_t> words(kCount), back(kCount);
        std::vector<uint32_t> dwords(kCount), dback(kCount);
        for (int i = 0; i < kCount; ++i) {
            words[static_cast<std::size_t>(i)] = static_cast<uint16_t>(i * 3 + 1);
            dwords[static_cast<std::size_t>(i)] = 0x10000u * static_cast<uint32_t>(i) + 7u;
        }
        if (c.words[0] == 0) {
            EXPECT_EQ(S7Read(h, 'D', 7, 10, kCount, back.data()), kS7NoConfirm);
            EXPECT_TRUE(jobs.empty());
            S7Disconnect(h);
            handles.clear();
            continue;
        }
        // Each request's jobs: their element counts (the last takes the rest) and addresses.
        auto expect = [&](uint8_t function, int start, int limit, int size) {
            ASSERT_EQ(jobs.size(), static_cast<std::size_t>((kCount + limit - 1) / limit));
            for (std::size_t i = 0; i < jobs.size(); ++i) {
                const int first = static_cast<int>(i) * limit;
                EXPECT_EQ(jobs[i].function, function) << i;
                EXPECT_EQ(jobs[i].length, size * std::min(limit, kCount - first)) << i;
                EXPECT_EQ(jobs[i].address, static_cast<uint32_t>((start + size * first) * 8)) << i;
            }
            jobs.clear();
        };
        ASSERT_EQ(S7Write(h, 'D', 7, 10, kCount, words.data()), kS7Ok);
        expect(5, 20, c.words[1], 2);
        ASSERT_EQ(S7Read(h, 'D', 7, 10, kCount, back.data()), kS7Ok);
        expect(4, 20, c.words[0], 2);
        EXPECT_EQ(back, words);
        ASSERT_EQ(S7WriteDWords(h, 'D', 8, 4, kCount, dwords.data()), kS7Ok);
        expect(5, 4, c.dwords[1], 4);
        ASSERT_EQ(S7ReadDWords(h, 'D', 8, 4, kCount, dback.data()), kS7Ok);
        expect(4, 4, c.dwords[0], 4);
        EXPECT_EQ(dback, dwords);
        // A count of 0 sends nothing and fails.
        EXPECT_NE(S7Read(h, 'D', 7, 0, 0, back.data()), kS7Ok);
        EXPECT_TRUE(jobs.empty());
        EXPECT_EQ(peer.Connections(), 1);
        S7Disconnect(h);
        handles.clear();
    }
}

TEST_F(S7TcpTest, WritesSplitAndConvertCountersAndTimers) {
    FakeMemory memory;
    std::vector<Job> jobs;
    std::mutex jobsMutex;
    FakeS7Peer peer(
        FakeS7Peer::Plc([&](const Job& j) { return memory.Answer(j); }, &jobs, &jobsMutex));
    int h = Open();
    std::vector<uint16_t> words(220);
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint16_t>(i * 3);
    ASSERT_EQ(S7Write(h, 'M', 0, 4, 220, words.data()), kS7Ok);
    ASSERT_EQ(jobs.size(), 3u);  // 106, 106, 8
    EXPECT_EQ(jobs[0].length, 212);
    EXPECT_EQ(jobs[1].address, (4u + 106u) * 16u);
    EXPECT_EQ(jobs[2].length, 16);
    EXPECT_EQ(memory.Area(0x83, 0)[8 + 2 * 219 + 1], static_cast<uint8_t>(219 * 3));

    // Counters go out as BCD, octets; read back from BCD.
    jobs.clear();
    uint16_t counters[2] = {123, 999};
    ASSERT_EQ(S7Write(h, 'Z', 0, 5, 2, counters), kS7Ok);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].transport, 0x1C);
    EXPECT_EQ(jobs[0].area, 0x1C);
    EXPECT_EQ(jobs[0].address, 5u);
    EXPECT_EQ(jobs[0].data, (Bytes{0x01, 0x23, 0x09, 0x99}));
    uint16_t back[2] = {};
    ASSERT_EQ(S7Read(h, 'C', 0, 5, 2, back), kS7Ok);
    EXPECT_EQ(back[0], 123);
    EXPECT_EQ(back[1], 999);

    // A counter of 1000 sends nothing.
    jobs.clear();
    uint16_t tooBig[2] = {5, 1000};
    EXPECT_EQ(S7Write(h, 'Z', 0, 0, 2, tooBig), kS7ValueRange);
    EXPECT_TRUE(jobs.empty());

    // Timers as S5TIME words.
    uint32_t ms[2] = {123000, 9996};
    ASSERT_EQ(S7WriteDWords(h, 'T', 0, 3, 2, ms), kS7Ok);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].data, (Bytes{0x21, 0x23, 0x11, 0x00}));
    uint32_t readMs[2] = {};
    ASSERT_EQ(S7ReadDWords(h, 't', 0, 3, 2, readMs), kS7Ok);
    EXPECT_EQ(readMs[0], 123000u);
    EXPECT_EQ(readMs[1], 10000u);

    // Double words in PLC order.
    jobs.clear();
    uint32_t dwords[1] = {0x11223344};
    ASSERT_EQ(S7WriteDWords(h, 'D', 3, 8, 1, dwords), kS7Ok);
    EXPECT_EQ(jobs[0].address, 64u);
    EXPECT_EQ(jobs[0].data, (Bytes{0x11, 0x22, 0x33, 0x44}));
    uint32_t dback = 0;
    ASSERT_EQ(S7ReadDWords(h, 'd', 3, 8, 1, &dback), kS7Ok);
    EXPECT_EQ(dback, 0x11223344u);

    // Bits: one above 7 is refused without traffic.
    jobs.clear();
    EXPECT_EQ(S7WriteBit(h, 'M', 0, 1, 8, 1), kS7Refused);
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(S7SetBit(h, 'D', 9, 3, 5), kS7Ok);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].transport, 0x01);
    EXPECT_EQ(jobs[0].address, 29u);
    EXPECT_EQ(jobs[0].block, 9);
    EXPECT_EQ(memory.Area(0x84, 9)[3], 0x20);
}

TEST_F(S7TcpTest, AJobThePlcRefusesKeepsTheConnection) {
    FakeS7Peer peer(FakeS7Peer::Plc([](const Job&) {
        return AckData({0x04, 0x01}, {0x0A, 0x00, 0x00, 0x00});
    }));
    int h = Open();
    uint16_t words[2];
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 2, words), kS7Refused);
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 2, words), kS7Refused);
    EXPECT_EQ(peer.Connections(), 1);
}

// A reply that does not fit its request answers another one: it is refused (state 3) and the
// connection is closed, so that the next request goes out on a fresh one.
TEST_F(S7TcpTest, RepliesThatDoNotFitTheRequestCloseTheConnection) {
    const Bytes readReply = AckData({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x20, 0x12, 0x34, 0x56, 0x78});
    struct Case {
        const char* name;
        bool write;
        Bytes reply;
    } cases[] = {
        {"two value bytes where four were asked for", false,
         AckData({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x10, 0x12, 0x34})},
        {"a write's acknowledge to a read", false, AckData({0x05, 0x01}, {0xFF})},
        {"a read's reply to a write", true, readReply},
        {"no data part", false, AckData({0x04, 0x01}, {})},
        {"no parameter", true, AckData({}, {0xFF})},
        {"lengths that do not add up", false,
         [&] {
             Bytes b = readReply;
             ++b[16];
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeS7Peer peer(FakeS7Peer::Plc([&](const Job&) { return c.reply; }));
        int h = Open();
        uint16_t words[2] = {};
        auto call = [&] {
            return c.write ? S7Write(h, 'M', 0, 0, 2, words) : S7Read(h, 'M', 0, 0, 2, words);
        };
        EXPECT_EQ(call(), kS7Malformed);
        EXPECT_EQ(words[0], 0);
        EXPECT_EQ(call(), kS7Malformed);
        EXPECT_EQ(peer.Connections(), 2);
    }
}

// Every job carries its own PDU reference and only the reply carrying it is taken: a peer that
// sends each reply twice and the one before it once more late is answered right, on one
// connection.
TEST_F(S7TcpTest, OnlyTheReplyCarryingTheRequestsReferenceIsTaken) {
    std::atomic<int> jobs{0};
    std::vector<int> references;
    FakeS7Peer peer([&](platform::TcpConnection& c) {
        Bytes p, before;
        if (!ReadPacket(c, p) || !ConfirmAndSetUp(c))
            return;
        while (ReadPacket(c, p)) {
            references.push_back(p[11] << 8 | p[12]);
            auto n = static_cast<uint8_t>(++jobs);
            Bytes reply = Echo(p, AckData({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x10, 0x00, n}));
            if (!before.empty())
                Send(c, before);
            Send(c, reply);
            Send(c, reply);
            before = reply;
        }
    });
    int h = Open();
    for (int round = 1; round <= 4; ++round) {
        uint16_t word = 0;
        ASSERT_EQ(S7Read(h, 'M', 0, 0, 1, &word), kS7Ok) << round;
        EXPECT_EQ(word, jobs.load()) << round;
    }
    EXPECT_EQ(peer.Connections(), 1);
    ASSERT_EQ(references.size(), 4u);
    for (std::size_t i = 1; i < references.size(); ++i)
        EXPECT_NE(references[i], references[i - 1]);
}

// A PLC that takes several jobs at once gets the jobs of a long read ahead of their replies, as
// many as it granted (at most the 8 asked), in one send; each reply is taken for the job whose
// reference it carries, whatever its order, and one carrying none of theirs is dropped. A job it
// refuses fails the read and leaves the connection in step; a close that crossed the jobs on an
// idle connection sends the read once more, one job at a time; a silent PLC is asked once.
TEST_F(S7TcpTest, AReadGoesAheadAsManyJobsAtOnceAsThePlcTakes) {
    enum class Peer {
        kInOrder,
        kReversedWithAStray,
        kRefusesJob2,
        kClosesOnBatch2,
        kSilentOnBatch2
    };
    struct Case {
        const char* name;
        uint8_t calling, called;
        Peer peer;
        bool satIdle;       // the second read comes after the idle time
        int first, second;  // the results of the two reads
        std::size_t ahead;  // the most jobs the peer held unanswered
        int connections;    // after the second read
    } cases[] = {
        {"one granted: job by job", 1, 8, Peer::kInOrder, false, kS7Ok, kS7Ok, 1, 1},
        {"three granted", 8, 3, Peer::kInOrder, false, kS7Ok, kS7Ok, 3, 1},
        {"twenty granted, eight asked", 20, 20, Peer::kInOrder, false, kS7Ok, kS7Ok, 5, 1},
        {"replies reversed, a stray first", 8, 8, Peer::kReversedWithAStray, false, kS7Ok, kS7Ok, 5,
         1},
        {"second job refused", 8, 8, Peer::kRefusesJob2, false, kS7Refused, kS7Ok, 5, 1},
        {"closed as the jobs came, idle", 8, 8, Peer::kClosesOnBatch2, true, kS7Ok, kS7Ok, 5, 2},
        {"closed as the jobs came, in use", 8, 8, Peer::kClosesOnBatch2, false, kS7Ok, kS7Lost, 5,
         1},
        {"silent", 8, 8, Peer::kSilentOnBatch2, true, kS7Ok, kS7SocketError, 5, 1},
    };
    constexpr int kCount = 500;  // five jobs of at most 111 words in a PDU of 240 bytes
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMemory memory;
        Bytes& flags = memory.Area(0x83, 0);
        flags.resize(2 * kCount);
        for (std::size_t i = 0; i < flags.size(); ++i)
            flags[i] = static_cast<uint8_t>(i * 7 + 3);
        std::atomic<std::size_t> ahead{0};
        std::atomic<int> sessions{0};
        FakeS7Peer peer([&](platform::TcpConnection& conn) {
            const int session = ++sessions;
            Bytes p;
            if (!ReadPacket(conn, p) ||
                !ConfirmAndSetUp(conn, 22, SetupAck(240, c.calling, c.called)))
                return;
            for (int batch = 1, job = 0; ReadPacket(conn, p); ++batch) {
                // The jobs that came together.
                std::vector<Bytes> jobs{p};
                while (conn.Pending() >= 4 && ReadPacket(conn, p, 1000))
                    jobs.push_back(p);
                ahead = std::max(ahead.load(), jobs.size());
                // Only the first connection closes: the read goes once more on the next.
                if (batch == 2 && c.peer == Peer::kClosesOnBatch2 && session == 1)
                    return;
                if (batch == 2 && c.peer == Peer::kSilentOnBatch2) {
                    ReadPacket(conn, p);
                    return;
                }
                std::vector<Bytes> replies;
                for (const Bytes& request : jobs) {
                    ++job;
                    replies.push_back(
                        Echo(request, job == 2 && c.peer == Peer::kRefusesJob2
                                          ? AckData({0x04, 0x01}, {0x0A, 0x00, 0x00, 0x00})
                                          : memory.Answer(ParseJob(request))));
                }
                if (c.peer == Peer::kReversedWithAStray) {
                    Bytes stray = replies.front();
                    stray[11] = 0x77;
                    stray[12] = 0x77;
                    Send(conn, stray);
                    std::reverse(replies.begin(), replies.end());
                }
                for (const Bytes& reply : replies)
                    Send(conn, reply);
            }
        });
        int h = Open(kS7ModeOp, false, 500);
        std::vector<uint16_t> words(kCount);
        auto same = [&] {
            for (int i = 0; i < kCount; ++i)
                if (words[static_cast<std::size_t>(i)] != (flags[2 * i] << 8 | flags[2 * i + 1]))
                    return false;
            return true;
        };
        EXPECT_EQ(S7Read(h, 'M', 0, 0, kCount, words.data()), c.first);
        if (c.first == kS7Ok) {
            EXPECT_TRUE(same());
        }
        std::this_thread::sleep_for(c.satIdle ? platform::IdleWatch::kIdle + 100ms : 100ms);
        std::fill(words.begin(), words.end(), 0);
        EXPECT_EQ(S7Read(h, 'M', 0, 0, kCount, words.data()), c.second);
        if (c.second == kS7Ok) {
            EXPECT_TRUE(same());
        }
        EXPECT_EQ(ahead.load(), c.ahead);
        EXPECT_EQ(peer.Connections(), c.connections);
        S7Disconnect(h);
        handles.clear();
    }
}

// A peer that ends connections: one it closed while idle is seen before the request goes out,
// and a request that a close crossed on a connection made before it that sat idle goes once more
// on a new one. Neither is a failure; a connection in use that the peer closes, or a peer that
// says nothing in time, is not asked twice.
TEST_F(S7TcpTest, APeersCloseOfAnIdleConnectionCostsNoRequest) {
    struct Case {
        const char* name;
        bool closeIdle;     // the peer closes 100 ms after each reply
        bool closeOnJob2;   // the peer closes on the second job of a connection, unanswered
        bool silentOnJob2;  // ... or never answers it
        bool satIdle;       // the second read comes after the idle time, else 400 ms after
        int result;         // of the second read
        int connections;    // after the second read
    } cases[] = {
        {"closed while idle", true, false, false, false, kS7Ok, 2},
        {"closed as the request came", false, true, false, true, kS7Ok, 2},
        {"closed as the request came, in use", false, true, false, false, kS7Lost, 1},
        {"silent", false, false, true, true, kS7SocketError, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeS7Peer peer([&](platform::TcpConnection& conn) {
            Bytes p;
            if (!ReadPacket(conn, p) || !ConfirmAndSetUp(conn))
                return;
            for (int job = 1; ReadPacket(conn, p); ++job) {
                if (job == 2 && c.closeOnJob2)
                    return;
                if (job == 2 && c.silentOnJob2) {
                    ReadPacket(conn, p);
                    return;
                }
                Send(conn, Echo(p, AckData({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x10, 0x12, 0x34})));
                if (c.closeIdle) {
                    std::this_thread::sleep_for(100ms);
                    return;
                }
            }
        });
        int h = Open(kS7ModeOp, false, 500);
        uint16_t word = 0;
        ASSERT_EQ(S7Read(h, 'M', 0, 0, 1, &word), kS7Ok);
        std::this_thread::sleep_for(c.satIdle ? platform::IdleWatch::kIdle + 100ms : 400ms);
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, &word), c.result);
        EXPECT_EQ(peer.Connections(), c.connections);
        if (c.result == kS7Ok) {
            EXPECT_EQ(word, 0x1234);
        }
        S7Disconnect(h);
        handles.clear();
    }
}

TEST_F(S7TcpTest, ARefusedConnectionGivesItsSocketError) {
    platform::TcpListener closed;
    ASSERT_TRUE(closed.Listen("127.0.0.1", 0));
    platform::Registry::SetDword(platform::Hive::LocalMachine,
                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port", closed.Port());
    closed.Close();
    int h = Open();
    uint16_t words[1];
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7SocketError);
    EXPECT_EQ(S7GetSocketError(h), 10061);
}

TEST_F(S7TcpTest, BadConfirmsLeaveTheStateAtNoConfirmAndCloseTheSocket) {
    struct Case {
        const char* name;
        Bytes confirm;
    };
    Bytes wrongCode = Confirm();
    wrongCode[5] = 0xE0;
    const Case cases[] = {{"short", {0x03, 0x00, 0x00, 0x05, 0x00}}, {"not a confirm", wrongCode}};
    for (const auto& c : cases) {
        std::atomic<bool> closed{false};
        FakeS7Peer peer([&](platform::TcpConnection& conn) {
            Bytes p;
            if (!ReadPacket(conn, p))
                return;
            Send(conn, c.confirm);
            char x;
            // The client ends the connection instead of going on.
            closed = conn.ReceiveSome(&x, 1, 5000) <= 0;
        });
        int h = Open();
        uint16_t words[1];
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7NoConfirm) << c.name;
        EXPECT_EQ(S7GetSocketError(h), 0) << c.name;
        EXPECT_TRUE(testkit::WaitFor([&] { return closed.load(); })) << c.name;
    }
}

TEST_F(S7TcpTest, NoSetupReplyIsNoConnection) {
    FakeS7Peer peer([](platform::TcpConnection& c) {
        Bytes p;
        if (!ReadPacket(c, p))
            return;
        Send(c, Confirm());
        if (!ReadPacket(c, p))
            return;
        // A DT with too little in it.
        Send(c, {0x03, 0x00, 0x00, 0x0B, 0x02, 0xF0, 0x80, 0x32, 0x03, 0x00, 0x00});
        ReadPacket(c, p);
    });
    int h = Open();
    uint16_t words[1];
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7NoConfirm);
}

TEST_F(S7TcpTest, APeerThatDoesNotAcceptTimesOutAfterTheConnectTimeOut) {
    // A listener whose queue is full drops further connection requests unanswered.
    platform::TcpListener full;
    ASSERT_TRUE(full.Listen("127.0.0.1", 0, 0));
    std::vector<platform::TcpConnection> fillers;
    for (int i = 0; i < 8; ++i) {
        platform::TcpConnection f;
        ASSERT_TRUE(f.Create(1000, 1000, false));
        if (!f.Connect("127.0.0.1", full.Port(), 300))
            break;
        fillers.push_back(std::move(f));
    }
    ASSERT_LT(fillers.size(), 8u) << "the listener's queue never filled";
    platform::Registry::SetDword(platform::Hive::LocalMachine,
                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port", full.Port());
    int h = Open(kS7ModeOp, false, 5000, 400);
    uint16_t words[1];
    auto start = Clock::now();
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7SocketError);
    auto spent = Clock::now() - start;
    EXPECT_EQ(S7GetSocketError(h), 10065);
    EXPECT_GE(spent, 350ms);
    EXPECT_LT(spent, 5s);
}

TEST_F(S7TcpTest, EmptyDataPacketsBeforeAReplyAreSkipped) {
    FakeS7Peer peer(FakeS7Peer::Plc([](const Job& j) {
        FakeMemory m;
        Bytes empty = {0x03, 0x00, 0x00, 0x07, 0x02, 0xF0, 0x00};
        Bytes reply = empty;
        reply.insert(reply.end(), empty.begin(), empty.end());
        Bytes answer = m.Answer(j);
        reply.insert(reply.end(), answer.begin(), answer.end());
        return reply;
    }));
    int h = Open();
    uint16_t words[3] = {1, 1, 1};
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 3, words), kS7Ok);
    EXPECT_EQ(words[2], 0);
}

// Replies that end the connection: the exchange fails at once and the next request connects
// again.
TEST_F(S7TcpTest, BrokenRepliesCloseTheConnection) {
    struct Case {
        const char* name;
        std::function<Bytes(const Job&)> reply;
    };
    const Case cases[] = {
        {"segmented",
         [](const Job&) {
             return AckData({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x10, 0, 0}, 0x00);
         }},
        {"TPKT length below the header",
         [](const Job&) { return Bytes{0x03, 0x00, 0x00, 0x03, 0x02, 0xF0, 0x80}; }},
        {"TPKT length beyond the buffer",
         [](const Job&) {
             Bytes b = {0x03, 0x00, 0xFF, 0xFF, 0x02, 0xF0, 0x80};
             b.resize(64, 0);
             return b;
         }},
        {"not a DT",
         [](const Job&) {
             Bytes b = AckData({0x04, 0x01}, {0xFF, 0x04, 0x00, 0x10, 0, 0});
             b[5] = 0xE0;
             return b;
         }},
    };
    for (const auto& c : cases) {
        FakeS7Peer peer(FakeS7Peer::Plc(c.reply));
        int h = Open();
        uint16_t words[1];
        auto start = Clock::now();
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7Lost) << c.name;
        EXPECT_EQ(S7GetSocketError(h), 0) << c.name;
        EXPECT_LT(Clock::now() - start, 4s) << c.name;
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7Lost) << c.name;
        EXPECT_EQ(peer.Connections(), 2) << c.name;
    }
}

TEST_F(S7TcpTest, APeerThatClosesEndsTheExchangeAtOnce) {
    FakeS7Peer peer(FakeS7Peer::Plc([](const Job&) { return Bytes{}; }));
    // A long receive time-out: the close must not wait for it.
    int h = Open(kS7ModeOp, false, 30000);
    uint16_t words[1];
    auto start = Clock::now();
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7Lost);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(S7TcpTest, NoReplyInTimeIsASocketTimeOut) {
    FakeS7Peer peer(FakeS7Peer::Plc([](const Job&) {
        std::this_thread::sleep_for(700ms);
        return Bytes{};
    }));
    int h = Open(kS7ModeOp, false, 200);
    uint16_t words[1];
    EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), kS7SocketError);
    EXPECT_EQ(S7GetSocketError(h), 10060);
}

// The S7 LAN adapter answers a probe on a first connection, then the real one follows.
TEST_F(S7TcpTest, AnS7LanConnectionProbesTheAdapterFirst) {
    struct Case {
        std::size_t answer;
        int result;
    };
    for (const Case& c : {Case{32, kS7Ok}, Case{22, kS7Lost}}) {
        std::mutex m;
        std::vector<Bytes> firstPackets;
        FakeS7Peer peer([&](platform::TcpConnection& conn) {
            Bytes p;
            if (!ReadPacket(conn, p))
                return;
            {
                std::lock_guard<std::mutex> lock(m);
                firstPackets.push_back(p);
            }
            if (p[18] == 0x00 && p[17] == 0xC2) {  // the probe's called TSAP C2 00
                Send(conn, Confirm(c.answer));
                char x;
                conn.ReceiveSome(&x, 1, 5000);
                return;
            }
            if (!ConfirmAndSetUp(conn))
                return;
            FakeMemory memory;
            AnswerJobs(conn, memory);
        });
        int h = Open(kS7ModeOp, true);
        uint16_t words[1];
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), c.result) << c.answer;
        std::lock_guard<std::mutex> lock(m);
        ASSERT_GE(firstPackets.size(), 1u);
        EXPECT_EQ(firstPackets[0], s7::LanProbe());
        EXPECT_EQ(firstPackets.size(), c.result == kS7Ok ? 2u : 1u);
        if (firstPackets.size() == 2) {
            EXPECT_EQ(firstPackets[1].size(), 22u);
        }
    }
}

TEST_F(S7TcpTest, RoutedConnectionsSendTheirTsapsAndNeedALongConfirm) {
    for (std::size_t confirm : {std::size_t{23}, std::size_t{22}}) {
        std::mutex m;
        Bytes cr;
        FakeS7Peer peer([&](platform::TcpConnection& conn) {
            Bytes p;
            if (!ReadPacket(conn, p))
                return;
            {
                std::lock_guard<std::mutex> lock(m);
                cr = p;
            }
            if (!ConfirmAndSetUp(conn, confirm))
                return;
            FakeMemory memory;
            AnswerJobs(conn, memory);
        });
        int h = Open(kS7ModeRoutedPg);
        uint16_t words[1];
        EXPECT_EQ(S7Read(h, 'M', 0, 0, 1, words), confirm > 22 ? kS7Ok : kS7NoConfirm) << confirm;
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(cr, s7::BuildConnectRequest(kS7ModeRoutedPg, 0, 2, 0x00A1B2C3, 2));
    }
}

}  // namespace
