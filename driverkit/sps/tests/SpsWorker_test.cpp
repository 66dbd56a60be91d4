// The PLC worker against an in-memory PLC, stepped by the test on a driven clock: block
// merging, read-before-write, word order, logging, errors, simulation and the mode switch.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <thread>

#include "base/ErrorText.h"
#include "driverkit/Item.h"
#include "driverkit/sps/SpsResources.h"
#include "driverkit/sps/tests/SpsFixture.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/ErrorCode.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "xtarvo/XTarvo.h"

using namespace driverkit;
using namespace driverkit::test;

namespace {

constexpr int32_t M = CSpsChannel::kFlags;

// One worker over one in-memory PLC, stepped by hand.
class SpsWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddSpsResources();
        CMemoryWorker::s_plc = &plc;
    }
    void TearDown() override {
        if (worker) {
            for (CXChannel* c : channels)
                worker->ReleaseChannel(c);
        }
        worker.reset();
        CMemoryWorker::s_plc = nullptr;
    }

    // Between the cases of one test: the worker gone, the PLC and the channels empty.
    void Renew() {
        TearDown();
        plc.areas.clear();
        plc.transfers.clear();
        channels.clear();
        CMemoryWorker::s_plc = &plc;
    }
    void Make(const std::string& connection = "10.0.0.1,ONLINE") {
        worker = std::make_unique<CMemoryWorker>();
        worker->m_manual = true;
        worker->OpenConnection(connection, true);
        worker->SetPhase(0);
    }
    CSpsChannel* Add(const std::string& text) {
        CXChannel* c = worker->ShareChannel(link.CreateChannel(text));
        EXPECT_NE(c, nullptr) << text;
        channels.push_back(c);
        return static_cast<CSpsChannel*>(c);
    }
    void Step(int n = 1) {
        for (int i = 0; i < n; ++i)
            worker->DoYourWork();
    }
    // Connects and reaches the read turn.
    void Connect() {
        Step(2);
        ASSERT_EQ(worker->GetPhase(), 2);
    }
    void Read(CSpsChannel* c, uint32_t delay = 0, uint16_t atOnce = 1) {
        worker->Lock(xbase::CLockAble::kInfinite);
        c->RequestRead(delay, atOnce);
        worker->Unlock();
    }
    void Write(CSpsChannel* c, int32_t type, XValue value) {
        worker->Lock(xbase::CLockAble::kInfinite);
        ASSERT_TRUE(c->SetWriteValue(type, value, 1.0));
        c->RequestWrite();
        worker->Unlock();
    }
    void WriteWord(CSpsChannel* c, uint16_t w) {
        XValue v{};
        v.u16 = w;
        Write(c, XT_UINT16, v);
    }
    void WriteBool(CSpsChannel* c, bool b) {
        XValue v{};
        v.b = b ? 1 : 0;
        Write(c, XT_BOOL, v);
    }
    // A client's write as a link hands it over; its number.
    uint32_t ClientWriteBool(CSpsChannel* c, bool b) {
        XValue v{};
        v.b = b ? 1 : 0;
        uint32_t number = 0;
        worker->Lock(xbase::CLockAble::kInfinite);
        EXPECT_EQ(c->RequestClientWrite(XT_BOOL, v, 1.0, number), 0);
        worker->Unlock();
        return number;
    }
    bool ReadDone(CSpsChannel* c) { return !c->IsReadPending() && c->GetReadRequest() != 0; }
    bool WriteDone(CSpsChannel* c) { return !c->IsWritePending() && c->GetWriteRequest() != 0; }
    // Read and write turns until the channel's requests are answered (at most n steps).
    void RunUntilDone(CSpsChannel* c, int n = 6) {
        for (int i = 0; i < n && (c->IsReadPending() || c->IsWritePending()); ++i)
            Step();
    }

    testkit::TempRoot root;
    testkit::FakeTick tick{100000};
    MemoryPlc plc;
    CTestSpsLink link{SpsFamily::kS7Tcp};
    std::unique_ptr<CMemoryWorker> worker;
    std::vector<CXChannel*> channels;
};

using Transfer = MemoryPlc::Transfer;

std::string Describe(const std::vector<Transfer>& ts) {
    std::string s;
    for (const Transfer& t : ts)
        s += std::string(t.bytes   ? "B"
                         : t.write ? "W"
                                   : "R") +
             std::to_string(t.start) + "+" + std::to_string(t.count) + " ";
    return s;
}

}  // namespace

TEST_F(SpsWorkerTest, NeighbouringWordsAreReadAsOneBlockDistantOnesAsTwo) {
    Make();
    plc.SetWord(M, -1, 5, 0x1234);
    plc.SetWord(M, -1, 6, 0x5678);
    plc.SetWord(M, -1, 100, 0x9ABC);
    CSpsChannel* mw10 = Add("MW10");
    CSpsChannel* mw12 = Add("MW12");
    Connect();
    Read(mw10);
    Read(mw12);
    Step();
    EXPECT_EQ(Describe(plc.transfers), "R5+2 ");
    EXPECT_TRUE(ReadDone(mw10) && ReadDone(mw12));
    EXPECT_EQ(mw10->GetReadScalar(), 0x1234u);
    EXPECT_EQ(mw12->GetReadScalar(), 0x5678u);
    EXPECT_EQ(mw10->GetErrorCode(), 0);

    plc.transfers.clear();
    CSpsChannel* mw200 = Add("MW200");
    Step();  // write turn: nothing to write
    Read(mw10);
    Read(mw200);
    Step(3);
    EXPECT_EQ(Describe(plc.transfers), "R5+1 R100+1 ");
    EXPECT_EQ(mw200->GetReadScalar(), 0x9ABCu);
}

TEST_F(SpsWorkerTest, ReadsDueLaterWaitAndTheBuiltInStatusIsReadAtOnce) {
    Make();
    CSpsChannel* mw10 = Add("MW10");
    CSpsChannel* status = Add("PLC-Status");
    worker->m_status = 0x4711;
    Connect();
    Read(status, 1000, 0);  // built-in items are served whatever their due time
    Step(2);
    EXPECT_TRUE(ReadDone(status));
    EXPECT_EQ(status->GetType(), XT_UINT16);
    EXPECT_EQ(status->GetReadScalar(), 0x4711u);
    Read(mw10, 25, 0);
    Step(2);
    EXPECT_TRUE(plc.transfers.empty());
    EXPECT_TRUE(mw10->IsReadPending());
    tick.Advance(30);
    Step(2);
    EXPECT_TRUE(ReadDone(mw10));
}

TEST_F(SpsWorkerTest, AFailingStatusReadStaysPendingWithoutStoppingOtherReads) {
    Make();
    CSpsChannel* status = Add("PLC-Status");
    CSpsChannel* mw10 = Add("MW10");
    Connect();
    Read(status);
    Read(mw10);
    tick.Advance(10);
    Step(5);
    EXPECT_TRUE(status->IsReadPending());
    EXPECT_TRUE(ReadDone(mw10));
    worker->m_status = 3;
    Step(4);
    EXPECT_TRUE(ReadDone(status));
}

TEST_F(SpsWorkerTest, ABitWriteReadsItsWordFirstAndChangesOnlyThatBit) {
    Make();
    plc.SetWord(M, -1, 5, 0xA5A5);
    CSpsChannel* bit = Add("M10.3,W");
    Connect();
    WriteBool(bit, true);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "R5+1 W5+1 ");
    EXPECT_EQ(plc.Word(M, -1, 5), 0xADA5);
    EXPECT_TRUE(WriteDone(bit));
    EXPECT_EQ(bit->GetWriteErrorCode(), 0);
    EXPECT_EQ(bit->GetReadScalar(), 1u);  // it shows what was written
}

TEST_F(SpsWorkerTest, AWritePlusBitWritesItsWordWithoutReadingIt) {
    Make();
    plc.SetWord(M, -1, 5, 0xA5A5);
    CSpsChannel* bit = Add("M10.3,W+");
    Connect();
    WriteBool(bit, true);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "W5+1 ");
    EXPECT_EQ(plc.Word(M, -1, 5), 0x0800);
}

TEST_F(SpsWorkerTest, WritesThatCoverTheirBlockAreNotReadFirst) {
    Make();
    CSpsChannel* mw10 = Add("MW10,RW");
    CSpsChannel* mw12 = Add("MW12,RW");
    Connect();
    WriteWord(mw10, 0x1111);
    WriteWord(mw12, 0x2222);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "W5+2 ");
    EXPECT_EQ(plc.Word(M, -1, 5), 0x1111);
    EXPECT_EQ(plc.Word(M, -1, 6), 0x2222);
    EXPECT_TRUE(WriteDone(mw10) && WriteDone(mw12));
}

// A write block carries the words of its items, or their bytes where the driver writes bytes,
// and no others: writes with a gap between them go as blocks of their own, never one read first
// with the gap, so what the PLC's program changes beside them while they go out stays. Writes
// that touch go in one request, the newer bytes winning where they overlap.
TEST_F(SpsWorkerTest, AWriteBlockCarriesTheBytesOfItsItemsAndNoOthers) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        bool byteWrites;
        std::vector<std::pair<const char*, Bytes>> writes;  // in the order asked for
        std::vector<int> program;  // flag bytes the PLC's program sets to EE as they go out
        const char* transfers;
        Bytes plc;  // flag bytes 10 to 17 afterwards
    } cases[] = {
        {"words with a word between, word writes",
         false,
         {{"MW10,RW", {0x11, 0x11}}, {"MW14,RW", {0x22, 0x22}}},
         {12, 13},
         "W5+1 W7+1 ",
         {0x11, 0x11, 0xEE, 0xEE, 0x22, 0x22, 0xA0, 0xA1}},
        {"bytes with a byte between",
         true,
         {{"MB10,RW", {0x11}}, {"MB12,RW", {0x22}}},
         {11},
         "B10+1 B12+1 ",
         {0x11, 0xEE, 0x22, 0x9B, 0x9C, 0x9D, 0xA0, 0xA1}},
        {"a five-byte array",
         true,
         {{"MB10[5],RW", {1, 2, 3, 4, 5}}},
         {15},
         "B10+5 ",
         {1, 2, 3, 4, 5, 0xEE, 0xA0, 0xA1}},
        {"an odd byte alone",
         true,
         {{"MB11,RW", {0x33}}},
         {10},
         "B11+1 ",
         {0xEE, 0x33, 0x9A, 0x9B, 0x9C, 0x9D, 0xA0, 0xA1}},
        {"words that touch, one request",
         true,
         {{"MW10,RW", {0x11, 0x11}}, {"MW12,RW", {0x22, 0x22}}},
         {14},
         "B10+4 ",
         {0x11, 0x11, 0x22, 0x22, 0xEE, 0x9D, 0xA0, 0xA1}},
        {"a newer byte over an older word",
         true,
         {{"MW10,RW", {0x11, 0x11}}, {"MB11,RW", {0x44}}},
         {12},
         "B10+2 ",
         {0x11, 0x44, 0xEE, 0x9B, 0x9C, 0x9D, 0xA0, 0xA1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        plc.byteWrites = c.byteWrites;
        Make();
        plc.SetWord(M, -1, 5, 0x9899);
        plc.SetWord(M, -1, 6, 0x9A9B);
        plc.SetWord(M, -1, 7, 0x9C9D);
        plc.SetWord(M, -1, 8, 0xA0A1);
        std::vector<CSpsChannel*> items;
        for (const auto& w : c.writes)
            items.push_back(Add(w.first));
        Connect();
        for (size_t i = 0; i < items.size(); ++i) {
            Bytes v = c.writes[i].second;
            XValue x{};
            if (items[i]->GetCount() > 0) {
                x.array = XArray{static_cast<int32_t>(v.size()), 0, v.data()};
                Write(items[i], XT_UINT8_ARRAY, x);
            } else if (v.size() == 2) {
                x.u16 = static_cast<uint16_t>(v[0] << 8 | v[1]);
                Write(items[i], XT_UINT16, x);
            } else {
                x.u8 = v[0];
                Write(items[i], XT_UINT8, x);
            }
        }
        plc.duringWrite = [&] {
            for (int b : c.program) {
                const uint16_t w = plc.Word(M, -1, b / 2);
                plc.SetWord(M, -1, b / 2,
                            b % 2 == 0 ? static_cast<uint16_t>((w & 0x00FF) | 0xEE00)
                                       : static_cast<uint16_t>((w & 0xFF00) | 0x00EE));
            }
        };
        for (int i = 0; i < 8 && std::any_of(items.begin(), items.end(),
                                             [&](CSpsChannel* s) { return !WriteDone(s); });
             ++i)
            Step();
        EXPECT_EQ(Describe(plc.transfers), c.transfers);
        Bytes held;
        for (int w = 5; w <= 8; ++w) {
            held.push_back(static_cast<uint8_t>(plc.Word(M, -1, w) >> 8));
            held.push_back(static_cast<uint8_t>(plc.Word(M, -1, w)));
        }
        EXPECT_EQ(held, c.plc);
        for (CSpsChannel* s : items)
            EXPECT_EQ(s->GetWriteErrorCode(), 0);
        plc.byteWrites = false;
        plc.duringWrite = nullptr;
    }
}

TEST_F(SpsWorkerTest, AShortArrayWriteKeepsTheWordsItDoesNotHold) {
    Make();
    for (int w = 5; w <= 8; ++w)
        plc.SetWord(M, -1, w, static_cast<uint16_t>(0x7000 + w));
    CSpsChannel* array = Add("MW10[4],W");
    Connect();
    std::vector<uint16_t> two{0x0101, 0x0202};
    XValue v{};
    v.array = XArray{2, 0, two.data()};
    Write(array, XT_UINT16_ARRAY, v);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "R5+4 W5+4 ");
    EXPECT_EQ(plc.Word(M, -1, 5), 0x0101);
    EXPECT_EQ(plc.Word(M, -1, 6), 0x0202);
    EXPECT_EQ(plc.Word(M, -1, 7), 0x7007);
    EXPECT_EQ(plc.Word(M, -1, 8), 0x7008);
}

