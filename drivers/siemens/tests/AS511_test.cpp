// The AS511 library and worker against the simulated PLC's programming port, run in process on
// the fake line: every pause of the line moves a driven tick on and hands the PLC what was
// written, so silent lines and retries pass at once. The line settings, breaks and purges are
// the fake line's records.

#include "drivers/siemens/As511.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "driverkit/XLink.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/AS511DlgLogic.h"
#include "drivers/siemens/AS511Worker.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/tests/WorkerTest.h"
#include "platform/log/ProgramLog.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/SerialSleep.h"
#include "sim/as511/As511Plc.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

using namespace siemens;
using driverkit::CSpsChannel;
using driverkit::CXWorker;
using platform::FakeLine;
using Bytes = std::vector<std::uint8_t>;

using siemens::test::OpenText;

namespace {

constexpr std::uint16_t kPort = 0;  // COM1

bool Contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// The PLC on the far end of the fake line behind COM1.
class PlcOnLine : public platform::SerialSleeper {
public:
    explicit PlcOnLine(int kind) : tick(1000), plc(kind) {
        EXPECT_TRUE(testkit::MapSerialPort("COM1", "fake:as511"));
        line = FakeLine::Create("as511");
        platform::SetSerialSleeper(this);
    }
    ~PlcOnLine() override {
        platform::SetSerialSleeper(nullptr);
        while (PortClose(kPort)) {
        }
    }
    void Sleep(std::uint32_t ms) override {
        Pump();
        tick.Advance(ms);
    }
    void Pump() {
        Bytes written = line->TakeWritten();
        // Silent from the end of a write's data (DLE EOT) on: it took the data, said nothing.
        const Bytes end = {0x10, 0x04};
        if (silentAfterData && Contains(written, end))
            plc.SetSilent(true);
        const bool dataEnd = Contains(written, end);
        Bytes out = plc.Feed(written.data(), written.size());
        // The functions are the test's own to take unless the line counts them.
        if (refuseWrite > 0 || counting) {
            for (std::uint8_t f : plc.TakeFunctions()) {
                writes += f == 0x03;
                reads += f == 0x04;
            }
        }
        // Once the write function before it has begun, the next function is refused.
        if (refuseWrite > 0 && writes == refuseWrite - 1) {
            plc.Refuse(0x33);
            refuseWrite = 0;
        }
        // Noise on the line: the write's first word lands changed, or reads so for a while.
        if (noise && writes > 0 && dataEnd) {
            noise = false;
            Bytes word;
            EXPECT_TRUE(plc.Image().Read(sim::S5Area::kDataBlock, 5, 0, 2, word));
            kept = word;
            word[1] ^= 0x40;
            EXPECT_TRUE(plc.Image().Write(sim::S5Area::kDataBlock, 5, 0, word.data(), 2));
            readsAtNoise = reads;
        } else if (noisyReads >= 0 && !kept.empty() && reads > readsAtNoise + noisyReads) {
            EXPECT_TRUE(plc.Image().Write(sim::S5Area::kDataBlock, 5, 0, kept.data(), 2));
            kept.clear();
        }
        if (line->Breaks().size() != breaks) {
            breaks = line->Breaks().size();
            plc.Reset();
            out.clear();
        }
        if (!out.empty())
            line->Inject(out);
    }

