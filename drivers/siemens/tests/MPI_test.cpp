// The MPI/PPI library and worker against the serial stand-in, run in process on the fake line:
// every pause of the line moves a driven tick on and hands the stand-in what was written. The
// stand-in forwards the S7 PDUs to snap7's server (these tests skip without it), so every
// request is answered by a real S7 implementation.

#include "drivers/siemens/Mpi.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S7MPIWorker.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/SerialSleep.h"
#include "sim/s7serial/S7Forwarder.h"
#include "sim/s7serial/S7SerialPeer.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/DrivenSleep.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CXWorker;
using platform::FakeLine;
using Bytes = std::vector<std::uint8_t>;
using Mode = sim::S7SerialPeer::Mode;

using siemens::test::OpenText;

namespace {

using MpiTestWorker = siemens::test::PausedWorker<CS7MPIWorker>;
using siemens::test::LogLines;

sim::S7TestServerProcess* g_server = nullptr;

// The stand-in on the far end of the fake line behind COM1, snap7's server behind it.
class StandInOnLine : public platform::SerialSleeper {
public:
    explicit StandInOnLine(Mode mode)
        : tick(1000),
          forwarder(g_server->Address(), static_cast<std::uint16_t>(g_server->Port())),
          peer(
              mode,
              [this](const Bytes& pdu) {
                  Bytes answer = forwarder.Exchange(pdu);
                  if (mangle && pdu.size() > 1 && pdu[1] == 0x01 && mangle(answer))
                      mangle = nullptr;
                  return answer;
              },
              [this] { return forwarder.Connect(); }) {
        EXPECT_TRUE(testkit::MapSerialPort("COM1", "fake:mpi"));
        line = FakeLine::Create("mpi");
        platform::SetSerialSleeper(this);
    }
    ~StandInOnLine() override { platform::SetSerialSleeper(nullptr); }
    void Sleep(std::uint32_t ms) override {
        sleeps.push_back(ms);
        Pump();
        tick.Advance(ms);
    }
    void Pump() {
        Bytes written = line->TakeWritten();
        raw.insert(raw.end(), written.begin(), written.end());
        Bytes out = peer.Feed(written);
        if (!out.empty())
            line->Inject(out);
    }
    // The blocks (or frames) of the PC that carry an S7 job.
    std::vector<Bytes> Jobs(const std::vector<Bytes>& blocks) const {
        std::vector<Bytes> jobs;
        for (const auto& b : blocks)
            if ((b.size() > 7 && b[0] == 0x00 && b[1] == 0x0C && b[4] == 0xF1) ||
                (b.size() > 8 && b[0] == 0x68 && b[7] == 0x32))
                jobs.push_back(b);
        return jobs;
    }

    // Changes the PLC's next answer to a job; true once it has.
    std::function<bool(Bytes&)> mangle;
    testkit::FakeTick tick;
    sim::S7Forwarder forwarder;
    sim::S7SerialPeer peer;
    std::shared_ptr<FakeLine> line;
    std::vector<std::uint32_t> sleeps;
    Bytes raw;
};

class MpiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!sim::S7TestServerProcess::Available())
            return;
        g_server = new sim::S7TestServerProcess;
        if (!g_server->Start({"--address", "127.0.0.33", "--port", "0", "--db", "1:2048", "--mk",
                              "512", "--pa", "512", "--pe", "512"})) {
            delete g_server;
            g_server = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete g_server;
        g_server = nullptr;
    }
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "no snap7";
        ASSERT_NE(g_server, nullptr) << "S7TestServer did not start";
    }

    testkit::TempRoot root;
};

std::string Hex(const Bytes& b) {
    std::string out;
    char buf[4];
    for (auto x : b) {
        std::snprintf(buf, sizeof buf, "%02X ", x);
        out += buf;
    }
    return out;
}

Bytes InitTelegram(std::uint8_t own) {
    return {0x01, 0x03, 0x02, 0x27, 0x00, 0x9F, 0x01, 0x3C, 0x00, 0x90, 0x01, 0x14,
            0x00, 0x00, 0x14, 0x02, own,  0x1F, 0x05, 0x01, 0x01, 0x03, 0x81};
}

Bytes Words(const std::vector<std::uint16_t>& words) {
    Bytes b;
    for (auto w : words) {
        b.push_back(static_cast<std::uint8_t>(w >> 8));
        b.push_back(static_cast<std::uint8_t>(w));
    }
    return b;
}

// Request words of a job block: the count of words it asks for (read) or carries (write).
int JobWords(const Bytes& job) {
    std::size_t pdu = job[0] == 0x68 ? 7 : 6;
    return (job[pdu + 16] << 8 | job[pdu + 17]) / 2;
}