TEST_F(SpsWorkerTest, WordOrderOfWordsDoubleWordsTimersAndOddBytes) {
    for (bool order : {true, false}) {
        SCOPED_TRACE(order);
        plc.areas.clear();
        Make();
        worker->SetByteOrder(order);
        for (int w = 0; w < 8; ++w) {
            plc.SetWord(M, -1, w, static_cast<uint16_t>((2 * w) << 8 | (2 * w + 1)));
            plc.SetWord(CSpsChannel::kTimers, -1, w, static_cast<uint16_t>(0x1000 + w));
        }
        CSpsChannel* mw2 = Add("MW2");
        CSpsChannel* mw3 = Add("MW3");
        CSpsChannel* md4 = Add("MD4");
        CSpsChannel* md5 = Add("MD5");
        CSpsChannel* td1 = Add("TD1");
        Connect();
        for (CSpsChannel* c : {mw2, mw3, md4, md5, td1})
            Read(c);
        Step(4);
        EXPECT_EQ(mw2->GetReadScalar(), 0x0203u);
        EXPECT_EQ(mw3->GetReadScalar(), 0x0304u);
        EXPECT_EQ(md4->GetReadScalar(), order ? 0x04050607u : 0x06070405u);
        EXPECT_EQ(md5->GetReadScalar(), 0x05060708u);
        EXPECT_EQ(td1->GetReadScalar(), 0x10031002u);

        // Writing gives the PLC the same words back.
        XValue v{};
        v.u32 = order ? 0x04050607u : 0x06070405u;
        md4->SetAccess(XA_READ_WRITE);
        Write(md4, XT_UINT32, v);
        plc.SetWord(M, -1, 2, 0);
        plc.SetWord(M, -1, 3, 0);
        RunUntilDone(md4);
        EXPECT_EQ(plc.Word(M, -1, 2), 0x0405);
        EXPECT_EQ(plc.Word(M, -1, 3), 0x0607);
        for (CXChannel* c : channels)
            worker->ReleaseChannel(c);
        channels.clear();
        worker.reset();
    }
}

