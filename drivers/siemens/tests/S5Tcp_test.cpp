// S5 fetch/write over RFC 1006 against the S5 PLC simulator: the telegrams byte for byte, the
// chunks, the second connection for writes, the PLC's refusals, lost connections, the source
// references of the CRs, and the worker's settings and error codes.

#include "drivers/siemens/S5Tcp.h"

#include <gtest/gtest.h>

#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S5Lan.h"
#include "drivers/siemens/S5TCPIPWorker.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/registry/Registry.h"
#include "sim/s5tcp/S5TcpSimProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CXWorker;

using siemens::test::OpenText;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Drives the fetch/write library and its worker against a simulated PLC and checks both the
// results and the raw telegrams the simulator recorded. A test calls Start first, which launches
// the simulator and publishes its port, and then uses either a library handle or a worker opened
// from a connection text. A handle only reserves a slot; its first valid request opens the
// connection, and a request after a loss opens a new one. Worker tests call UpdateState after a
// request, because that turns the last result into the error code and state they compare. The
// settings tests at the end need no simulator.
class S5TcpTestWorker : public CS5TCPIPWorker {
protected:
    // Returns at once, so that a worker's pauses cost the tests no time.
    void Pause(uint32_t) override {}
};

class S5TcpTest : public ::testing::Test {
protected:
    // Puts the common data blocks in front of the test's own arguments and writes the simulator's
    // port to the registry. S5TcpConnect takes no port, so this has to come before any request.
    void Start(std::vector<std::string> args = {}) {
        args.insert(args.begin(),
                    {"--address", "127.0.0.1", "--db", "5:64", "--db", "1:1024", "--dx", "2:64"});
        ASSERT_TRUE(plc.Start(args)) << plc.Error();
        platform::Registry::SetDword(platform::Hive::LocalMachine, kS5SettingsKey, "Port",
                                     static_cast<uint32_t>(plc.Port()));
    }
    int Connect(const std::string& own = "", const std::string& partner = "") {
        return S5TcpConnect("127.0.0.1", own, partner, 10000, 10000, 10000);
    }

    testkit::TempRoot root;
    sim::S5TcpSimProcess plc;
};

TEST_F(S5TcpTest, FetchOfDataBlockWordsByteForByteInHostOrder) {
    Start();
    // The simulator is filled by byte address: word 10 of the data block begins at byte 20.
    ASSERT_TRUE(plc.Set("DB", 5, 20, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02}));
    int h = Connect();
    ASSERT_GE(h, 0);
    uint16_t words[5] = {};
    ASSERT_EQ(S5TcpFetch(h, 'D', 5, 10, 5, words), kS5Ok);
    // Four bytes of TPKT with the total length 0x17 = 23, three of COTP data header, then the
    // 16-byte S5 header: opcode 5 for fetch, area 1, block 5, start 0x000A and length 0x0005, both
    // high byte first.
    const Bytes expected = {0x03, 0x00, 0x00, 0x17, 0x02, 0xF0, 0x80, 0x53, 0x35, 0x10, 0x01, 0x03,
                            0x05, 0x03, 0x08, 0x01, 0x05, 0x00, 0x0A, 0x00, 0x05, 0xFF, 0x02};
    EXPECT_EQ(plc.Last("fetch"), expected);
    const uint16_t host[5] = {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0102};
    EXPECT_EQ(std::vector<uint16_t>(words, words + 5), std::vector<uint16_t>(host, host + 5));
    EXPECT_EQ(S5TcpDisconnect(h), kS5Ok);
    // The first disconnect freed the slot, so the same handle is now unknown.
    EXPECT_EQ(S5TcpDisconnect(h), kS5BadHandle);
}

