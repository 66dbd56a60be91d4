// The SAIA job cycle stepped by hand on a driven clock against the stand-in PCD: which blocks
// the reads and writes become, the built-in items, the online switch, failed transfers.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SaiaFixture.h"
#include "drivers/saia/Media.h"
#include "drivers/saia/SpsChannel.h"
#include "testkit/DeviceText.h"
#include "xtarvo/XTarvo.h"

namespace saia::test {
namespace {

using Calls = std::vector<std::string>;

constexpr const char* kCycleOnline = "1,2,3";
const std::string kCycleOffline = std::string(35, ',') + "OFFLINE";

// A worker stepped by the test: its channels come from the class's address side.
class Cycle {
public:
    explicit Cycle(const std::string& text = kCycleOnline) {
        worker.SetDeviceSettings(testkit::TextSettings(saia::ReadSaiaText, text));
        worker.OpenConnection(text, true);
        worker.SetPhase(CSpsWorker::kOpen);
    }
    ~Cycle() {
        for (driverkit::CXChannel* c : channels)
            worker.ReleaseChannel(c);
    }

    CSpsChannel* Add(const std::string& address) {
        auto* c = static_cast<CSpsChannel*>(worker.ShareChannel(link.CreateChannel(address)));
        if (c)
            channels.push_back(c);
        return c;
    }
    void Read(driverkit::CXChannel* c, uint32_t delay = 0) {
        worker.Lock(xbase::CLockAble::kInfinite);
        c->RequestRead(delay, 0);
        worker.Unlock();
    }
    void Write(driverkit::CXChannel* c, uint32_t value) {
        xtarvo::XValue v{};
        v.u32 = value;
        worker.Lock(xbase::CLockAble::kInfinite);
        c->SetWriteValue(xtarvo::XT_UINT32, v, 0);
        c->RequestWrite();
        worker.Unlock();
    }
    void WriteText(driverkit::CXChannel* c, const char* text) {
        xtarvo::XValue v{};
        v.text = platform::BstrFromUtf8(text);
        worker.Lock(xbase::CLockAble::kInfinite);
        c->SetWriteValue(xtarvo::XT_TEXT, v, 0);
        c->RequestWrite();
        worker.Unlock();
        platform::SysFreeString(v.text);
    }
    void WriteArray(driverkit::CXChannel* c, std::vector<uint32_t> items) {
        xtarvo::XValue v{};
        v.array.count = static_cast<int32_t>(items.size());
        v.array.elements = items.data();
        worker.Lock(xbase::CLockAble::kInfinite);
        c->SetWriteValue(xtarvo::XT_UINT32_ARRAY, v, 0);
        c->RequestWrite();
        worker.Unlock();
    }
    // Steps until the worker reads and writes (online: connected).
    void Ready() {
        for (int i = 0; i < 4 && worker.GetPhase() < CSpsWorker::kReadNext; ++i)
            worker.DoYourWork();
        ASSERT_GE(worker.GetPhase(), CSpsWorker::kReadNext);
    }
    // The library's block calls of `steps` steps (the connect and the rest left out).
    Calls Steps(int steps, const char* prefix = "Pcd") {
        StandIn::Get().clearLog();
        for (int i = 0; i < steps; ++i)
            worker.DoYourWork();
        Calls out;
        for (const std::string& call : StandIn::Get().Calls())
            if (call.rfind(prefix, 0) == 0)
                out.push_back(call);
        return out;
    }

    SaiaRoot root;
    TraySpy tray;
    testkit::FakeTick tick{1000};
    AddressLink link;
    DrivenWorker worker{&tick};
    std::vector<driverkit::CXChannel*> channels;
};

TEST(SaiaCycle, ReadsMergeNeighboursWithinTheSpan) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        Calls calls;
    };
    std::vector<std::string> flags;
    for (int i = 0; i < 200; ++i)
        flags.push_back("F" + std::to_string(i));
    const Case cases[] = {
        {"R10, R11, then R200",
         {"R10", "R11", "R200"},
         {"PcdRdRTC(1,R,10,2)", "PcdRdRTC(1,R,200,1)"}},
        {"F0 to F199: 127 and 73", flags, {"PcdRdIOF(1,F,0,127)", "PcdRdIOF(1,F,127,73)"}},
        {"media and data blocks apart",
         {"R1", "T1", "DB3[1]", "DB3[2]", "DB4[2]"},
         {"PcdRdRTC(1,R,1,1)", "PcdRdRTC(1,T,1,1)", "PcdRdDBItem(1,3,1,2)",
          "PcdRdDBItem(1,4,2,1)"}},
        // Write-only items are read once and then no more.
        {"write-only read once", {"R5,w"}, {"PcdRdRTC(1,R,5,1)"}},
    };
    for (const Case& c : cases) {
        Cycle cycle;
        cycle.Ready();
        for (const std::string& item : c.items)
            cycle.Read(cycle.Add(item));
        // Reads and writes alternate: two steps per read job, and some more to see none follow.
        Calls got = cycle.Steps(2 * static_cast<int>(c.calls.size()) + 4, "PcdRd");
        EXPECT_EQ(got, c.calls) << c.name;
        if (std::string(c.name) == "write-only read once") {
            cycle.Read(cycle.channels[0]);
            EXPECT_TRUE(cycle.Steps(4, "PcdRd").empty());
        }
    }
}