TEST_F(SpsWorkerTest, LongTransfersLogAtMost32WordsAndAWriteEndsWithDots) {
    Make();
    worker->SetLogSwitch(CXWorker::kSwitchCommunication, true);
    worker->SetLogSwitch(CXWorker::kSwitchLowLevel, true);
    for (int w = 0; w < 40; ++w)
        plc.SetWord(M, -1, w, static_cast<uint16_t>(w));
    CSpsChannel* array = Add("MW0[40],RW");
    Connect();
    Read(array);
    Step();
    std::vector<uint16_t> values(40, 0xABCD);
    XValue v{};
    v.array = XArray{40, 0, values.data()};
    Write(array, XT_UINT16_ARRAY, v);
    Step();
    CDebugInfo* info = worker->GetDebugInfo();
    info->Lock(xbase::CLockAble::kInfinite);
    ASSERT_EQ(info->Records().size(), 2u);
    const CItem& read = *info->Records()[0];
    const CItem& write = *info->Records()[1];
    info->Unlock();
    EXPECT_EQ(read.m_direction, 1);
    EXPECT_EQ(read.m_address, "MW0");
    EXPECT_EQ(read.m_count, 40);
    EXPECT_EQ(read.m_data.size(), 32u * 5);
    EXPECT_EQ(read.m_data.substr(0, 10), "0000 0001 ");
    EXPECT_EQ(read.m_error, "");
    EXPECT_EQ(write.m_direction, 0);
    EXPECT_EQ(write.m_data.size(), 32u * 5 + 3);
    EXPECT_EQ(write.m_data.substr(write.m_data.size() - 8), "ABCD ...");
    std::string log;
    {
        std::ifstream in(worker->GetLogPath());
        log.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(log.find("READ </span> MW0"), std::string::npos);
    EXPECT_NE(log.find("(Count:40, Time:"), std::string::npos);
    size_t entry = log.find("<h3>READ entry - ");
    size_t done = log.find("<h3>READ done - ");
    EXPECT_NE(entry, std::string::npos);
    EXPECT_LT(entry, done);
    EXPECT_LT(log.find("<h3>WRITE entry - "), log.find("<h3>WRITE done - "));
    EXPECT_NE(log.find("<h3>WRITE done - "), std::string::npos);
}

TEST_F(SpsWorkerTest, ErrorCodesGiveTheServersTexts) {
    struct T {
        int32_t code;
        uint32_t socket;
        std::string text;
    } cases[] = {
        {0, 0, "OK"},
        {-1, 0, "Failed to create connection. Could not establish connection to PLC."},
        {-15, 0, "Failed to create connection.Partner or TSAP not available."},
        {-35, 0, "IP-Socket errors occurs."},
        {-43, 0, "Error reading PLC. Possibly the connected device is not a Moeller PLC"},
        {-44, 0,
         "A timeout during a data send operation has occured. Possible reasons are: - "
         "faulty PC COM interface - COM port device conflicts"},
        {-45, 0,
         "Timeout reading the PLC. Possible reasons are: - bad or no PLC connection - "
         "wrong PLC interface parameters - wrong or faulty cable - PC interface faulty "
         "(device conflicts)"},
        {-56, 0, "A communication error has occured. A received block has a bad checksum."},
        {-57, 0, "A synchronisation error has occured. Missing the syncing ETX character."},
        {-58, 0, "A synchronisation error has occured. Missing the syncing DLE character."},
        {-59, 0, "A communication error has occured. A received header was wrong."},
        {-60, 0, "Failed to create connection. Internal problem: T3964 is already used."},
        {-61, 0, "Failed to create connection. Internal problem: T3964 is not initialized."},
        {-62, 0, "A synchronisation error has occured. Received the NAK character during sending."},
        {-63, 0, "Failed to create connection. The requested CPU Number is not supported."},
        {-46, 0, "Unknown Error code: -46."},
        {-50, 0, "Unknown Error code: -50."},
        {-55, 0, "Unknown Error code: -55."},
        {-64, 0, "Unknown Error code: -64."},
        {1, 0, "Unknown Error code: 1."},
        {-12, 10060, "Failed to create connection. Wrong MPI Address for source."},
    };
    for (const T& t : cases) {
        std::string text;
        EXPECT_TRUE(CSpsWorker::GetErrorText(text, t.code, t.socket));
        EXPECT_EQ(text, t.text) << t.code;
    }
    // A socket error comes with the system's text; errno maps to the Windows number in the
    // platform layer.
    uint32_t timedOut = platform::Win32FromErrno(ETIMEDOUT);
    EXPECT_EQ(timedOut, 10060u);
    std::string system;
    xbase::FormatErrorCode(system, 10060, true);
    std::string text;
    CSpsWorker::GetErrorText(text, -35, timedOut);
    EXPECT_EQ(text, "Socket Error [0000274C]: " + system);
    EXPECT_FALSE(system.empty());
}

TEST_F(SpsWorkerTest, AFailedReadGivesItsChannelsTheErrorAndKeepsTheirValues) {
    Make();
    worker->SetLogSwitch(CXWorker::kSwitchCommunication, true);
    plc.SetWord(M, -1, 5, 0x1234);
    CSpsChannel* mw10 = Add("MW10");
    Connect();
    Read(mw10);
    Step(2);
    plc.failReads = -42;
    plc.SetWord(M, -1, 5, 0x9999);
    Read(mw10);
    Step(2);
    EXPECT_TRUE(ReadDone(mw10));
    EXPECT_EQ(mw10->GetErrorCode(), -42);
    EXPECT_EQ(mw10->GetReadScalar(), 0x1234u);
    EXPECT_EQ(worker->GetState(), CXWorker::kStateError);
    CDebugInfo* info = worker->GetDebugInfo();
    info->Lock(xbase::CLockAble::kInfinite);
    EXPECT_EQ(info->Records().back()->m_duration, -1);
    EXPECT_EQ(info->Records().back()->m_error.substr(0, 25), "A general read error has ");
    info->Unlock();
    plc.failReads = 0;
    Read(mw10);
    Step(2);
    EXPECT_EQ(mw10->GetErrorCode(), 0);
    EXPECT_EQ(mw10->GetReadScalar(), 0x9999u);
}

TEST_F(SpsWorkerTest, AFailedWriteEndsWithItsErrorAndTheValueIsNotTaken) {
    Make();
    plc.SetWord(M, -1, 5, 0x1234);
    CSpsChannel* mw10 = Add("MW10,RW");
    Connect();
    Read(mw10);
    Step(2);
    plc.failWrites = -17;
    WriteWord(mw10, 0x5555);
    Step(2);
    EXPECT_TRUE(WriteDone(mw10));
    EXPECT_EQ(mw10->GetWriteErrorCode(), -17);
    EXPECT_EQ(mw10->GetReadScalar(), 0x1234u);
    EXPECT_EQ(plc.Word(M, -1, 5), 0x1234);
    // The next write that succeeds reports 0 again.
    plc.failWrites = 0;
    WriteWord(mw10, 0x6666);
    Step(2);
    EXPECT_EQ(mw10->GetWriteErrorCode(), 0);
    EXPECT_EQ(plc.Word(M, -1, 5), 0x6666);
}

// A write that went out and got no answer of its own may have been carried out: a word block's
// item and a bit written alone fail as of unknown fate, the program log names each write in the
// PLC's addresses, and the server's texts of the codes say what happened; the other items show
// the lost connection's error.
TEST_F(SpsWorkerTest, AWriteThatGotNoAnswerOfItsOwnIsOfUnknownFate) {
    const auto told = [](const std::string& what) {
        std::ifstream in(platform::LogFilePath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find("the write of " + what +
                           " went out and got no answer; whether the PLC carried it out is "
                           "unknown") != std::string::npos;
        return n;
    };
    Make();
    plc.bitWrites = true;
    CSpsChannel* word = Add("MW10,RW");
    CSpsChannel* bit = Add("M20.3,RW");
    CSpsChannel* other = Add("MW40");
    Connect();
    Read(other);
    RunUntilDone(other);
    ASSERT_EQ(other->GetErrorCode(), 0);
    plc.failWrites = -30;
    plc.lost = true;
    plc.unanswered = true;
    WriteWord(word, 0x5555);
    RunUntilDone(word);
    WriteBool(bit, true);
    RunUntilDone(bit);
    EXPECT_TRUE(WriteDone(word) && WriteDone(bit));
    EXPECT_EQ(word->GetWriteErrorCode(), -65);
    EXPECT_EQ(bit->GetWriteErrorCode(), -65);
    EXPECT_EQ(other->GetErrorCode(), -30);
    EXPECT_EQ(told("1 word at MW10"), 1);
    EXPECT_EQ(told("M20.3"), 1);
    std::string text;
    CSpsWorker::GetErrorText(text, -65, 0);
    EXPECT_EQ(text,
              "The write was sent, but no answer came. Whether the PLC carried it out is unknown.");
    CSpsWorker::GetErrorText(text, -66, 0);
    EXPECT_EQ(text,
              "Part of the write landed, then a later piece of it failed. What the PLC holds of it "
              "is unknown.");
}

// Writes a lost line kept from going out (nothing of them left) wait for it: they stay queued,
// each item showing the line's error, and once the line is back they land in the order they
// were asked for, each once and with its newest value.
TEST_F(SpsWorkerTest, WritesALostLineKeptFromGoingOutLandInOrderOnceItIsBack) {
    Make();
    plc.bitWrites = true;
    CSpsChannel* word = Add("MW10,RW");
    CSpsChannel* bit = Add("M20.3,RW");
    CSpsChannel* later = Add("MW30,RW");
    Connect();
    plc.failWrites = -30;
    plc.lost = true;
    WriteWord(word, 0x1111);
    WriteBool(bit, true);
    Step(8);
    EXPECT_FALSE(WriteDone(word) || WriteDone(bit));
    EXPECT_EQ(word->GetErrorCode(), -30);
    EXPECT_EQ(plc.Word(M, -1, 5), 0);
    // Asked for while the line is down: the item's newest value replaces its waiting one.
    WriteWord(word, 0x2222);
    WriteWord(later, 0x3333);
    plc.transfers.clear();
    plc.failWrites = 0;
    plc.lost = false;
    for (int i = 0; i < 12 && !(WriteDone(word) && WriteDone(bit) && WriteDone(later)); ++i)
        Step();
    ASSERT_TRUE(WriteDone(word) && WriteDone(bit) && WriteDone(later));
    EXPECT_EQ(word->GetWriteErrorCode(), 0);
    EXPECT_EQ(bit->GetWriteErrorCode(), 0);
    EXPECT_EQ(plc.Word(M, -1, 5), 0x2222);
    EXPECT_EQ(plc.Word(M, -1, 10) & 0x0800, 0x0800);
    EXPECT_EQ(plc.Word(M, -1, 15), 0x3333);
    // In the order asked for: the word's newest write came after the bit's.
    EXPECT_EQ(Describe(plc.transfers), "W10+0 W5+1 W15+1 ");
}

// A block write that failed after the driver's earlier requests landed part of it (a block
// longer than one request) leaves part of it in the PLC: its items fail as landed in part and
// the program log names it, also when its last request was refused, and it is not sent again
// item by item. One the line lost before any of it went out waits for the line.
TEST_F(SpsWorkerTest, AWriteThatFailedAfterPartOfItLandedIsOfUnknownFate) {
    const auto told = [] {
        std::ifstream in(platform::LogFilePath());
        int n = 0;
        for (std::string line; std::getline(in, line);)
            n += line.find(
                     "the write of 2 words at MW10 failed after part of it landed; what the "
                     "PLC holds of it is unknown") != std::string::npos;
        return n;
    };
    struct Case {
        const char* name;
        int32_t landFirst;
        bool refused;
        int32_t error;  // 0: still queued
        uint16_t word5;
    } cases[] = {
        {"lost after its first word landed", 1, false, -66, 0x1111},
        {"refused after its first word landed", 1, true, -66, 0x1111},
        {"lost before any of it went out", 0, false, 0, 0xA5A5},
    };
    int unknown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        Make();
        plc.SetWord(M, -1, 5, 0xA5A5);
        plc.SetWord(M, -1, 6, 0x8243);
        CSpsChannel* mw10 = Add("MW10,RW");
        CSpsChannel* mw12 = Add("MW12,RW");
        Connect();
        plc.landFirst = c.landFirst;
        plc.failWrites = c.refused ? 0 : -30;
        plc.lost = !c.refused;
        plc.refuseWritesFrom = c.refused ? 5 : -1;
        WriteWord(mw10, 0x1111);
        WriteWord(mw12, 0x2222);
        Step(2);
        EXPECT_EQ(Describe(plc.transfers), "W5+2 ");
        EXPECT_EQ(WriteDone(mw10) && WriteDone(mw12), c.error != 0);
        if (c.error != 0) {
            EXPECT_EQ(mw10->GetWriteErrorCode(), c.error);
            EXPECT_EQ(mw12->GetWriteErrorCode(), c.error);
        }
        EXPECT_EQ(plc.Word(M, -1, 5), c.word5);
        EXPECT_EQ(plc.Word(M, -1, 6), 0x8243);
        unknown += c.error == -66;
        EXPECT_EQ(told(), unknown);
        plc.landFirst = 0;
        plc.failWrites = 0;
        plc.lost = false;
        plc.refuseWritesFrom = -1;
    }
}

TEST_F(SpsWorkerTest, AFailedReadBeforeAWriteWritesNothing) {
    Make();
    plc.SetWord(M, -1, 5, 0xA5A5);
    CSpsChannel* bit = Add("M10.3,W");
    Connect();
    plc.failReads = -45;
    WriteBool(bit, true);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "R5+1 ");
    EXPECT_TRUE(WriteDone(bit));
    EXPECT_EQ(bit->GetWriteErrorCode(), -45);
    EXPECT_EQ(plc.Word(M, -1, 5), 0xA5A5);
}

// A write block goes out only from words all read from the PLC in this job: when the read
// before it is refused, or the device refuses the block, its items go out one by one (each read
// first where it alone leaves bits unwritten), the word beside them never changes, and only an
// item the device refuses fails.
TEST_F(SpsWorkerTest, ARefusedWriteBlockOrReadBeforeItGoesOutItemByItem) {
    struct Case {
        const char* name;
        const char* first;  // written 0x1111 (a bit: set); MW12 beside it is written 0x2222
        int refuseReads, refuseWritesFrom;
        const char* transfers;
        int32_t firstError, secondError;
        uint16_t word5, word6;
    } cases[] = {
        {"a bit, read first refused once", "M10.3,RW", 1, -1, "R5+2 R5+1 W5+1 W6+1 ", 0, 0, 0xADA5,
         0x2222},
        {"block write refused", "MW10,RW", 0, 6, "W5+2 W5+1 W6+1 ", 0, -4, 0x1111, 0x8243},
        {"block read fails otherwise", "M10.3,RW", -1, -1, "R5+2 ", -45, -45, 0xA5A5, 0x8243},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Renew();
        plc.refuseReads = 0;
        plc.failReads = 0;
        plc.refuseFrom = -1;
        plc.refuseWritesFrom = -1;
        Make();
        plc.SetWord(M, -1, 5, 0xA5A5);
        plc.SetWord(M, -1, 6, 0x8243);
        plc.SetWord(M, -1, 7, 0x7777);
        CSpsChannel* first = Add(c.first);
        CSpsChannel* second = Add("MW12,RW");
        Connect();
        if (c.refuseReads < 0)
            plc.failReads = -45;
        else
            plc.refuseReads = c.refuseReads;
        plc.refuseWritesFrom = c.refuseWritesFrom;
        if (std::string(c.first).find('.') != std::string::npos)
            WriteBool(first, true);
        else
            WriteWord(first, 0x1111);
        WriteWord(second, 0x2222);
        Step(2);
        EXPECT_EQ(Describe(plc.transfers), c.transfers);
        EXPECT_TRUE(WriteDone(first) && WriteDone(second));
        EXPECT_EQ(first->GetWriteErrorCode(), c.firstError);
        EXPECT_EQ(second->GetWriteErrorCode(), c.secondError);
        EXPECT_EQ(plc.Word(M, -1, 5), c.word5);
        EXPECT_EQ(plc.Word(M, -1, 6), c.word6);
        EXPECT_EQ(plc.Word(M, -1, 7), 0x7777);
    }
}

// Two devices naming one bit write it through one channel: a write asked for before the other
// device's went out, or while it goes out, waits with its own value. Each goes out in turn and
// is answered by its own transfer; the bit ends with the later one.
TEST_F(SpsWorkerTest, ABitsWritesThroughTwoDevicesEachGoOutInTurn) {
    Make();
    CSpsChannel* c = Add("M10.3,W+");
    Connect();
    const uint16_t bit = 1u << (3 + 8);  // the even byte is the word's high half
    for (const bool whileItGoesOut : {false, true}) {
        SCOPED_TRACE(whileItGoesOut ? "asked for while the first goes out" : "asked for before");
        plc.transfers.clear();
        const uint32_t first = ClientWriteBool(c, true);
        uint32_t second = 0;
        if (whileItGoesOut)
            plc.duringWrite = [&] { second = ClientWriteBool(c, false); };
        else
            second = ClientWriteBool(c, false);
        for (int i = 0; i < 6 && !c->IsWriteDone(first); ++i)
            Step();
        EXPECT_EQ(plc.Word(M, -1, 5), bit) << "the first write did not go out";
        EXPECT_TRUE(c->IsWriteDone(first));
        EXPECT_FALSE(c->IsWriteDone(second)) << "answered by the other device's transfer";
        RunUntilDone(c);
        EXPECT_TRUE(c->IsWriteDone(second));
        EXPECT_EQ(plc.Word(M, -1, 5), 0);
        EXPECT_EQ(Describe(plc.transfers), "W5+1 W5+1 ");
    }
}