TEST_F(MpiTest, MpiSetsUpTheAdapterConnectsAndCutsTransfers) {
    StandInOnLine s(Mode::kMpi);
    std::vector<std::uint16_t> values(112);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(0x1000 + i * 3);
    ASSERT_TRUE(g_server->Set("DB", 1, 200, Words(values)));

    MpiConnection c;
    ASSERT_EQ(MpiOpen(c, 0, 2, 5, 19200, 0), 1);
    platform::LineSettings line{19200, 8, platform::Parity::Odd, platform::StopBits::One,
                                platform::FlowControl::None};
    ASSERT_EQ(s.line->Settings().size(), 1u);
    EXPECT_EQ(s.line->Settings()[0], line);

    std::vector<std::uint16_t> read(112);
    ASSERT_EQ(MpiReadDB(c, 1, 100, 112, read.data()), 1) << c.status << " " << Hex(s.raw);
    EXPECT_EQ(read, values);
    EXPECT_EQ(c.status, kMpiGood);
    EXPECT_EQ(MpiPortState(0).adapterState, 1);

    auto blocks = s.peer.TakeReceived();
    ASSERT_GE(blocks.size(), 9u);
    EXPECT_EQ(blocks[0], InitTelegram(5));
    EXPECT_EQ(blocks[1], (Bytes{0x00, 0x0D, 0x00, 0x03, 0xE0, 0x04, 0x00, 0x80, 0x00, 0x02, 0x01,
                                0x06, 0x01, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x01, 0x00}));
    // The confirm goes to the reference the adapter chose in its answer.
    std::uint8_t ref = blocks[2][2];
    EXPECT_EQ(blocks[2], (Bytes{0x00, 0x0C, ref, 0x03, 0x05, 0x01}));
    // Setup communication: PDU length 480, the first block number 0.
    EXPECT_EQ(blocks[3],
              (Bytes{0x00, 0x0C, ref,  0x03, 0xF1, 0x00, 0x32, 0x01, 0x00, 0x00, 0x01, 0x00,
                     0x00, 0x08, 0x00, 0x00, 0xF0, 0x00, 0x00, 0x01, 0x00, 0x02, 0x01, 0xE0}));
    // Each data answer is acknowledged with the adapter's block number.
    EXPECT_EQ(blocks[4].size(), 7u);
    EXPECT_EQ(Bytes(blocks[4].begin(), blocks[4].begin() + 6),
              (Bytes{0x00, 0x0C, ref, 0x03, 0xB0, 0x01}));
    auto jobs = s.Jobs(blocks);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(JobWords(jobs[1]), 111);
    EXPECT_EQ(JobWords(jobs[2]), 1);
    EXPECT_EQ(jobs[1].size(), 30u);

    // A write of 112 words goes as 106 and 6; a word 0x1010 travels DLE-doubled both ways.
    std::vector<std::uint16_t> written(112, 0x1010);
    written[0] = 0xABCD;
    ASSERT_EQ(MpiWriteDB(c, 1, 0, 112, written.data()), 1) << c.status;
    jobs = s.Jobs(s.peer.TakeReceived());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(JobWords(jobs[0]), 106);
    EXPECT_EQ(JobWords(jobs[1]), 6);
    EXPECT_EQ(jobs[0].size(), 34u + 212u);
    EXPECT_EQ(g_server->Get("DB", 1, 0, 224), Words(written));
    std::vector<std::uint16_t> back(112);
    ASSERT_EQ(MpiReadDB(c, 1, 0, 112, back.data()), 1);
    EXPECT_EQ(back, written);

    // Flags and outputs take their own area codes; a DB that is not there is the PLC's refusal.
    std::uint16_t flags[2] = {0x1234, 0x5678};
    ASSERT_EQ(MpiWriteFlags(c, 4, 2, flags), 1);
    EXPECT_EQ(g_server->Get("MK", 0, 8, 4), (Bytes{0x12, 0x34, 0x56, 0x78}));
    std::uint16_t outputs[1] = {0x00FF};
    ASSERT_EQ(MpiWriteOutputs(c, 1, 1, outputs), 1);
    std::uint16_t got[2] = {};
    ASSERT_EQ(MpiReadOutputs(c, 1, 1, got), 1);
    EXPECT_EQ(got[0], 0x00FF);
    ASSERT_TRUE(g_server->Set("PE", 0, 0, {0xBE, 0xEF}));
    ASSERT_EQ(MpiReadInputs(c, 0, 1, got), 1);
    EXPECT_EQ(got[0], 0xBEEF);
    EXPECT_EQ(MpiReadDB(c, 99, 0, 1, got), 0);
    EXPECT_EQ(c.status, kMpiPlcError);
    // The refusal leaves the connection up.
    ASSERT_EQ(MpiReadFlags(c, 4, 2, got), 1);
    EXPECT_EQ(got[0], 0x1234);

    s.peer.TakeReceived();
    EXPECT_EQ(MpiClose(c), 1);
    blocks = s.peer.TakeReceived();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], (Bytes{0x00, 0x0C, ref, 0x03, 0x80}));
    EXPECT_EQ(blocks[1], (Bytes{0x01, 0x04, 0x02}));
    EXPECT_FALSE(s.line->IsOpen());
    EXPECT_EQ(MpiPortState(0).users, 0u);
    EXPECT_EQ(MpiClose(c), 0);
}