    testkit::FakeTick tick;
    sim::As511Plc plc;
    std::shared_ptr<FakeLine> line;
    std::size_t breaks = 0;
    bool silentAfterData = false;
    // The write function of this number (from 2 on) is refused; 0: none.
    int refuseWrite = 0;
    // The first word of DB5 changes once a write's data is in, and reads changed in the next
    // `noisyReads` reads (-1: for good).
    bool noise = false;
    int noisyReads = -1;
    Bytes kept;
    int readsAtNoise = 0;
    bool counting = false;
    int writes = 0;
    int reads = 0;
};

using As511TestWorker = siemens::test::PausedWorker<CAS511Worker>;
using siemens::test::LogLines;

// The worker's text parsed and the PLC connected, as the job cycle does.
bool Connected(As511TestWorker& w) {
    return OpenText(w, "COM1:", true) && OpenText(w, "COM1:", false) && w.IsConnected();
}

class AS511Test : public ::testing::Test {
protected:
    testkit::TempRoot root;
};

// AS511 sends nothing twice: a write whose data went out and whose acknowledgement and end
// never came may have been carried out, and its item fails as one whose fate is unknown, named
// in the log. A function the PLC refuses, or a PLC silent before the data, keep their errors.
TEST_F(AS511Test, AWriteWhoseDataWentOutUnansweredIsOfUnknownFate) {
    struct Case {
        const char* what;
        void (*fault)(PlcOnLine&);
        std::int32_t error;
    } cases[] = {
        {"silent once the data went out", [](PlcOnLine& p) { p.silentAfterData = true; }, -65},
        {"the function refused", [](PlcOnLine& p) { p.plc.Refuse(0x33); }, -2},
        // Nothing of it left: it waits for the line.
        {"silent before the data", [](PlcOnLine& p) { p.plc.SetSilent(true); },
         siemens::test::kStillQueued},
    };
    int unknown = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PlcOnLine p(2);
        As511TestWorker w;
        ASSERT_TRUE(Connected(w));
        k.fault(p);
        EXPECT_EQ(siemens::test::WriteWordItem(w, driverkit::SpsFamily::kS5, "MW4,RW", 0x0102),
                  k.error);
        unknown += k.error == -65;
        EXPECT_EQ(LogLines("the write of 1 word at MW4 went out and got no answer; whether the "
                           "PLC carried it out is unknown"),
                  unknown);
        w.Disconnect();
    }
}

// A data block write longer than one write function (128 words) goes out as several. When a
// later one fails after the first landed, the PLC holds part of the write: the item fails as
// landed in part, named in the log, and the PLC holds the first piece alone. A PLC silent from
// the start took none of it: the write waits for the line.
TEST_F(AS511Test, AWriteCutShortAfterItsFirstPieceLandedIsOfUnknownFate) {
    struct Case {
        const char* what;
        int refuseWrite;
        bool silent;
        std::int32_t error;
    } cases[] = {
        {"the second piece refused", 2, false, -66},
        {"silent from the start", 0, true, siemens::test::kStillQueued},
    };
    int unknown = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PlcOnLine p(2);
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 256));
        As511TestWorker w;
        ASSERT_TRUE(Connected(w));
        p.refuseWrite = k.refuseWrite;
        p.plc.SetSilent(k.silent);
        EXPECT_EQ(siemens::test::WriteWordsItem(w, driverkit::SpsFamily::kS5, "DB5.DW0[200],RW",
                                                std::vector<std::uint16_t>(200, 0x0102)),
                  k.error);
        Bytes image;
        ASSERT_TRUE(p.plc.Image().Read(sim::S5Area::kDataBlock, 5, 0, 400, image));
        Bytes expected(400, 0);
        for (std::size_t i = 0; k.error == -66 && i < 128; ++i) {
            expected[2 * i] = 0x01;
            expected[2 * i + 1] = 0x02;
        }
        EXPECT_EQ(image, expected);
        unknown += k.error == -66;
        EXPECT_EQ(LogLines("the write of 200 words at DB5.DW0 failed after part of it landed; "
                           "what the PLC holds of it is unknown"),
                  unknown);
        w.Disconnect();
    }
}