TEST(SaiaCycle, ReadsComeDueByTheirDelay) {
    Cycle cycle;
    cycle.Ready();
    auto* r = cycle.Add("R1");
    // Also with the at-once flag: the link asks for an ordinary read.
    cycle.Read(r, 5000);
    // Each step pauses 25 ms on the driven clock.
    EXPECT_TRUE(cycle.Steps(6, "PcdRd").empty());
    cycle.tick.Advance(4700);
    EXPECT_TRUE(cycle.Steps(2, "PcdRd").empty());
    cycle.tick.Advance(200);
    EXPECT_EQ(cycle.Steps(2, "PcdRd"), Calls{"PcdRdRTC(1,R,1,1)"});
}

TEST(SaiaCycle, WritesTakeTheRunOfPendingNeighbours) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, uint32_t>> writes;
        Calls calls;
    };
    const Case cases[] = {
        {"a run of three",
         {{"R10,rw", 1}, {"R11,rw", 2}, {"R12,rw", 3}},
         {"PcdWrRTC(1,R,10,3,1 2 3)"}},
        // A gap would send a value nobody wrote.
        {"a gap splits",
         {{"R10,rw", 1}, {"R12,rw", 3}},
         {"PcdWrRTC(1,R,10,1,1)", "PcdWrRTC(1,R,12,1,3)"}},
        {"flags", {{"F3,rw", 1}, {"F4,rw", 0}}, {"PcdWrOF(1,F,3,2,\"10\")"}},
    };
    for (const Case& c : cases) {
        Cycle cycle;
        cycle.Ready();
        for (const auto& [item, value] : c.writes)
            cycle.Write(cycle.Add(item), value);
        EXPECT_EQ(cycle.Steps(8, "PcdWr"), c.calls) << c.name;
    }
    // 40 pending registers: at most 31 in one block.
    Cycle cycle;
    cycle.Ready();
    for (int i = 0; i < 40; ++i)
        cycle.Write(cycle.Add("R" + std::to_string(i) + ",rw"), 7);
    Calls got = cycle.Steps(8, "PcdWr");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].rfind("PcdWrRTC(1,R,0,31,", 0), 0u) << got[0];
    EXPECT_EQ(got[1].rfind("PcdWrRTC(1,R,31,9,", 0), 0u) << got[1];
}

TEST(SaiaCycle, OfflineWritesReadBackFromTheImages) {
    Cycle cycle(kCycleOffline);
    cycle.Ready();
    auto* db = cycle.Add("DB4[10],rw");
    auto* r = cycle.Add("R7,rw");
    auto* x = cycle.Add("X3,rw");
    auto* ch = cycle.Add("X3[1],rw");
    cycle.Write(db, 4711);
    cycle.Write(r, 99);
    cycle.WriteText(x, "abc");
    EXPECT_TRUE(cycle.Steps(12).empty());  // no library call offline
    const Image image = cycle.worker.GetImage("DB4[10]");
    ASSERT_EQ(image.size(), 11u);
    EXPECT_EQ(image[10], 4711u);
    cycle.Write(ch, 'Z');
    cycle.Steps(4);
    for (auto* c : {db, r, x, ch})
        cycle.Read(c);
    cycle.Steps(12);
    EXPECT_EQ(db->GetReadValue(), 4711u);
    EXPECT_EQ(r->GetReadValue(), 99u);
    EXPECT_EQ(x->GetReadText(), "aZc");
    EXPECT_EQ(ch->GetReadValue(), static_cast<uint32_t>('Z'));
    // A whole block never read takes the client's items.
    auto* whole = cycle.Add("DB9,rw");
    cycle.WriteArray(whole, {5, 6, 7});
    cycle.Steps(4);
    cycle.Read(whole);
    cycle.Steps(4);
    EXPECT_EQ(whole->GetReadArray(), (std::vector<uint32_t>{5, 6, 7}));
    for (auto* c : {db, r, x, ch, whole}) {
        EXPECT_EQ(c->GetErrorCode(), 0);
        EXPECT_EQ(c->GetWriteErrorCode(), 0);
    }
}