TEST_F(MpiTest, BlockNumbersRunFromZeroTo255ThenFromOne) {
    StandInOnLine s(Mode::kMpi);
    MpiConnection c;
    ASSERT_EQ(MpiOpen(c, 0, 2, 0, 19200, 0), 1);
    std::uint16_t word;
    for (int i = 0; i < 258; ++i)
        ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1) << i;
    std::vector<int> numbers;
    for (const auto& job : s.Jobs(s.peer.TakeReceived()))
        numbers.push_back(job[5]);
    ASSERT_EQ(numbers.size(), 259u);
    std::vector<int> expected;
    for (int i = 0; i <= 255; ++i)
        expected.push_back(i);
    expected.insert(expected.end(), {1, 2, 3});
    EXPECT_EQ(numbers, expected);
    MpiClose(c);
}

TEST_F(MpiTest, TheBlockProtocolByteForByte) {
    // Received blocks: the PC answers DLE to the STX, then DLE or NAK after the check byte.
    struct Case {
        const char* what;
        Bytes in;
        int result;
        Bytes data;
        Bytes answered;
    } cases[] = {
        {"doubled DLE",
         {0x02, 0x01, 0x10, 0x10, 0x02, 0x10, 0x03, 0x01 ^ 0x02 ^ 0x10 ^ 0x03},
         3,
         {0x01, 0x10, 0x02},
         {0x10, 0x10}},
        {"wrong check byte", {0x02, 0x01, 0x02, 0x10, 0x03, 0x77}, -3, {}, {0x10, 0x15}},
        {"no STX", {0x41}, -3, {}, {}},
        {"silence within", {0x02, 0x01, 0x02}, -1, {}, {0x10}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        testkit::DrivenSleep driven;
        EXPECT_TRUE(testkit::MapSerialPort("COM1", "fake:mpi-block"));
        auto line = FakeLine::Create("mpi-block");
        ASSERT_EQ(PortOpen(0, 19200, 8, 'o', 1), 1);
        line->Inject(k.in);
        std::uint8_t buffer[512];
        EXPECT_EQ(MpiRxBlock(0, buffer, 140), k.result);
        if (k.result > 0) {
            EXPECT_EQ(Bytes(buffer, buffer + k.result), k.data);
        }
        EXPECT_EQ(line->TakeWritten(), k.answered);
        PortClose(0);
    }
    // A block beyond 511 bytes is refused before the byte that would not fit is stored.
    testkit::DrivenSleep driven;
    auto line = FakeLine::Create("mpi-block");
    ASSERT_EQ(PortOpen(0, 19200, 8, 'o', 1), 1);
    Bytes big(1 + 600, 0x41);
    big[0] = 0x02;
    line->Inject(big);
    std::uint8_t buffer[512];
    EXPECT_EQ(MpiRxBlock(0, buffer, 140), -2);
    PortClose(0);
}

TEST_F(MpiTest, NaksAndWrongCheckBytesOnTheLine) {
    StandInOnLine s(Mode::kMpi);
    MpiConnection c;
    ASSERT_EQ(MpiOpen(c, 0, 2, 0, 19200, 0), 1);
    std::uint16_t word;
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    // Two refusals are taken: the third send goes through. Each counts as a fault of the
    // line, which the worker's values age by.
    const std::uint32_t faults = MpiPortState(0).faults;
    s.peer.Nak(2);
    EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    EXPECT_EQ(MpiPortState(0).faults, faults + 2);
    // Three end the send with a NAK of the PC's own; the adapter is set up again next time.
    s.peer.Nak(3);
    s.raw.clear();
    EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 0);
    s.Pump();
    ASSERT_FALSE(s.raw.empty());
    EXPECT_EQ(s.raw.back(), 0x15);
    EXPECT_EQ(c.status, kMpiFailed);
    EXPECT_EQ(MpiPortState(0).adapterState, 0);
    s.peer.TakeReceived();
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    EXPECT_EQ(s.peer.TakeReceived().front(), InitTelegram(0));
    // An adapter block with a wrong check byte is answered NAK; the request fails as a
    // communication failure.
    s.peer.WrongCheck();
    EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 0);
    s.Pump();
    EXPECT_EQ(s.peer.TakeNaksSeen(), 1);
    EXPECT_EQ(c.status, kMpiFailed);
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    // A silent adapter: the request fails, the next one starts with the initialisation.
    s.peer.SetSilent(true);
    EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 0);
    EXPECT_EQ(c.status, kMpiFailed);
    EXPECT_EQ(MpiPortState(0).adapterState, 0);
    s.peer.SetSilent(false);
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    MpiClose(c);
}