// AS511 carries no check byte: a word the line changed lands changed, and the PLC answers the
// write as carried out. The words are read back: a write that reads as written landed; one
// that reads other words twice fails -41 (named in the log, never sent again); a read that
// differs once and then agrees was the read's own noise. Inputs are not read back.
TEST_F(AS511Test, AWriteIsReadBackAndFailsWhereThePlcHoldsOtherWords) {
    struct Case {
        const char* what;
        bool noise;
        int noisyReads;
        std::int32_t error;
        int reads;
    } cases[] = {
        {"the line kept it", false, -1, 0, 1},
        {"a word landed changed", true, -1, -41, 2},
        {"the first read back changed", true, 1, 0, 2},
    };
    int notLanded = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        PlcOnLine p(2);
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 256));
        As511TestWorker w;
        ASSERT_TRUE(Connected(w));
        p.noise = k.noise;
        p.noisyReads = k.noisyReads;
        p.counting = true;
        p.writes = p.reads = 0;
        EXPECT_EQ(siemens::test::WriteWordsItem(w, driverkit::SpsFamily::kS5, "DB5.DW0[200],RW",
                                                std::vector<std::uint16_t>(200, 0x0102)),
                  k.error);
        EXPECT_EQ(p.writes, 2) << "200 words go as two write functions, once";
        EXPECT_EQ(p.reads, k.reads);
        notLanded += k.error == -41;
        EXPECT_EQ(LogLines("the write of 200 words at DB5.DW0 was answered, but the PLC holds "
                           "other values when read back"),
                  notLanded);
        w.Disconnect();
    }
    PlcOnLine p(2);
    As511TestWorker w;
    ASSERT_TRUE(OpenText(w, "COM1:", false));
    p.counting = true;
    p.reads = 0;
    EXPECT_EQ(siemens::test::WriteWordItem(w, driverkit::SpsFamily::kS5, "EW4,RW", 0x0102), 0);
    EXPECT_EQ(p.reads, 0) << "inputs are not read back";
}

TEST_F(AS511Test, ConnectReadsTheSystemParametersOn9600EvenTwoStopBits) {
    for (int kind = 0; kind <= 4; ++kind) {
        SCOPED_TRACE(kind);
        PlcOnLine p(kind);
        As511Connection c;
        c.port = kPort;
        ASSERT_EQ(As511Open(c), 1);
        EXPECT_EQ(c.connected, 1);
        EXPECT_EQ(c.status, kAs511Good);
        EXPECT_TRUE(std::equal(c.system, c.system + 22, p.plc.System()));
        EXPECT_EQ(As511CpuKind(c), kind);
        ASSERT_EQ(p.line->Settings().size(), 1u);
        platform::LineSettings line{9600, 8, platform::Parity::Even, platform::StopBits::Two,
                                    platform::FlowControl::None};
        EXPECT_EQ(p.line->Settings()[0], line);
        EXPECT_EQ(p.plc.TakeFunctions(), Bytes{0x18});
        EXPECT_EQ(As511Close(c), 1);
        EXPECT_FALSE(p.line->IsOpen());
        EXPECT_EQ(As511Close(c), 0);
    }
}

TEST_F(AS511Test, CpuKindsFromTheirSystemWords) {
    struct Case {
        std::uint16_t cpu, addressing;
        int kind;
    } cases[] = {{0x0017, 5, 1},  {0x1217, 5, 1}, {0x0008, 5, 3},  {0x0F18, 5, 3},
                 {0x0106, 5, 2},  {0x0006, 5, 0}, {0x0206, 5, 0},  {0x0002, 5, 2},
                 {0x0005, 10, 4}, {0x0105, 0, 4}, {0x0017, 10, 0}, {0x0000, 0, 0}};
    for (const auto& k : cases) {
        As511Connection c;
        c.system[19] = k.cpu;
        c.system[20] = k.addressing;
        EXPECT_EQ(As511CpuKind(c), k.kind) << std::hex << k.cpu << " " << k.addressing;
    }
}