TEST_F(S5TcpTest, WorkerBlocksBecomeTelegramsOfTheirArea) {
    Start();
    S5TcpTestWorker w;
    ASSERT_TRUE(OpenText(w, "127.0.0.1", false));
    // The first four values go into ReadBlock; the others are what must stand in the telegram.
    struct Case {
        int32_t area, block, start, count;
        uint8_t org, number;
        uint16_t telegramStart, telegramLength;
    };
    // The worker counts in words, but flags, inputs and outputs are addressed in bytes, so start
    // and count are doubled: flags 4 and 3 become 8 and 6. Data blocks, counters and timers pass
    // unchanged.
    const Case cases[] = {
        {CSpsChannel::kFlags, -1, 4, 3, 2, 0, 8, 6},  // flags count bytes
        {CSpsChannel::kInputs, -1, 1, 2, 3, 0, 2, 4},
        {CSpsChannel::kOutputs, -1, 0, 1, 4, 0, 0, 2},
        {CSpsChannel::kDataBlock, 5, 10, 5, 1, 5, 10, 5},  // data blocks count words
        {CSpsChannel::kExtDataBlock, 2, 3, 4, 10, 2, 3, 4},
        {CSpsChannel::kCounters, -1, 7, 2, 6, 0, 7, 2},
        {CSpsChannel::kTimers, -1, 9, 1, 7, 0, 9, 1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(w.ReadBlock(c.area, c.block, c.start, c.count)) << c.area;
        auto last = plc.Last("fetch");
        // The size is asserted first because the fixed offsets below are read without a check. The
        // S5 header starts at byte 7, which puts the area at 15 and the block at 16.
        ASSERT_TRUE(last && last->size() == 23) << c.area;
        EXPECT_EQ((*last)[15], c.org) << c.area;
        EXPECT_EQ((*last)[16], c.number) << c.area;
        EXPECT_EQ((*last)[17] << 8 | (*last)[18], c.telegramStart) << c.area;
        EXPECT_EQ((*last)[19] << 8 | (*last)[20], c.telegramLength) << c.area;
    }
    // Running only once a block went through.
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), 0);
    EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
}

TEST_F(S5TcpTest, LongRequestsGoInChunksOf246Words) {
    Start();
    int h = Connect();
    std::vector<uint16_t> out(600), in(600);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint16_t>(0x1000 + i);
    ASSERT_TRUE(plc.History());  // start afresh
    // Lower-case 'd' is accepted by the write, while the fetch refuses it as a bad argument.
    ASSERT_EQ(S5TcpWrite(h, 'd', 1, 0, 600, out.data()), kS5Ok);
    ASSERT_EQ(S5TcpFetch(h, 'D', 1, 0, 600, in.data()), kS5Ok);
    EXPECT_EQ(in, out);
    auto history = plc.History();
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 6u);
    // 600 words split into 246 + 246 + 108, and each chunk starts where the one before ended. The
    // three writes come first in the history, then the three fetches, hence i % 3 below.
    const int starts[] = {0, 246, 492}, lengths[] = {246, 246, 108};
    for (std::size_t i = 0; i < 6; ++i) {
        const Bytes& t = (*history)[i];
        EXPECT_EQ(t[12], i < 3 ? 0x03 : 0x05) << i;
        EXPECT_EQ(t[17] << 8 | t[18], starts[i % 3]) << i;
        EXPECT_EQ(t[19] << 8 | t[20], lengths[i % 3]) << i;
    }
    // In the PLC the first word stands high byte first.
    EXPECT_EQ(plc.Get("DB", 1, 0, 2), (Bytes{0x10, 0x00}));
    // The handle is given back by hand, as the library's table is shared by the whole process and
    // outlives this fixture.
    S5TcpDisconnect(h);
}

TEST_F(S5TcpTest, ErrorAcknowledgementsAreRefusalsOnAnOpenConnection) {
    Start();
    int h = Connect();
    uint16_t w[2] = {1, 2};
    ASSERT_EQ(S5TcpFetch(h, 'D', 5, 0, 2, w), kS5Ok);
    ASSERT_TRUE(plc.Fault("error 3"));
    EXPECT_EQ(S5TcpFetch(h, 'D', 5, 0, 2, w), kS5Refused);
    // The fault stays set until "none", so the write meets the same refusal; the client count then
    // shows that neither refusal dropped the connection.
    EXPECT_EQ(S5TcpWrite(h, 'D', 5, 0, 2, w), kS5Refused);
    EXPECT_EQ(plc.Clients(), 1);
    ASSERT_TRUE(plc.Fault("none"));
    auto cr = plc.Last("cr");
    EXPECT_EQ(S5TcpFetch(h, 'D', 5, 0, 2, w), kS5Ok);
    EXPECT_EQ(plc.Last("cr"), cr);  // no new connection
    // A missing data block is refused by the PLC the same way.
    EXPECT_EQ(S5TcpFetch(h, 'D', 9, 0, 2, w), kS5Refused);
    S5TcpDisconnect(h);

    // The worker: error -2, the state it had.
    S5TcpTestWorker worker;
    ASSERT_TRUE(OpenText(worker, "127.0.0.1", false));
    // A good read first brings the worker to running, so that the check after the refusal can show
    // the state was kept.
    ASSERT_TRUE(worker.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 2));
    worker.UpdateState();
    ASSERT_TRUE(plc.Fault("error 1"));
    EXPECT_FALSE(worker.WriteBlock(CSpsChannel::kDataBlock, 5, 0, 2));
    worker.UpdateState();
    EXPECT_EQ(worker.GetLastError(), -2);
    EXPECT_EQ(worker.GetState(), CXWorker::kStateRunning);
    ASSERT_TRUE(plc.Fault("none"));
}