TEST_F(MpiTest, AnAnswerFailingTheHeaderCheckSetsTheLineUpAgain) {
    // The PLC's answer to a read whose S7 lengths do not add up is no answer: the read fails
    // as a communication failure (-1), and the next one sets adapter (or station) and
    // connection up again before it reads the PLC's word.
    struct Case {
        const char* what;
        Mode mode;
        std::function<bool(Bytes&)> mangle;
    } cases[] = {
        {"MPI, a data length one too long", Mode::kMpi,
         [](Bytes& a) { return a.size() > 9 && (++a[9], true); }},
        {"MPI, a parameter length one too short", Mode::kMpi,
         [](Bytes& a) { return a.size() > 7 && (--a[7], true); }},
        {"PPI, a data length one too long", Mode::kPpi,
         [](Bytes& a) { return a.size() > 9 && (++a[9], true); }},
    };
    CS7MPI link;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        StandInOnLine s(k.mode);
        ASSERT_TRUE(g_server->Set("DB", 1, 0, Words({0x5A5A})));
        MpiTestWorker w;
        w.SetRecentLink(&link);
        std::string text = k.mode == Mode::kPpi ? "COM1:,9600,2,0,25,1" : "COM1:,19200,2,0";
        ASSERT_TRUE(OpenText(w, text, true));
        ASSERT_TRUE(OpenText(w, text, false));
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 1));
        s.mangle = k.mangle;
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 1));
        EXPECT_FALSE(s.mangle) << "the answer was not changed";
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), -1);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
        EXPECT_EQ(MpiPortState(0).adapterState, 0);
        s.peer.TakeReceived();
        s.raw.clear();
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 1)) << "set up";
        EXPECT_EQ(w.GetBlockBuffer()[0], 0x5A5A);
        if (k.mode == Mode::kMpi)
            EXPECT_EQ(s.peer.TakeReceived().front(), InitTelegram(0));
        else
            EXPECT_EQ(s.raw.front(), 0xDC);
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), 0);
        w.Disconnect();
    }
}

TEST_F(MpiTest, AnExchangeThePcGaveUpDoesNotHoldTheAdapter) {
    // What the line lost between the two (a port purged or opened anew): the stand-in is left
    // in the middle of an exchange. Once its acknowledgement time has passed the PC's next STX
    // is answered again.
    const Bytes probe = {0x02,
                         0x01,
                         0x55,
                         0x56,
                         0x00,
                         0x00,
                         0x00,
                         0x00,
                         0x10,
                         0x03,
                         0x01 ^ 0x55 ^ 0x56 ^ 0x10 ^ 0x03};
    struct Case {
        const char* what;
        Bytes lost;  // the PC's side of the lost exchange, the stand-in's answers dropped
    } cases[] = {
        {"an answer the PC never took", probe},
        // DLE to the stand-in's STX: its block goes out and is never acknowledged.
        {"an answer taken, its check byte unanswered",
         [&] {
             Bytes b = probe;
             b.push_back(0x10);
             return b;
         }()},
        {"a block of the PC cut off", Bytes(probe.begin(), probe.begin() + 5)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        StandInOnLine s(Mode::kMpi);
        ASSERT_TRUE(g_server->Set("DB", 1, 0, Words({0x1234})));
        MpiConnection c;
        ASSERT_EQ(MpiOpen(c, 0, 2, 0, 19200, 0), 1);
        std::uint16_t word = 0;
        ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
        s.peer.Feed(k.lost);
        word = 0;
        EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1) << c.status;
        EXPECT_EQ(word, 0x1234);
        MpiClose(c);
    }
}

TEST_F(MpiTest, OpensShareThePortOrNameTheirFault) {
    StandInOnLine s(Mode::kMpi);
    MpiConnection a, b, d, e, f, g;
    ASSERT_EQ(MpiOpen(a, 0, 2, 0, 19200, 0), 1);
    // Another own address on the port in use: -3; the same one shares it.
    EXPECT_EQ(MpiOpen(b, 0, 3, 1, 19200, 0), 0);
    EXPECT_EQ(b.status, kMpiOtherAddress);
    EXPECT_EQ(MpiOpen(d, 0, 3, 0, 19200, 0), 1);
    EXPECT_EQ(MpiPortState(0).users, 2u);
    EXPECT_EQ(PpiOpen(e, 0, 2, 0, 38400), 0);
    EXPECT_EQ(e.status, kMpiBadBaud);
    EXPECT_EQ(MpiOpen(f, 300, 2, 0, 19200, 0), 0);
    EXPECT_EQ(f.status, kMpiPortFailed);
    // COM2 has no device.
    EXPECT_EQ(MpiOpen(g, 1, 2, 0, 19200, 0), 0);
    EXPECT_EQ(g.status, kMpiPortFailed);
    // Two connections through one adapter, each to its partner.
    std::uint16_t x = 0, y = 0;
    ASSERT_TRUE(g_server->Set("DB", 1, 40, {0x00, 0x07}));
    EXPECT_EQ(MpiReadDB(a, 1, 20, 1, &x), 1);
    EXPECT_EQ(MpiReadDB(d, 1, 20, 1, &y), 1);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(MpiClose(d), 1);
    EXPECT_TRUE(s.line->IsOpen());
    EXPECT_EQ(MpiReadDB(a, 1, 20, 1, &x), 1);
    EXPECT_EQ(MpiClose(a), 1);
    EXPECT_FALSE(s.line->IsOpen());
}