// A bit's second write waits behind its first; a word that holds the bit, written after both,
// goes out after the second, so the word keeps the latest write.
TEST_F(SpsWorkerTest, AWordWrittenAfterABitsWaitingWriteLandsAfterIt) {
    Make();
    CSpsChannel* bit = Add("M10.3,W+");
    CSpsChannel* word = Add("MW10,W+");
    Connect();
    const uint16_t set = 1u << (3 + 8);  // the bit, in the even byte: the word's high half
    ClientWriteBool(bit, true);
    ClientWriteBool(bit, false);
    XValue v{};
    v.u16 = set;
    uint32_t number = 0;
    worker->Lock(xbase::CLockAble::kInfinite);
    ASSERT_EQ(word->RequestClientWrite(XT_UINT16, v, 1.0, number), 0);
    worker->Unlock();
    for (int i = 0; i < 8 && (bit->IsWritePending() || word->IsWritePending()); ++i)
        Step();
    EXPECT_FALSE(bit->IsWritePending() || word->IsWritePending());
    EXPECT_EQ(plc.Word(M, -1, 5), set) << "the bit's earlier write landed after the word";
}

// The same for a double word over the bit and a word over the double's other half, written
// after it: the word meets only the double, held back behind the bit, so it waits for the double.
TEST_F(SpsWorkerTest, AWriteThatMeetsOneHeldBehindABitsWaitingWriteLandsAfterItToo) {
    Make();
    CSpsChannel* bit = Add("M10.3,W+");
    CSpsChannel* dword = Add("MD10,W+");
    CSpsChannel* word = Add("MW12,W+");
    Connect();
    ClientWriteBool(bit, true);
    ClientWriteBool(bit, false);
    XValue v{};
    v.u32 = 0x08001111;  // the bit set in the double's high byte
    uint32_t number = 0;
    worker->Lock(xbase::CLockAble::kInfinite);
    ASSERT_EQ(dword->RequestClientWrite(XT_UINT32, v, 1.0, number), 0);
    v = XValue{};
    v.u16 = 0x2222;
    ASSERT_EQ(word->RequestClientWrite(XT_UINT16, v, 1.0, number), 0);
    worker->Unlock();
    for (int i = 0;
         i < 8 && (bit->IsWritePending() || dword->IsWritePending() || word->IsWritePending()); ++i)
        Step();
    EXPECT_FALSE(bit->IsWritePending() || dword->IsWritePending() || word->IsWritePending());
    EXPECT_EQ(plc.Word(M, -1, 5), 0x0800) << "the bit's earlier write landed after the double";
    EXPECT_EQ(plc.Word(M, -1, 6), 0x2222) << "the double landed after the newer word";
}

// The same where bits go alone: the bit's true goes out by itself, its false is then pending
// but left to a job of its own, and the byte over it, written after both, waits for that job.
TEST_F(SpsWorkerTest, AByteWrittenAfterALoneBitsWaitingWriteLandsAfterIt) {
    Make();
    plc.bitWrites = true;
    CSpsChannel* bit = Add("M10.3,RW");
    CSpsChannel* byte = Add("MB10,RW");
    Connect();
    ClientWriteBool(bit, true);
    ClientWriteBool(bit, false);
    XValue v{};
    v.u8 = 8;  // the bit set
    uint32_t number = 0;
    worker->Lock(xbase::CLockAble::kInfinite);
    ASSERT_EQ(byte->RequestClientWrite(XT_UINT8, v, 1.0, number), 0);
    worker->Unlock();
    for (int i = 0; i < 8 && (bit->IsWritePending() || byte->IsWritePending()); ++i)
        Step();
    EXPECT_FALSE(bit->IsWritePending() || byte->IsWritePending());
    EXPECT_EQ(plc.Word(M, -1, 5), 0x0800) << "the bit's earlier write landed after the byte";
}

// MW10, the bit M12.3 written true then false, MW12 after both and MW14: together they cover
// their words, but MW12 waits behind the bit's second write. The first block carries the bit
// in its word and must read the word first, not send the bit with the others zero.
TEST_F(SpsWorkerTest, ABlockThatAHeldBackWriteLeavesPartlyCoveredIsReadFirst) {
    Make();
    plc.SetWord(M, -1, 6, 0x0055);
    CSpsChannel* low = Add("MW10,RW");
    CSpsChannel* bit = Add("M12.3,RW");
    CSpsChannel* word = Add("MW12,RW");
    CSpsChannel* high = Add("MW14,RW");
    Connect();
    ClientWriteBool(bit, true);
    ClientWriteBool(bit, false);
    uint32_t number = 0;
    XValue v{};
    worker->Lock(xbase::CLockAble::kInfinite);
    v.u16 = 0x1234;
    ASSERT_EQ(word->RequestClientWrite(XT_UINT16, v, 1.0, number), 0);
    v.u16 = 0x1111;
    ASSERT_EQ(low->RequestClientWrite(XT_UINT16, v, 1.0, number), 0);
    v.u16 = 0x2222;
    ASSERT_EQ(high->RequestClientWrite(XT_UINT16, v, 1.0, number), 0);
    worker->Unlock();
    // MW12 as the first block left it, seen when the next write goes out.
    uint16_t afterFirst = 0;
    plc.duringWrite = [&] { plc.duringWrite = [&] { afterFirst = plc.Word(M, -1, 6); }; };
    const auto pending = [&] {
        return low->IsWritePending() || high->IsWritePending() || bit->IsWritePending() ||
               word->IsWritePending();
    };
    for (int i = 0; i < 12 && pending(); ++i)
        Step();
    EXPECT_FALSE(pending());
    EXPECT_EQ(afterFirst, 0x0855) << "the first block: " << Describe(plc.transfers);
    EXPECT_EQ(plc.Word(M, -1, 6), 0x1234);
}

// Neighbouring writes that cover their block are written as one; when the device refuses it,
// each goes out alone and only the refused one fails.
// A write asked for while the one before it goes out (another device's write of the same item,
// say) is not answered by that transfer: it goes out itself, and the word keeps it.
TEST_F(SpsWorkerTest, AWriteAskedForWhileTheBlockGoesOutGoesOutItself) {
    Make();
    CSpsChannel* c = Add("MW10,RW");
    Connect();
    WriteWord(c, 1);
    plc.duringWrite = [&] { WriteWord(c, 2); };
    Step(2);
    EXPECT_EQ(plc.Word(M, -1, 5), 1);
    EXPECT_TRUE(c->IsWritePending()) << "the second write was answered by the first transfer";
    RunUntilDone(c);
    EXPECT_TRUE(WriteDone(c));
    EXPECT_EQ(plc.Word(M, -1, 5), 2);
    EXPECT_EQ(Describe(plc.transfers), "W5+1 W5+1 ");  // MW10 is word 5
}

// Two items that meet in one word (one read as a word, one as an integer) written in the same
// turn: the word keeps the later write, whichever of the two it came through.
TEST_F(SpsWorkerTest, WritesThatMeetInOneWordLandInTheOrderTheyWereAskedFor) {
    Make();
    CSpsChannel* word = Add("MW10,RW");
    CSpsChannel* integer = Add("MW10,INT,RW");
    ASSERT_NE(word, integer);
    Connect();
    const struct { CSpsChannel *first, *second; } cases[] = {{word, integer}, {integer, word}};
    uint16_t value = 100;
    for (const auto& order : cases) {
        SCOPED_TRACE(order.first == word ? "word first" : "integer first");
        WriteWord(order.first, ++value);
        WriteWord(order.second, ++value);
        for (int i = 0; i < 6 && (word->IsWritePending() || integer->IsWritePending()); ++i)
            Step();
        EXPECT_TRUE(WriteDone(word) && WriteDone(integer));
        EXPECT_EQ(plc.Word(M, -1, 5), value);
    }
}

// A bit that the PLC writes alone and the byte around it (a block read first, since it leaves
// the word's other byte), written through two items (two devices, say) in one turn: the byte
// keeps the later write, whichever came first; a bit asked for after its byte goes out after it.
TEST_F(SpsWorkerTest, ABitWrittenAloneAndItsByteLandInTheOrderTheyWereAskedFor) {
    plc.bitWrites = true;
    Make();
    CSpsChannel* byte = Add("MB10,RW");  // the high half of word 5
    CSpsChannel* bit = Add("M10.3,RW");
    Connect();
    const struct {
        const char* name;
        bool bitFirst;
        uint8_t byte;
        bool bit;
        uint16_t want;
    } cases[] = {{"byte, then its bit", false, 0x00, true, 0x0855},
                 {"bit, then its byte", true, 0x12, true, 0x1255},
                 {"byte, then its bit cleared", false, 0x0A, false, 0x0255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plc.SetWord(M, -1, 5, 0x5555);
        XValue v{};
        v.u8 = c.byte;
        if (c.bitFirst)
            WriteBool(bit, c.bit);
        Write(byte, XT_UINT8, v);
        if (!c.bitFirst)
            WriteBool(bit, c.bit);
        for (int i = 0; i < 8 && (byte->IsWritePending() || bit->IsWritePending()); ++i)
            Step();
        EXPECT_TRUE(WriteDone(byte) && WriteDone(bit));
        EXPECT_EQ(plc.Word(M, -1, 5), c.want);
    }
}

TEST_F(SpsWorkerTest, ARefusedCoveringWriteBlockFailsOnlyTheRefusedItem) {
    Make();
    CSpsChannel* mw10 = Add("MW10,RW");
    CSpsChannel* mw12 = Add("MW12,RW");
    Connect();
    plc.refuseWritesFrom = 6;
    WriteWord(mw10, 0x1111);
    WriteWord(mw12, 0x2222);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "W5+2 W5+1 W6+1 ");
    EXPECT_TRUE(WriteDone(mw10) && WriteDone(mw12));
    EXPECT_EQ(mw10->GetWriteErrorCode(), 0);
    EXPECT_EQ(mw12->GetWriteErrorCode(), -4);
    EXPECT_EQ(plc.Word(M, -1, 5), 0x1111);
}

TEST_F(SpsWorkerTest, AnOfflineWorkerNeverConnectsAndEchoesWhatWasWritten) {
    Make("10.0.0.1,OFFLINE");
    EXPECT_FALSE(worker->IsOnline());
    CSpsChannel* mw10 = Add("MW10,RW");
    CSpsChannel* mw20 = Add("MW20");
    Step(2);
    EXPECT_EQ(worker->GetPhase(), 2);
    EXPECT_EQ(worker->GetState(), CXWorker::kStateRunning);
    WriteWord(mw10, 0x4242);
    Step(2);
    Read(mw10);
    Read(mw20);
    Step(4);
    EXPECT_EQ(mw10->GetReadScalar(), 0x4242u);
    EXPECT_EQ(mw20->GetReadScalar(), 0u);
    EXPECT_EQ(plc.opens.load(), 0);
    EXPECT_TRUE(plc.transfers.empty());
    EXPECT_EQ(worker->GetImage(M, -1).at(5), 0x4242);
}

TEST_F(SpsWorkerTest, RandomValuesChangeOnEveryRead) {
    Make("10.0.0.1,RANDOM");
    CSpsChannel* array = Add("MW0[16]");
    Step(2);
    Read(array);
    Step(2);
    std::vector<uint16_t> first = array->GetReadWords();
    Read(array);
    Step(2);
    ASSERT_EQ(first.size(), 16u);
    EXPECT_NE(array->GetReadWords(), first);
    EXPECT_TRUE(plc.transfers.empty());
}