TEST_F(S5TcpTest, AReplyTooShortForTheErrorByteClosesTheConnection) {
    Start();
    int h = Connect();
    uint16_t w[2] = {};
    ASSERT_EQ(S5TcpFetch(h, 'D', 5, 0, 2, w), kS5Ok);
    ASSERT_TRUE(plc.Fault("short"));
    // Unlike a refusal, a reply without its error byte counts as a lost connection. The handle
    // itself survives: once the fault is gone, the same h works again without a new S5TcpConnect.
    EXPECT_EQ(S5TcpFetch(h, 'D', 5, 0, 2, w), kS5Lost);
    EXPECT_EQ(S5TcpWrite(h, 'D', 5, 0, 2, w), kS5Lost);
    ASSERT_TRUE(plc.Fault("none"));
    EXPECT_EQ(S5TcpFetch(h, 'D', 5, 0, 2, w), kS5Ok);
    S5TcpDisconnect(h);
}

TEST_F(S5TcpTest, AClosedPeerIsReconnectedByTheNextRequest) {
    Start();
    S5TcpTestWorker w;
    ASSERT_TRUE(OpenText(w, "127.0.0.1", false));
    ASSERT_TRUE(w.ReadBlock(CSpsChannel::kFlags, -1, 0, 1));
    ASSERT_TRUE(plc.Fault("close"));
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kFlags, -1, 0, 1));
    EXPECT_EQ(w.LastResult(), kS5Lost);
    w.UpdateState();
    // A loss gives -30 and moves the worker to the error state, where a refusal gives -2 and
    // leaves the state alone. The worker is not reopened; the next good read alone brings it back
    // to running.
    EXPECT_EQ(w.GetLastError(), -30);
    EXPECT_EQ(w.GetState(), CXWorker::kStateError);
    ASSERT_TRUE(plc.Fault("none"));
    EXPECT_TRUE(w.ReadBlock(CSpsChannel::kFlags, -1, 0, 1));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), 0);
    EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
}

TEST_F(S5TcpTest, WritesTakeTheWriteConnectionWhenBothItsTsapsAreGiven) {
    // With these arguments the simulator confirms only connections that name one of the two TSAP
    // pairs, which the last part of this test relies on.
    Start({"--tsap", "READ:PLCR", "--tsap", "WRIT:PLCW"});
    struct Case {
        const char* text;
        const char* writeCalling;  // the TSAP of the connection that carried the write
        bool writeHandle;
    };
    // The fields after the module kind are own and partner TSAP for reading, then own and partner
    // for writing. If either of the last two is empty, no write handle is made and writes share
    // the read connection.
    const Case cases[] = {
        {"127.0.0.1,1,READ,PLCR,WRIT,PLCW", "WRIT", true},
        {"127.0.0.1,1,READ,PLCR,WRIT,", "READ", false},
        {"127.0.0.1,1,READ,PLCR,,PLCW", "READ", false},
    };
    for (const auto& c : cases) {
        S5TcpTestWorker w;
        ASSERT_TRUE(OpenText(w, c.text, false)) << c.text;
        EXPECT_EQ(w.WriteHandle() >= 0, c.writeHandle) << c.text;
        // The read goes first so that a separate write connection is the last one opened. Without
        // one, the write opens nothing and the last CR is still that of the read.
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1)) << c.text;
        ASSERT_TRUE(w.WriteBlock(CSpsChannel::kDataBlock, 5, 0, 1)) << c.text;
        auto cr = plc.Last("cr");
        ASSERT_TRUE(cr && cr->size() > 17) << c.text;
        // The calling TSAP begins at byte 13 of the CR: TPKT takes 4 bytes, the fixed COTP part 7,
        // and the parameter's code and length 2. Its four characters end at byte 16, hence the
        // size check above.
        EXPECT_EQ(std::string(cr->begin() + 13, cr->begin() + 17), c.writeCalling) << c.text;
    }
    // Module kind 0 connects with empty TSAPs, which this PLC does not confirm.
    S5TcpTestWorker w;
    ASSERT_TRUE(OpenText(w, "127.0.0.1,0,READ,PLCR", false));
    // Opening succeeded because nothing is sent until this read; only now does the unconfirmed
    // connection show, as error -34.
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 0, 1));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -34);
    EXPECT_EQ(plc.Last("cr")->at(12), 0);  // calling TSAP of length 0
}