TEST_F(MpiTest, LiteEntryPointsProbeBeforeTheSetUp) {
    {
        StandInOnLine s(Mode::kMpi);
        s.peer.SetAskExtraCommands(true);
        MpiConnection c;
        ASSERT_EQ(MpiOpenLite(c, 0, 2, 0, 19200, 0), 1);
        std::uint16_t word;
        ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
        auto blocks = s.peer.TakeReceived();
        ASSERT_GE(blocks.size(), 6u);
        EXPECT_EQ(blocks[0], (Bytes{0x01, 0x55, 0x56, 0x00, 0x00, 0x00, 0x00}));
        EXPECT_EQ(blocks[1], InitTelegram(0));
        // The adapter's answer asked for the four commands.
        EXPECT_EQ(blocks[2], (Bytes{0x01, 0x08, 0x02}));
        EXPECT_EQ(blocks[3], (Bytes{0x01, 0x04, 0x02}));
        EXPECT_EQ(blocks[4], (Bytes{0x01, 0x0C, 0x02}));
        EXPECT_EQ(blocks[5], (Bytes{0x01, 0x08, 0x02}));
        MpiClose(c);
    }
    StandInOnLine s(Mode::kPpi);
    MpiConnection c;
    ASSERT_EQ(PpiOpenLite(c, 0, 2, 0, 9600), 1);
    std::uint16_t word;
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1) << c.status;
    auto frames = s.peer.TakeReceived();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Bytes{0x68, 0x0C, 0x0C, 0x68, 0xFF, 0xFF, 0x7D, 0xFF, 0xFF, 0x01, 0x55,
                                0x56, 0x00, 0x00, 0x00, 0x00, 0x25, 0x16}));
    EXPECT_EQ(frames[1], (Bytes{0x10, 0x02, 0x00, 0x49, 0x4B, 0x16}));
    MpiClose(c);
}

// A stray byte on the line makes the PC give the set-up up once; the plain and the Lite class
// (which probes the cable first) both set the line up again with the next request.
TEST_F(MpiTest, AStrayByteOnAPpiLineIsOvercomeByEveryClass) {
    for (bool lite : {false, true}) {
        SCOPED_TRACE(lite ? "PPI Lite" : "PPI");
        StandInOnLine s(Mode::kPpi);
        ASSERT_TRUE(g_server->Set("DB", 1, 0, Words({0x5AA5})));
        MpiConnection c;
        ASSERT_EQ((lite ? PpiOpenLite : PpiOpen)(c, 0, 2, 0, 9600), 1);
        std::uint16_t word = 0;
        ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1) << c.status;
        s.line->Inject(Bytes{0x37});
        int failed = 0;
        word = 0;
        for (; failed < 3 && MpiReadDB(c, 1, 0, 1, &word) != 1; ++failed)
            s.tick.Advance(2000);
        EXPECT_LT(failed, 3);
        EXPECT_EQ(word, 0x5AA5);
        MpiClose(c);
    }
}

TEST_F(MpiTest, PpiPollsAndCutsTransfersIn45Words) {
    StandInOnLine s(Mode::kPpi);
    std::vector<std::uint16_t> values(100);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<std::uint16_t>(7 * i + 0x0100);
    ASSERT_TRUE(g_server->Set("DB", 1, 0, Words(values)));
    MpiConnection c;
    ASSERT_EQ(PpiOpen(c, 0, 2, 0, 9600), 1);
    platform::LineSettings line{9600, 8, platform::Parity::Even, platform::StopBits::One,
                                platform::FlowControl::None};
    EXPECT_EQ(s.line->Settings()[0], line);
    std::uint16_t word;
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1) << c.status;
    EXPECT_EQ(s.raw[0], 0xDC);
    s.peer.TakeReceived();
    s.sleeps.clear();
    std::vector<std::uint16_t> read(100);
    ASSERT_EQ(MpiReadDB(c, 1, 0, 100, read.data()), 1) << c.status;
    EXPECT_EQ(read, values);
    auto frames = s.peer.TakeReceived();
    auto jobs = s.Jobs(frames);
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(JobWords(jobs[0]), 45);
    EXPECT_EQ(JobWords(jobs[1]), 45);
    EXPECT_EQ(JobWords(jobs[2]), 10);
    EXPECT_EQ(std::count(s.sleeps.begin(), s.sleeps.end(), 15u), 2);
    // Request and poll alternate the function codes.
    std::vector<int> functions;
    for (const auto& f : frames)
        functions.push_back(f[0] == 0x68 ? f[6] : f[3]);
    EXPECT_EQ(functions, (std::vector<int>{0x7C, 0x5C, 0x7C, 0x5C, 0x7C, 0x5C}));
    // Writes too.
    std::vector<std::uint16_t> written(46, 0x1616);
    ASSERT_EQ(MpiWriteDB(c, 1, 300, 46, written.data()), 1);
    jobs = s.Jobs(s.peer.TakeReceived());
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(JobWords(jobs[1]), 1);
    EXPECT_EQ(g_server->Get("DB", 1, 600, 92), Words(written));

    // A station that answers E5 for ever: polled with alternating codes for 10 s, then the
    // request ends without an answer, as a communication failure.
    s.peer.SetE5Forever(true);
    s.peer.TakeReceived();
    std::uint32_t start = s.tick.Now();
    EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 0);
    std::uint32_t spent = s.tick.Now() - start;
    // The timer counts in ticks of 55 ms.
    EXPECT_GE(spent, 10000u - 55u);
    EXPECT_LE(spent, 11000u);
    EXPECT_EQ(c.status, kMpiFailed);
    EXPECT_EQ(MpiPortState(0).adapterState, 0);
    frames = s.peer.TakeReceived();
    ASSERT_GT(frames.size(), 100u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i][0], 0x10);
        int previous = frames[i - 1][0] == 0x68 ? frames[i - 1][6] : frames[i - 1][3];
        EXPECT_NE(frames[i][3], previous) << i;
    }
    s.peer.SetE5Forever(false);
    s.raw.clear();
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    EXPECT_EQ(s.raw[0], 0xDC);  // the line greeted again
    // A station that does not answer at all is a communication failure: the next request
    // greets the line again.
    s.peer.SetSilent(true);
    EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 0);
    EXPECT_EQ(c.status, kMpiFailed);
    EXPECT_EQ(MpiPortState(0).adapterState, 0);
    s.peer.SetSilent(false);
    s.raw.clear();
    ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
    EXPECT_EQ(s.raw[0], 0xDC);
    MpiClose(c);
}