// Flags, inputs, outputs, timers, counters, DB and DX through the worker, both ways, for the
// byte-addressed kind 0, the word-addressed kind 2 and kind 3 with its long addresses.
TEST_F(AS511Test, EveryAreaBothWaysForKinds023) {
    struct Area {
        int32_t area, block;
        sim::S5Area image;
        int number;
    } areas[] = {
        {CSpsChannel::kFlags, 0, sim::S5Area::kFlags, 0},
        {CSpsChannel::kInputs, 0, sim::S5Area::kInputs, 0},
        {CSpsChannel::kOutputs, 0, sim::S5Area::kOutputs, 0},
        {CSpsChannel::kTimers, 0, sim::S5Area::kTimers, 0},
        {CSpsChannel::kCounters, 0, sim::S5Area::kCounters, 0},
        {CSpsChannel::kDataBlock, 7, sim::S5Area::kDataBlock, 7},
        {CSpsChannel::kExtDataBlock, 3, sim::S5Area::kExtDataBlock, 3},
    };
    for (int kind : {0, 2, 3}) {
        PlcOnLine p(kind);
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 2, 40));
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 7, 64));
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kExtDataBlock, 3, 64));
        As511TestWorker w;
        ASSERT_TRUE(OpenText(w, "COM1:", false));
        ASSERT_TRUE(w.IsConnected());
        for (const auto& a : areas) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " area " << a.area);
            // Words 5 to 7: bytes 10 to 15 of the image.
            const Bytes bytes = {0x12, 0x10, 0x10, 0x34, 0xA5, static_cast<std::uint8_t>(kind)};
            ASSERT_TRUE(p.plc.Image().Write(a.image, a.number, 10, bytes.data(), bytes.size()));
            ASSERT_TRUE(w.ReadBlock(a.area, a.block, 5, 3));
            EXPECT_EQ(w.GetBlockBuffer()[0], 0x1210);
            EXPECT_EQ(w.GetBlockBuffer()[1], 0x1034);
            EXPECT_EQ(w.GetBlockBuffer()[2], 0xA500 | kind);

            w.GetBlockBuffer()[0] = 0xBEEF;
            w.GetBlockBuffer()[1] = 0x0110;
            ASSERT_TRUE(w.WriteBlock(a.area, a.block, 6, 2));
            Bytes image;
            ASSERT_TRUE(p.plc.Image().Read(a.image, a.number, 10, 8, image));
            EXPECT_EQ(image, (Bytes{0x12, 0x10, 0xBE, 0xEF, 0x01, 0x10, 0, 0}));
            w.UpdateState();
            EXPECT_EQ(w.GetLastError(), 0);
            EXPECT_EQ(w.GetState(), CXWorker::kStateRunning);
        }
        // Areas above the timers are no PLC areas: refused without a byte on the line.
        p.line->TakeWritten();
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kLeftByte, 0, 0, 1));
        EXPECT_FALSE(w.WriteBlock(CSpsChannel::kByteInBlock, 1, 0, 1));
        // So is a block number the protocol cannot carry: DB256 would reach DB0.
        EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 256, 0, 1));
        EXPECT_FALSE(w.WriteBlock(CSpsChannel::kDataBlock, 258, 0, 1));
        EXPECT_TRUE(p.line->TakeWritten().empty());
        EXPECT_TRUE(w.Disconnect());
    }
}

TEST_F(AS511Test, AKind2MemoryReadByteForByte) {
    PlcOnLine p(2);
    // DB16 lies at word address 0x1010: the number and both address bytes are DLE.
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 16, 8));
    As511Connection c;
    c.port = kPort;
    ASSERT_EQ(As511Open(c), 1);
    p.Pump();  // the last acknowledgement of the connect
    p.plc.TakeReceived();
    std::uint16_t words[2];
    ASSERT_EQ(As511ReadDB(c, 16, 0, 2, words), 1);
    const Bytes expected = {
        // Block address of DB16.
        0x02, 0x1A, 0x10, 0x06, 0x10, 0x06, 0x01, 0x10, 0x10, 0x10, 0x03,  //
        0x10, 0x06, 0x10, 0x06, 0x10, 0x06, 0x10, 0x06,                    //
                                                         // Memory read of words 0x1010 to 0x1011.
        0x02, 0x04, 0x10, 0x06, 0x10, 0x06, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x11, 0x10, 0x04,
        0x10, 0x06, 0x10, 0x06, 0x10, 0x06, 0x10, 0x06};
    p.Pump();
    EXPECT_EQ(p.plc.TakeReceived(), expected);
}

