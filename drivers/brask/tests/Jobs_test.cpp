// The soft-PLC worker's jobs on a driven clock: which items go into one block, when a write
// block is read first, where a block ends, and what a failed or impossible transfer leaves.
// The block transfers go to an image in memory; the tests against the simulator are in
// Quillex_e2e.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "drivers/brask/Quillex.h"
#include "drivers/brask/QuillexWorker.h"
#include "drivers/brask/SpsChannel.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using brask::CQuillex;
using brask::CQuillexWorker;
using brask::CSpsChannel;

namespace {

struct Call {
    bool write;
    int32_t area, block, start, count;
    bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << (c.write ? "write" : "read") << "(" << c.area << "," << c.block << "," << c.start
              << "," << c.count << ")";
}

Call Read(int32_t area, int32_t start, int32_t count, int32_t block = -1) {
    return {false, area, block, start, count};
}
Call Write(int32_t area, int32_t start, int32_t count, int32_t block = -1) {
    return {true, area, block, start, count};
}

// The worker with its transfers going to an image of the soft PLC's memory.
class ImageWorker : public CQuillexWorker {
public:
    bool ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) override {
        calls.push_back(Read(area, start, count, block));
        if (fail || Refused(area, start, count))
            return false;
        std::memcpy(GetBuffer(), Bytes(area, block, start), 2 * static_cast<size_t>(count));
        return true;
    }
    bool WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) override {
        calls.push_back(Write(area, start, count, block));
        if (fail || Refused(area, start, count))
            return false;
        std::memcpy(Bytes(area, block, start), GetBuffer(), 2 * static_cast<size_t>(count));
        return true;
    }
    uint8_t* Bytes(int32_t area, int32_t block, int32_t word) {
        auto& image = images[{area, block}];
        if (image.empty())
            image.assign(2 * 65540, 0);
        return image.data() + 2 * word;
    }
    void Pause(uint32_t ms) override { pauses.push_back(ms); }
    bool Refused(int32_t area, int32_t start, int32_t count) const {
        return area == refusedArea && refusedWord >= start && refusedWord < start + count;
    }

    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> images;
    std::vector<Call> calls;
    std::vector<uint32_t> pauses;
    bool fail = false;
    // A word the soft PLC transfers no block over.
    int32_t refusedArea = -1, refusedWord = -1;
};

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        brask::AddBraskStrings();
        // As a started worker goes: connect, ready; the next step reads.
        worker.SetPhase(0);
        worker.DoYourWork();
        worker.DoYourWork();
        ASSERT_EQ(worker.GetPhase(), 2);
        ASSERT_TRUE(worker.IsConnected());
        ASSERT_EQ(worker.GetState(), CQuillexWorker::kStateConnecting);
    }
    void TearDown() override {
        for (auto* c : channels)
            worker.ReleaseChannel(c);
    }

    CSpsChannel* Add(const std::string& address) {
        auto* c = static_cast<CSpsChannel*>(worker.ShareChannel(link->CreateChannel(address)));
        EXPECT_TRUE(c) << address;
        channels.push_back(c);
        return c;
    }
    void RequestRead(CSpsChannel* c, uint32_t delay) {
        worker.Lock(xbase::CLockAble::kInfinite, "test");
        c->RequestRead(delay, 0);
        worker.Unlock();
    }
    void RequestWrite(CSpsChannel* c, int32_t type, XValue value) {
        worker.Lock(xbase::CLockAble::kInfinite, "test");
        ASSERT_EQ(c->SetWriteValue(type, value, 0), 1);
        c->RequestWrite();
        worker.Unlock();
    }
    void RequestWord(CSpsChannel* c, uint16_t v) {
        XValue x{};
        x.u16 = v;
        RequestWrite(c, XT_UINT16, x);
    }
    void RequestByte(CSpsChannel* c, uint8_t v) {
        XValue x{};
        x.u8 = v;
        RequestWrite(c, XT_UINT8, x);
    }
    // One read step, or one write step.
    void Step(int phase) {
        worker.SetPhase(phase);
        worker.DoYourWork();
    }
    std::vector<Call> Calls() {
        auto calls = worker.calls;
        worker.calls.clear();
        return calls;
    }

    struct LinkHolder {
        CQuillex* p = new CQuillex;
        ~LinkHolder() { p->Release(); }
        CQuillex* operator->() { return p; }
    };

    testkit::TempRoot root;
    testkit::FakeTick tick{5000};
    LinkHolder link;
    ImageWorker worker;
    std::vector<CSpsChannel*> channels;
};