TEST_F(S5TcpTest, SourceReferencesCountAcrossTheProgram) {
    Start();
    // Sets the reference counter back to 0, so the twelve connects below take 0 to 11 whatever
    // earlier tests used.
    InitS5TcpLibrary();
    std::vector<int> handles;
    for (int i = 0; i < 12; ++i)
        handles.push_back(Connect());
    EXPECT_EQ(s5::SourceReferenceOf(handles[11]), 11);
    uint16_t w[1];
    for (int attempt = 0; attempt < 2; ++attempt) {
        ASSERT_TRUE(plc.Fault(attempt == 0 ? "close" : "none"));
        // The result is ignored on purpose, since the first attempt has to fail. It makes the
        // second one reconnect, and both CRs must carry 11: the reference belongs to the handle,
        // not to the single connection.
        S5TcpFetch(handles[11], 'M', 0, 0, 1, w);
        auto cr = plc.Last("cr");
        ASSERT_TRUE(cr && cr->size() > 9);
        EXPECT_EQ((*cr)[8] << 8 | (*cr)[9], 11) << attempt;
    }
    for (int h : handles)
        S5TcpDisconnect(h);
    // After 0x6000 the counter starts again at 0.
    InitS5TcpLibrary();
    // The bound is inclusive: 0x6000 + 1 connects use up the references 0 to 0x6000, so the next
    // one gets 0. Each handle is freed at once to keep the table from filling up.
    for (int i = 0; i <= 0x6000; ++i)
        S5TcpDisconnect(Connect());
    int h = Connect();
    EXPECT_EQ(s5::SourceReferenceOf(h), 0);
    S5TcpDisconnect(h);
}

TEST_F(S5TcpTest, TheProgramsEndClosesTheConnectionsLeftOpen) {
    // Fetch/write and S5 LAN alike: what the program's end finds open is closed, and its
    // handles are gone.
    Start();
    InitProtocolLibraries();
    int fetch = Connect();
    int lan = S5LanConnect("127.0.0.1", static_cast<uint16_t>(plc.LanPort()), 10000, 10000, 10000);
    ASSERT_GE(fetch, 0);
    ASSERT_GE(lan, 0);
    uint16_t w[1];
    // One request on each handle is needed to open its connection; without them there would be no
    // clients for the program's end to close.
    ASSERT_EQ(S5TcpFetch(fetch, 'D', 5, 0, 1, w), kS5Ok);
    ASSERT_EQ(S5LanRead(lan, 'D', 5, 0, 1, w), kS5LanOk);
    // The simulator notices connections opening and closing on its own time, so the counts are
    // waited for.
    EXPECT_TRUE(testkit::WaitFor([&] { return plc.Clients() == 2; }));
    ExitProtocolLibraries();
    EXPECT_TRUE(testkit::WaitFor([&] { return plc.Clients() == 0; }));
    // A bad handle, not a lost connection: the slot is gone, so this request cannot reconnect.
    EXPECT_EQ(S5TcpFetch(fetch, 'D', 5, 0, 1, w), kS5BadHandle);
    EXPECT_EQ(S5LanRead(lan, 'D', 5, 0, 1, w), kS5LanBadHandle);
}

TEST_F(S5TcpTest, RefusedArgumentsSendNothing) {
    Start();
    int h = Connect();
    uint16_t w[2] = {};
    struct Case {
        char area;
        int block, start, count;
        bool write;
    };
    // The last two are a count of zero and a range whose second word would be 65536, which a
    // 16-bit start field cannot express.
    const Case cases[] = {
        {'D', 256, 0, 1, false},                        // the header carries one byte
        {'X', 300, 0, 1, true},  {'E', 0, 0, 1, true},  // inputs are not written
        {'d', 5, 0, 1, false},   {'Q', 0, 0, 1, false},
        {'M', 0, 0, 0, false},   {'D', 5, 65535, 2, false},
    };
    for (const auto& c : cases) {
        int r = c.write ? S5TcpWrite(h, c.area, c.block, c.start, c.count, w)
                        : S5TcpFetch(h, c.area, c.block, c.start, c.count, w);
        EXPECT_EQ(r, kS5BadArgument) << c.area << c.block;
    }
    EXPECT_EQ(plc.Clients(), 0);
    // The other arguments are valid here, so the handle alone causes the error.
    EXPECT_EQ(S5TcpFetch(64, 'D', 5, 0, 1, w), kS5BadHandle);
    EXPECT_EQ(S5TcpFetch(-1, 'D', 5, 0, 1, w), kS5BadHandle);
    S5TcpDisconnect(h);

    // The class refuses such items before they reach the library.
    CS5TCPIP link;
    EXPECT_EQ(link.GetMaxBlockNumber(CSpsChannel::kDataBlock), 255);
    EXPECT_EQ(link.GetMaxBlockNumber(CSpsChannel::kExtDataBlock), 255);
    CSpsChannel channel;
    // 255 and 256 test both sides of the limit set by the header's single byte for the block
    // number.
    EXPECT_TRUE(channel.ParseAddress(link, "DB255.DW0"));
    CSpsChannel refused;
    EXPECT_FALSE(refused.ParseAddress(link, "DB256.DW0"));
}