TEST_F(AS511Test, AByteAddressedReadOf600BytesGoesAs512And88) {
    PlcOnLine p(0);
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 1, 300));
    Bytes data(600);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_TRUE(p.plc.Image().Write(sim::S5Area::kDataBlock, 1, 0, data.data(), data.size()));
    As511Connection c;
    c.port = kPort;
    ASSERT_EQ(As511Open(c), 1);
    p.plc.TakeFunctions();
    p.plc.TakeReceived();
    std::vector<std::uint16_t> words(300);
    ASSERT_EQ(As511ReadDB(c, 1, 0, 300, words.data()), 1);
    EXPECT_EQ(p.plc.TakeFunctions(), (Bytes{0x1A, 0x04, 0x04}));
    Bytes received = p.plc.TakeReceived();
    // Bytes 0x1010 to 0x120F, then 0x1210 to 0x1267.
    EXPECT_TRUE(Contains(received, {0x10, 0x10, 0x10, 0x10, 0x12, 0x0F, 0x10, 0x04}));
    EXPECT_TRUE(Contains(received, {0x12, 0x10, 0x10, 0x12, 0x67, 0x10, 0x04}));
    for (std::size_t i = 0; i < 300; ++i)
        ASSERT_EQ(words[i], data[2 * i] << 8 | data[2 * i + 1]) << i;
}

// The PLC's faults: what the function answers, its status, and what the next function does
// first (a line break and the system parameters again, or nothing more).
TEST_F(AS511Test, FaultsAndWhatTheNextFunctionDoes) {
    struct Case {
        const char* name;
        void (*fault)(sim::As511Plc&);
        int result;
        std::uint16_t status;
        std::size_t breaks;  // by the failed function
        Bytes next;          // functions of the next read
        std::size_t nextBreaks;
    } cases[] = {
        {"DLE NAK STX once",
         [](sim::As511Plc& plc) { plc.NakStx(1); },
         1,
         kAs511Good,
         0,
         {0x1A, 0x04},
         0},
        {"DLE NAK STX twice",
         [](sim::As511Plc& plc) { plc.NakStx(2); },
         0,
         kAs511WrongByte,
         1,
         {0x18, 0x1A, 0x04},
         1},
        {"refused 0x28",
         [](sim::As511Plc& plc) { plc.Refuse(0x28); },
         0,
         kAs511Refused28,
         0,
         {0x18, 0x1A, 0x04},
         1},
        {"refused 0x33",
         [](sim::As511Plc& plc) { plc.Refuse(0x33); },
         0,
         kAs511Refused,
         0,
         {0x1A, 0x04},
         0},
        {"a wrong byte",
         [](sim::As511Plc& plc) { plc.WrongByte(); },
         0,
         kAs511WrongByte,
         1,
         {0x18, 0x1A, 0x04},
         1},
        {"silence",
         [](sim::As511Plc& plc) { plc.SetSilent(true); },
         0,
         kAs511Silent,
         1,
         {0x18, 0x1A, 0x04},
         1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PlcOnLine p(2);
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 16));
        As511Connection c;
        c.port = kPort;
        ASSERT_EQ(As511Open(c), 1);
        p.plc.TakeFunctions();
        p.plc.TakeReceived();
        k.fault(p.plc);
        std::uint16_t words[2] = {};
        EXPECT_EQ(As511ReadDB(c, 5, 0, 2, words), k.result);
        EXPECT_EQ(c.status, k.status);
        EXPECT_EQ(p.line->Breaks().size(), k.breaks);
        if (k.breaks) {
            // The abort: DLE NAK, then the break of 9 ticks.
            EXPECT_TRUE(Contains(p.plc.TakeReceived(), {0x10, 0x15}));
            EXPECT_EQ(p.line->Breaks().back(), 9u * kTickMs);
        }
        Bytes received = p.plc.TakeReceived();
        if (k.status == kAs511Good) {
            EXPECT_TRUE(Contains(received, {0x02, 0x10, 0x06, 0x02, 0x1A}));
        }
        p.plc.SetSilent(false);
        p.plc.TakeFunctions();
        std::size_t before = p.line->Breaks().size();
        ASSERT_EQ(As511ReadDB(c, 5, 0, 2, words), 1);
        EXPECT_EQ(p.plc.TakeFunctions(), k.next);
        EXPECT_EQ(p.line->Breaks().size() - before, k.nextBreaks);
        EXPECT_EQ(c.status, kAs511Good);
    }
}

