// The first-generation PLC worker against a fake protocol worker (registers per unit, injected
// failures and exception replies), stepped by the test on a driven clock: block forming,
// single writes, simulation, units, the online and connect switches, failures, logging, the
// special items and the tray pictures.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "SpsFixture.h"
#include "driverkit/Item.h"
#include "driverkit/XShell.h"
#include "platform/resources/Resources.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"

namespace driverkit1::test {
namespace {

using Transfer = FakeRegisterWorker::Transfer;
using Failure = FakeRegisterWorker::Failure;

// These stand for the areas in the expected transfers. An item's text picks the area: %RW and %RD
// items appear under R, %QX under Q and %IW under IR.
constexpr int32_t R = CSpsChannel::kRegisters;
constexpr int32_t Q = CSpsChannel::kOutputs;
constexpr int32_t IR = CSpsChannel::kInputRegisters;

// Builds one expected read; the first field of Transfer is the write flag. The default unit 1
// matches the default of Add, so a test that names no unit stays consistent on both sides.
Transfer Rd(int32_t area, int32_t start, int32_t count, int32_t unit = 1) {
    return {false, unit, area, start, count};
}
Transfer Wr(int32_t area, int32_t start, int32_t count, int32_t unit = 1) {
    return {true, unit, area, start, count};
}

// Turns a transfer list into one string, so that a failed comparison shows readable requests.
// Order counts, and an empty list gives an empty string. Rd(R, 10, 2) becomes "R u1 a", the number
// of the area, then " [10+2] ".
std::string Describe(const std::vector<Transfer>& ts) {
    std::ostringstream o;
    for (const Transfer& t : ts)
        o << (t.write ? "W" : "R") << " u" << t.unit << " a" << t.area << " [" << t.start << "+"
          << t.count << "] ";
    return o.str();
}

// Stands in for the shell and keeps the tray numbers in the order they arrive. It registers itself
// for the length of its life and takes itself out again in the destructor, so that no pointer to a
// dead object stays behind for the next test.
class TrayShell : public driverkit::IXShell {
public:
    TrayShell() { driverkit::SetShell(this); }
    ~TrayShell() override { driverkit::SetShell(nullptr); }
    void SetTrayState(int state) override { trays.push_back(state); }
    std::vector<int> trays;
};

// Each test builds its worker with Make, adds items with Add, mostly brings the line up with
// Connect, and then alternates requests (Read, Write) with Step or Settle. Nothing is transferred
// between two steps, so requests made together are seen together by the next step.
class SpsWorkerTest : public ::testing::Test {
protected:
    // Hands every channel back before the worker goes. Tests that loop over cases call this
    // themselves and then clear the channel list: without the clearing, pointers of the old worker
    // would be stepped over in Settle and released on the next one. The call gtest makes at the
    // end then finds no worker and skips the release.
    void TearDown() override {
        if (worker) {
            for (driverkit::CXChannel* c : channels)
                worker->ReleaseChannel(c);
        }
        worker.reset();
    }

    // m_manual is set before the connection is opened, so that the test does the stepping from the
    // start. Setting the phase to kOpen makes the first Step the one that opens the line. A
    // failing ASSERT in here leaves only this helper, not the calling test.
    void Make(const std::string& connection = "plc,ONLINE") {
        worker = std::make_unique<FakeRegisterWorker>();
        worker->m_manual = true;
        ASSERT_TRUE(worker->OpenConnection(connection, true));
        worker->SetPhase(CSpsWorker::kOpen);
    }
    // The link holds one current unit, so it is set on every call and a unit from an earlier Add
    // cannot carry over. The pointer kept is the one ShareChannel gives back, not the one
    // CreateChannel made, and it goes into the list that TearDown releases.
    CSpsChannel* Add(const std::string& text, int32_t unit = 1) {
        link.SetUnit(unit);
        driverkit::CXChannel* c = worker->ShareChannel(link.CreateChannel(text));
        EXPECT_NE(c, nullptr) << text;
        channels.push_back(c);
        return static_cast<CSpsChannel*>(c);
    }
    // One DoYourWork is one cycle of the worker. Once connected, read and write steps take turns,
    // so two steps in a row hold one of each.
    void Step(int n = 1) {
        for (int i = 0; i < n; ++i)
            worker->DoYourWork();
    }
    // The first step opens the line and leaves the worker in kWaitReady, the second finds it
    // ready. The worker then stands before a read step, which is why a single Step after Connect
    // is enough to see a read block go out.
    void Connect() {
        Step(2);
        ASSERT_EQ(worker->GetPhase(), CSpsWorker::kReadNext);
    }
    // The request is made under the worker's lock. A delay is in milliseconds of the driven clock;
    // the tests that depend on one pass 0 for atOnce with it, since the default 1 asks for the
    // read without waiting.
    void Read(CSpsChannel* c, uint32_t delay = 0, uint16_t atOnce = 1) {
        worker->Lock(xbase::CLockAble::kInfinite);
        c->RequestRead(delay, atOnce);
        worker->Unlock();
    }
    // The value has to be set before the write is requested, and both happen under one hold of the
    // lock, so a step cannot come between them. The time stamp is an arbitrary fixed one that no
    // test looks at.
    void Write(CSpsChannel* c, int32_t type, XValue value) {
        worker->Lock(xbase::CLockAble::kInfinite);
        ASSERT_TRUE(c->SetWriteValue(type, value, 45000.0));
        c->RequestWrite();
        worker->Unlock();
    }
    // The number goes in through u32 whatever type says, so with XT_UINT16 it is the low half that
    // counts. With the default type a word or a coil gets a 32-bit value, and fitting it to the
    // item is left to the channel.
    void WriteU32(CSpsChannel* c, uint32_t v, int32_t type = XT_UINT32) {
        XValue x{};
        x.u32 = v;
        Write(c, type, x);
    }
    void WriteBool(CSpsChannel* c, bool on) {
        XValue x{};
        x.b = on ? 1 : 0;
        Write(c, XT_BOOL, x);
    }
    // Steps until nothing is pending (at most 40 steps).
    void Settle() {
        for (int i = 0; i < 40; ++i) {
            bool pending = false;
            worker->Lock(xbase::CLockAble::kInfinite);
            for (driverkit::CXChannel* c : channels)
                pending = pending || c->IsReadPending() || c->IsWritePending();
            worker->Unlock();
            if (!pending)
                return;
            Step();
        }
        ADD_FAILURE() << "still pending after 40 steps";
    }
    // The scalar value the channel delivers.
    uint32_t Value(CSpsChannel* c, int32_t* type = nullptr) {
        int32_t t = 0;
        XValue v{};
        platform::DATE time = 0;
        c->GetValue(t, v, time);
        if (type)
            *type = t;
        switch (t) {
            case XT_BOOL:
            case XT_UINT8:
                return v.u8;
            case XT_UINT16:
                return v.u16;
            default:
                return v.u32;
        }
    }
    // An item that delivers another type than text gives an empty string. The text is copied out
    // before FreeXValue releases it.
    std::string Text(CSpsChannel* c) {
        int32_t t = 0;
        XValue v{};
        platform::DATE time = 0;
        c->GetValue(t, v, time);
        std::string s = t == XT_TEXT ? platform::Utf8FromBstr(v.text) : std::string();
        FreeXValue(t, v);
        return s;
    }
    // Widens the elements to 32 bits so that one comparison serves word and double word arrays;
    // types other than XT_UINT16_ARRAY are read as 32-bit elements. An array not yet read has
    // count 0 and gives an empty vector.
    std::vector<uint32_t> Array(CSpsChannel* c) {
        int32_t t = 0;
        XValue v{};
        platform::DATE time = 0;
        c->GetValue(t, v, time);
        std::vector<uint32_t> out;
        for (int32_t i = 0; i < v.array.count; ++i)
            out.push_back(t == XT_UINT16_ARRAY ? static_cast<uint16_t*>(v.array.elements)[i]
                                               : static_cast<uint32_t*>(v.array.elements)[i]);
        FreeXValue(t, v);
        return out;
    }
    // The record still belongs to the worker's debug info, so the pointer is for looking at before
    // that list changes or the worker is reset. Null means nothing has been logged.
    const driverkit::CItem* LastRecord() {
        const auto& records = worker->GetDebugInfo()->Records();
        return records.empty() ? nullptr : records.back().get();
    }
    size_t RecordCount() { return worker->GetDebugInfo()->Records().size(); }