TEST_F(SpsWorkerTest, TheModeSwitchDisconnectsAndReconnects) {
    Make();
    CSpsChannel* mode = Add("SetMode (0=Offline, 1=Online)");
    CSpsChannel* mw10 = Add("MW10,RW");
    Connect();
    EXPECT_EQ(plc.opens.load(), 1);
    EXPECT_TRUE(worker->IsConnected());
    WriteBool(mode, false);
    Step();
    EXPECT_TRUE(WriteDone(mode));
    EXPECT_FALSE(worker->IsOnline());
    EXPECT_FALSE(worker->IsConnected());
    EXPECT_EQ(plc.disconnects.load(), 1);
    // Offline: the block goes to the image.
    WriteWord(mw10, 0x0BAD);
    Step(2);
    EXPECT_TRUE(plc.transfers.empty());
    EXPECT_EQ(plc.Word(M, -1, 5), 0);
    // A read of the switch gives 0 now.
    Read(mode);
    Step();
    EXPECT_TRUE(ReadDone(mode));
    EXPECT_EQ(mode->GetReadScalar(), 0u);

    WriteBool(mode, true);
    Step();
    EXPECT_TRUE(worker->IsOnline());
    EXPECT_EQ(worker->GetPhase(), 1);  // connected again from the start
    EXPECT_EQ(plc.opens.load(), 2);
    Step();
    EXPECT_EQ(worker->GetPhase(), 2);
    WriteWord(mw10, 0x600D);
    RunUntilDone(mw10);
    EXPECT_EQ(plc.Word(M, -1, 5), 0x600D);
}

TEST_F(SpsWorkerTest, LogSwitchesAreWrittenAndRead) {
    Make();
    CSpsChannel* log = Add("LogCommunication (0=NO, 1=YES)");
    Connect();
    EXPECT_FALSE(worker->IsCommunicationLogOn());
    WriteBool(log, true);
    Step();
    EXPECT_TRUE(worker->IsCommunicationLogOn());
    Read(log);
    Step();
    EXPECT_EQ(log->GetReadScalar(), 1u);
}

TEST_F(SpsWorkerTest, AStoppedWorkerOnlyAlternatesAndPauses) {
    Make();
    CSpsChannel* mw10 = Add("MW10");
    CSpsChannel* log = Add("LogReadJobs (0=NO, 1=YES)");
    Connect();
    worker->SetStopRunning(true);
    Read(mw10);
    WriteBool(log, true);
    worker->m_pauses.clear();
    Step(2);
    EXPECT_TRUE(plc.transfers.empty());
    EXPECT_EQ(worker->GetPhase(), 2);
    EXPECT_EQ(worker->m_pauses, (std::vector<uint32_t>{20, 20}));
    EXPECT_TRUE(worker->IsReadJobLogOn());  // switch items are still served
}

TEST_F(SpsWorkerTest, AFailedConnectionGivesEveryChannelTheError) {
    Make();
    CSpsChannel* mw10 = Add("MW10");
    CMemoryWorker::s_plc = nullptr;  // nothing to connect to
    Read(mw10);
    Step(2);
    EXPECT_EQ(worker->GetPhase(), 1);
    EXPECT_TRUE(ReadDone(mw10));
    EXPECT_EQ(mw10->GetErrorCode(), -1);
    EXPECT_EQ(worker->GetState(), CXWorker::kStateError);
}

// A lost connection makes every value old: every channel carries the error (a pending read is
// answered with it), and each one's next read is due at once, whatever the client's rate, and
// is good again only with the value it brings. A transfer that fails without losing the
// connection fails only its own channels.
TEST_F(SpsWorkerTest, ALostConnectionFailsEveryChannelUntilItIsReadAgain) {
    Make();
    plc.SetWord(M, -1, 5, 0x1111);
    plc.SetWord(M, -1, 200, 0x2222);
    CSpsChannel* near = Add("MW10");
    CSpsChannel* far = Add("MW400");
    Connect();
    Read(near);
    Read(far);
    Step(4);
    ASSERT_TRUE(ReadDone(near) && ReadDone(far));
    ASSERT_EQ(far->GetErrorCode(), 0);

    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "refused");
        plc.failReads = -30;
        plc.lost = lost;
        Read(near);
        Read(far, 60000, 0);  // the client's rate: a minute
        Step(2);
        EXPECT_EQ(near->GetErrorCode(), -30);
        EXPECT_EQ(far->GetErrorCode(), lost ? -30 : 0);
        EXPECT_EQ(ReadDone(far), lost);
        plc.failReads = 0;
        plc.lost = false;
        plc.SetWord(M, -1, 200, 0x3333);
        Read(near);
        if (lost)
            Read(far, 60000, 0);
        Step(4);
        EXPECT_EQ(near->GetErrorCode(), 0);
        // After a loss the far channel is read at once; else it waits for its minute.
        EXPECT_EQ(ReadDone(far), lost);
        EXPECT_EQ(far->GetErrorCode(), 0);
        EXPECT_EQ(far->GetReadScalar(), lost ? 0x3333u : 0x2222u);
        if (!lost) {
            worker->Lock(xbase::CLockAble::kInfinite);
            far->RequestRead(0, 1);
            worker->Unlock();
            Step(2);
        }
    }
}

// While the worker is held in one step longer than half the line's time-out (a partner that
// holds the line), the link's reads age the values: an item is good only while its last good read
// is no older than its read rate plus the line's time-out; past that its pending read is answered
// with the read time-out and the value kept, until its own read succeeds. A write that waits as
// long (on an item with no value to age) shows the send time-out, stays pending and lands in
// its turn. A worker that runs, or has no line time-out, never ages its values.
TEST_F(SpsWorkerTest, AValueOlderThanItsRateAndTheLineTimeOutIsAnsweredAsNotRefreshed) {
    constexpr uint32_t kRate = 500, kLine = 1000;
    for (uint32_t line : {0u, kLine}) {
        SCOPED_TRACE(line);
        Make();
        worker->SetLineTimeout(line);
        plc.SetWord(M, -1, 5, 0x1111);
        CSpsChannel* c = Add("MW10,RW");
        CSpsChannel* fresh = Add("MW400,RW");  // never read: only its write waits
        Connect();
        Read(c, kRate, 0);
        tick.Advance(kRate);
        RunUntilDone(c);
        ASSERT_TRUE(ReadDone(c));
        ASSERT_EQ(c->GetErrorCode(), 0);
        // The worker is held from here on: the link's reads age the values.
        Read(c, kRate, 0);
        Read(fresh, kRate, 0);
        WriteWord(fresh, 0x2222);
        worker->AgeValues();
        struct Stage {
            uint32_t advance;
            bool running;  // the worker starts a step: it is not held
            int32_t code, freshCode;
            bool answered;
        } stages[] = {
            // Old, but the worker runs: a busy line is not a held one.
            {kRate + kLine + 100, true, 0, 0, false},
            {kLine / 2, false, 0, 0, false},  // held as long as half the line's time-out
            {1, false, line ? -45 : 0, 0, line != 0},
            // The write has waited its bound since the hold was first seen.
            {kRate + kLine + 1, false, line ? -45 : 0, line ? -44 : 0, line != 0},
        };
        for (const Stage& st : stages) {
            tick.Advance(st.advance);
            if (st.running)
                worker->StampCycle();
            worker->AgeValues();
            EXPECT_EQ(c->GetErrorCode(), st.code);
            EXPECT_EQ(ReadDone(c), st.answered);
            EXPECT_EQ(fresh->GetErrorCode(), st.freshCode);
        }
        EXPECT_EQ(c->GetReadScalar(), 0x1111u);  // the value stays, its status tells its age
        EXPECT_TRUE(fresh->IsWritePending());
        // An item that shows the time-out keeps its next read pending for the worker.
        Read(c, kRate, 0);
        tick.Advance(kRate);
        worker->AgeValues();
        EXPECT_FALSE(ReadDone(c));
        // The line is free: the read and the waiting write go out, and the item is good again.
        plc.SetWord(M, -1, 5, 0x3333);
        RunUntilDone(c);
        RunUntilDone(fresh);
        EXPECT_EQ(c->GetErrorCode(), 0);
        EXPECT_EQ(c->GetReadScalar(), 0x3333u);
        EXPECT_TRUE(WriteDone(fresh));
        EXPECT_EQ(fresh->GetWriteErrorCode(), 0);
        EXPECT_EQ(plc.Word(M, -1, 200), 0x2222u);
        for (CXChannel* ch : channels)
            worker->ReleaseChannel(ch);
        channels.clear();
    }
}

// Failed transfers, each far shorter than the line's time-out (NAKs, bad checks, replies that
// do not answer), never hold the worker; but every one counts: a value read before a failure
// is answered as not refreshed once older than its rate plus the time-out, whether every
// transfer fails or the line answers others between the failures (a lossy line). A value read
// since the last failure is not, and once every value was read since, a pause ages nothing.
TEST_F(SpsWorkerTest, EveryFailedTransferAgesTheValuesReadBeforeIt) {
    constexpr uint32_t kRate = 500, kLine = 1000;
    for (bool answeredBetween : {false, true}) {
        SCOPED_TRACE(answeredBetween ? "failures among answered transfers" : "only failures");
        Make();
        worker->SetLineTimeout(kLine);
        plc.SetWord(M, -1, 5, 0x1111);
        CSpsChannel* c = Add("MW10,RW");
        CSpsChannel* lost = Add("MW400,RW");
        CSpsChannel* fine = Add("MW800,RW");
        Connect();
        Read(c, kRate, 0);
        tick.Advance(kRate);
        RunUntilDone(c);
        ASSERT_EQ(c->GetErrorCode(), 0);
        // Every 100 ms a read that fails at once, and in between one that succeeds.
        for (uint32_t t = 100; t <= kRate + kLine + 100; t += 100) {
            plc.failReads = -42;
            Read(lost);
            RunUntilDone(lost);
            plc.failReads = 0;
            if (answeredBetween) {
                Read(fine);
                RunUntilDone(fine);
                ASSERT_EQ(fine->GetErrorCode(), 0);
            }
            tick.Advance(100);
            worker->AgeValues();
            if (t <= kRate + kLine) {
                EXPECT_EQ(c->GetErrorCode(), 0) << "within its bound at " << t;
            }
        }
        EXPECT_EQ(lost->GetErrorCode(), -42);
        EXPECT_EQ(c->GetErrorCode(), -45);
        EXPECT_EQ(c->GetReadScalar(), 0x1111u);
        EXPECT_EQ(fine->GetErrorCode(), 0);
        // Its own read makes it good again; with every value read since the last failure, a
        // later pause of the line ages nothing.
        plc.SetWord(M, -1, 5, 0x2222);
        Read(c);
        RunUntilDone(c);
        Read(lost);
        RunUntilDone(lost);
        EXPECT_EQ(c->GetErrorCode(), 0);
        EXPECT_EQ(c->GetReadScalar(), 0x2222u);
        tick.Advance(kRate + kLine + 100);
        worker->StampCycle();
        worker->AgeValues();
        EXPECT_EQ(c->GetErrorCode(), 0) << "a line that answers is not failing";
        EXPECT_EQ(lost->GetErrorCode(), 0);
        for (CXChannel* ch : channels)
            worker->ReleaseChannel(ch);
        channels.clear();
    }
}

// A write the PLC acknowledged does not show as the item's value: the item keeps the value
// last read until a read brings the written one back, and that read goes out at once rather
// than after the client's rate. What the PLC holds by then is what shows.
TEST_F(SpsWorkerTest, AWrittenValueShowsOnlyOnceAReadBringsItBack) {
    Make();
    plc.SetWord(M, -1, 5, 0x1111);
    CSpsChannel* c = Add("MW10,RW");
    Connect();
    Read(c);
    RunUntilDone(c);
    ASSERT_EQ(c->GetErrorCode(), 0);
    ASSERT_EQ(c->GetReadScalar(), 0x1111u);
    Read(c, 60000, 0);
    WriteWord(c, 0x2222);
    for (int i = 0; i < 6 && c->IsWritePending(); ++i)
        Step();
    ASSERT_TRUE(WriteDone(c));
    EXPECT_EQ(c->GetWriteErrorCode(), 0);
    EXPECT_EQ(plc.Word(M, -1, 5), 0x2222);
    EXPECT_EQ(c->GetReadScalar(), 0x1111u) << "shown before a read brought it";
    EXPECT_TRUE(c->IsReadPending());
    // The PLC's program changes the word before the read back: the item shows that.
    plc.SetWord(M, -1, 5, 0x3333);
    for (int i = 0; i < 2 && c->IsReadPending(); ++i)
        Step();
    EXPECT_TRUE(ReadDone(c)) << "the read back waits for the client's rate";
    EXPECT_EQ(c->GetErrorCode(), 0);
    EXPECT_EQ(c->GetReadScalar(), 0x3333u);
}