TEST_F(AS511Test, BlockLimitsAndMissingBlocks) {
    PlcOnLine p(2);
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 64));
    As511Connection c;
    c.port = kPort;
    ASSERT_EQ(As511Open(c), 1);
    p.plc.TakeFunctions();
    std::uint16_t words[8] = {};
    // Words 60 to 64 of a block of 64: beyond its end, without a memory read.
    EXPECT_EQ(As511ReadDB(c, 5, 60, 5, words), 0);
    EXPECT_EQ(c.status, kAs511BeyondBlock);
    EXPECT_EQ(As511WriteDB(c, 5, 64, 1, words), 0);
    EXPECT_EQ(c.status, kAs511BeyondBlock);
    EXPECT_EQ(p.plc.TakeFunctions(), (Bytes{0x1A, 0x1A}));
    EXPECT_EQ(As511ReadDB(c, 5, 60, 4, words), 1);
    EXPECT_EQ(As511ReadDB(c, 6, 0, 1, words), 0);
    EXPECT_EQ(c.status, kAs511NoBlock);
    EXPECT_EQ(As511ReadDX(c, 5, 0, 1, words), 0);
    EXPECT_EQ(c.status, kAs511NoBlock);
    EXPECT_TRUE(p.line->Breaks().empty());
    // The library itself sends a number above 255 as its low byte: DB261 is DB5.
    EXPECT_EQ(As511ReadDB(c, 261, 0, 1, words), 1);
}

TEST_F(AS511Test, PlcStatusReadsTheDirectoriesUpToTheirSize) {
    PlcOnLine p(2);
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 64));
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 6, 64));
    As511Connection c;
    c.port = kPort;
    ASSERT_EQ(As511Open(c), 1);
    p.plc.TakeFunctions();
    std::uint8_t record[40];
    ASSERT_EQ(As511PlcStatus(c, record), 1);
    EXPECT_EQ(p.plc.TakeFunctions(), (Bytes{0x04, 0x1D, 0x1B}));
    EXPECT_EQ(record[7], 1);
    EXPECT_EQ(record[12], 0x40);
    // A directory longer than the system words say fails the function.
    p.plc.LongDirectory(true);
    EXPECT_EQ(As511PlcStatus(c, record), 0);
    EXPECT_EQ(c.status, kAs511WrongByte);
    p.plc.LongDirectory(false);
    EXPECT_EQ(As511PlcStatus(c, record), 1);
}