TEST(SaiaCycle, TextsAndWholeBlocksOnline) {
    Cycle cycle;
    cycle.Ready();
    StandIn::Get().setText(5, "hello");
    StandIn::Get().setBlockLength(6, 300);
    StandIn::Get().setItem(6, 0, 11);
    StandIn::Get().setItem(6, 1, 12);
    auto* text = cycle.Add("X5,rw");
    auto* ch = cycle.Add("X5[1],rw");
    auto* block = cycle.Add("DB6");
    for (auto* c : {text, ch, block})
        cycle.Read(c);
    cycle.Steps(8);
    EXPECT_EQ(text->GetReadText(), "hello");
    EXPECT_EQ(ch->GetReadValue(), static_cast<uint32_t>('e'));
    // The whole block is as long as the library answered.
    const std::vector<uint32_t>& items = block->GetReadArray();
    ASSERT_EQ(items.size(), 300u);
    EXPECT_EQ(items[0], 11u);
    EXPECT_EQ(items[1], 12u);

    // A character is set in the text as the PCD holds it.
    StandIn::Get().setText(5, "world");
    cycle.Write(ch, 'a');
    cycle.Steps(4);
    EXPECT_EQ(StandIn::Get().Text(5), "warld");
    EXPECT_EQ(ch->GetWriteErrorCode(), 0);
    cycle.WriteText(text, "hi");
    cycle.Steps(4);
    EXPECT_EQ(StandIn::Get().Text(5), "hi");
    EXPECT_EQ(text->GetReadText(), "hi");

    // A whole block writes as many items as it read, the client's first.
    auto* writable = cycle.Add("DB6,rw");
    cycle.WriteArray(writable, {7, 8});
    const Calls calls = cycle.Steps(4, "PcdWr");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("PcdWrDBItem(1,6,0,300,7 8 0 ", 0), 0u) << calls[0].substr(0, 40);
    EXPECT_EQ(StandIn::Get().getItem(6, 0), 7u);
    EXPECT_EQ(StandIn::Get().getItem(6, 1), 8u);
    EXPECT_EQ(writable->GetWriteErrorCode(), 0);
}

TEST(SaiaCycle, BuiltInItemsAndTheOnlineSwitch) {
    Cycle cycle;
    cycle.Ready();
    ASSERT_TRUE(cycle.worker.IsConnected());
    auto* status = cycle.Add("PLC-Status");
    auto* mode = cycle.Add("SetMode (0=Offline, 1=Online)");
    auto* lowLevel = cycle.Add("LogLowLevelAPI (0=NO, 1=YES)");
    ASSERT_TRUE(status && mode && lowLevel);
    for (auto* c : {status, mode, lowLevel})
        cycle.Read(c);
    cycle.Steps(8);
    EXPECT_EQ(status->GetErrorCode(), CSpsWorker::kNoStatus);
    EXPECT_EQ(mode->GetReadValue(), 1u);
    EXPECT_EQ(lowLevel->GetReadValue(), 0u);

    // 0 while connected: disconnected in the same step, then no library call.
    cycle.Write(mode, 0);
    Calls calls = cycle.Steps(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("PcdDisconnectChannel(", 0), 0u);
    EXPECT_FALSE(cycle.worker.IsOnline());
    EXPECT_FALSE(cycle.worker.IsConnected());
    EXPECT_EQ(mode->GetReadValue(), 0u);
    auto* r = cycle.Add("R1");
    cycle.Read(r);
    EXPECT_TRUE(cycle.Steps(6).empty());
    EXPECT_TRUE(r->IsInitialReadDone());

    // 1 while offline: online and connecting in the same step.
    cycle.Write(mode, 1);
    calls = cycle.Steps(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].rfind("PcdConnectChannel(", 0), 0u);
    EXPECT_TRUE(cycle.worker.IsOnline());
    EXPECT_EQ(mode->GetWriteErrorCode(), 0);

    cycle.Write(lowLevel, 1);
    cycle.Steps(4);
    EXPECT_TRUE(cycle.worker.IsLowLevelLogOn());
    EXPECT_EQ(lowLevel->GetReadValue(), 1u);
}

