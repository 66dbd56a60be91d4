#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "driverkit/tests/DriverFixture.h"
#include "testkit/FakeTick.h"
#include "testkit/Files.h"
#include "testkit/TempRoot.h"

using namespace driverkit;
using namespace driverkit::test;

namespace {

constexpr uint32_t kWrap = 0xFFFFFFFFu;

struct Channels {
    CDummyWorker worker;
    std::vector<std::unique_ptr<CDummyChannel>> owned;
    CXChannelArray list;

    CDummyChannel* Make(const std::string& name, int32_t access = XA_READ_WRITE) {
        owned.push_back(std::make_unique<CDummyChannel>(name, access, XT_INT32));
        owned.back()->SetWorker(&worker);
        list.Add(owned.back().get());
        return owned.back().get();
    }
    std::string Order() const {
        std::string s;
        for (CXChannel* c : list)
            s += static_cast<CDummyChannel*>(c)->Name();
        return s;
    }
};

}  // namespace

TEST(Channel, RequestNumbersSkipZeroAndStayPendingAcrossTheWrap) {
    Channels c;
    CDummyChannel* ch = c.Make("A");
    ch->SetReadNumbers(kWrap - 1, kWrap - 1);
    EXPECT_EQ(ch->RequestRead(0, 0), kWrap);
    EXPECT_TRUE(ch->IsReadPending());
    ch->CompleteRead();
    EXPECT_TRUE(ch->IsReadDone(kWrap));
    EXPECT_FALSE(ch->IsReadPending());

    uint32_t next = ch->RequestRead(0, 0);
    EXPECT_EQ(next, 1u);  // never 0
    EXPECT_TRUE(ch->IsReadPending()) << "a request after the wrap must be served";
    EXPECT_FALSE(ch->IsReadDone(next)) << "an answer from before the wrap is not this one";
    ch->CompleteRead();
    EXPECT_TRUE(ch->IsReadDone(next));
    EXPECT_FALSE(ch->IsReadDone(0));  // 0 is "no request"

    ch->SetWriteNumbers(kWrap, kWrap);
    EXPECT_EQ(ch->RequestWrite(), 1u);
    EXPECT_TRUE(ch->IsWritePending());
    EXPECT_FALSE(ch->IsWriteDone(1));
    ch->CompleteWrite();
    EXPECT_TRUE(ch->IsWriteDone(1));
}

TEST(Channel, RequestsWithoutWorkerGiveZero) {
    CDummyChannel ch("A", XA_READ_WRITE, XT_INT32);
    EXPECT_EQ(ch.RequestRead(10, 0), 0u);
    EXPECT_EQ(ch.RequestWrite(), 0u);
    EXPECT_FALSE(ch.IsReadPending());
    EXPECT_EQ(ch.GetHandle(), 0);  // no worker has taken it
}

TEST(Channel, TimeToDueAcrossTheTickWrapWithADrivenClock) {
    struct Case {
        uint32_t cycle;
        uint32_t delayFromZero;  // the due tick (request made at cycle tick 0)
        int32_t expected;
    } cases[] = {
        {kWrap - 295, 100, 395},   // 296 ms before the wrap: one less than the distance 396
        {1000, 1500, 500},         // plain future
        {1500, 1000, -500},        // plain overdue
        {100, kWrap - 295, -395},  // due just before the wrap, now just after: overdue
        {5, 5, 0},
    };
    for (const Case& k : cases) {
        testkit::FakeTick tick(0);
        Channels c;
        CDummyChannel* ch = c.Make("A");
        c.worker.DoYourWork();  // cycle tick 0
        ch->RequestRead(k.delayFromZero, 0);
        tick.Set(k.cycle);
        c.worker.DoYourWork();
        EXPECT_EQ(ch->GetTimeToDue(1), k.expected) << "cycle " << k.cycle;
    }

    testkit::FakeTick tick(kWrap - 295);
    Channels c;
    CDummyChannel* ch = c.Make("A");
    c.worker.DoYourWork();
    ch->RequestWrite();
    EXPECT_EQ(ch->GetTimeToDue(0), 0);
    tick.Set(100);
    c.worker.DoYourWork();
    EXPECT_EQ(ch->GetTimeToDue(0), -395);  // written 396 ms ago; the wrap rule takes 1 off
    ch->RequestRead(0, 1);                 // at once: 300000 ms back
    EXPECT_EQ(ch->GetTimeToDue(1), -299999);
}