TEST_F(AS511Test, WorkerTextsAndSimulation) {
    struct Case {
        std::string text;
        bool ok;
        int error;
        bool online;
    } cases[] = {
        // Texts the class refuses: a worker without settings shows that it has no usable text.
        {"", false, -9, true},
        {"<none>", false, -9, true},
        {"LPT1:", false, -9, true},
        // A simulated device needs no port.
        {"<none>,OFFLINE", true, 0, false},
        {"COM1:", true, 0, true},
        {"com2:,offline", true, 0, false},
        {"COM16:,ONLINE", true, 0, true},
        {"COM3: , OFFLINE", true, 0, false},
    };
    for (const auto& k : cases) {
        As511TestWorker w;
        EXPECT_EQ(OpenText(w, k.text, true), k.ok) << k.text;
        EXPECT_EQ(w.GetLastError(), k.error) << k.text;
        if (k.ok) {
            EXPECT_EQ(w.IsOnline(), k.online) << k.text;
        } else {
            EXPECT_EQ(w.GetState(), CXWorker::kStateError) << k.text;
        }
    }
    // In simulation the status item reads 0 without a byte on the line.
    PlcOnLine p(2);
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 16));
    As511TestWorker w;
    ASSERT_TRUE(OpenText(w, "COM1:,OFFLINE", true));
    std::uint16_t status = 7;
    EXPECT_TRUE(w.ReadPlcStatus(status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(p.line->Opens(), 0);
    // Online it is 1 while the PLC answers and 0 when it does not.
    As511TestWorker online;
    ASSERT_TRUE(OpenText(online, "COM1:", true));
    ASSERT_TRUE(OpenText(online, "COM1:", false));
    EXPECT_TRUE(online.ReadPlcStatus(status));
    EXPECT_EQ(status, 1);
    p.plc.SetSilent(true);
    EXPECT_TRUE(online.ReadPlcStatus(status));
    EXPECT_EQ(status, 0);
}

// The library's status to the worker's code and state, each status made by the PLC.
TEST_F(AS511Test, UpdateStateTable) {
    struct Case {
        const char* name;
        void (*fault)(sim::As511Plc&);
        int32_t block;
        int code;
        bool errorState;
        std::vector<uint32_t> pauses;
    } cases[] = {
        {"good", [](sim::As511Plc&) {}, 5, 0, false, {}},
        {"silent", [](sim::As511Plc& plc) { plc.SetSilent(true); }, 5, -1, true, {1000}},
        {"wrong byte", [](sim::As511Plc& plc) { plc.WrongByte(); }, 5, -3, false, {1000}},
        {"no block", [](sim::As511Plc&) {}, 6, -4, false, {}},
        {"refused", [](sim::As511Plc& plc) { plc.Refuse(0x28); }, 5, -2, false, {1000}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PlcOnLine p(2);
        ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 16));
        As511TestWorker w;
        ASSERT_TRUE(OpenText(w, "COM1:", true));
        ASSERT_TRUE(OpenText(w, "COM1:", false));
        k.fault(p.plc);
        EXPECT_EQ(w.ReadBlock(CSpsChannel::kDataBlock, k.block, 0, 2), k.code == 0);
        w.SetState(CXWorker::kStateRunning);
        w.UpdateState();
        EXPECT_EQ(w.GetLastError(), k.code);
        EXPECT_EQ(w.GetState(), k.errorState ? CXWorker::kStateError : CXWorker::kStateRunning);
        const auto from = std::chrono::steady_clock::now();
        w.SleepBetweenJobs();
        EXPECT_EQ(w.pauses, k.pauses);
        // After a job the AS511 line rests 10 ms: owed by the next job, not paused.
        if (k.pauses.empty())
            ExpectIntervalOwed(w, from, 10);
    }
    // Beyond the block's end.
    PlcOnLine p(2);
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 16));
    As511TestWorker w;
    ASSERT_TRUE(OpenText(w, "COM1:", false));
    EXPECT_FALSE(w.ReadBlock(CSpsChannel::kDataBlock, 5, 15, 2));
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -6);
    // A port that cannot be opened.
    ASSERT_TRUE(testkit::MapSerialPort("COM2", "fake:none"));
    As511TestWorker missing;
    ASSERT_TRUE(OpenText(missing, "COM2:", false));
    EXPECT_FALSE(missing.IsConnected());
    EXPECT_EQ(missing.Connection().status, kAs511PortFailed);
    EXPECT_EQ(missing.GetLastError(), -5);
}

