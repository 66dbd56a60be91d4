/*
 * Exercises links, their shared workers and their channels inside the test process, with a dummy
 * device in place of hardware. A test starts links on a connection text, adds items, queues
 * requests with QueryRead or Write, lets the worker carry them out with ServeNow, and picks the
 * answers up with Collect. Nothing is ready to collect until the worker has served, so that order
 * matters throughout. Workers, channels and the event log are shared process-wide, so a link left
 * open would show up in the checks of the tests that follow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/Texte.h"
#include "driverkit/tests/DriverFixture.h"
#include "platform/os/Thread.h"

using namespace driverkit;
using namespace driverkit::test;
using platform::Bstr;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

namespace {

// Owns one reference to a link; Stop and Release at the end.
struct LinkRef {
    CDummyLink* link;
    // Takes over the caller's reference without adding one, so the caller must not release the
    // link itself.
    explicit LinkRef(CDummyLink* l) : link(l) {}
    // Stop comes first so that the items and the worker are given back while the link still
    // exists. Tests that already stopped the link get a second Stop here, so stopping a closed
    // link has to be harmless.
    ~LinkRef() {
        if (link) {
            link->Stop();
            link->Release();
        }
    }
    CDummyLink* operator->() const { return link; }
};

// Queues one read per handle and returns the error codes in the order of the handles: 0 for
// accepted, -1 for refused. It fetches no value; that takes a ServeNow and then a Collect.
std::vector<int32_t> QueryRead(CXLink* link, const std::vector<int32_t>& handles,
                               uint16_t atOnce = 1) {
    std::vector<XReadRequest> req;
    for (int32_t h : handles)
        req.push_back(XReadRequest{h, 0, atOnce, 0});
    int32_t* errors = nullptr;
    EXPECT_EQ(link->QueryRead(static_cast<int32_t>(req.size()), req.data(), &errors), S_OK);
    // The codes are copied out before the block is freed: the link allocates it, the caller has to
    // free it.
    std::vector<int32_t> out(errors, errors + req.size());
    platform::CoTaskMemFree(errors);
    return out;
}

// Queues int32 writes given as handle and value pairs, and returns one code per pair in the same
// order. A code of 0 only means the write was taken; its outcome comes later through WriteReady.
std::vector<int32_t> Write(CXLink* link, const std::vector<std::pair<int32_t, int32_t>>& values) {
    std::vector<XWriteRequest> req;
    for (auto [h, v] : values) {
        // Zeroes the whole record, since only part of the value is set below.
        XWriteRequest w{};
        w.handle = h;
        w.type = XT_INT32;
        w.value.i32 = v;
        req.push_back(w);
    }
    int32_t* errors = nullptr;
    EXPECT_EQ(link->Write(static_cast<int32_t>(req.size()), req.data(), &errors), S_OK);
    std::vector<int32_t> out(errors, errors + req.size());
    platform::CoTaskMemFree(errors);
    return out;
}

// Makes a single call and does not wait, so an empty result means that nothing was ready at that
// moment. With reads set it asks for read values, otherwise for finished writes.
std::vector<XItemValue> Collect(CXLink* link, bool reads) {
    // Both outputs need a start value, because the link leaves them untouched when nothing is
    // ready. With 0 and null the copy below is then empty and the free does nothing.
    int32_t count = 0;
    XItemValue* values = nullptr;
    EXPECT_EQ(reads ? link->Read(&count, &values) : link->WriteReady(&count, &values), S_OK);
    std::vector<XItemValue> out(values, values + count);
    platform::CoTaskMemFree(values);  // int32 values and empty arrays hold nothing
    return out;
}

// Keeps the order of the records, so a test can check both which items were answered and in what
// sequence.
std::vector<int32_t> Handles(const std::vector<XItemValue>& v) {
    std::vector<int32_t> h;
    for (auto& x : v)
        h.push_back(x.handle);
    return h;
}

// Gives each test an empty event log and checks afterwards that no worker, link or channel
// outlived it.
class LinkTest : public ::testing::Test {
protected:
    void SetUp() override { Events::Take(); }
    // Runs after the test body has ended, so the LinkRef locals have already stopped and released
    // their links. A count other than 0 here means that a use was not given back.
    void TearDown() override {
        EXPECT_EQ(DummyCollector().GetWorkerCount(), 0);
        EXPECT_EQ(DummyCollector().GetLinkCount(), 0);
        EXPECT_EQ(CDummyChannel::s_alive.load(), 0);
        EXPECT_EQ(CDummyWorker::s_alive.load(), 0);
    }
    // Records what the workers report to the shell: the worker being closed and the worker whose
    // observer was asked for.
    ShellSpy shell;
};

}  // namespace

// Follows two links on one key from sharing to closing, with a link on a second key as a control
// that must stay unaffected.
TEST_F(LinkTest, TwoLinksWithOneKeyShareAWorkerAndOneChannelPerAddress) {
    LinkRef a(StartedLink("10.0.0.1,102"));
    LinkRef b(StartedLink("10.0.0.1,103"));  // keyed by the first field: the same worker
    LinkRef other(StartedLink("10.0.0.2"));
    ASSERT_TRUE(a->IsOpen() && b->IsOpen() && other->IsOpen());
    CDummyWorker* w = a->Worker();
    EXPECT_EQ(b->Worker(), w);
    EXPECT_NE(other->Worker(), w);
    EXPECT_EQ(w->GetLinkCount(), 2);
    EXPECT_EQ(DummyCollector().GetWorkerCount(), 2);
    // The title carries the full text of the link that created the worker, 102, and not that of b,
    // which joined later with 103.
    EXPECT_EQ(w->GetTitle(), "Dummy PLC - 10.0.0.1,102");

    XItemRef ra = Add(a.link, "T1");
    XItemRef rb = Add(b.link, "T1");
    Add(b.link, "T2,1");
    EXPECT_NE(ra.handle, 0);
    EXPECT_EQ(ra.handle, rb.handle);
    EXPECT_EQ(ra.access, XA_READ_WRITE);
    EXPECT_EQ(ra.type, XT_INT32);
    EXPECT_EQ(ra.count, -1);
    // Three adds on this worker make two channels: T1, used by both links, and T2.
    EXPECT_EQ(w->ChannelCount(), 2);
    EXPECT_NE(Add(other.link, "T1").handle, ra.handle);  // another worker, another channel

    // The duplicate made for b's "T1" was deleted at once.
    EXPECT_EQ(Events::Take(), std::vector<std::string>{"channel T1 deleted"});

    // Closing one link leaves the shared channel in service for the other.
    a->Stop();
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(w->GetLinkCount(), 1);
    EXPECT_EQ(w->ChannelCount(), 2);
    EXPECT_TRUE(Events::Take().empty());
    EXPECT_EQ(QueryRead(b.link, {rb.handle}), std::vector<int32_t>{0});
    w->ServeNow();
    EXPECT_EQ(Handles(Collect(b.link, true)), std::vector<int32_t>{rb.handle});
    EXPECT_EQ(QueryRead(a.link, {ra.handle}), std::vector<int32_t>{-1});  // a's lists are empty

    // The last link: channels go first, then the worker is closed and deleted.
    b->Stop();
    std::vector<std::string> events = Events::Take();
    // The two channels may be deleted in either order, so only the first two events are sorted.
    // The last three stay as they came, because closing, closed and deleted must follow in exactly
    // that order.
    std::sort(events.begin(), events.begin() + 2);
    EXPECT_EQ(events,
              (std::vector<std::string>{"channel T1 deleted", "channel T2 deleted",
                                        "worker closing", "worker closed", "worker deleted"}));
    // The worker is already deleted, so w serves only as an address to compare and must not be
    // dereferenced.
    EXPECT_EQ(shell.m_closing.load(), w);
    EXPECT_EQ(DummyCollector().GetWorkerCount(), 1);
}

// Uses are counted per AddItem and not per link: a holds two and b one, and the channel lives
// until all three are given back.
TEST_F(LinkTest, OneAddressAddedTwiceHoldsTwoUsesAndIsAnsweredOnce) {
    LinkRef a(StartedLink("dev"));
    LinkRef b(StartedLink("dev"));
    XItemRef r1 = Add(a.link, "X");
    XItemRef r2 = Add(a.link, "X");
    Add(b.link, "X");
    EXPECT_EQ(r1.handle, r2.handle);
    EXPECT_EQ(QueryRead(a.link, {r1.handle}), std::vector<int32_t>{0});
    a->Worker()->ServeNow();
    // Although a added X twice, the one request yields one record.
    EXPECT_EQ(Collect(a.link, true).size(), 1u);
    b->Stop();  // one use of three released
    // Two uses by a remain, so the channel must still be alive.
    EXPECT_EQ(CDummyChannel::s_alive.load(), 1);
    a->Stop();
    EXPECT_EQ(CDummyChannel::s_alive.load(), 0);
}

// Two links naming one address share its channel. A boolean channel's write through one link
// while the other's still waits to go out does not replace it: each goes out in turn, and each
// link is answered by its own write's transfer, with its result. A number keeps only the
// latest value, which answers both.
TEST_F(LinkTest, ABooleanChannelsWritesThroughTwoLinksEachGoOutInTurn) {
    LinkRef a(StartedLink("plc"));
    LinkRef b(StartedLink("plc"));
    const int32_t bit = Add(a.link, "P,2,4").handle;  // read-write, XT_BOOL
    const int32_t word = Add(a.link, "W").handle;
    ASSERT_EQ(Add(b.link, "P,2,4").handle, bit);
    ASSERT_EQ(Add(b.link, "W").handle, word);
    CDummyWorker* worker = a->Worker();
    CDummyChannel* pulse = worker->FindByHandle(bit);
    CDummyChannel* number = worker->FindByHandle(word);
    // Both codes are 0: a write that has to wait behind another is still accepted.
    const std::vector<int32_t> taken{0, 0};
    EXPECT_EQ(Write(a.link, {{bit, 1}, {word, 5}}), taken);
    EXPECT_EQ(Write(b.link, {{bit, 0}, {word, 6}}), taken);
    const auto statusOf = [](const std::vector<XItemValue>& answers, int32_t handle) {
        for (const XItemValue& v : answers)
            if (v.handle == handle)
                return v.status;
        return 1;  // not answered
    };

    worker->m_writeError = -41;  // the first transfer fails, the next one lands
    // For the boolean, a's 1 goes out and b's 0 stays queued. For the number, 6 has already
    // replaced 5, so one transfer carries 6. The dummy notes a value in m_landed even when the
    // transfer reports an error.
    worker->ServeNow();
    EXPECT_EQ(pulse->m_landed, std::vector<int32_t>{1});
    EXPECT_EQ(number->m_landed, std::vector<int32_t>{6});
    worker->m_writeError = 0;
    // Now b's 0 goes out with result 0. The number has nothing left to send, so its list stays at
    // one entry.
    worker->ServeNow();
    EXPECT_EQ(pulse->m_landed, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(number->m_landed, std::vector<int32_t>{6});
    EXPECT_FALSE(pulse->IsWritePending());
    // Each link's answer is its own write's, though both were answered before either asked.
    const std::vector<XItemValue> answersA = Collect(a.link, false);
    const std::vector<XItemValue> answersB = Collect(b.link, false);
    EXPECT_EQ(statusOf(answersA, bit), -41);
    EXPECT_EQ(statusOf(answersB, bit), 0);
    // The single transfer of 6 failed with -41 and stood for both writes, so both links get that
    // status.
    EXPECT_EQ(statusOf(answersA, word), -41);
    EXPECT_EQ(statusOf(answersB, word), -41);

    // A write of b while a's waits is not answered by a's transfer.
    EXPECT_EQ(Write(a.link, {{bit, 1}}), std::vector<int32_t>{0});
    EXPECT_EQ(Write(b.link, {{bit, 0}}), std::vector<int32_t>{0});
    // Only a's 1 goes out here, so b has no answer until the next round.
    worker->ServeNow();
    EXPECT_EQ(Handles(Collect(a.link, false)), std::vector<int32_t>{bit});
    EXPECT_TRUE(Collect(b.link, false).empty());
    worker->ServeNow();
    EXPECT_EQ(Handles(Collect(b.link, false)), std::vector<int32_t>{bit});
    EXPECT_EQ(pulse->m_landed, (std::vector<int32_t>{1, 0, 1, 0}));

    // The writes that wait are bounded: one more is refused at once, never taken.
    EXPECT_EQ(Write(a.link, {{bit, 1}}), std::vector<int32_t>{0});
    for (size_t i = 0; i < CXChannel::kWaitingWritesMax; ++i)
        ASSERT_EQ(Write(b.link, {{bit, static_cast<int32_t>(i % 2)}}), std::vector<int32_t>{0});
    // The dummy's write error is back to 0, so this -41 is the refusal itself. One write is next
    // to go out and kWaitingWritesMax more wait behind it, which fills the queue.
    EXPECT_EQ(Write(b.link, {{bit, 1}}), std::vector<int32_t>{-41});
    // The loop runs once more than kWaitingWritesMax: one round for a's write and one for each
    // that waits behind it.
    for (size_t i = 0; i <= CXChannel::kWaitingWritesMax; ++i)
        worker->ServeNow();
    EXPECT_FALSE(pulse->IsWritePending());
    // Four transfers from before, a's write and the waiting ones; the refused write must not
    // appear.
    EXPECT_EQ(pulse->m_landed.size(), 4 + 1 + CXChannel::kWaitingWritesMax);
}

// Each entry is judged by itself, so a bad handle gets -1 without spoiling its neighbours.
TEST_F(LinkTest, UnknownHandlesAndReadOnlyWritesGetMinusOne) {
    LinkRef a(StartedLink("dev"));
    LinkRef b(StartedLink("dev"));
    XItemRef rw = Add(a.link, "RW");
    XItemRef ro = Add(a.link, "RO,1");
    // This channel is on the same worker as a's items, so the worker knows the handle. It is still
    // refused, because a link may use only the items it added itself.
    XItemRef foreign = Add(b.link, "F");
    ASSERT_NE(foreign.handle, 0);
    EXPECT_EQ(QueryRead(a.link, {0, rw.handle, foreign.handle, 12345678, ro.handle}),
              (std::vector<int32_t>{-1, 0, -1, -1, 0}));
    EXPECT_EQ(Write(a.link, {{0, 1}, {rw.handle, 5}, {ro.handle, 6}, {foreign.handle, 7}}),
              (std::vector<int32_t>{-1, 0, -1, -1}));
}

// A write-only item accepts its first read request and answers it once; after that, reads get -1
// while writes still work.
TEST_F(LinkTest, WriteOnlyItemIsAnsweredOnceThenRejected) {
    LinkRef a(StartedLink("dev"));
    XItemRef w = Add(a.link, "W,3");
    XItemRef wp = Add(a.link, "P,4");
    EXPECT_EQ(w.access, XA_WRITE);
    EXPECT_EQ(QueryRead(a.link, {w.handle, wp.handle}), (std::vector<int32_t>{0, 0}));
    a->Worker()->ServeNow();
    EXPECT_EQ(Handles(Collect(a.link, true)), (std::vector<int32_t>{w.handle, wp.handle}));
    EXPECT_EQ(QueryRead(a.link, {w.handle, wp.handle}), (std::vector<int32_t>{-1, -1}));
    // Writes go on.
    EXPECT_EQ(Write(a.link, {{w.handle, 42}}), std::vector<int32_t>{0});
    a->Worker()->ServeNow();
    std::vector<XItemValue> done = Collect(a.link, false);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].handle, w.handle);
    EXPECT_EQ(done[0].value.i32, 42);
    EXPECT_EQ(done[0].status, 0);
}

// Requests are numbered with 32-bit counters that skip 0 when they wrap. A plain greater-than test
// would take the old 0xFFFFFFFF as an answer to request 1, so each round first checks that nothing
// is ready before serving.
TEST_F(LinkTest, RequestNumbersWrapPastZeroWithoutStaleAnswers) {
    LinkRef a(StartedLink("dev"));
    XItemRef r = Add(a.link, "A");
    XItemRef w = Add(a.link, "B");
    CDummyChannel* ch = a->Worker()->FindByHandle(r.handle);
    CDummyChannel* wch = a->Worker()->FindByHandle(w.handle);
    ASSERT_TRUE(ch && wch);
    ch->SetReadNumbers(0xFFFFFFFEu, 0xFFFFFFFEu);
    // Starts one step ahead of the read counter, so the rounds use 1, 2 and 3 and the final number
    // is 3, where the read side ends at 2.
    wch->SetWriteNumbers(0xFFFFFFFFu, 0xFFFFFFFFu);
    for (int round = 0; round < 3; ++round) {  // 0xFFFFFFFF, then 1, then 2
        QueryRead(a.link, {r.handle});
        Write(a.link, {{w.handle, round}});
        EXPECT_TRUE(Collect(a.link, true).empty()) << "round " << round << ": not read yet";
        EXPECT_TRUE(Collect(a.link, false).empty()) << "round " << round << ": not written yet";
        a->Worker()->ServeNow();
        EXPECT_EQ(Handles(Collect(a.link, true)), std::vector<int32_t>{r.handle}) << round;
        EXPECT_EQ(Handles(Collect(a.link, false)), std::vector<int32_t>{w.handle}) << round;
    }
    EXPECT_EQ(ch->GetReadRequest(), 2u);
    EXPECT_EQ(wch->GetWriteRequest(), 3u);
}

// A call with nothing ready still returns S_OK, so callers must preset count and values to tell
// this case apart.
TEST_F(LinkTest, ReadWithNothingReadyLeavesTheCallersValues) {
    LinkRef a(StartedLink("dev"));
    XItemRef r = Add(a.link, "A");
    int32_t count = 77;
    // A marker address that is only compared, never followed.
    XItemValue* values = reinterpret_cast<XItemValue*>(0x1234);
    EXPECT_EQ(a->Read(&count, &values), S_OK);  // nothing asked yet
    EXPECT_EQ(a->WriteReady(&count, &values), S_OK);
    QueryRead(a.link, {r.handle});
    EXPECT_EQ(a->Read(&count, &values), S_OK);  // asked, not served
    EXPECT_EQ(count, 77);
    EXPECT_EQ(values, reinterpret_cast<XItemValue*>(0x1234));
    EXPECT_EQ(a->Read(nullptr, &values), E_POINTER);
    EXPECT_EQ(a->WriteReady(&count, nullptr), E_POINTER);
}

// Records come back in the order the items were added, here B then A, although the request named A
// first.
TEST_F(LinkTest, ReadRecordsFollowTheItemListAndCarryTheErrorCode) {
    LinkRef a(StartedLink("dev"));
    XItemRef r1 = Add(a.link, "B");
    XItemRef r2 = Add(a.link, "A");
    QueryRead(a.link, {r2.handle, r1.handle});
    // The error code lands in each record's status, and the value is delivered all the same.
    a->Worker()->ServeNow(-7);
    int32_t count = 0;
    XItemValue* values = nullptr;
    ASSERT_EQ(a->Read(&count, &values), S_OK);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(values[0].handle, r1.handle);
    EXPECT_EQ(values[1].handle, r2.handle);
    EXPECT_EQ(values[0].type, XT_INT32);
    EXPECT_EQ(values[0].value.i32, 1);
    EXPECT_EQ(values[0].time, 46000.5);
    EXPECT_EQ(values[0].status, -7);
    EXPECT_EQ(values[0].reserved, 0);
    // An int32 fills the first 4 of the value's 16 bytes. The other 12 must be zero, so that no
    // leftover memory reaches the client.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&values[0].value);
    EXPECT_TRUE(std::all_of(bytes + 4, bytes + 16, [](unsigned char b) { return b == 0; }));
    platform::CoTaskMemFree(values);
    EXPECT_TRUE(Collect(a.link, true).empty());  // each request answered once
}

// With the limit on, one Read hands out at most two arrays. The rest stay ready for the next call,
// and items that are not arrays do not count.
TEST_F(LinkTest, ArrayLimitSeamHandsOutTwoArraysPerCall) {
    LinkRef a(StartedLink("dev"));
    std::vector<int32_t> h;
    for (const char* addr : {"A1,2,19", "S,2,9", "A2,2,19", "A3,2,22"})
        h.push_back(Add(a.link, addr).handle);
    for (bool limit : {false, true}) {
        // The switch is static and so applies to every link, which is why it is turned off again
        // after the loop.
        CXLink::SetArrayLimitForTest(limit);
        QueryRead(a.link, h);
        a->Worker()->ServeNow();
        std::vector<XItemValue> first = Collect(a.link, true);
        if (!limit) {
            EXPECT_EQ(first.size(), 4u);
            continue;
        }
        // A1 and A2 use up the two arrays and S passes between them; A3 is the third array and
        // comes with the second call.
        EXPECT_EQ(Handles(first), (std::vector<int32_t>{h[0], h[1], h[2]}));
        EXPECT_EQ(first[0].value.array.count, 0);
        EXPECT_EQ(first[0].value.array.elements, nullptr);
        EXPECT_EQ(Handles(Collect(a.link, true)), std::vector<int32_t>{h[3]});
    }
    CXLink::SetArrayLimitForTest(false);
}

// A count of zero or below is a valid empty request, for which the record pointer may be null.
// With a positive count, a null record or error pointer gives E_POINTER.
TEST_F(LinkTest, ErrorBlocksAndPointerChecks) {
    LinkRef a(StartedLink("dev"));
    int32_t* errors = nullptr;
    EXPECT_EQ(a->QueryRead(0, nullptr, &errors), S_OK);
    EXPECT_NE(errors, nullptr);  // a zero-length block the caller frees
    platform::CoTaskMemFree(errors);
    errors = nullptr;
    EXPECT_EQ(a->Write(-3, nullptr, &errors), S_OK);
    EXPECT_NE(errors, nullptr);
    platform::CoTaskMemFree(errors);
    XReadRequest r{};
    EXPECT_EQ(a->QueryRead(1, &r, nullptr), E_POINTER);
    EXPECT_EQ(a->QueryRead(1, nullptr, &errors), E_POINTER);
    EXPECT_EQ(a->Write(1, nullptr, &errors), E_POINTER);
    EXPECT_EQ(a->AddItem(nullptr, nullptr), E_POINTER);
    EXPECT_EQ(a->GetState(nullptr), E_POINTER);
}

// A refused item is reported through handle 0 and not through an error code. The count of -1
// proves nothing, since accepted single values carry it too.
TEST_F(LinkTest, AddItemBeforeStartOrWithABadAddressIsRejected) {
    LinkRef a(CDummyLink::Create());
    XItemRef r = Add(a.link, "A");
    EXPECT_EQ(r.handle, 0);
    EXPECT_EQ(r.count, -1);
    int32_t state = -5;
    EXPECT_EQ(a->GetState(&state), S_OK);
    EXPECT_EQ(state, XS_STANDBY);

    LinkRef b(StartedLink("dev"));
    // In turn: no text at all, no name before the comma, an access code that is not accepted, and
    // one field too many.
    for (const char* bad : {"", ",2", "A,9", "A,2,9,1"}) {
        XItemRef x = Add(b.link, bad);
        EXPECT_EQ(x.handle, 0) << bad;
        EXPECT_EQ(x.access, 0);
        EXPECT_EQ(x.type, 0);
        EXPECT_EQ(x.count, -1);
    }
    // The refused addresses must not leave a channel behind in the worker.
    EXPECT_EQ(b->Worker()->ChannelCount(), 0);
}

// A second Start is refused through ok while the call still returns S_OK. The link must not be
// counted twice on its worker, or one Stop would no longer free it.
TEST_F(LinkTest, StartTwiceKeepsTheFirstAttachment) {
    LinkRef a(StartedLink("dev"));
    CDummyWorker* w = a->Worker();
    // Preset to the opposite of the expected result, so the check proves that Start wrote it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(a->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(a->Worker(), w);
    EXPECT_EQ(w->GetLinkCount(), 1);
}

TEST_F(LinkTest, WorkerThatCannotStartFailsTheLinksStart) {
    LinkRef a(CDummyLink::Create());
    Bstr c("dev");
    VARIANT_BOOL ok = VARIANT_TRUE;
    a->Open(c.get(), nullptr, &ok);
    // Makes just the next thread start fail, so the second Start below can succeed on the same
    // link.
    platform::Thread::FailNextStartsForTest(1);
    EXPECT_EQ(a->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(DummyCollector().GetWorkerCount(), 0);
    EXPECT_EQ(CDummyWorker::s_alive.load(), 0);  // deleted at once
    EXPECT_EQ(a->Start(&ok), S_OK);              // a later start may succeed
    EXPECT_EQ(ok, VARIANT_TRUE);
}

// StopRunning returns 1 whether or not it did anything, so only the worker's flag shows the
// difference. With a second link attached the call is ignored, because it would stop work that the
// other link depends on.
TEST_F(LinkTest, StopRunningOnlyForTheOnlyLink) {
    LinkRef a(StartedLink("dev"));
    LinkRef b(StartedLink("dev"));
    EXPECT_EQ(a->StopRunning(), 1);
    EXPECT_FALSE(a->Worker()->IsStopRunning());
    b->Stop();
    EXPECT_EQ(a->StopRunning(), 1);
    EXPECT_TRUE(a->Worker()->IsStopRunning());
    EXPECT_EQ(b->StopRunning(), 1);  // no worker: nothing
}

TEST_F(LinkTest, StateAndObserverAndRecentLink) {
    LinkRef a(StartedLink("dev"));
    LinkRef b(StartedLink("dev"));
    CDummyWorker* w = a->Worker();
    // The most recent link is b, the last one started.
    EXPECT_EQ(w->GetRecentLink(), b.link);
    w->SetState(XS_COMMUNICATING);
    int32_t state = 0;
    a->GetState(&state);
    EXPECT_EQ(state, XS_COMMUNICATING);
    EXPECT_EQ(a->ShowObserver(), 0);
    EXPECT_EQ(shell.m_observed.load(), w);
    b->Stop();
    // When the recent link closes, the worker does not fall back to a; it has none until another
    // takes its place.
    EXPECT_EQ(w->GetRecentLink(), nullptr);  // never a closed link
    EXPECT_EQ(w->GetRecentVariantCode(), -1);
}

// Request needs neither Open nor Start: it checks the address with a temporary channel, rewrites
// the text to its full form and fills in info.
TEST_F(LinkTest, RequestChecksAnAddress) {
    LinkRef a(CDummyLink::Create());
    Bstr text("T9,1");
    XItemInfo info{7, 7, 7};
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(a->Request(text.InOut(), &info, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(text.Utf8(), "T9,1,9");
    EXPECT_EQ(info.reserved, 0);
    EXPECT_EQ(info.access, XA_READ);
    EXPECT_EQ(info.type, XT_INT32);
    EXPECT_EQ(CDummyChannel::s_alive.load(), 0);  // the temporary channel is gone

    for (const char* bad : {",1", "<?xml version=\"1.0\"?><garbage", "<?"}) {
        Bstr t(bad);
        // Keeps the string's address, because a failed check must leave the caller's own string in
        // place and not swap it for an equal copy.
        BSTR before = t.get();
        info = XItemInfo{7, 7, 7};
        ok = VARIANT_TRUE;
        EXPECT_EQ(a->Request(t.InOut(), &info, &ok), S_OK);
        EXPECT_EQ(ok, VARIANT_FALSE) << bad;
        EXPECT_EQ(t.get(), before);
        EXPECT_EQ(info.access, 7);
    }
    EXPECT_EQ(a->Request(nullptr, &info, &ok), E_POINTER);
}

TEST_F(LinkTest, TextMethodsAndReservedOnes) {
    LinkRef a(CDummyLink::Create());
    Bstr text("abc");
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(a->NormalizeItemText(text.InOut(), &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(text.Utf8(), "abc");
    Bstr list;
    EXPECT_EQ(a->GetSpecialItems(list.Put()), S_OK);
    EXPECT_EQ(list.Utf8(), "");
    // The argument's type picks the overload: the int32_t one answers S_OK, the intptr_t one 1.
    EXPECT_EQ(a->Reserved(int32_t{5}), S_OK);
    EXPECT_EQ(a->Reserved(intptr_t{5}), 1);
    EXPECT_EQ(a->IsSelectLanguageSupported(), 1);
    EXPECT_NE(a->GetTexts(), nullptr);
    EXPECT_EQ(a->GetTexts()->GetLanguage(), 0);
}

// The worker keeps a direct pointer to a channel with a special name such as SetMode. It must be
// cleared when the channel goes, or a worker that runs on for other links would use freed memory.
TEST_F(LinkTest, ARemovedChannelLeavesNoReferenceInTheWorker) {
    LinkRef a(StartedLink("dev"));
    LinkRef b(StartedLink("dev"));
    Add(b.link, "SetMode");
    CDummyWorker* w = a->Worker();
    EXPECT_NE(w->GetSwitchChannel(CXWorker::kSwitchMode), nullptr);
    b->Stop();  // the worker runs on for a
    EXPECT_EQ(w->GetSwitchChannel(CXWorker::kSwitchMode), nullptr);
    EXPECT_EQ(w->ChannelCount(), 0);
}

TEST_F(LinkTest, TheServerWideMapListsEveryWorkerUnderItsKey) {
    auto list = [] {
        // A multiset, because workers of different collectors may have equal keys; a plain set
        // would hide the second one.
        std::multiset<std::string> keys;
        CXCollector::ForEachServerWorker(
            [&](const std::string& key, CXWorker*) { keys.insert(key); });
        return keys;
    };
    {
        LinkRef a(StartedLink("10.0.0.7,1"));
        LinkRef b(StartedLink("10.0.0.7,2"));
        LinkRef c(StartedLink("10.0.0.8"));
        CXCollector second(QUORVIX_CLASS(CDummyWorker));  // another class with the same key
        CDummyLink* d = CDummyLink::Create();
        ASSERT_TRUE(OpenOn(d, &second, "10.0.0.7"));
        // Three entries for four links: a and b share one worker, while d has its own under the
        // same key in the second collector.
        EXPECT_EQ(list(), (std::multiset<std::string>{"10.0.0.7", "10.0.0.7", "10.0.0.8"}));
        // d is stopped by hand, since the entry must vanish while the other links are still open.
        d->Stop();
        d->Release();
        EXPECT_EQ(list(), (std::multiset<std::string>{"10.0.0.7", "10.0.0.8"}));
    }
    EXPECT_TRUE(list().empty());
}

// A collector that is destroyed must leave no worker behind, whether a link gave its worker back
// or nobody ever did.
TEST(Collector, LeftoverWorkersAreStoppedWithTheCollector) {
    Events::Take();
    {
        CXCollector collector(QUORVIX_CLASS(CDummyWorker));
        CDummyLink* link = CDummyLink::Create();
        ASSERT_TRUE(OpenOn(link, &collector, "left"));
        EXPECT_TRUE(link->GetWorker()->IsThreadRunning());
        // The client never stops the link (its process died); the program ends.
        link->Release();  // the link's own Close gives the worker back first
    }
    EXPECT_EQ(CDummyWorker::s_alive.load(), 0);
    {
        CXCollector collector(QUORVIX_CLASS(CDummyWorker));
        // Asks for a worker without naming a link, so no link will ever give it back. The
        // collector's destructor alone has to stop the running thread and delete the worker.
        CXWorker* w = collector.GetWorker(nullptr, "orphan", nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->IsThreadRunning());
    }
    EXPECT_EQ(CDummyWorker::s_alive.load(), 0);
}

// The index is the port number less one, so COM12 gives 11, and -1 means no valid port. One or two
// digits count, from 1 to 99, in either letter case. A letter after the digits is ignored, so
// COM1A gives 0, but a third digit makes the name invalid.
TEST(ComPort, IndexFromTheFirstField) {
    struct Case {
        const char* text;
        int index;
    } cases[] = {
        {"COM1", 0},    {"com2,9600", 1}, {"COM12,9600", 11}, {"COM1A", 0}, {"COMA", -1},
        {"COM123", -1}, {"COM", -1},      {"LPT1", -1},       {"COM0", -1}, {"COM99", 98},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CXLink::GetComPortIndex(c.text), c.index) << c.text;
}