TEST_F(JobsTest, DueNeighboursShareABlockAndFarOrLaterItemsWait) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, uint32_t>> items;  // address, delay
        std::vector<Call> first, second;
    };
    const Case cases[] = {
        {"MW10 and MW12 in one block, MW50 in the next read",
         {{"MW10", 0}, {"MW12", 0}, {"MW50", 0}},
         {Read(0, 5, 2)},
         {Read(0, 25, 1)}},
        {"due in 40 ms joins, due in 60 ms waits",
         {{"MW10", 0}, {"MW12", 40}, {"MW14", 60}},
         {Read(0, 5, 2)},
         {}},
        {"a data block and the flags never share",
         {{"DB5,DW0", 0}, {"MW2", 0}},
         {Read(0, 1, 1)},
         {Read(3, 0, 1, 5)}},
        {"DX5 is its own area", {{"DX5,DW3", 0}}, {Read(4, 3, 1, 5)}, {}},
        // Items read before join while their read is due.
        {"the span is 16 words",
         {{"MW0", 0}, {"MW30", 0}, {"MW32", 0}},
         {Read(0, 0, 16)},
         {Read(0, 15, 2)}},
        {"an item wider than the span is read alone in its whole length",
         {{"MD1-16", 0}, {"MW0", 0}},
         {Read(0, 0, 1)},
         {Read(0, 0, 33)}},
        {"nothing due within 20 ms: no job", {{"MW10", 30}}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [address, delay] : c.items)
            RequestRead(Add(address), delay);
        Step(2);
        EXPECT_EQ(Calls(), c.first);
        Step(2);
        EXPECT_EQ(Calls(), c.second);
        TearDown();
        channels.clear();
    }
}