    // The order of these members matters: they are destroyed from the bottom up, so the worker
    // goes before the link, the shell, the texts and the clock declared above it.
    testkit::TempRoot root;
    testkit::FakeTick tick{100000};
    ModbusTexts texts;
    TrayShell shell;
    TestSpsLink link;
    std::unique_ptr<FakeRegisterWorker> worker;
    std::vector<driverkit::CXChannel*> channels;
};

// Unlike writes, reads may span a gap: the registers between two wanted items are fetched along
// with them as long as the whole span fits the limit.
TEST_F(SpsWorkerTest, ReadBlocksMergeWithinTheLimitAndCoverWholeItems) {
    struct Case {
        const char* name;
        int limit;
        std::vector<std::string> items;
        std::vector<Transfer> blocks;
    };
    // The words at 10 and 30 span registers 10 to 30, which is 30 - 10 + 1 = 21: within 64, but
    // not within 16. The limit never cuts an item: the array of 8 goes out whole under a limit of
    // 4, and the word at 12 rides along because it lies inside registers 10 to 17.
    const Case cases[] = {
        {"words at 10 and 30 in one block", 64, {"%RW10", "%RW30"}, {Rd(R, 10, 21)}},
        {"words at 10 and 30 apart", 16, {"%RW10", "%RW30"}, {Rd(R, 10, 1), Rd(R, 30, 1)}},
        {"a double word", 64, {"%RD10"}, {Rd(R, 10, 2)}},
        {"three double words", 64, {"%RD10-3"}, {Rd(R, 10, 6)}},
        {"another area, another block", 64, {"%RW10", "%IW12"}, {Rd(R, 10, 1), Rd(IR, 12, 1)}},
        {"a word inside a long array", 4, {"%RW10-8", "%RW12"}, {Rd(R, 10, 8)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        worker->SetBlockLimits(c.limit, c.limit, 512);
        for (int32_t a = 0; a < 40; ++a)
            worker->SetRegister(a, static_cast<uint16_t>(100 + a));
        std::vector<CSpsChannel*> items;
        for (const std::string& text : c.items)
            items.push_back(Add(text));
        Connect();
        // All reads are requested before the first step. Stepping in between would send the first
        // item alone and there would be nothing to merge.
        for (CSpsChannel* item : items)
            Read(item);
        Settle();
        // TakeTransfers also empties the list, which is why later checks in other tests see only
        // what happened since the last call.
        EXPECT_EQ(Describe(worker->TakeTransfers()), Describe(c.blocks));
        for (CSpsChannel* item : items) {
            EXPECT_EQ(item->GetErrorCode(), 0);
            EXPECT_TRUE(item->IsInitialReadDone());
        }
        TearDown();
        channels.clear();
    }
}

// Register a holds 100 + a, so a value shows which address it came from and an item cut out of a
// block at the wrong offset is caught.
TEST_F(SpsWorkerTest, ValuesComeFromTheirOwnWords) {
    Make();
    for (int32_t a = 0; a < 40; ++a)
        worker->SetRegister(a, static_cast<uint16_t>(100 + a));
    CSpsChannel* word = Add("%RW30");
    CSpsChannel* dword = Add("%RD10");
    CSpsChannel* array = Add("%RD12-2");
    Connect();
    for (CSpsChannel* c : {word, dword, array})
        Read(c);
    Settle();
    EXPECT_EQ(Value(word), 130u);
    // The lower address holds the low word: registers 10 and 11 hold 110 and 111, which makes 110
    // + 111 * 65536 = 7274606. The array follows the same rule for each of its elements.
    EXPECT_EQ(Value(dword), 110u | 111u << 16);
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{112u | 113u << 16, 114u | 115u << 16}));
}

// The array shares register 11 with the double word's block, but registers 12 to 14 are not in it.
// Filling it from that block would deliver elements that were not read, so it has to stay unread
// until its own request is served.
TEST_F(SpsWorkerTest, AnItemReachingPastTheBlockIsNotAnsweredFromIt) {
    Make();
    for (int32_t a = 0; a < 20; ++a)
        worker->SetRegister(a, static_cast<uint16_t>(a));
    CSpsChannel* dword = Add("%RD10");
    CSpsChannel* array = Add("%RW11-4");  // starts inside [10, 12), ends at 15
    Connect();
    Read(dword);
    Step();
    EXPECT_EQ(Describe(worker->TakeTransfers()), Describe({Rd(R, 10, 2)}));
    EXPECT_FALSE(array->IsInitialReadDone());
    EXPECT_TRUE(Array(array).empty());

    Read(array);
    Settle();
    EXPECT_EQ(Describe(worker->TakeTransfers()), Describe({Rd(R, 11, 4)}));
    EXPECT_EQ(Array(array), (std::vector<uint32_t>{11, 12, 13, 14}));
}

// A read due within 20 ms starts a block, and one due within 50 ms joins it when it fits. The
// delays sit at the edges: 19 starts the block, 49 joins it, and 50 is just too late although
// register 12 is the direct neighbour.
TEST_F(SpsWorkerTest, ReadsWaitUntilDueAndLookAheadFiftyMilliseconds) {
    Make();
    CSpsChannel* now = Add("%RW10");
    CSpsChannel* soon = Add("%RW11");
    CSpsChannel* later = Add("%RW12");
    Connect();
    Read(now, 19, 0);
    Read(soon, 49, 0);
    Read(later, 50, 0);
    Step();
    EXPECT_EQ(Describe(worker->TakeTransfers()), Describe({Rd(R, 10, 2)}));
    Step(2);  // a write step, then the read step finds nothing due within 20 ms
    EXPECT_TRUE(worker->TakeTransfers().empty());
    // The clock now stands at the due time of the third item. Without this advance its read would
    // stay pending and Settle would give up.
    tick.Advance(50);
    Settle();
    EXPECT_EQ(Describe(worker->TakeTransfers()), Describe({Rd(R, 12, 1)}));
}

// A write block may not span a gap, because the registers in between would be overwritten with
// values nobody asked for. Reads have no such trouble, hence the different rule.
TEST_F(SpsWorkerTest, WritesMergeOnlyTouchingNeighboursUnlessWrittenSingly) {
    struct Case {
        const char* name;
        bool registersSingly, coilsSingly;
        std::vector<std::pair<std::string, uint32_t>> writes;
        std::vector<std::vector<Transfer>> steps;  // the transfers of each write step
    };
    // Singly has two effects. Neighbouring items are no longer merged and take one write step
    // each, while a double word stays within one step but goes out as two requests: 0x00020001
    // puts 1 in register 10 and 2 in register 11. The switches for registers and coils act apart
    // from each other.
    const Case cases[] = {
        {"neighbours in one block",
         false,
         false,
         {{"%RW10,rw", 1}, {"%RW11,rw", 2}},
         {{Wr(R, 10, 2)}}},
        {"a gap makes two blocks",
         false,
         false,
         {{"%RW10,rw", 1}, {"%RW12,rw", 3}},
         {{Wr(R, 10, 1)}, {Wr(R, 12, 1)}}},
        {"registers singly: two steps",
         true,
         false,
         {{"%RW10,rw", 1}, {"%RW11,rw", 2}},
         {{Wr(R, 10, 1)}, {Wr(R, 11, 1)}}},
        {"a double word singly: one request per register",
         true,
         false,
         {{"%RD10,rw", 0x00020001}},
         {{Wr(R, 10, 1), Wr(R, 11, 1)}}},
        {"coils singly",
         false,
         true,
         {{"%QX1,rw", 1}, {"%QX2,rw", 1}},
         {{Wr(Q, 1, 1)}, {Wr(Q, 2, 1)}}},
        {"registers singly leaves coils merged",
         true,
         false,
         {{"%QX1,rw", 1}, {"%QX2,rw", 1}},
         {{Wr(Q, 1, 2)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        worker->SetRegistersSingly(c.registersSingly);
        worker->SetCoilsSingly(c.coilsSingly);
        std::vector<CSpsChannel*> items;
        for (const auto& [text, value] : c.writes)
            items.push_back(Add(text));
        Connect();
        for (CSpsChannel* item : items) {
            Read(item);
        }
        Settle();
        // Drops the transfers of the first reads, so that the list below holds only what the
        // writes cause.
        worker->TakeTransfers();
        for (size_t i = 0; i < items.size(); ++i)
            WriteU32(items[i], c.writes[i].second, XT_UINT32);
        std::vector<std::string> steps;
        // Each step's transfers are kept as one string, so two requests in one step differ from
        // one request in each of two steps. Read steps find nothing to do here and are left out as
        // empty; ten steps are enough for both kinds to take their turns.
        for (int i = 0; i < 10; ++i) {
            Step();
            std::vector<Transfer> t = worker->TakeTransfers();
            if (!t.empty())
                steps.push_back(Describe(t));
        }
        std::vector<std::string> want;
        for (const auto& s : c.steps)
            want.push_back(Describe(s));
        EXPECT_EQ(steps, want);
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_FALSE(items[i]->IsWritePending());
            EXPECT_EQ(items[i]->GetWriteErrorCode(), 0);
            // No read went out after the write, or it would stand in the steps compared above. The
            // item therefore shows the written value on the strength of the good write alone.
            EXPECT_EQ(Value(items[i]), c.writes[i].second);
        }
        TearDown();
        channels.clear();
    }
}

// Offline the worker goes through the same phases, so Connect still works, but reads and writes
// are served from a buffer kept per unit and area. Register 5 of unit 2 therefore stays 0 although
// register 5 of unit 1 was written.
TEST_F(SpsWorkerTest, OfflineWrittenValuesReadBackAndOtherAddressesReadZero) {
    Make("plc,OFFLINE");
    EXPECT_FALSE(worker->IsOnline());
    CSpsChannel* written = Add("%RW5,rw");
    CSpsChannel* never = Add("%RW6");
    CSpsChannel* otherUnit = Add("%RW5", 2);
    Connect();
    // The write is settled before the reads are asked for, so that the read back finds the value
    // already in the buffer.
    WriteU32(written, 77, XT_UINT16);
    Settle();
    for (CSpsChannel* c : {written, never, otherUnit})
        Read(c);
    Settle();
    EXPECT_EQ(Value(written), 77u);
    EXPECT_EQ(Value(never), 0u);
    EXPECT_EQ(Value(otherUnit), 0u);
    // Neither the line nor the protocol was touched: no open and no transfer, with the value found
    // in the buffer of unit 1.
    EXPECT_EQ(worker->m_opens.load(), 0);
    EXPECT_TRUE(worker->TakeTransfers().empty());
    EXPECT_EQ(worker->GetAreaBuffer(1, R).at(5), 77);
}

// Equal texts on different units must be different channels, and a block holds one unit only.
// Otherwise the two reads of register 10 would fold into one and both items would show the same
// value.
TEST_F(SpsWorkerTest, TheSameAddressOnTwoUnitsIsServedApart) {
    Make();
    worker->SetRegister(10, 1, 1);
    worker->SetRegister(10, 2, 2);
    CSpsChannel* one = Add("%RW10,rw", 1);
    CSpsChannel* two = Add("%RW10,rw", 2);
    ASSERT_NE(one, two);
    Connect();
    Read(one);
    Read(two);
    Settle();
    EXPECT_EQ(Value(one), 1u);
    EXPECT_EQ(Value(two), 2u);
    EXPECT_EQ(Describe(worker->TakeTransfers()), Describe({Rd(R, 10, 1, 1), Rd(R, 10, 1, 2)}));

    // Writes on unit 2 and then looks at unit 1 both in the device and in the item, so a write
    // sent to the wrong unit shows in either place.
    WriteU32(two, 22, XT_UINT16);
    Settle();
    EXPECT_EQ(worker->GetRegister(10, 1), 1);
    EXPECT_EQ(worker->GetRegister(10, 2), 22);
    EXPECT_EQ(Value(one), 1u);
}

// The worker stands before a read step when the switch is written, yet one step is enough to act
// on it: the switch does not wait for a write step.
TEST_F(SpsWorkerTest, TheOnlineSwitchDisconnectsAtOnceAndReconnectsFromTheStart) {
    Make();
    CSpsChannel* mode = Add("DeviceMode (0=Offline, 1=Modem, 2=COM)");
    Connect();
    EXPECT_EQ(worker->m_opens.load(), 1);
    WriteBool(mode, false);
    Step();
    EXPECT_FALSE(worker->IsOnline());
    EXPECT_FALSE(worker->IsConnected());
    EXPECT_EQ(worker->m_disconnects.load(), 1);
    // The switch can still be read while the device is offline, which is what lets a user turn it
    // on again.
    Read(mode);
    Step();
    EXPECT_EQ(Value(mode), 0u);

    WriteBool(mode, true);
    Step();
    EXPECT_TRUE(worker->IsOnline());
    EXPECT_EQ(worker->m_opens.load(), 2);  // opened in the same cycle
    EXPECT_EQ(worker->GetPhase(), CSpsWorker::kWaitReady);
    // The second step finds the line ready, as after the first connect. Reads and writes go on
    // from the read phase.
    Step();
    EXPECT_EQ(worker->GetPhase(), CSpsWorker::kReadNext);
    EXPECT_EQ(worker->GetState(), CSpsWorker::kStateRunning);
    EXPECT_EQ(worker->m_pauses.back(), 10u);  // the driver's pause between jobs
}

// Connect is not used here: it expects kReadNext after two steps, and a dialled line stays idle
// until the connect item asks for it.
TEST_F(SpsWorkerTest, TheConnectSwitchOfADialledLineMovesThePhases) {
    Make("plc,DIAL");
    ASSERT_TRUE(worker->IsDialUp());
    CSpsChannel* connect = Add("SetModemMode (0=Disconnect, 1=Connect)");
    CSpsChannel* status = Add("GetModemStatus");
    struct Turn {
        const char* name;
        int write;  // -1: nothing written
        int phase, state, tray;
    };
    // The rows build on each other, each starting where the one before left the worker, so they
    // cannot be reordered or run alone. Each row is one step. The written 1 keeps its effect over
    // the following rows until the 0 takes it back.
    const Turn turns[] = {
        {"not asked: standby", -1, CSpsWorker::kIdle, CSpsWorker::kStateStandby, 3},
        {"asked: open in the same cycle", 1, CSpsWorker::kWaitReady, CSpsWorker::kStateConnecting,
         5},
        {"ready", -1, CSpsWorker::kReadNext, CSpsWorker::kStateRunning, 1},
        {"still asked: the steps alternate", -1, CSpsWorker::kWriteNext, CSpsWorker::kStateRunning,
         1},
        {"no longer asked: closed", 0, CSpsWorker::kIdle, CSpsWorker::kStateStandby, 3},
        {"not asked again: standby", -1, CSpsWorker::kIdle, CSpsWorker::kStateStandby, 3},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.name);
        if (t.write >= 0)
            WriteBool(connect, t.write != 0);
        Step();
        EXPECT_EQ(worker->GetPhase(), t.phase);
        EXPECT_EQ(worker->GetState(), t.state);
        ASSERT_FALSE(shell.trays.empty());
        EXPECT_EQ(shell.trays.back(), t.tray);
    }
    // Over all rows the line was opened once and closed once; the rows that repeat a state caused
    // no further open or disconnect.
    EXPECT_EQ(worker->m_opens.load(), 1);
    EXPECT_EQ(worker->m_disconnects.load(), 1);
    EXPECT_EQ(worker->m_statusText, "Disconnected.");
    // An idle worker pauses 200 between its cycles, where a running one pauses 10.
    EXPECT_EQ(worker->m_pauses.back(), 200u);
    Read(status);
    Read(connect);
    Step();
    EXPECT_EQ(Text(status), "Disconnected.");
    EXPECT_EQ(Value(connect), 0u);
}

// The reads are requested before the line is up. The first step opens, the second finds the line
// not ready, answers the waiting reads with the line's own code and stays in kWaitReady. Leaving
// the reads pending would keep their readers waiting on a dead line.
TEST_F(SpsWorkerTest, ALineThatIsNotReadyGivesEveryItemItsError) {
    Make("plc,DEAD");
    worker->m_lineError = -35;
    CSpsChannel* a = Add("%RW1");
    CSpsChannel* b = Add("%RW2");
    Read(a);
    Read(b);
    Step(2);
    EXPECT_EQ(worker->GetPhase(), CSpsWorker::kWaitReady);
    for (CSpsChannel* c : {a, b}) {
        EXPECT_EQ(c->GetErrorCode(), -35);
        EXPECT_FALSE(c->IsReadPending());
    }
    EXPECT_GE(worker->m_commErrors.load(), 1);
}

// The first number in Failure is the driver's error code, the next two are the function and the
// code of an exception reply, with -1 for a failure without one. The log shows that reply in place
// of data, while the other failures show the unfilled registers: two groups of eight zeros for a
// block of two.
TEST_F(SpsWorkerTest, AFailedReadGivesTheBlockItsErrorAndLogsWhy) {
    struct Case {
        const char* name;
        Failure failure;
        const char* data;
        const char* error;
        const char* lastAddress;  // of the last transfer logged
        long lastCount;
        int32_t itemError;
    };
    // A refused block is read again item by item: the last one logged is the last item's. An
    // address the device does not have is named as such.
    const Case cases[] = {
        {"time-out",
         {-4, -1, 0},
         "00000000 00000000 ",
         "Error (e.g.Timeout)",
         "001-R10",
         2,
         CSpsWorker::kBlockFailed},
        {"checksum",
         {-5, -1, 0},
         "00000000 00000000 ",
         "Checksum-Error in Response)",
         "001-R10",
         2,
         CSpsWorker::kBlockFailed},
        {"exception reply",
         {-7, 0x83, 2},
         "Function = 0x83, ExceptionCode = 0x02",
         "Error = -7",
         "001-R11",
         1,
         CSpsWorker::kNoSuchData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make();
        CSpsChannel* a = Add("%RW10");
        CSpsChannel* b = Add("%RW11");
        Connect();
        worker->FailReads(c.failure);
        Read(a);
        Read(b);
        Step();
        for (CSpsChannel* item : {a, b}) {
            EXPECT_EQ(item->GetErrorCode(), c.itemError);
            EXPECT_FALSE(item->IsReadPending());
        }
        // The worker keeps the general block error even where the items carry the more exact
        // kNoSuchData. The refused case sends three requests, the block and the two items, yet
        // counts as one communication error.
        EXPECT_EQ(worker->GetLastError(), CSpsWorker::kBlockFailed);
        EXPECT_EQ(worker->m_commErrors.load(), 1);
        const driverkit::CItem* record = LastRecord();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->m_address, c.lastAddress);
        EXPECT_EQ(record->m_count, c.lastCount);
        EXPECT_EQ(record->m_data, c.data);
        EXPECT_EQ(record->m_error, c.error);
        // A failed transfer is recorded with -1 for its duration.
        EXPECT_EQ(record->m_duration, -1);

        // The next good read clears the error.
        worker->FailReads({});
        Read(a);
        Settle();
        EXPECT_EQ(a->GetErrorCode(), 0);
        EXPECT_EQ(worker->GetLastError(), 0);
        TearDown();
        channels.clear();
    }
}

// A failed block fails its own items; one that lost the connection fails every item, each
// until a read over the next connection brings its value.
TEST_F(SpsWorkerTest, ALostConnectionFailsEveryItemUntilReadAgain) {
    for (bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "lost" : "refused");
        Make();
        CSpsChannel* a = Add("%RW10");
        CSpsChannel* far = Add("%RW500");
        worker->SetRegister(500, 5);
        Connect();
        Read(far);
        Settle();
        ASSERT_EQ(far->GetErrorCode(), 0);
        worker->FailReads({-4, -1, 0, lost});
        Read(a);
        Settle();
        EXPECT_EQ(a->GetErrorCode(), CSpsWorker::kBlockFailed);
        EXPECT_EQ(far->GetErrorCode(), lost ? CSpsWorker::kBlockFailed : 0);
        worker->FailReads({});
        // Settle also has to cover the way back to a connected line in the lost case before this
        // read can be served.
        Read(far);
        Settle();
        EXPECT_EQ(far->GetErrorCode(), 0);
        EXPECT_EQ(Value(far), 5u);
        TearDown();
        channels.clear();
    }
}

// With the switch on, an online device runs from its first answer, not from an open line.
TEST_F(SpsWorkerTest, TheStateCanAwaitTheFirstAnswer) {
    for (bool awaits : {false, true}) {
        SCOPED_TRACE(awaits);
        Make();
        worker->SetStateAwaitsAnswer(awaits);
        CSpsChannel* a = Add("%RW10");
        Connect();
        EXPECT_EQ(worker->GetState(), awaits ? driverkit::CXWorker::kStateConnecting
                                             : driverkit::CXWorker::kStateRunning);
        Read(a);
        Settle();
        EXPECT_EQ(worker->GetState(), driverkit::CXWorker::kStateRunning);
        TearDown();
        channels.clear();
    }
}

// The new value must not show before the device has taken it: after the failure both the item and
// the register still hold 5. The write error is kept apart from the value and is cleared by the
// next write that succeeds.
TEST_F(SpsWorkerTest, AFailedWriteIsReportedAndKeepsTheOldValue) {
    Make();
    worker->SetRegister(10, 5);
    CSpsChannel* item = Add("%RW10,rw");
    Connect();
    Read(item);
    Settle();
    ASSERT_EQ(Value(item), 5u);
    worker->FailWrites({-4, -1, 0});
    WriteU32(item, 9, XT_UINT16);
    Settle();
    EXPECT_FALSE(item->IsWritePending());
    EXPECT_EQ(item->GetWriteErrorCode(), CSpsWorker::kBlockFailed);
    EXPECT_EQ(Value(item), 5u);
    EXPECT_EQ(worker->GetRegister(10), 5);
    EXPECT_EQ(LastRecord()->m_error, "Error (e.g.Timeout)");
    EXPECT_EQ(LastRecord()->m_direction, 0);

    worker->FailWrites({});
    WriteU32(item, 9, XT_UINT16);
    Settle();
    EXPECT_EQ(item->GetWriteErrorCode(), 0);
    EXPECT_EQ(Value(item), 9u);
    EXPECT_EQ(worker->GetRegister(10), 9);
}

// A block the device refuses with an exception reply (an address it does not have) is read
// again item by item: the items beside the refused one read good, it alone fails, and the
// device runs.
TEST_F(SpsWorkerTest, ARefusedBlockIsReadItemByItemAndOnlyTheRefusedItemFails) {
    Make();
    worker->m_refusedReadRegister = 12;
    worker->SetRegister(10, 100);
    worker->SetRegister(14, 140);
    CSpsChannel* a = Add("%RW10");
    CSpsChannel* refused = Add("%RW12");
    CSpsChannel* b = Add("%RD13");
    Connect();
    worker->TakeTransfers();
    Read(a);
    Read(refused);
    Read(b);
    Step();
    for (CSpsChannel* item : {a, refused, b})
        EXPECT_FALSE(item->IsReadPending());
    EXPECT_EQ(a->GetErrorCode(), 0);
    EXPECT_EQ(Value(a), 100u);
    EXPECT_EQ(b->GetErrorCode(), 0);
    // Register 13 was never set and holds 0, register 14 holds 140, so the high word carries the
    // value: 140 * 65536 = 9175040.
    EXPECT_EQ(Value(b), 140u << 16);
    EXPECT_EQ(refused->GetErrorCode(), CSpsWorker::kNoSuchData);
    // One block, then each item alone.
    const auto transfers = worker->TakeTransfers();
    ASSERT_EQ(transfers.size(), 4u);
    EXPECT_EQ(transfers[0].count, 5);
    EXPECT_EQ(transfers[1].start, 10);
    EXPECT_EQ(transfers[2].start, 12);
    EXPECT_EQ(transfers[3].start, 13);
    EXPECT_EQ(transfers[3].count, 2);
}

// A write block the device refuses with nothing carried out (exception 1 to 3) goes again item
// by item: the items beside the refused one land once, it alone fails. After exception 4 (the
// device failed on the way, part of the block may have landed) nothing goes again.
TEST_F(SpsWorkerTest, ARefusedWriteBlockGoesAgainItemByItemUnlessPartMayHaveLanded) {
    for (const int32_t exception : {1, 2, 3, 4}) {
        SCOPED_TRACE(exception);
        const bool again = exception != 4;
        Make();
        worker->m_refusedRegister = 11;
        worker->m_refusedException = exception;
        CSpsChannel* a = Add("%RW10,rw");
        CSpsChannel* refused = Add("%RW11,rw");
        CSpsChannel* b = Add("%RD12,rw");
        Connect();
        Settle();
        worker->TakeTransfers();
        WriteU32(a, 7, XT_UINT16);
        WriteU32(refused, 8, XT_UINT16);
        // The low word goes to the lower address: register 12 gets 6 and register 13 gets 5, as
        // checked below.
        WriteU32(b, 0x00050006);
        Settle();
        for (CSpsChannel* item : {a, refused, b})
            EXPECT_FALSE(item->IsWritePending());
        // An address the device does not have is named as such.
        EXPECT_EQ(refused->GetWriteErrorCode(),
                  exception == 2 ? CSpsWorker::kNoSuchData : CSpsWorker::kBlockFailed);
        EXPECT_EQ(a->GetWriteErrorCode() == 0, again);
        EXPECT_EQ(b->GetWriteErrorCode() == 0, again);
        EXPECT_EQ(worker->GetRegister(10), again ? 7 : 0);
        EXPECT_EQ(worker->GetRegister(12), again ? 6 : 0);
        EXPECT_EQ(worker->GetRegister(13), again ? 5 : 0);
        EXPECT_EQ(worker->GetRegister(11), 0);
        // The block, then each write alone; each register sent once after the refusal.
        std::vector<FakeRegisterWorker::Transfer> writes;
        for (const auto& t : worker->TakeTransfers())
            if (t.write)
                writes.push_back(t);
        // The fields are write flag, unit, area, start and count. The area is spelled as a plain 0
        // here, so this list depends on that being the number of the register area.
        std::vector<FakeRegisterWorker::Transfer> want = {{true, 1, 0, 10, 4}};
        if (again)
            want.insert(want.end(),
                        {{true, 1, 0, 10, 1}, {true, 1, 0, 11, 1}, {true, 1, 0, 12, 2}});
        EXPECT_EQ(writes, want);
        TearDown();
        channels.clear();
    }
}

// A write that went out and got no answer of its own may have been carried out: it fails as
// one whose fate is unknown, also when it went out alone after its block was refused. One the
// device refused, or one that never went out, keeps its own error.
TEST_F(SpsWorkerTest, AWriteThatGotNoAnswerOfItsOwnIsOfUnknownFate) {
    struct Case {
        const char* what;
        Failure failure;
        int32_t refused;     // a register the device refuses (exception 2)
        int32_t unanswered;  // a register whose write gets no reply
        int32_t a, b;        // the write errors of %RW10 and %RD12
    };
    // The last field of Failure tells whether the request went out: with the same kind of failure
    // it decides between -65 and kBlockFailed. A register of -1 switches that trigger off. In the
    // last row %RW10 is refused and keeps that answer, while %RD12, which covers registers 12 and
    // 13, goes out and hears nothing.
    const Case cases[] = {
        {"no reply", {-4, -1, 0, false, true}, -1, -1, -65, -65},
        {"never sent",
         {-3, -1, 0, false, false},
         -1,
         -1,
         CSpsWorker::kBlockFailed,
         CSpsWorker::kBlockFailed},
        {"refused", {}, 10, -1, CSpsWorker::kNoSuchData, 0},
        {"refused, then its part unanswered", {}, 10, 12, CSpsWorker::kNoSuchData, -65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make();
        worker->m_refusedRegister = c.refused;
        worker->m_unansweredRegister = c.unanswered;
        CSpsChannel* a = Add("%RW10,rw");
        CSpsChannel* b = Add("%RD12,rw");
        Connect();
        Settle();
        worker->FailWrites(c.failure);
        WriteU32(a, 7, XT_UINT16);
        WriteU32(b, 0x00050006);
        Settle();
        EXPECT_EQ(a->GetWriteErrorCode(), c.a);
        EXPECT_EQ(b->GetWriteErrorCode(), c.b);
        TearDown();
        channels.clear();
    }
}

// A write that cannot go out is answered failed in its own step, and the writes asked for
// after it go out in the steps that follow.
TEST_F(SpsWorkerTest, AWriteThatCannotGoOutHoldsUpNoOther) {
    struct Case {
        const char* stuck;
        int32_t error;  // the write error it shows
        bool refused;   // the device refuses its register
    };
    const Case cases[] = {
        {"%RW10,rw", CSpsWorker::kNoSuchData, true},
        {"%IW10,w", CSpsWorker::kBlockFailed, false},  // input registers take no write
        {"%RW10-4,rw", -33, false},                    // two elements for four registers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stuck);
        Make();
        worker->m_refusedRegister = c.refused ? 10 : -1;
        CSpsChannel* stuck = Add(c.stuck);
        CSpsChannel* first = Add("%RW100,rw");
        CSpsChannel* second = Add("%RD200,rw");
        Connect();
        Settle();
        if (stuck->GetType() == XT_UINT16_ARRAY) {
            const uint16_t two[] = {1, 2};
            XValue v{};
            // The elements live on the test's stack, so this value must not be passed to
            // FreeXValue.
            v.array = XArray{2, 0, const_cast<uint16_t*>(two)};
            Write(stuck, XT_UINT16_ARRAY, v);
        } else {
            WriteU32(stuck, 9, XT_UINT16);
        }
        // The others are asked for later.
        tick.Advance(10);
        Step();
        WriteU32(first, 7, XT_UINT16);
        WriteU32(second, 0x00080009);
        Settle();
        EXPECT_FALSE(stuck->IsWritePending());
        EXPECT_EQ(stuck->GetWriteErrorCode(), c.error);
        EXPECT_EQ(first->GetWriteErrorCode(), 0);
        EXPECT_EQ(second->GetWriteErrorCode(), 0);
        EXPECT_EQ(worker->GetRegister(100), 7);
        EXPECT_EQ(worker->GetRegister(200), 9);
        EXPECT_EQ(worker->GetRegister(201), 8);
        // Holds for all three rows: the refused word, the write to the input area and the short
        // array all leave register 10 untouched.
        EXPECT_EQ(worker->GetRegister(10), 0);
        TearDown();
        channels.clear();
    }
}

// The item covers four registers and gets two elements. It is refused as a whole before a request
// is built, rather than writing the first two and leaving the rest as they were.
TEST_F(SpsWorkerTest, AnArrayWriteWithTooFewElementsSendsNothing) {
    Make();
    CSpsChannel* array = Add("%RW10-4,rw");
    Connect();
    const uint16_t two[] = {1, 2};
    XValue v{};
    v.array = XArray{2, 0, const_cast<uint16_t*>(two)};
    Write(array, XT_UINT16_ARRAY, v);
    Settle();
    EXPECT_TRUE(worker->TakeTransfers().empty());
    EXPECT_EQ(array->GetWriteErrorCode(), -33);
}

// Two switches feed the same file: the communication log writes one line per transfer, the
// low-level log a heading when a transfer begins and another when it is done or has failed. The
// debug records do not depend on either switch.
TEST_F(SpsWorkerTest, TheCommunicationLogWritesDataAndErrorLinesAndTheObserverAlwaysARecord) {
    Make();
    worker->SetRegister(10, 0x2A);
    CSpsChannel* item = Add("%RW10");
    Connect();
    worker->SetLogSwitch(CSpsWorker::kSwitchCommunication, true);
    worker->SetLogSwitch(CSpsWorker::kSwitchLowLevel, true);
    Read(item);
    // Two steps, one read and one write, bring the worker back to where it stood, so the next Read
    // is again served by the first of its two steps.
    Step(2);
    worker->FailReads({-4, -1, 0});
    Read(item);
    Step(2);
    // Reads the whole file anew on each call, so the text before and after the switches are turned
    // off can be compared.
    auto readLog = [&] {
        std::ifstream in(worker->GetLogPath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    const std::string log = readLog();
    EXPECT_NE(log.find("<span style=\"background-color: #00ff00;\">READ </span> 001-R10 (Count:1, "
                       "Time:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("ms): 0000002A  "), std::string::npos) << log;
    EXPECT_NE(log.find("<span style=\"color: #ffff00;background-color: #ff0000;\">READ  001-R10 "
                       "(Count:1) Error:Error (e.g.Timeout) </span>"),
              std::string::npos)
        << log;
    for (const char* heading : {"<h3>READ entry - ", "<h3>READ done - ", "<h3>READ failed - "})
        EXPECT_NE(log.find(heading), std::string::npos) << heading;

    worker->SetLogSwitch(CSpsWorker::kSwitchCommunication, false);
    worker->SetLogSwitch(CSpsWorker::kSwitchLowLevel, false);
    const size_t records = RecordCount();
    // Reads still fail at this point, so this is a failed transfer: the file must not grow by a
    // character, while one more record appears.
    Read(item);
    Step(2);
    EXPECT_EQ(readLog(), log);
    EXPECT_EQ(RecordCount(), records + 1);
}

// The names of the special items come from the string resources, so the test brings its own texts.
// The index follows from the resource number: 2002 gives 3 and 2004 gives 5, that is the number
// less 1999.
TEST_F(SpsWorkerTest, SpecialItemsServeTheFlagsTextsAndStatus) {
    static const platform::StringEntry kTexts[] = {
        {2000, "Online"},        {2001, "StatusText"},  {2002, "Parameter"},
        {2003, "Connect"},       {2004, "PlcStatus"},   {2005, "Spare"},
        {2006, "LogWriteJobs"},  {2007, "LogReadJobs"}, {2008, "LogCommunication"},
        {2009, "LogLowLevelAPI"}};
    platform::ResourceModule module;
    module.AddStrings(kTexts, std::size(kTexts));
    platform::SetCurrentResources(&module);
    // Declared after the module and so destroyed before it, also when an ASSERT leaves the test
    // early. The global pointer is cleared while the module still exists.
    struct Reset {
        ~Reset() { platform::SetCurrentResources(nullptr); }
    } reset;

    Make();
    CSpsChannel* parameter = Add("Parameter");
    CSpsChannel* status = Add("PlcStatus");
    ASSERT_EQ(parameter->GetSpecialIndex(), 3);
    ASSERT_EQ(status->GetSpecialIndex(), 5);
    Connect();

    XValue text{};
    text.text = platform::BstrFromUtf8("0123 456");
    Write(parameter, XT_TEXT, text);
    // The string is freed before the step that carries the write out, so the test depends on the
    // item no longer needing it by then.
    platform::SysFreeString(text.text);
    Step();
    EXPECT_EQ(worker->GetParameter(), "0123 456");
    EXPECT_EQ(Text(parameter), "0123 456");

    // A status the driver cannot give leaves the read pending without holding up the others.
    CSpsChannel* word = Add("%RW1");
    Read(status);
    Step(2);
    EXPECT_TRUE(status->IsReadPending());
    Read(word);
    Step(2);
    EXPECT_FALSE(word->IsReadPending());
    worker->m_status = 0x1234;
    Settle();
    int32_t type = 0;
    EXPECT_EQ(Value(status, &type), 0x1234u);
    EXPECT_EQ(type, XT_UINT16);

    struct Switch {
        const char* text;
        int which;
    };
    const Switch switches[] = {{"LogWriteJobs", CSpsWorker::kSwitchWriteJobs},
                               {"LogReadJobs", CSpsWorker::kSwitchReadJobs},
                               {"LogCommunication", CSpsWorker::kSwitchCommunication},
                               {"LogLowLevelAPI", CSpsWorker::kSwitchLowLevel}};
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.text);
        CSpsChannel* item = Add(s.text);
        // Write access does not stop these items from being read: the read that follows delivers
        // the current state of the switch.
        EXPECT_EQ(item->GetAccess(), XA_WRITE);
        Read(item);
        Settle();
        EXPECT_EQ(Value(item), 0u);
        WriteBool(item, true);
        Settle();
        EXPECT_EQ(Value(item, &type), 1u);
        EXPECT_EQ(type, XT_BOOL);
        const bool on = s.which == CSpsWorker::kSwitchWriteJobs  ? worker->IsWriteJobLogOn()
                        : s.which == CSpsWorker::kSwitchReadJobs ? worker->IsReadJobLogOn()
                        : s.which == CSpsWorker::kSwitchCommunication
                            ? worker->IsCommunicationLogOn()
                            : worker->IsLowLevelLogOn();
        EXPECT_TRUE(on);
        // Turned off again so that the next switch starts from a quiet log.
        worker->SetLogSwitch(s.which, false);
    }
}

// A dialled line differs from a direct one only in states 2 and 3. State 7, which has no picture
// of its own, shows the same one as state 1, while GetState still returns the 7 it was given.
TEST_F(SpsWorkerTest, StatesShowThisGenerationsTrayPictures) {
    Make();
    struct Case {
        bool dialUp;
        int state, tray;
    };
    const Case cases[] = {{false, 0, 2}, {false, 1, 3}, {false, 2, 4}, {false, 3, 0}, {false, 7, 3},
                          {true, 0, 2},  {true, 1, 3},  {true, 2, 5},  {true, 3, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dial-up " << c.dialUp << " state " << c.state);
        worker->SetDialUp(c.dialUp);
        // Emptied before each change, so that the size check proves one picture per change and not
        // a leftover from the row before.
        shell.trays.clear();
        worker->SetConnectionState(c.state);
        ASSERT_EQ(shell.trays.size(), 1u);
        EXPECT_EQ(shell.trays[0], c.tray);
        EXPECT_EQ(worker->GetState(), c.state);
    }
    worker->SetDialUp(false);
    shell.trays.clear();
    worker->Close();
    ASSERT_FALSE(shell.trays.empty());
    EXPECT_EQ(shell.trays.back(), 3);
}

// With a value bound, an item whose value is older than its read rate plus the bound reads bad
// once a transfer has failed without an answer since the value was read (its pending read is
// answered so), until its own read succeeds; a line whose transfers all succeed, or that only
// refuses, keeps it good however long its round takes.
TEST_F(SpsWorkerTest, AValuePastItsBoundReadsBadOnceATransferFailedSinceItWasRead) {
    constexpr uint32_t kRate = 100, kHeld = 1000, kBound = 4000;
    struct Case {
        const char* name;
        Failure failure;  // of the other item's reads after the value was read
        bool aged;
    } cases[] = {
        {"every transfer answered", {}, false},
        {"a refusal", {-4, 0x83, 2, false}, false},
        {"no reply", {-4, -1, 0, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Here the clearing stands at the top of the loop. On the first pass there is no worker
        // yet and it does nothing; the last worker is left to the TearDown that gtest calls.
        TearDown();
        channels.clear();
        Make();
        worker->SetValueBound(kHeld, kBound);
        worker->SetRegister(0, 11);
        CSpsChannel* item = Add("%RW0");
        CSpsChannel* other = Add("%RW3000");
        Connect();
        Read(item);
        Read(other);
        Settle();
        ASSERT_EQ(item->GetErrorCode(), 0);
        Read(item, kRate, 0);  // due at its rate
        worker->FailReads(c.failure);
        // Two steps hold one read step, and the other item's read, asked for at once, takes it.
        // The item's own read has long been due by then but stays waiting, which is how its value
        // grows old while the line is busy.
        const auto otherRead = [&](uint32_t after) {
            tick.Advance(after);
            Read(other);
            Step(2);
            worker->AgeValues();
        };
        // The value is now 4000 ms old, within 4100. The next call makes it 4200, and only then
        // may a failed transfer turn it bad.
        otherRead(kRate + kBound - 100);  // within the bound: good either way
        EXPECT_EQ(item->GetErrorCode(), 0);
        otherRead(200);
        EXPECT_EQ(item->GetErrorCode(), c.aged ? CSpsWorker::kBlockFailed : 0);
        EXPECT_EQ(item->IsReadPending(), !c.aged) << "an aged item's read is answered";
        // Ageing changes the error, not the value: the last number read stays visible.
        EXPECT_EQ(Value(item), 11u);
        // Its own read brings it back.
        worker->FailReads({});
        // A new number in the register proves that the good state comes from a fresh read and not
        // from the old value being accepted again.
        worker->SetRegister(0, 12);
        Read(item);
        Settle();
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(Value(item), 12u);
    }
}

}  // namespace
}  // namespace driverkit1::test