TEST(Channel, CompareWriteRequestKnowsWrappedNumbers) {
    struct Case {
        uint32_t a, b;
        int expected;
    } cases[] = {
        {5, 5, 0},
        {5, 6, -1},
        {6, 5, 1},
        {10, 4208567296u, 1},  // 10 has wrapped: later
        {4208567296u, 10, -1},
        {86400000u, 4208567296u, -1},  // one day is no longer "just wrapped"
    };
    for (const Case& k : cases) {
        CDummyChannel a("A", 2, 9), b("B", 2, 9);
        a.SetWriteNumbers(k.a, 0);
        b.SetWriteNumbers(k.b, 0);
        EXPECT_EQ(a.CompareWriteRequest(b), k.expected) << k.a << " vs " << k.b;
    }
}

TEST(ChannelArray, ReadOrder) {
    testkit::FakeTick tick(1000000);
    Channels c;
    c.worker.DoYourWork();
    CDummyChannel* idle = c.Make("I");  // first rank, nothing pending
    CDummyChannel* late = c.Make("L");
    late->RequestRead(0, 0);
    CDummyChannel* old = c.Make("O");  // due 299000 ms back
    tick.Set(1000000 - 299000);
    c.worker.DoYourWork();
    old->RequestRead(0, 0);
    tick.Set(1000000);
    c.worker.DoYourWork();
    CDummyChannel* now = c.Make("N");
    now->RequestRead(0, 1);  // at once
    CDummyChannel* later = c.Make("T");
    later->RequestRead(500, 0);
    CDummyChannel* same = c.Make("K");  // same due as L: address decides
    same->RequestRead(0, 0);
    CDummyChannel* writeOnlyDone = c.Make("W", XA_WRITE);
    writeOnlyDone->SetInitialReadDone(true);
    writeOnlyDone->RequestRead(0, 1);  // lower rank whatever it asks
    CDummyChannel* writeOnlyNew = c.Make("X", XA_WRITE);
    writeOnlyNew->RequestRead(0, 0);  // first read still due: first rank
    (void)idle;

    c.list.SortJobs(CXChannelArray::kReadJobs);
    // At once, then 299000 ms overdue, then the due-now ones by address, then later, then the
    // first-rank channel without a read, then the write-only channel already read.
    EXPECT_EQ(c.Order(), "NOKLXTIW");
}

TEST(ChannelArray, WriteOrderAndAddressOrder) {
    testkit::FakeTick tick(5000);
    Channels c;
    c.worker.DoYourWork();
    CDummyChannel* ro = c.Make("R", XA_READ);
    ro->RequestWrite();  // read-only: after every writable channel
    CDummyChannel* idle = c.Make("I");
    CDummyChannel* first = c.Make("F", XA_WRITE);
    first->RequestWrite();
    tick.Set(6000);
    c.worker.DoYourWork();
    CDummyChannel* second = c.Make("S");
    second->RequestWrite();
    CDummyChannel* secondB = c.Make("B", XA_WRITE_PLUS);
    secondB->RequestWrite();
    (void)idle;
    // S and B asked for within one tick: in the order asked for, not by address.
    c.list.SortJobs(CXChannelArray::kWriteJobs);
    EXPECT_EQ(c.Order(), "FSBIR");

    c.list.SortJobs(CXChannelArray::kByAddress);
    EXPECT_EQ(c.Order(), "BFIRS");
}