TEST_F(JobsTest, AWriteBlockIsReadFirstOnlyWhereNoWriteCoversABit) {
    struct Case {
        const char* address;
        uint16_t value;
        bool word;
        std::vector<Call> calls;
        std::vector<uint8_t> bytes;  // flag bytes 10 and 11 afterwards
    };
    const Case cases[] = {
        // Byte 11 goes back as it was read.
        {"MB10,rw", 0x99, false, {Read(0, 5, 1), Write(0, 5, 1)}, {0x99, 0x22}},
        {"MB11,rw", 0x99, false, {Read(0, 5, 1), Write(0, 5, 1)}, {0x11, 0x99}},
        {"MW10,rw", 0x1234, true, {Write(0, 5, 1)}, {0x12, 0x34}},
        // Write-plus writes the whole word: byte 11 as 0.
        {"MB10,w+", 0x99, false, {Write(0, 5, 1)}, {0x99, 0x00}},
        {"M10.0,rw", 1, false, {Read(0, 5, 1), Write(0, 5, 1)}, {0x11, 0x22}},
        {"M10.1,rw", 1, false, {Read(0, 5, 1), Write(0, 5, 1)}, {0x13, 0x22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        uint8_t* image = worker.Bytes(0, -1, 5);
        image[0] = 0x11;
        image[1] = 0x22;
        CSpsChannel* item = Add(c.address);
        if (item->GetType() == XT_BOOL) {
            XValue x{};
            x.b = static_cast<uint8_t>(c.value);
            RequestWrite(item, XT_BOOL, x);
        } else if (c.word) {
            RequestWord(item, c.value);
        } else {
            RequestByte(item, static_cast<uint8_t>(c.value));
        }
        Step(3);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(std::vector<uint8_t>(image, image + 2), c.bytes);
        // Written: the value reads back at once, and the write is answered.
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetWriteErrorCode(), 0);
        EXPECT_TRUE(item->IsInitialReadDone());
        EXPECT_EQ(item->GetReadValues().at(0), c.value);
        TearDown();
        channels.clear();
    }
}

TEST_F(JobsTest, AWriteBlockEndsAtTheFirstGap) {
    CSpsChannel* a = Add("MW10,rw");
    CSpsChannel* b = Add("MW12,rw");
    CSpsChannel* far = Add("MW18,rw");
    RequestWord(a, 0x0102);
    RequestWord(b, 0x0304);
    RequestWord(far, 0x0506);
    Step(3);
    EXPECT_EQ(Calls(), (std::vector<Call>{Write(0, 5, 2)}));
    EXPECT_FALSE(a->IsWritePending());
    EXPECT_FALSE(b->IsWritePending());
    EXPECT_TRUE(far->IsWritePending());
    Step(3);
    EXPECT_EQ(Calls(), (std::vector<Call>{Write(0, 9, 1)}));
    EXPECT_FALSE(far->IsWritePending());
    const uint8_t* image = worker.Bytes(0, -1, 5);
    EXPECT_EQ(std::vector<uint8_t>(image, image + 10),
              (std::vector<uint8_t>{1, 2, 3, 4, 0, 0, 0, 0, 5, 6}));
    // Nothing left to write.
    Step(3);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(JobsTest, AWriteNeverCarriesAValueThatWasNotAskedForNow) {
    CSpsChannel* a = Add("MW10,rw");
    CSpsChannel* b = Add("MW12,rw");
    RequestWord(a, 0x0102);
    RequestWord(b, 0x0304);
    Step(3);
    ASSERT_FALSE(b->IsWritePending());
    EXPECT_EQ(Calls(), (std::vector<Call>{Write(0, 5, 2)}));
    // Another program changes word 6; then only word 5 is written again.
    uint8_t* image = worker.Bytes(0, -1, 5);
    image[2] = 0xAB;
    image[3] = 0xCD;
    RequestWord(a, 0x0708);
    Step(3);
    EXPECT_EQ(Calls(), (std::vector<Call>{Write(0, 5, 1)}));
    EXPECT_EQ(std::vector<uint8_t>(image, image + 4), (std::vector<uint8_t>{7, 8, 0xAB, 0xCD}));
}

TEST_F(JobsTest, AFailedTransferMarksTheItemsPausesAndOpensAgain) {
    CSpsChannel* read = Add("MW10");
    CSpsChannel* written = Add("MW20,rw");
    RequestRead(read, 0);
    worker.fail = true;
    Step(2);
    // The written item joins the read: its first read is due.
    EXPECT_EQ(Calls(), (std::vector<Call>{Read(0, 5, 6)}));
    EXPECT_FALSE(read->IsReadPending());
    EXPECT_EQ(read->GetErrorCode(), -1);
    // The reconnect pause, then the worker opens again.
    EXPECT_EQ(worker.pauses.back(), 10u);
    EXPECT_NE(std::find(worker.pauses.begin(), worker.pauses.end(), 1000u), worker.pauses.end());
    EXPECT_EQ(worker.GetPhase(), 0);
    EXPECT_EQ(worker.GetLastError(), 0);
    EXPECT_FALSE(worker.IsReady());
    EXPECT_FALSE(worker.IsConnected());

    // A failed write stays pending.
    worker.DoYourWork();
    worker.DoYourWork();
    ASSERT_EQ(worker.GetPhase(), 2);
    RequestWord(written, 0x4242);
    Step(3);
    EXPECT_TRUE(written->IsWritePending());
    EXPECT_EQ(worker.GetPhase(), 0);

    // The runtime is back: open, ready, read, write.
    worker.fail = false;
    worker.pauses.clear();
    worker.DoYourWork();
    EXPECT_EQ(worker.GetPhase(), 1);
    EXPECT_EQ(worker.GetState(), CQuillexWorker::kStateConnecting);
    worker.DoYourWork();
    EXPECT_EQ(worker.GetPhase(), 2);
    RequestRead(read, 0);
    worker.DoYourWork();
    EXPECT_EQ(read->GetErrorCode(), 0);
    EXPECT_EQ(worker.GetState(), CQuillexWorker::kStateRunning);
    worker.DoYourWork();
    EXPECT_FALSE(written->IsWritePending());
    EXPECT_EQ(written->GetWriteErrorCode(), 0);
    EXPECT_EQ(worker.Bytes(0, -1, 10)[0], 0x42);
    EXPECT_EQ(std::count(worker.pauses.begin(), worker.pauses.end(), 1000u), 0);
}

TEST_F(JobsTest, CountersAndTimersTransferNothingAndSaySo) {
    CSpsChannel* counter = Add("ZW4");
    CSpsChannel* timer = Add("TW2,rw");
    RequestRead(counter, 0);
    Step(2);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(counter->IsReadPending());
    EXPECT_EQ(counter->GetErrorCode(), -19);
    RequestWord(timer, 7);
    Step(3);
    EXPECT_TRUE(Calls().empty());
    EXPECT_FALSE(timer->IsWritePending());
    EXPECT_EQ(timer->GetWriteErrorCode(), -19);
    // No reconnect: the worker stays open.
    EXPECT_EQ(std::count(worker.pauses.begin(), worker.pauses.end(), 1000u), 0);
    EXPECT_TRUE(worker.IsReady());
}

// A write that cannot go out is tried again behind the writes asked for after it, so it holds
// up none of them: a block the soft PLC does not take, or one whose read first fails.
TEST_F(JobsTest, AWriteThatKeepsFailingHoldsUpNoOther) {
    struct Case {
        const char* stuck;
        Call call;  // its transfer that fails
    };
    const Case cases[] = {
        {"MW10,rw", Write(0, 5, 1)},
        {"MB21,rw", Read(0, 10, 1)},
        {"DB5,DW3,rw", Write(3, 3, 1, 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        worker.refusedArea = c.call.area;
        worker.refusedWord = c.call.start;
        CSpsChannel* stuck = Add(c.stuck);
        CSpsChannel* word = Add("MW40,rw");
        CSpsChannel* data = Add("DB7,DW2,rw");
        auto request = [&](CSpsChannel* item, double value) {
            XValue x{};
            x.dbl = value;
            RequestWrite(item, XT_DOUBLE, x);
        };
        request(stuck, 0x55);
        // The others are asked for later.
        tick.Advance(10);
        worker.driverkit::CXWorker::DoYourWork();
        request(word, 0x0102);
        request(data, 0x0304);
        Calls();
        for (int i = 0; i < 3; ++i)
            Step(3);
        EXPECT_EQ(Calls(), (std::vector<Call>{c.call, Write(0, 20, 1), Write(3, 2, 1, 7)}));
        EXPECT_FALSE(word->IsWritePending());
        EXPECT_FALSE(data->IsWritePending());
        EXPECT_EQ(word->GetWriteErrorCode(), 0);
        EXPECT_EQ(data->GetWriteErrorCode(), 0);
        const uint8_t* flags = worker.Bytes(0, -1, 20);
        const uint8_t* block = worker.Bytes(3, 7, 2);
        EXPECT_EQ(std::vector<uint8_t>(flags, flags + 2), (std::vector<uint8_t>{0x01, 0x02}));
        EXPECT_EQ(std::vector<uint8_t>(block, block + 2), (std::vector<uint8_t>{0x04, 0x03}));
        // Still asked for: it goes out once the soft PLC takes it.
        EXPECT_TRUE(stuck->IsWritePending());
        worker.refusedArea = -1;
        Step(3);
        EXPECT_FALSE(stuck->IsWritePending());
        EXPECT_EQ(stuck->GetWriteErrorCode(), 0);
        TearDown();
        channels.clear();
    }
}

}  // namespace

// At rest the worker waits for its next job: a read from 19 ms before it is due, a write at
// once; outside the job turns it never waits.
TEST_F(JobsTest, AnIdleWorkerKnowsWhenItsNextJobIsDue) {
    CSpsChannel* a = Add("MW10,rw");
    CSpsChannel* b = Add("MW20");
    struct Case {
        const char* what;
        std::function<void()> then;
        uint32_t ms;  // MsToNextJob afterwards
    };
    const Case cases[] = {
        {"nothing asked", [] {}, CQuillexWorker::kLongestIdleMs},
        {"a read in 500 ms", [&] { RequestRead(a, 500); }, 481},
        {"the earlier of two reads", [&] { RequestRead(b, 200); }, 181},
        {"150 ms later", [&] { tick.Advance(150); }, 31},
        {"within the read's start", [&] { tick.Advance(40); }, 0},
        {"answered, the other read is next", [&] { Step(2); }, 500 - 190 - 19},
        {"a write is due at once", [&] { RequestWord(a, 7); }, 0},
        {"written: its read is answered with the value", [&] { Step(3); },
         CQuillexWorker::kLongestIdleMs},
        {"connecting", [&] { worker.SetPhase(0); }, 0},
    };
    for (const Case& c : cases) {
        c.then();
        EXPECT_EQ(worker.MsToNextJob(), c.ms) << c.what;
    }
}