TEST(S5TCPIPSettings, TextsReadAndWrittenInTheirShortestForms) {
    struct Case {
        const char* text;
        const char* formatted;
        int moduleKind, timeout, interval;
        bool offline, swap;
    };
    // Trailing defaults are dropped, but the module kind and the four TSAP fields are always
    // written, even if empty. A value that differs pulls in those before it: interval 50 brings
    // the default timeout 10 along.
    const Case cases[] = {
        {"10.0.0.1", "10.0.0.1,0,,,,", 0, 10, 25, false, true},
        {"10.0.0.1,1,AB,CD,EF,GH,20", "10.0.0.1,1,AB,CD,EF,GH,20", 1, 20, 25, false, true},
        {"10.0.0.1,1,A,B,,,10,50", "10.0.0.1,1,A,B,,,10,50", 1, 10, 50, false, true},
        {"10.0.0.1,0,,,,,10,25,offline", "10.0.0.1,0,,,,,10,25,OFFLINE", 0, 10, 25, true, true},
        {"10.0.0.1,0,,,,,10,25,ONLINE,0", "10.0.0.1,0,,,,,10,25,ONLINE,0", 0, 10, 25, false, false},
        {"10.0.0.1,0,,,,,10,25,OFFLINE,0", "10.0.0.1,0,,,,,10,25,OFFLINE,0", 0, 10, 25, true,
         false},
        // Out of range: the defaults.
        {"10.0.0.1,7,,,,,0,5000", "10.0.0.1,0,,,,", 0, 10, 25, false, true},
    };
    for (const auto& c : cases) {
        S5TCPIPSettings s;
        ASSERT_TRUE(ParseS5TCPIPConnection(c.text, s)) << c.text;
        EXPECT_EQ(s.moduleKind, c.moduleKind) << c.text;
        EXPECT_EQ(s.timeout, c.timeout) << c.text;
        EXPECT_EQ(s.interval, c.interval) << c.text;
        EXPECT_EQ(s.offline, c.offline) << c.text;
        EXPECT_EQ(s.swap, c.swap) << c.text;
        EXPECT_EQ(FormatS5TCPIPConnection(s), c.formatted) << c.text;
    }
    S5TCPIPSettings s;
    EXPECT_FALSE(ParseS5TCPIPConnection("", s));
}

TEST(S5TCPIPWorker, TextsTheWorkerRefusesAndTheSwapFlag) {
    // Texts the class refuses: a worker without settings shows that it has no usable text.
    const std::pair<const char*, int> bad[] = {{"", -9}, {"1.2.3.4,1,TOOLONGTS,B", -9}};
    // With module kind 1 a TSAP of nine characters makes the whole text unusable, just as an empty
    // text does.
    for (const auto& [text, code] : bad) {
        S5TcpTestWorker w;
        EXPECT_FALSE(OpenText(w, text, true)) << text;
        EXPECT_EQ(w.GetLastError(), code) << text;
        EXPECT_EQ(w.GetState(), CXWorker::kStateError) << text;
    }
    S5TcpTestWorker w;
    ASSERT_TRUE(OpenText(w, "1.2.3.4,0,TOOLONGTSAP", true));  // module kind 0 takes no TSAPs
    EXPECT_TRUE(w.GetByteOrder());
    ASSERT_TRUE(OpenText(w, "1.2.3.4,0,,,,,10,25,OFFLINE,0", true));
    EXPECT_FALSE(w.GetByteOrder());
    EXPECT_FALSE(w.IsOnline());
    // The same worker is opened again on purpose: parsing this text into fresh settings gives swap
    // as true, yet the worker must keep the false it took from the text before.
    ASSERT_TRUE(OpenText(w, "1.2.3.4", true));
    EXPECT_FALSE(w.GetByteOrder());  // kept when the text does not say
    // More than the 246 words of one telegram, so a full data block request goes out in two
    // chunks, 246 + 10.
    EXPECT_EQ(w.GetMaxBlockLength(), 256);
}

}  // namespace