TEST_F(MpiTest, AFrameThePcGaveUpDoesNotSpoilTheNextOne) {
    // The start of a frame the line lost the rest of (a port purged or opened anew): once the
    // PC's own time-out has passed, its next request is read as a frame of its own.
    struct Case {
        const char* what;
        Bytes lost;
    } cases[] = {
        {"a request cut off", {0x68, 0xC8, 0xC8, 0x68, 0x02, 0x00, 0x7C, 0x32, 0x01}},
        {"a poll cut off", {0x10, 0x02, 0x00}},
        {"a greeting cut off", {0xDC, 0x00}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        StandInOnLine s(Mode::kPpi);
        ASSERT_TRUE(g_server->Set("DB", 1, 0, Words({0x4321})));
        MpiConnection c;
        ASSERT_EQ(PpiOpen(c, 0, 2, 0, 9600), 1);
        std::uint16_t word = 0;
        ASSERT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1);
        s.peer.Feed(k.lost);
        s.tick.Advance(2000);
        word = 0;
        EXPECT_EQ(MpiReadDB(c, 1, 0, 1, &word), 1) << c.status;
        EXPECT_EQ(word, 0x4321);
        MpiClose(c);
    }
}

// ---- the worker ----

TEST_F(MpiTest, WorkerTextsOpenTheLineOrNameTheirFault) {
    struct Case {
        std::string text;
        int error;
        bool ppi;
        std::uint32_t lineBaud;
        platform::Parity parity;
        std::uint32_t interval;
        bool online;
    } cases[] = {
        {"COM1:,19200,2,0", 0, false, 19200, platform::Parity::Odd, 25, true},
        {"COM1:,9600,2,0,25,1", 0, true, 9600, platform::Parity::Even, 25, true},
        {"COM1: , 19200 , 3 , 1 , 40 , 1", 0, true, 19200, platform::Parity::Even, 40, true},
        {"COM1:,187500,2,0", 0, false, 9600, platform::Parity::Odd, 25, true},
        {"COM1:,115200,2,0,25,0,offline", 0, false, 115200, platform::Parity::Odd, 25, false},
        // The dialog's "187.000 Baud", as the dialog reads it.
        {"COM1:,187000,2,0", 0, false, 9600, platform::Parity::Odd, 25, true},
        // Texts the class refuses (named at its Open): a worker without settings opens
        // nothing and shows that it has no usable text.
        {"COM1:,9600,2,0", -9, false, 0, {}, 25, true},
        {"COM1:,38400,2,0,25,1", -9, false, 0, {}, 25, true},
        {"COM1:,19200,2", -9, false, 0, {}, 25, true},
        {"", -9, false, 0, {}, 25, true},
        {"<none>,19200,2,0", -9, false, 0, {}, 25, true},
        {"COM1:,19200,128,0", -9, false, 0, {}, 25, true},
        {"COM1:,19200,2,x", -9, false, 0, {}, 25, true},
    };
    CS7MPI link;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        StandInOnLine s(k.ppi ? Mode::kPpi : Mode::kMpi);
        MpiTestWorker w;
        w.SetRecentLink(&link);
        EXPECT_EQ(OpenText(w, k.text, true), k.error == 0);
        EXPECT_EQ(w.GetLastError(), k.error);
        EXPECT_EQ(w.IsOnline(), k.online);
        if (k.error != 0) {
            EXPECT_EQ(w.GetState(), CXWorker::kStateError);
            // Connecting does not open a port with refused values either.
            EXPECT_FALSE(OpenText(w, k.text, false));
            EXPECT_EQ(s.line->Opens(), 0);
            continue;
        }
        EXPECT_EQ(w.IsPpi(), k.ppi);
        EXPECT_EQ(w.IntervalMs(), k.interval);
        ASSERT_TRUE(OpenText(w, k.text, false));
        EXPECT_TRUE(w.IsConnected());
        ASSERT_EQ(s.line->Settings().size(), 1u);
        platform::LineSettings line{k.lineBaud, 8, k.parity, platform::StopBits::One,
                                    platform::FlowControl::None};
        EXPECT_EQ(s.line->Settings()[0], line);
        // The plain class initialises without a probe.
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
        Bytes first = s.peer.TakeReceived().front();
        EXPECT_TRUE(first[0] == 0x01 ? first[1] == 0x03 : first[0] == 0x10) << int(first[1]);
        // Only flags, inputs, outputs and DB; inputs are never written.
        EXPECT_TRUE(w.ReadBlock(CSpsChannel::kFlags, 0, 0, 2));
        EXPECT_TRUE(w.ReadBlock(CSpsChannel::kInputs, 0, 0, 2));
        EXPECT_TRUE(w.WriteBlock(CSpsChannel::kOutputs, 0, 0, 2));
        EXPECT_FALSE(w.WriteBlock(CSpsChannel::kInputs, 0, 0, 2));
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kTimers, 0, 0, 2));
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kCounters, 0, 0, 2));
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kExtDataBlock, 1, 0, 2));
        std::uint16_t status = 7;
        EXPECT_TRUE(w.ReadPlcStatus(status));
        EXPECT_EQ(status, 0);
        const auto from = std::chrono::steady_clock::now();
        w.SleepBetweenJobs();
        EXPECT_TRUE(w.pauses.empty());
        ExpectIntervalOwed(w, from, k.interval);
        EXPECT_TRUE(w.Disconnect());
        EXPECT_FALSE(s.line->IsOpen());
    }
}