// A block the device refuses (an item where it has nothing) is read item by item: the refused
// item fails alone, its neighbours read their values.
TEST_F(SpsWorkerTest, ARefusedBlockIsReadItemByItem) {
    Make();
    plc.SetWord(M, -1, 5, 0x1234);
    plc.SetWord(M, -1, 7, 0x5678);
    plc.refuseFrom = 10;
    CSpsChannel* first = Add("MW10");
    CSpsChannel* second = Add("MW14");
    CSpsChannel* refused = Add("MW20");
    Connect();
    Read(first);
    Read(second);
    Read(refused);
    Step();
    EXPECT_TRUE(ReadDone(first) && ReadDone(second) && ReadDone(refused));
    EXPECT_EQ(first->GetErrorCode(), 0);
    EXPECT_EQ(first->GetReadScalar(), 0x1234u);
    EXPECT_EQ(second->GetErrorCode(), 0);
    EXPECT_EQ(second->GetReadScalar(), 0x5678u);
    EXPECT_EQ(refused->GetErrorCode(), -4);
    EXPECT_EQ(Describe(plc.transfers), "R5+6 R5+1 R7+1 R10+1 ");
}

TEST_F(SpsWorkerTest, EqualAddressesShareAChannelButNotAcrossTypes) {
    Make();
    CSpsChannel* a = Add("MD0,REAL");
    CSpsChannel* b = Add("md 0,real");
    CSpsChannel* c = Add("MD0");
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(c->GetType(), XT_UINT32);
    EXPECT_EQ(worker->GetChannelCount(), 2);
}

// An array is read and written whole or not at all: one longer than a block of the worker is
// refused when added, never shortened to the elements that fit.
TEST_F(SpsWorkerTest, ArraysLongerThanTheBlockAreRefusedWhenAdded) {
    Make();
    ASSERT_EQ(worker->GetMaxBlockLength(), 256);
    EXPECT_EQ(worker->ShareChannel(link.CreateChannel("MW0[600]")), nullptr);
    EXPECT_EQ(worker->ShareChannel(link.CreateChannel("MB1[512]")), nullptr);
    CSpsChannel* whole = Add("MW0[256]");
    EXPECT_EQ(whole->GetSize(), 256);
    Connect();
    Read(whole);
    Step();
    EXPECT_EQ(Describe(plc.transfers), "R0+256 ");
    EXPECT_TRUE(ReadDone(whole));

    // Through a started link the item is refused with why.
    auto* client = new CTestSpsLink(SpsFamily::kS7Tcp);
    VARIANT_BOOL ok = 0;
    platform::Bstr connection("10.0.0.9,ONLINE"), password("");
    ASSERT_EQ(client->Open(connection.get(), password.get(), &ok), platform::S_OK);
    ASSERT_EQ(client->Start(&ok), platform::S_OK);
    EXPECT_EQ(client->AddressProblem("MW0[600]"),
              "the array spans 600 words, more than the 256 words one transfer of the device "
              "moves");
    platform::Bstr address("MW0[600]");
    XItemRef ref{};
    client->AddItem(address.get(), &ref);
    EXPECT_EQ(ref.handle, 0);
    client->Stop();
    client->Release();
}

// Through the link and the worker thread: a failed write reaches WriteReady with its error.
TEST_F(SpsWorkerTest, AFailedWriteReachesWriteReadyThroughTheLink) {
    auto* client = new CTestSpsLink(SpsFamily::kS7Tcp);
    VARIANT_BOOL ok = 0;
    platform::Bstr connection("10.0.0.9,ONLINE"), password("");
    ASSERT_EQ(client->Open(connection.get(), password.get(), &ok), platform::S_OK);
    ASSERT_EQ(client->Start(&ok), platform::S_OK);
    ASSERT_EQ(ok, platform::VARIANT_TRUE);
    platform::Bstr address("MW10,RW");
    XItemRef ref{};
    ASSERT_EQ(client->AddItem(address.get(), &ref), platform::S_OK);
    ASSERT_NE(ref.handle, 0);
    EXPECT_EQ(ref.type, XT_UINT16);
    EXPECT_EQ(ref.access, XA_READ_WRITE);

    auto waitFor = [&](const std::function<bool(const XItemValue&)>& done, bool reads) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            std::int32_t count = 0;
            XItemValue* values = nullptr;
            if (reads)
                client->Read(&count, &values);
            else
                client->WriteReady(&count, &values);
            bool found = count == 1 && done(values[0]);
            FreeXItemValues(values, count);
            if (found)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };

    plc.failWrites = -17;
    XWriteRequest w{ref.handle, XT_UINT16, {}, 1.0};
    w.value.u16 = 0x7777;
    std::int32_t* errors = nullptr;
    ASSERT_EQ(client->Write(1, &w, &errors), platform::S_OK);
    EXPECT_EQ(errors[0], 0);
    platform::CoTaskMemFree(errors);
    EXPECT_TRUE(waitFor([](const XItemValue& v) { return v.status == -17; }, false));

    // A type the channel cannot take is refused at once.
    XWriteRequest bad{ref.handle, XT_ARRAY21, {}, 1.0};
    ASSERT_EQ(client->Write(1, &bad, &errors), platform::S_OK);
    EXPECT_EQ(errors[0], -33);
    platform::CoTaskMemFree(errors);

    plc.failWrites = 0;
    ASSERT_EQ(client->Write(1, &w, &errors), platform::S_OK);
    platform::CoTaskMemFree(errors);
    EXPECT_TRUE(waitFor([](const XItemValue& v) { return v.status == 0; }, false));
    XReadRequest r{ref.handle, 0, 1, 0};
    ASSERT_EQ(client->QueryRead(1, &r, &errors), platform::S_OK);
    platform::CoTaskMemFree(errors);
    EXPECT_TRUE(waitFor([](const XItemValue& v) { return v.value.u16 == 0x7777; }, true));
    client->Stop();
    client->Release();
}

TEST_F(SpsWorkerTest, AWriteOnlyItemIsReadOnceThenOnlyWritten) {
    Make();
    plc.SetWord(M, -1, 5, 0x0102);
    CSpsChannel* w = Add("MW10,W");
    Connect();
    Read(w);
    Step(2);
    EXPECT_TRUE(ReadDone(w));
    EXPECT_EQ(w->GetReadScalar(), 0x0102u);
    plc.transfers.clear();
    Read(w);
    Step(4);
    EXPECT_TRUE(plc.transfers.empty());
    WriteWord(w, 0x0304);
    Step(2);
    EXPECT_EQ(Describe(plc.transfers), "W5+1 ");
}

TEST_F(SpsWorkerTest, ARemovedSwitchItemIsNoLongerServed) {
    Make();
    CSpsChannel* mode = Add("SetMode (0=Offline, 1=Online)");
    Connect();
    WriteBool(mode, false);
    channels.clear();
    worker->ReleaseChannel(mode);  // deleted: the worker must not touch it again
    EXPECT_EQ(worker->GetSwitchChannel(CXWorker::kSwitchMode), nullptr);
    Step(3);
    EXPECT_TRUE(worker->IsOnline());
    EXPECT_EQ(worker->GetChannelCount(), 0);
}

TEST_F(SpsWorkerTest, WithTheInputMaskTheDriverFindsTheBitsTheInputItemsUse) {
    for (bool mask : {true, false}) {
        Make(mask ? "10.0.0.1,MASK,ONLINE" : "10.0.0.1,ONLINE");
        CSpsChannel* bit = Add("E0.3");
        CSpsChannel* byte = Add("EB1");
        Add("EB8");  // outside the block
        Connect();
        Read(bit);
        Read(byte);
        Step();
        EXPECT_EQ(plc.lastMask, (std::vector<uint16_t>{static_cast<uint16_t>(mask ? 0x08FF : 0)}))
            << mask;
        for (CXChannel* c : channels)
            worker->ReleaseChannel(c);
        channels.clear();
        worker.reset();
    }
}

// Client items that come and go: each one released on the command channel takes its channel
// out of the worker at once, and a link holding many uses stops without a quadratic walk.
TEST_F(SpsWorkerTest, ReleasedItemsLeaveTheWorkerThroughTheCommandChannel) {
    auto* client = new CTestSpsLink(SpsFamily::kS7Tcp);
    VARIANT_BOOL ok = 0;
    platform::Bstr connection("10.0.0.10,OFFLINE"), password("");
    ASSERT_EQ(client->Open(connection.get(), password.get(), &ok), platform::S_OK);
    ASSERT_EQ(client->Start(&ok), platform::S_OK);
    ASSERT_EQ(ok, platform::VARIANT_TRUE);
    auto* sps = static_cast<CSpsWorker*>(client->GetWorker());
    const int builtIn = sps->GetChannelCount();

    auto add = [&](const std::string& text) {
        platform::Bstr address(text);
        XItemRef ref{};
        EXPECT_EQ(client->AddItem(address.get(), &ref), platform::S_OK);
        return ref.handle;
    };
    auto release = [&](std::int32_t handle, const char* attribute = "Handle") {
        platform::Bstr text("<?xml version=\"1.0\"?><command><ReleaseItem " +
                            std::string(attribute) + "=\"" + std::to_string(handle) +
                            "\"/></command>");
        XItemInfo info{};
        VARIANT_BOOL done = platform::VARIANT_FALSE;
        EXPECT_EQ(client->Request(text.InOut(), &info, &done), platform::S_OK);
        // Without its handle the command leaves text and answer as they were sent.
        const bool known = std::string(attribute) == "Handle";
        EXPECT_EQ(done, known ? platform::VARIANT_TRUE : platform::VARIANT_FALSE);
        EXPECT_EQ(text.Utf8().empty(), known);
    };

    // One address used twice holds its channel until both uses went; an unknown handle and a
    // command without its handle change nothing.
    const std::int32_t shared = add("MW0");
    ASSERT_EQ(add("MW0"), shared);
    release(shared);
    EXPECT_EQ(sps->GetChannelCount(), builtIn + 1);
    release(999999);
    release(shared, "Other");
    EXPECT_EQ(sps->GetChannelCount(), builtIn + 1);
    release(shared);
    EXPECT_EQ(sps->GetChannelCount(), builtIn);
    std::int32_t* errors = nullptr;
    XReadRequest r{shared, 0, 1, 0};
    ASSERT_EQ(client->QueryRead(1, &r, &errors), platform::S_OK);
    EXPECT_EQ(errors[0], -1);  // the handle is gone from the link too
    platform::CoTaskMemFree(errors);

    // 50,000 client ids: every one released leaves no channel behind.
    constexpr int kIds = 50000;
    std::vector<std::int32_t> handles;
    handles.reserve(kIds);
    for (int i = 0; i < kIds; ++i)
        handles.push_back(
            add("DB" + std::to_string(1 + i / 1000) + ".DBW" + std::to_string(2 * (i % 1000))));
    EXPECT_EQ(sps->GetChannelCount(), builtIn + kIds);
    for (std::int32_t h : handles)
        release(h);
    EXPECT_EQ(sps->GetChannelCount(), builtIn);

    // And a link that stops with all of them still held releases them all.
    for (int i = 0; i < kIds; ++i)
        add("DB" + std::to_string(1 + i / 1000) + ".DBW" + std::to_string(2 * (i % 1000)));
    EXPECT_EQ(sps->GetChannelCount(), builtIn + kIds);
    client->Stop();
    client->Release();
}