TEST(ChannelArray, JobDumpsGoToTheDeviceLogOnlyWhenSwitchedOn) {
    testkit::TempRoot root;
    testkit::FakeTick tick(10000);
    Channels d;
    ASSERT_TRUE(d.worker.Start("Dummy", "jobs"));
    d.worker.SetAutoServe(false);
    CDummyChannel* a = d.Make("A");
    CDummyChannel* b = d.Make("B", XA_WRITE);
    d.worker.DoYourWork();
    a->RequestRead(0, 1);
    b->RequestWrite();

    d.list.SortJobs(CXChannelArray::kReadJobs);
    EXPECT_EQ(d.worker.GetLogPath(), "");  // no log switched on: no file

    d.worker.SetLogSwitch(CXWorker::kSwitchReadJobs, true);
    d.worker.SetLogSwitch(CXWorker::kSwitchWriteJobs, true);
    d.list.SortJobs(CXChannelArray::kReadJobs);
    d.list.SortJobs(CXChannelArray::kWriteJobs);
    std::string log = testkit::ReadFile(d.worker.GetLogPath());
    EXPECT_NE(log.find("<h3>Readjobs - "), std::string::npos);
    EXPECT_NE(
        log.find("[0000 -299999 ms] A,2,9   IsReadingNeeded: TRUE    IsInitialReadDone: FALSE\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(
        log.find("[0001  -10000 ms] B,3,9   IsReadingNeeded: FALSE   IsInitialReadDone: FALSE\r\n"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("<h3>Writejobs - "), std::string::npos);
    // Only the pending write is listed, at its place in the sorted list.
    EXPECT_NE(log.find("[0000       0 ms] B,3,9\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("ms] A,2,9\r\n"), std::string::npos) << log;
    d.worker.Close();
}

TEST(ItemText, AccessSuffixesReadBackAsTheyAreWritten) {
    struct Case {
        const char* rest;
        int32_t access;
    } cases[] = {
        {"", XA_READ},
        {"R", XA_READ},
        {"RW", XA_READ_WRITE},
        {"WR", XA_READ_WRITE},
        {"W+", XA_WRITE_PLUS},
        {"W", XA_WRITE},
        {"WX", XA_WRITE},
        {"RX", XA_READ},
        {"X", 0},
        {"+", 0},
        {"rw", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        EXPECT_EQ(AccessOfSuffix(c.rest), c.access);
    }
    // A written suffix, compacted, names the same access again.
    for (int32_t access : {XA_READ, XA_READ_WRITE, XA_WRITE, XA_WRITE_PLUS})
        EXPECT_EQ(AccessOfSuffix(CompactItemText(AccessSuffix(access))), access);
    EXPECT_STREQ(AccessSuffix(0), "");
    EXPECT_EQ(CompactItemText(" db5, dbw 4 ,rw"), "DB5DBW4RW");
}

TEST(ItemText, UnsignedValuesOfTheScalarTypes) {
    XValue v{};
    v.u32 = 0xFFFFFFFFu;
    EXPECT_EQ(UnsignedOfValue(XT_UINT32, v), 0xFFFFFFFFu);
    v.u16 = 0xFFFF;
    EXPECT_EQ(UnsignedOfValue(XT_UINT16, v), 0xFFFFu);
    v.u8 = 0xFF;
    EXPECT_EQ(UnsignedOfValue(XT_UINT8, v), 0xFFu);
    // Any nonzero bool is 1.
    v.b = 7;
    EXPECT_EQ(UnsignedOfValue(XT_BOOL, v), 1u);
    v.b = 0;
    EXPECT_EQ(UnsignedOfValue(XT_BOOL, v), 0u);
    // A type without an unsigned value gives 0.
    v.dbl = 5.0;
    EXPECT_EQ(UnsignedOfValue(XT_DOUBLE, v), 0u);
}

TEST(ItemText, UnsignedValuesGoIntoTheFieldOfTheirType) {
    // Each type takes its own width of the number; the rest of the value stays as it was.
    struct Case {
        int32_t type;
        uint32_t expected;
    } cases[] = {
        {XT_BOOL, 0x78u}, {XT_UINT8, 0x78u}, {XT_UINT16, 0x5678u}, {XT_UINT32, 0x12345678u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        XValue v{};
        v.raw[15] = 0xEE;
        ASSERT_TRUE(PutUnsignedValue(c.type, 0x12345678u, v));
        EXPECT_EQ(UnsignedOfValue(c.type == XT_BOOL ? XT_UINT8 : c.type, v), c.expected);
        EXPECT_EQ(v.raw[15], 0xEE);
    }
    XValue v{};
    v.dbl = 5.0;
    EXPECT_FALSE(PutUnsignedValue(XT_DOUBLE, 7u, v));
    EXPECT_EQ(v.dbl, 5.0);
}

TEST(ItemText, DecimalNumbersStopAtTheirLimit) {
    struct Case {
        const char* text;
        int64_t limit;
        bool ok;
        int32_t value;
        size_t end;  // where the position stands after the call
    } cases[] = {
        {"123,rw", 1000, true, 123, 3},
        {"0", 0, true, 0, 1},
        {"1000", 1000, true, 1000, 4},
        {"1001", 1000, false, 0, 3},  // stops at the digit that passes the limit
        {",5", 1000, false, 0, 0},
        {"", 1000, false, 0, 0},
        {"2147483647", 2147483647, true, 2147483647, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        size_t pos = 0;
        int32_t value = 0;
        EXPECT_EQ(ReadDecimal(c.text, pos, c.limit, value), c.ok);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(pos, c.end);
    }
}

TEST(ItemText, WriteValuesAreCutTowardZeroIntoTheirRange) {
    EXPECT_EQ(TruncateToRange(12.9, 0, 255), 12);
    EXPECT_EQ(TruncateToRange(-1.9, -128, 127), -1);
    EXPECT_EQ(TruncateToRange(300.0, 0, 255), 255);
    EXPECT_EQ(TruncateToRange(-1e300, -128, 127), -128);
    EXPECT_EQ(TruncateToRange(std::nan(""), -5, 5), 0);
}