// A write job the adapter (or the PPI station) took on the line and the PLC never answered as
// its own may have been carried out: its item fails as one whose fate is unknown, named in the
// log, and the PLC holds it. A block the adapter NAKs is repeated by the block protocol and never
// taken, and the PLC's refusal is an answer: both keep their own errors.
TEST_F(MpiTest, AWriteTakenOnTheLineAndNeverAnsweredIsOfUnknownFate) {
    struct Case {
        const char* what;
        const char* text;
        void (*fault)(StandInOnLine&);
        std::int32_t error;
    } cases[] = {
        {"MPI: taken, the PLC's answer lost", "COM1:,19200,2,0",
         [](StandInOnLine& s) {
             s.mangle = [](Bytes& answer) {
                 answer.clear();
                 return true;
             };
         },
         -65},
        {"PPI: taken (E5), never answered", "COM1:,9600,2,0,25,1",
         [](StandInOnLine& s) { s.peer.SetE5Forever(true); }, -65},
        {"MPI: refused by the PLC (object does not exist)", "COM1:,19200,2,0",
         [](StandInOnLine& s) {
             s.mangle = [](Bytes& answer) {
                 answer.back() = 0x0A;
                 return true;
             };
         },
         -13},
        // Never taken: it waits for the line.
        {"MPI: the block NAKed each time", "COM1:,19200,2,0",
         [](StandInOnLine& s) { s.peer.Nak(3); }, siemens::test::kStillQueued},
    };
    CS7MPI link;
    int unknown = 0;
    std::uint16_t value = 0x4100;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        StandInOnLine s(std::string(k.what).rfind("PPI", 0) == 0 ? Mode::kPpi : Mode::kMpi);
        MpiTestWorker w;
        w.SetRecentLink(&link);
        ASSERT_TRUE(OpenText(w, k.text, true));
        ASSERT_TRUE(OpenText(w, k.text, false));
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 1)) << "set up";
        k.fault(s);
        ++value;
        EXPECT_EQ(
            siemens::test::WriteWordItem(w, driverkit::SpsFamily::kS7Mpi, "DB1.DBW100,RW", value),
            k.error);
        if (k.error == -65) {
            ++unknown;
            EXPECT_EQ(g_server->Get("DB", 1, 100, 2), (Bytes{static_cast<std::uint8_t>(value >> 8),
                                                             static_cast<std::uint8_t>(value)}));
        }
        EXPECT_EQ(LogLines("the write of 1 word at DB1.DW100 went out and got no answer; whether "
                           "the PLC carried it out is unknown"),
                  unknown);
        s.peer.SetE5Forever(false);
        w.Disconnect();
    }
}