// Addresses past the library's 16-bit calls parse, but nothing is sent or held for them.
TEST(SaiaCycle, AddressesBeyondTheLibrarysReachCarryMinusNineteen) {
    for (const std::string& text : {std::string(kCycleOnline), kCycleOffline}) {
        Cycle cycle(text);
        cycle.Ready();
        auto* near = cycle.Add("R65535,rw");
        auto* far = cycle.Add("R200000000,rw");
        ASSERT_TRUE(near && far);
        for (auto* c : {near, far})
            cycle.Read(c);
        cycle.Steps(8);
        EXPECT_EQ(near->GetErrorCode(), 0) << text;
        EXPECT_EQ(far->GetErrorCode(), CSCOMMWorker::kErrorNoSuchData) << text;
        cycle.Write(far, 1);
        cycle.Write(near, 2);
        cycle.Steps(6);
        EXPECT_EQ(far->GetWriteErrorCode(), CSCOMMWorker::kErrorNoSuchData) << text;
        EXPECT_EQ(near->GetWriteErrorCode(), 0) << text;
        EXPECT_LE(cycle.worker.GetImage("R").size(), 65536u) << text;
    }
}

TEST(SaiaCycle, EveryStepSleepsAtLeastTheBoundedPause) {
    const struct {
        std::string text;
        uint32_t pause;
    } cases[] = {{kCycleOffline, CSCOMMWorker::kDefaultPause},  // the pause field is empty
                 {std::string(34, ',') + "1,OFFLINE", CSCOMMWorker::kMinPause},
                 {std::string(34, ',') + "40,OFFLINE", 40}};
    for (const auto& c : cases) {
        Cycle cycle(c.text);
        auto* r = cycle.Add("R3,rw");
        cycle.Read(r);
        cycle.worker.pauses.clear();
        const uint32_t before = cycle.tick.Peek();
        cycle.Steps(6);
        EXPECT_FALSE(r->IsReadPending()) << c.text;
        EXPECT_EQ(cycle.worker.pauses, std::vector<uint32_t>(6, c.pause)) << c.text;
        EXPECT_EQ(cycle.tick.Peek() - before, 6 * c.pause) << c.text;
    }
}

// A write that cannot be carried out ends after its one try with its error; the writes asked
// for after it go out.
TEST(SaiaCycle, AWriteThatCannotLandHoldsUpNoOtherWrite) {
    struct Case {
        const char* name;
        const char* stuck;
        std::function<void()> arrange;
        int32_t error;
    };
    const Case cases[] = {
        {"the PCD refuses it", "R100,rw", [] { StandIn::Get().script("PcdWrRTC", 9); }, -41},
        {"the PCD is silent", "R100,rw", [] { StandIn::Get().script("PcdWrRTC", 14); }, -65},
        {"beyond the library's reach", "R70000,rw", [] {}, CSCOMMWorker::kErrorNoSuchData},
        {"a built-in item that takes no value", "PLC-Status", [] {}, -33},
    };
    for (const Case& c : cases) {
        Cycle cycle;
        cycle.Ready();
        auto* stuck = cycle.Add(c.stuck);
        auto* a = cycle.Add("R200,rw");
        auto* b = cycle.Add("F300,rw");
        ASSERT_TRUE(stuck && a && b) << c.name;
        c.arrange();
        cycle.Write(stuck, 9);
        cycle.Write(a, 1234);
        cycle.Write(b, 1);
        for (int s = 0;
             s < 12 && (a->IsWritePending() || b->IsWritePending() || stuck->IsWritePending()); ++s)
            cycle.worker.DoYourWork();
        EXPECT_FALSE(stuck->IsWritePending()) << c.name;
        EXPECT_EQ(stuck->GetWriteErrorCode(), c.error) << c.name;
        for (auto* o : {a, b}) {
            EXPECT_FALSE(o->IsWritePending()) << c.name;
            EXPECT_EQ(o->GetWriteErrorCode(), 0) << c.name;
        }
        EXPECT_EQ(StandIn::Get().getValue('R', 200), 1234u) << c.name;
        EXPECT_EQ(StandIn::Get().Chars('F', 300, 1), "1") << c.name;
    }
}