TEST_F(AS511Test, APlcSilentAtTheFirstConnectIsReachedByTheRetry) {
    PlcOnLine p(2);
    ASSERT_TRUE(p.plc.AddBlock(sim::S5Area::kDataBlock, 5, 16));
    p.plc.SetSilent(true);
    As511TestWorker w;
    ASSERT_TRUE(OpenText(w, "COM1:", true));
    // The cycle's connect, in vain.
    OpenText(w, "COM1:", false);
    w.SetPhase(1);
    EXPECT_FALSE(w.IsConnected());
    EXPECT_EQ(w.GetLastError(), -1);
    EXPECT_EQ(p.line->Opens(), 1);
    EXPECT_EQ(LogLines("no PLC answers on COM1"), 1);

    p.plc.SetSilent(false);
    // Within the 5 s the cycle stays where it is and a connect tries nothing on the line.
    std::uint32_t failedAt = p.tick.Peek();
    w.SleepBetweenJobs();
    EXPECT_EQ(w.GetPhase(), 1);
    OpenText(w, "COM1:", false);
    EXPECT_EQ(p.line->Opens(), 1);
    EXPECT_FALSE(w.IsConnected());
    w.UpdateState();
    EXPECT_EQ(w.GetLastError(), -1);
    EXPECT_EQ(w.GetState(), CXWorker::kStateError);
    // 5 s later the pause starts the cycle again and the connect goes through.
    p.tick.Set(failedAt + 5000);
    w.SleepBetweenJobs();
    EXPECT_EQ(w.GetPhase(), 0);
    EXPECT_EQ(w.pauses, (std::vector<uint32_t>{1000, 1000}));
    OpenText(w, "COM1:", false);
    EXPECT_TRUE(w.IsConnected());
    EXPECT_EQ(p.line->Opens(), 2);
    EXPECT_EQ(LogLines("no PLC answers"), 1);
    // A new streak logs again.
    p.plc.SetSilent(true);
    OpenText(w, "COM1:", false);
    EXPECT_FALSE(w.IsConnected());
    EXPECT_EQ(LogLines("no PLC answers"), 2);
}

TEST_F(AS511Test, TheClassRefusesBlockNumbersTheProtocolCannotCarry) {
    CAS511 link;
    struct Case {
        const char* address;
        bool ok;
    } cases[] = {{"DB0.DW0", true},    {"DB255.DW0", true}, {"DB256.DW0", false},
                 {"DB300.DW0", false}, {"DX255.DW0", true}, {"DX256.DW0", false},
                 {"MW254", true}};
    for (const auto& k : cases) {
        CSpsChannel channel;
        EXPECT_EQ(channel.ParseAddress(link, k.address), k.ok) << k.address;
    }
}

TEST(AS511Dlg, StartsFromTheTextAndWritesIt) {
    struct Case {
        std::string text;
        std::string port;
        bool offline;
        std::size_t choices;
        std::string ok;
    } cases[] = {
        // A device on its PLC needs a port: OK refuses it as the server would.
        {"", "<none>", false, 17, ""},
        {"<none>,OFFLINE", "<none>", true, 17, "<none>,OFFLINE"},
        {"COM3:", "COM3:", false, 17, "COM3:"},
        {"COM16:,offline", "COM16:", true, 17, "COM16:,OFFLINE"},
        {"COM2:,ONLINE", "COM2:", false, 17, "COM2:"},
        // A port the list does not hold is kept.
        {"COM20,OFFLINE", "COM20", true, 18, "COM20,OFFLINE"},
    };
    for (const auto& k : cases) {
        CAS511DlgLogic logic(k.text);
        EXPECT_EQ(logic.Values().port, k.port) << k.text;
        EXPECT_EQ(logic.Values().offline, k.offline) << k.text;
        EXPECT_EQ(logic.Choices().size(), k.choices) << k.text;
        std::string text, problem;
        EXPECT_EQ(logic.Ok(text, problem), !k.ok.empty()) << k.text;
        EXPECT_EQ(text, k.ok) << k.text;
        EXPECT_EQ(problem, k.ok.empty()
                               ? "field 1 (serial port) '<none>' names no COM port: only a "
                                 "simulated device (OFFLINE) runs without one"
                               : "")
            << k.text;
    }
    CAS511DlgLogic logic("COM1:");
    EXPECT_EQ(CAS511DlgLogic::Caption(), "Settings - Siemens S5 AS511");
    EXPECT_EQ(logic.Choices()[0], "<none>");
    EXPECT_EQ(logic.Choices()[1], "COM1:");
    EXPECT_EQ(logic.Choices()[16], "COM16:");
    logic.Values().offline = true;
    std::string text, problem;
    ASSERT_TRUE(logic.Ok(text, problem));
    EXPECT_EQ(text, "COM1:,OFFLINE");
    logic.Values().port = "COM4:";
    logic.Values().offline = false;
    ASSERT_TRUE(logic.Ok(text, problem));
    EXPECT_EQ(text, "COM4:");
}

}  // namespace