// A block longer than one job (MPI 106 words, PPI 45) goes out in pieces. When the PLC refuses
// a later one after the first landed (it runs past the data block's end), the PLC holds part of
// the write: the item fails as landed in part, named in the log, and the PLC holds the pieces
// before it alone. The first piece refused keeps the PLC's error.
TEST_F(MpiTest, AWriteCutShortAfterItsFirstPieceLandedIsOfUnknownFate) {
    // DB1 ends at byte 2048; the tail from byte 1800 on is looked at.
    constexpr int kTail = 1800, kEnd = 2048;
    struct Case {
        const char* what;
        const char* text;
        int byte;    // where the item of 150 words starts
        int landed;  // words the PLC holds then
        std::int32_t error;
    } cases[] = {
        {"MPI: the second piece refused", "COM1:,19200,2,0", 1800, kMpiWritePiece, -66},
        {"PPI: the third piece refused", "COM1:,9600,2,0,25,1", 1800, 2 * kPpiPiece, -66},
        {"MPI: the first piece refused", "COM1:,19200,2,0", 1900, 0, -13},
    };
    CS7MPI link;
    int unknown = 0;
    std::uint8_t fill = 0x40;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        StandInOnLine s(std::string(k.what).rfind("PPI", 0) == 0 ? Mode::kPpi : Mode::kMpi);
        MpiTestWorker w;
        w.SetRecentLink(&link);
        ASSERT_TRUE(OpenText(w, k.text, true));
        ASSERT_TRUE(OpenText(w, k.text, false));
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 1)) << "set up";
        Bytes expected = g_server->Get("DB", 1, kTail, kEnd - kTail).value_or(Bytes{});
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(kEnd - kTail));
        ++fill;
        const std::string item = "DB1.DBW" + std::to_string(k.byte) + "[150],RW";
        EXPECT_EQ(siemens::test::WriteWordsItem(w, driverkit::SpsFamily::kS7Mpi, item,
                                                std::vector<std::uint16_t>(150, fill * 0x101)),
                  k.error);
        std::fill_n(expected.begin() + (k.byte - kTail), 2 * k.landed, fill);
        EXPECT_EQ(g_server->Get("DB", 1, kTail, kEnd - kTail).value_or(Bytes{}), expected);
        unknown += k.error == -66;
        EXPECT_EQ(LogLines("the write of 150 words at DB1.DW1800 failed after part of it landed; "
                           "what the PLC holds of it is unknown"),
                  unknown);
        w.Disconnect();
    }
}

TEST_F(MpiTest, TheLiteClassProbesAndStatesMapToErrors) {
    CS7MPILite lite;
    {
        StandInOnLine s(Mode::kMpi);
        MpiTestWorker w;
        w.SetRecentLink(&lite);
        ASSERT_TRUE(OpenText(w, "COM1:,19200,2,0", true));
        ASSERT_TRUE(OpenText(w, "COM1:,19200,2,0", false));
        ASSERT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
        EXPECT_EQ(s.peer.TakeReceived().front(), (Bytes{0x01, 0x55, 0x56, 0, 0, 0, 0}));
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), 0);
        EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
        // A DB the PLC does not have: its refusal is -13, the state stays.
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 77, 0, 4));
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), -13);
        EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
        // A silent adapter: -1, the error state, and a second's pause before the interval.
        s.peer.SetSilent(true);
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), -1);
        EXPECT_EQ(w.GetState(), CXWorker::kStateError);
        const auto lostAt = std::chrono::steady_clock::now();
        w.SleepBetweenJobs();
        EXPECT_EQ(w.pauses, (std::vector<uint32_t>{1000}));
        ExpectIntervalOwed(w, lostAt, 25);
        s.peer.SetSilent(false);
        EXPECT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
        w.Disconnect();
    }
}

TEST_F(MpiTest, ASilentAdapterIsTriedAgainEvery5s) {
    CS7MPI link;
    StandInOnLine s(Mode::kMpi);
    s.peer.SetSilent(true);
    MpiTestWorker w;
    w.SetRecentLink(&link);
    ASSERT_TRUE(OpenText(w, "COM1:,19200,2,0", true));
    ASSERT_TRUE(OpenText(w, "COM1:,19200,2,0", false));
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -1);
    EXPECT_EQ(LogLines("no adapter answers on COM1"), 1);
    // Within the 5 s nothing goes out.
    s.Pump();
    s.raw.clear();
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
    s.Pump();
    EXPECT_TRUE(s.raw.empty());
    EXPECT_EQ(w.Connection().status, kMpiFailed);
    s.tick.Advance(5000);
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
    EXPECT_FALSE(s.raw.empty());
    s.peer.SetSilent(false);
    s.tick.Advance(5000);
    EXPECT_TRUE(w.ReadBlock(CSpsChannel::kDataBlock, 1, 0, 4));
    EXPECT_EQ(LogLines("answers on COM1"), 1);
    w.Disconnect();
}

TEST_F(MpiTest, AMissingPortIsOpenedByTheRetry) {
    CS7MPI link;
    MpiTestWorker w;
    w.SetRecentLink(&link);
    siemens::test::ExpectTheRetryOpensAMissingPort(w, "COM1:,19200,2,0", "mpi-later");
}

}  // namespace