// The read turn picks its job and block without sorting every channel unless the read job
// log shows the sorted list: both ways must read the same blocks in the same order.
TEST_F(SpsWorkerTest, TheReadJobLogDoesNotChangeWhichBlocksAreRead) {
    const char* const kinds[] = {"MW", "MB", "MD", "DB1.DBW", "DB1.DBD", "DB2.DBW", "DB2.DBB"};
    const uint32_t delays[] = {0, 0, 10, 30, 45, 55, 100};
    auto run = [&](unsigned seed, bool jobLog) {
        std::mt19937 random(seed);
        Make();
        worker->SetLogSwitch(CXWorker::kSwitchReadJobs, jobLog);
        std::vector<std::string> texts;
        for (int i = 0; i < 60; ++i) {
            std::string text = kinds[random() % std::size(kinds)] + std::to_string(random() % 400);
            if (std::find(texts.begin(), texts.end(), text) == texts.end())
                texts.push_back(text);
        }
        std::vector<CSpsChannel*> added;
        for (const std::string& text : texts)
            added.push_back(Add(text));
        Connect();
        for (CSpsChannel* c : added)
            Read(c, delays[random() % std::size(delays)], random() % 4 == 0 ? 1 : 0);
        for (int i = 0; i < 80; ++i) {
            Step();
            tick.Advance(5);
        }
        std::string seen = Describe(plc.transfers);
        for (CXChannel* c : channels)
            worker->ReleaseChannel(c);
        channels.clear();
        worker.reset();
        plc.transfers.clear();
        return seen;
    };
    for (unsigned seed = 1; seed <= 25; ++seed) {
        const std::string sorted = run(seed, true);
        EXPECT_FALSE(sorted.empty());
        EXPECT_EQ(run(seed, false), sorted) << "seed " << seed;
    }
}

// Clients add, drop, request and write items and re-add them while the worker reads, fails to
// read and time passes, the cycle tick crossing the 32-bit wrap and half the tick range: after
// every change the read turn's job and merge candidates are exactly those of a walk over every
// channel, the sorted job list gives the same job and block, and a block read answers every
// channel inside it.
TEST_F(SpsWorkerTest, TheReadIndexFindsTheJobAndBlockThatAWalkOverEveryChannelFinds) {
    constexpr uint32_t kDay = 86400000u, kNearWrap = 4208567296u, kHalf = 0x80000000u;
    const uint32_t starts[] = {100000,       0xFFFFFFFFu - 3000, kNearWrap - 2000, kDay - 1500,
                               kHalf - 2000, 0xFFFFFFFFu - 400,  kNearWrap + 10,   0};
    const char* const builtIns[] = {"PLC-Status", "LogReadJobs (0=NO, 1=YES)",
                                    "LogCommunication (0=NO, 1=YES)"};
    const char* const suffixes[] = {"", "", "", ",RW", ",W", ",W+"};
    auto text = [&](std::mt19937& random) -> std::string {
        const int a = static_cast<int>(random() % 300);
        switch (random() % 12) {
            case 0:
                return builtIns[random() % std::size(builtIns)];
            case 1:
                return "MW" + std::to_string(a) + suffixes[random() % std::size(suffixes)];
            case 2:
                return "MB" + std::to_string(a) + suffixes[random() % std::size(suffixes)];
            case 3:
                return "MD" + std::to_string(a);
            case 4:
                return "M" + std::to_string(a) + "." + std::to_string(random() % 8) +
                       suffixes[random() % std::size(suffixes)];
            case 5:
                return "MW" + std::to_string(a) + "[" + std::to_string(1 + random() % 90) + "]";
            case 6:
                return "DB1.DBW" + std::to_string(a) + suffixes[random() % std::size(suffixes)];
            case 7:
                return "DB1.DBD" + std::to_string(a);
            case 8:
                return "DB1.DBX" + std::to_string(a) + "." + std::to_string(random() % 8);
            case 9:
                return "DB2.DBB" + std::to_string(a) + ",RW";
            case 10:
                return "EW" + std::to_string(a);
            default:
                return "DB2.DBW" + std::to_string(a);
        }
    };
    // The whole job list and the index must agree; the first difference is reported.
    auto compare = [&](const std::string& where) -> bool {
        worker->Lock(xbase::CLockAble::kInfinite);
        CXChannelArray byIndex, byScan, bySort;
        CSpsChannel* job = worker->IndexedReadJob(byIndex);
        CSpsChannel* scanned = worker->ScannedReadJob(byScan);
        CSpsChannel* sorted = worker->SortedReadJob(bySort);
        std::string fault;
        if (job != scanned || byIndex != byScan)
            fault = "job or merge candidates differ from the walk";
        else if (job != sorted)
            fault = "job differs from the sorted list";
        else if (job && job->GetSpecial() == CSpsChannel::kPlcAddress) {
            int32_t first = 0, last = 0, sortedFirst = 0, sortedLast = 0;
            worker->MergeReadBlock(byIndex, first, last);
            worker->MergeReadBlock(bySort, sortedFirst, sortedLast);
            if (first != sortedFirst || last != sortedLast)
                fault = "block differs from the sorted list's";
        }
        worker->Unlock();
        if (!fault.empty())
            ADD_FAILURE() << where << ": " << fault << " (cycle tick " << worker->GetCycleTick()
                          << ")";
        return fault.empty();
    };
    int jobs = 0, merged = 0;
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 random(seed);
        tick.Set(starts[seed % std::size(starts)]);
        Make();
        for (int i = 0; i < 40; ++i)
            Add(text(random));
        Connect();
        for (int op = 0; op < 400; ++op) {
            const std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(op);
            CSpsChannel* some =
                channels.empty() ? nullptr
                                 : static_cast<CSpsChannel*>(channels[random() % channels.size()]);
            const uint32_t now = worker->GetCycleTick();
            switch (random() % 10) {
                case 0:
                    Add(text(random));
                    break;
                case 1:
                    if (some) {
                        worker->ReleaseChannel(some);
                        channels.erase(std::find(channels.begin(), channels.end(), some));
                    }
                    break;
                case 2:
                case 3: {
                    // Due soon, later, far ahead, or exactly beside the wrap.
                    const uint32_t delays[] = {0,
                                               0,
                                               10,
                                               30,
                                               45,
                                               55,
                                               5000,
                                               kHalf - 50,
                                               kHalf + 50,
                                               0u - now,
                                               1,
                                               49,
                                               0xFFFFFFFFu - now,
                                               2u - now};
                    for (int n = 1 + static_cast<int>(random() % 8); n > 0 && some; --n) {
                        Read(static_cast<CSpsChannel*>(channels[random() % channels.size()]),
                             delays[random() % std::size(delays)], random() % 5 == 0 ? 1 : 0);
                    }
                    break;
                }
                case 4:
                case 5: {
                    const size_t before = plc.transfers.size();
                    plc.failReads = random() % 6 == 0 ? -5 : 0;
                    worker->m_status = random() % 3 == 0 ? -1 : 7;
                    Step();
                    for (size_t t = before; t < plc.transfers.size(); ++t) {
                        const Transfer& read = plc.transfers[t];
                        if (read.write)
                            continue;
                        ++merged;
                        for (CXChannel* c : channels) {
                            auto* s = static_cast<CSpsChannel*>(c);
                            if (s->GetSpecial() == CSpsChannel::kPlcAddress &&
                                s->GetArea() == read.area && s->GetBlock() == read.block &&
                                s->IsInside(read.start, read.start + read.count - 1)) {
                                EXPECT_FALSE(s->IsReadPending())
                                    << where << ": a channel inside the block read stays pending";
                            }
                        }
                    }
                    break;
                }
                case 6: {
                    const uint32_t steps[] = {0,    1,     5,     20,        49,        50,
                                              51,   300,   70000, kHalf - 1, kHalf + 1, kHalf,
                                              kDay, 12345, 2,     3};
                    tick.Advance(steps[random() % std::size(steps)]);
                    worker->StampCycle();
                    break;
                }
                case 7:
                    if (some && some->GetSpecial() == CSpsChannel::kPlcAddress &&
                        some->GetAccess() >= XA_READ_WRITE) {
                        XValue v{};
                        v.u16 = static_cast<uint16_t>(random());
                        worker->Lock(xbase::CLockAble::kInfinite);
                        if (some->SetWriteValue(XT_UINT16, v, 1.0))
                            some->RequestWrite();
                        worker->Unlock();
                    }
                    break;
                case 8:
                    if (some) {
                        // A link adds the item again: it is read first.
                        worker->Lock(xbase::CLockAble::kInfinite);
                        some->SetInitialReadDone(false);
                        worker->Unlock();
                    }
                    break;
                default:
                    Step();
                    break;
            }
            if (!compare(where))
                break;
            worker->Lock(xbase::CLockAble::kInfinite);
            CXChannelArray ignored;
            jobs += worker->IndexedReadJob(ignored) ? 1 : 0;
            worker->Unlock();
        }
        for (CXChannel* c : channels)
            worker->ReleaseChannel(c);
        channels.clear();
        worker.reset();
        plc.transfers.clear();
    }
    // The sequences did find jobs and read blocks.
    EXPECT_GT(jobs, 4000);
    EXPECT_GT(merged, 1000);
}

// Ordered from half the tick range ahead of the cycle tick, due ticks never get a smaller time
// to due, whatever the cycle tick: so the least tick from there is the most overdue.
TEST(SpsReadOrder, TimeToDueNeverFallsAlongTheTicksFromHalfTheRangeAhead) {
    constexpr uint32_t kDay = 86400000u, kNearWrap = 4208567296u, kHalf = 0x80000000u;
    const uint32_t marks[] = {0, kDay, kNearWrap, kHalf, 0xFFFFFFFFu};
    std::vector<uint32_t> cycles;
    for (uint32_t m : marks)
        for (uint32_t d : {0u, 1u, 2u, 296u, 1000u})
            cycles.insert(cycles.end(), {m + d, m - d});
    for (uint32_t n : cycles) {
        // Every breakpoint of the distance and its neighbours, in order from n + half.
        std::vector<uint32_t> offsets;
        for (uint32_t m : {0u, kDay, kNearWrap, n, n + kHalf})
            for (uint32_t d : {0u, 1u, 2u, 3u, 1000u})
                offsets.insert(offsets.end(), {m + d - (n + kHalf), m - d - (n + kHalf)});
        std::sort(offsets.begin(), offsets.end());
        int64_t previous = INT64_MIN;
        for (uint32_t off : offsets) {
            const uint32_t t = n + kHalf + off;
            const int32_t due = CXChannel::TickDistance(t, n);
            ASSERT_GE(due, previous) << "cycle " << n << " tick " << t;
            previous = due;
        }
    }
}