// What became of a failed write, as the library's result tells it: a write the PCD refused or
// that never left ends with the error; one that went out unanswered ends with -65 and is never
// sent again, as is one whose call found the line gone; one the line lost before it went (the
// read of a text) stays queued and goes out once the line is back.
TEST(SaiaCycle, AFailedWriteIsToldWhatBecameOfIt) {
    struct Case {
        const char* name;
        const char* address;
        std::function<void(CSCOMMWorker&)> arrange;
        const char* sent;  // the call that carries the write
        int32_t code;      // the write's answer
        size_t calls;      // of `sent`
        bool landed;
    };
    auto script = [](const char* function, int32_t result) {
        return [=](CSCOMMWorker&) { StandIn::Get().script(function, result); };
    };
    const Case cases[] = {
        {"the PCD answers no", "R100,rw", script("PcdWrRTC", 9), "PcdWrRTC", -41, 1, false},
        {"the PCD is silent", "R100,rw", script("PcdWrRTC", 14), "PcdWrRTC", -65, 1, false},
        {"a result that does not say whether it went out", "R100,rw", script("PcdWrRTC", 5),
         "PcdWrRTC", -65, 1, false},
        {"the line goes while it is sent", "R100,rw", script("PcdWrRTC", 6), "PcdWrRTC", -65, 1,
         false},
        {"the channel is closed under the worker", "R100,rw",
         [](CSCOMMWorker& w) {
             EXPECT_EQ(StandIn::Get().disconnect(w.GetChannelHandle(), 0, 0), 0);
         },
         "PcdWrRTC", -41, 1, false},
        {"an item beyond the PCD's data block", "DB4[10],rw",
         [](CSCOMMWorker&) { StandIn::Get().setBlockLength(4, 5); }, "PcdWrDBItem", -41, 1, false},
        {"a text whose read is silent", "X7[0],rw", script("PcdRdBlockSize", 14), "PcdWrText", -41,
         0, false},
        {"a text whose read finds the line gone", "X7[0],rw", script("PcdRdBlockSize", 6),
         "PcdWrText", 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Cycle cycle;
        cycle.Ready();
        auto* item = cycle.Add(c.address);
        ASSERT_TRUE(item);
        c.arrange(cycle.worker);
        StandIn::Get().clearLog();
        cycle.Write(item, 'A');
        const uint32_t request = item->GetWriteRequest();
        Calls calls;
        auto step = [&] {
            for (const std::string& call : cycle.Steps(1, c.sent))
                calls.push_back(call);
        };
        for (int s = 0; s < 8 && !item->IsWriteDone(request); ++s)
            step();
        ASSERT_TRUE(item->IsWriteDone(request));
        EXPECT_EQ(item->GetWriteErrorCode(), c.code);
        // Steps after the answer send nothing of it.
        for (int s = 0; s < 6; ++s)
            step();
        EXPECT_EQ(calls.size(), c.calls) << ::testing::PrintToString(calls);
        // What the PCD holds where the write was meant to go.
        uint32_t held = StandIn::Get().getValue('R', 100);
        if (c.address[0] == 'D')
            held = StandIn::Get().getItem(4, 10);
        else if (c.address[0] == 'X')
            held = static_cast<unsigned char>(StandIn::Get().Text(7).c_str()[0]);
        EXPECT_EQ(held, c.landed ? uint32_t{'A'} : 0u);
    }
}

TEST(SaiaCycle, AFailedWriteEndsItsWritesWithTheError) {
    struct Case {
        const char* name;
        int failures;      // failed writes in a row before the one looked at
        int32_t expected;  // its error
    };
    // The error counting reaches its state at the third failure.
    const Case cases[] = {{"first failure", 0, -41}, {"third failure", 2, -5}};
    for (const Case& c : cases) {
        Cycle cycle;
        cycle.Ready();
        auto* r = cycle.Add("R3,rw");
        cycle.Read(r);
        StandIn::Get().setValue('R', 3, 17);
        cycle.Steps(2);
        ASSERT_EQ(r->GetReadValue(), 17u);
        for (int i = 0; i <= c.failures; ++i)
            StandIn::Get().script("PcdWrRTC", 9);
        for (int i = 0; i <= c.failures; ++i) {
            cycle.Write(r, 50);
            // Reads and writes alternate; the reconnect pause of an error state may follow.
            for (int s = 0; s < 4 && !r->IsWriteDone(r->GetWriteRequest()); ++s)
                cycle.worker.DoYourWork();
            ASSERT_TRUE(r->IsWriteDone(r->GetWriteRequest())) << c.name;
        }
        EXPECT_EQ(r->GetWriteErrorCode(), c.expected) << c.name;
        EXPECT_EQ(r->GetReadValue(), 17u) << c.name;  // keeps what was read
    }
}

}  // namespace
}  // namespace saia::test