// A link on a held worker of its own (the test steps the worker).
struct HeldSide {
    explicit HeldSide(const char* text) {
        link = new CTestSpsLink(SpsFamily::kS7Tcp, &HeldCollector());
        VARIANT_BOOL ok = 0;
        platform::Bstr connection(text), password("");
        link->Open(connection.get(), password.get(), &ok);
        link->Start(&ok);
        EXPECT_EQ(ok, platform::VARIANT_TRUE);
        worker = static_cast<CHeldWorker*>(link->GetWorker());
    }
    // The handles of one pass.
    std::vector<int32_t> Pass() {
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        link->Read(&count, &values);
        std::vector<int32_t> handles;
        for (std::int32_t v = 0; v < count; ++v)
            handles.push_back(values[v].handle);
        FreeXItemValues(values, count);
        return handles;
    }
    CTestSpsLink* link = nullptr;
    CHeldWorker* worker = nullptr;
};

// Two links give their items the same requests on two workers that take the same steps over
// one PLC; one worker keeps the log of answered reads, so its link looks only at the items
// answered since its last pass, the other's link walks all its items. Items are added twice,
// released, read once when write-only, and cut off after two arrays: both links must hand out
// the same items in the same order on every pass.
TEST_F(SpsWorkerTest, ALinkHandsOutTheSameAnswersFromTheAnswerLogAsFromAWalk) {
    auto open = [](const char* text) { return HeldSide(text); };
    const char* const suffixes[] = {"", "", ",RW", ",W"};
    int handedOut = 0, passes = 0;
    for (unsigned seed = 1; seed <= 30; ++seed) {
        std::mt19937 random(seed);
        CXLink::SetArrayLimitForTest(seed % 2 == 0);
        HeldSide sides[2] = {open("10.0.1.1,ONLINE"), open("10.0.1.2,NOLOG,ONLINE")};
        ASSERT_TRUE(sides[0].worker && sides[1].worker);
        for (HeldSide& side : sides)
            side.worker->Step(), side.worker->Step();
        std::vector<std::string> texts;  // per item added, in order
        std::vector<int32_t> handles[2];
        for (int op = 0; op < 300; ++op) {
            const std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(op);
            const unsigned what = random() % 8;
            if (what <= 1 || texts.empty()) {
                std::string text;
                if (!texts.empty() && random() % 5 == 0)
                    text = texts[random() % texts.size()];  // a second use
                else if (random() % 6 == 0)
                    text = "MW" + std::to_string(random() % 200) + "[" +
                           std::to_string(2 + random() % 8) + "]";
                else
                    text = "MW" + std::to_string(random() % 200) +
                           suffixes[random() % std::size(suffixes)];
                texts.push_back(text);
                for (int s = 0; s < 2; ++s) {
                    platform::Bstr address(text);
                    XItemRef ref{};
                    sides[s].link->AddItem(address.get(), &ref);
                    handles[s].push_back(ref.handle);
                }
            } else if (what == 2) {
                const size_t i = random() % texts.size();
                for (int s = 0; s < 2; ++s) {
                    sides[s].link->ReleaseItem(handles[s][i]);
                    handles[s].erase(handles[s].begin() + static_cast<long>(i));
                }
                texts.erase(texts.begin() + static_cast<long>(i));
            } else if (what <= 4) {
                std::vector<size_t> picked;
                for (int n = 1 + static_cast<int>(random() % 12); n > 0; --n)
                    picked.push_back(random() % texts.size());
                const int32_t delay = random() % 3 == 0 ? 0 : static_cast<int32_t>(random() % 60);
                const uint16_t atOnce = random() % 4 == 0 ? 1 : 0;
                for (int s = 0; s < 2; ++s) {
                    std::vector<XReadRequest> reads;
                    for (size_t i : picked)
                        reads.push_back({handles[s][i], delay, atOnce, 0});
                    std::int32_t* errors = nullptr;
                    sides[s].link->QueryRead(static_cast<std::int32_t>(reads.size()), reads.data(),
                                             &errors);
                    platform::CoTaskMemFree(errors);
                }
            } else if (what == 5) {
                tick.Advance(static_cast<uint32_t>(random() % 40));
            } else if (what == 6) {
                for (HeldSide& side : sides)
                    side.worker->Step();
            } else {
                // Both links' passes, by item: the handles may differ between the workers.
                std::vector<size_t> got[2];
                for (int s = 0; s < 2; ++s) {
                    std::int32_t count = 0;
                    XItemValue* values = nullptr;
                    sides[s].link->Read(&count, &values);
                    for (std::int32_t v = 0; v < count; ++v) {
                        auto at = std::find(handles[s].begin(), handles[s].end(), values[v].handle);
                        got[s].push_back(static_cast<size_t>(at - handles[s].begin()));
                    }
                    FreeXItemValues(values, count);
                }
                ++passes;
                handedOut += static_cast<int>(got[0].size());
                if (got[0] != got[1]) {
                    ADD_FAILURE() << where << ": the answer log handed out other items";
                    break;
                }
            }
        }
        for (HeldSide& side : sides) {
            side.link->Stop();
            side.link->Release();
        }
    }
    CXLink::SetArrayLimitForTest(false);
    EXPECT_GT(passes, 500);
    EXPECT_GT(handedOut, 1000);
}

// A link that misses more answers than the log keeps walks its items instead, and one that
// comes back within the log finds every item however often it was answered meanwhile.
TEST_F(SpsWorkerTest, ALinkBehindTheAnswerLogStillHandsOutEveryAnswer) {
    HeldSide logged("10.0.2.1,ONLINE"), walked("10.0.2.2,NOLOG,ONLINE");
    HeldSide* const sides[] = {&logged, &walked};
    // Per side: the requests for every item, and each handle's item.
    std::vector<XReadRequest> reads[2];
    std::map<int32_t, int> items[2];
    for (int i = 0; i < 300; ++i) {
        for (int s = 0; s < 2; ++s) {
            platform::Bstr address("MW" + std::to_string(2 * i));
            XItemRef ref{};
            sides[s]->link->AddItem(address.get(), &ref);
            reads[s].push_back({ref.handle, 0, 0, 0});
            items[s][ref.handle] = i;
        }
    }
    for (HeldSide* side : sides)
        side->worker->Step(), side->worker->Step();
    // Rounds of a request for the first `count` items and the steps that answer them all.
    auto rounds = [&](int n, std::size_t count) {
        for (int r = 0; r < n; ++r) {
            for (int s = 0; s < 2; ++s) {
                std::int32_t* errors = nullptr;
                sides[s]->link->QueryRead(static_cast<std::int32_t>(count), reads[s].data(),
                                          &errors);
                platform::CoTaskMemFree(errors);
                for (int step = 0; step < 30; ++step)
                    sides[s]->worker->Step();
            }
        }
    };
    auto pass = [&](int s) {
        std::vector<int> got;
        for (int32_t handle : sides[s]->Pass())
            got.push_back(items[s].at(handle));
        return got;
    };
    rounds(1, 300);
    EXPECT_EQ(pass(0).size(), 300u);
    EXPECT_EQ(pass(1).size(), 300u);
    // Every item answered, then the first 250 again and again: 20 rounds (5,300 answers) stay
    // in the log, 140 more (35,000) push the other 50 answers out of it.
    for (int n : {20, 140}) {
        rounds(1, 300);
        rounds(n, 250);
        const std::vector<int> got = pass(0);
        EXPECT_EQ(got.size(), 300u) << n << " rounds";
        EXPECT_EQ(got, pass(1)) << n << " rounds";
    }
    for (HeldSide* side : sides) {
        side->link->Stop();
        side->link->Release();
    }
}

// ---- the idle worker's wait ------------------------------------------------------------------

TEST_F(SpsWorkerTest, AnIdleWorkerKnowsWhenItsNextJobIsDue) {
    Make();
    CSpsChannel* a = Add("MW0,RW");
    CSpsChannel* b = Add("MW100");
    Connect();
    Read(a);
    Read(b);
    RunUntilDone(a);
    RunUntilDone(b);
    Step(2);  // a write turn finds none

    struct Case {
        const char* what;
        std::function<void()> then;
        uint32_t ms;  // MsToNextJob afterwards
    };
    const Case cases[] = {
        {"nothing asked", [] {}, CXWorker::kLongestIdleMs},
        // Taken 19 ms before it is due.
        {"a read in 500 ms", [&] { Read(a, 500, 0); }, 481},
        {"the earlier of two reads", [&] { Read(b, 200, 0); }, 181},
        // The time to due counts from the step's tick; what passed since is gone.
        {"150 ms later", [&] { tick.Advance(150); }, 31},
        {"within the read's start", [&] { tick.Advance(40); }, 0},
    };
    for (const Case& c : cases) {
        c.then();
        EXPECT_EQ(worker->MsToNextJob(), c.ms) << c.what;
    }
    RunUntilDone(b);
    EXPECT_EQ(worker->MsToNextJob(), 500u - 190u - 19u) << "the other read is next";
    WriteWord(a, 7);
    EXPECT_EQ(worker->MsToNextJob(), 0u) << "a write is due at once";
    Step(2);
    ASSERT_TRUE(WriteDone(a));
    Step(2);  // a write turn finds none again
    EXPECT_GT(worker->MsToNextJob(), 0u);
    // Outside the job turns the worker never waits.
    worker->SetPhase(0);
    EXPECT_EQ(worker->MsToNextJob(), 0u);
}

// On the real clock: the worker waits once two steps answered nothing, and a request ends the
// wait at once with its own turn first.
TEST(SpsWorkerWait, ARequestEndsTheWaitAndItsTurnGoesFirst) {
    testkit::TempRoot root;
    AddSpsResources();
    MemoryPlc plc;
    CMemoryWorker::s_plc = &plc;
    CTestSpsLink link{SpsFamily::kS7Tcp};
    auto worker = std::make_unique<CMemoryWorker>();
    worker->m_manual = true;
    worker->OpenConnection("10.0.0.1,ONLINE", true);
    worker->SetPhase(0);
    CXChannel* c = worker->ShareChannel(link.CreateChannel("MW0,RW"));
    ASSERT_NE(c, nullptr);
    auto* channel = static_cast<CSpsChannel*>(c);
    auto locked = [&](const std::function<void()>& call) {
        worker->Lock(xbase::CLockAble::kInfinite);
        call();
        worker->Unlock();
    };
    locked([&] { channel->RequestRead(0, 1); });
    for (int i = 0; i < 6; ++i)
        worker->DoYourWork();  // connected, read, and a write turn found none
    ASSERT_FALSE(channel->IsReadPending());

    for (bool write : {false, true}) {
        // Far off: the wait would last its longest.
        locked([&] { channel->RequestRead(600000, 0); });
        worker->AfterStep();  // what the steps so far answered is counted
        std::thread idle([&] {
            for (int i = 0; i < 2; ++i) {
                worker->DoYourWork();
                worker->AfterStep();
            }
        });
        ASSERT_TRUE(testkit::WaitFor([&] { return worker->IsWaitingForWork(); })) << write;
        locked([&] {
            if (write) {
                XValue v{};
                v.u16 = 5;
                ASSERT_TRUE(channel->SetWriteValue(XT_UINT16, v, 1.0));
                channel->RequestWrite();
            } else {
                channel->RequestRead(0, 1);
            }
        });
        idle.join();
        EXPECT_FALSE(worker->IsWaitingForWork());
        EXPECT_EQ(worker->GetPhase(), write ? 3 : 2) << write;
        worker->DoYourWork();
        EXPECT_FALSE(write ? channel->IsWritePending() : channel->IsReadPending()) << write;
        worker->DoYourWork();  // the other turn
    }
    worker->ReleaseChannel(c);
    worker.reset();
    CMemoryWorker::s_plc = nullptr;
}
