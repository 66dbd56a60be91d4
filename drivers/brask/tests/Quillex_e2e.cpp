// TarvoBrask's class and worker in this process against the soft-PLC simulator in another,
// through the real soft-PLC libraries: the calls each block makes, values both ways, the
// areas the library cannot reach, a runtime that stops and comes back, and a missing library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driverkit/XCollector.h"
#include "drivers/brask/Quillex.h"
#include "drivers/brask/QuillexWorker.h"
#include "libs/dorna/tests/DornaRuntime.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;
using brask::CQuillex;
using brask::CQuillexWorker;

namespace {

// Owns one reference to a reference-counted device object, so the destructor calls Release instead
// of delete. A copied Link would release the same reference twice.
struct Link {
    CQuillex* p = new CQuillex;
    ~Link() { p->Release(); }
    CQuillex* operator->() { return p; }
};

class QuillexSim : public dorna::test::DornaRuntime {
protected:
    // A failed assertion inside UseLibrary returns only from UseLibrary, but it still counts as a
    // fatal failure during SetUp, so gtest then skips the test body.
    void SetUp() override {
        DornaRuntime::SetUp();
        brask::AddBraskStrings();
        UseLibrary(DORNA32_LIBRARY);
    }

    // Called before a worker exists: from SetUp with the real library, and once more in a test,
    // ahead of Start, to put a missing file in its place.
    static void UseLibrary(const std::string& path) {
        ASSERT_TRUE(Registry::SetString(Hive::LocalMachine, brask::kSettingsKey,
                                        brask::kLibraryValue, path));
    }

    static void Start(CQuillex* link, const std::string& connection) {
        // The device name in Open's second text.
        ASSERT_TRUE(testkit::OpenAndStart(link, connection, "Plc")) << connection;
    }

    // Failures are recorded with EXPECT, so the test goes on and the handle is returned even when
    // it is 0. A non-zero handle says only that the item was accepted: ZW4 gets one and still
    // reads with status -19.
    static int32_t Add(CQuillex* link, const std::string& address) {
        Bstr text(address);
        XItemRef ref{};
        EXPECT_EQ(link->AddItem(text.get(), &ref), S_OK);
        EXPECT_NE(ref.handle, 0) << address;
        return ref.handle;
    }

    // Asks for a read of the item and waits for its answer.
    static std::optional<XItemValue> ReadItem(CQuillex* link, int32_t handle) {
        // An empty result means ReadValue failed within its 30 s limit, which keeps that case
        // apart from an answer that arrived with a bad status such as -1. Callers must test the
        // optional before they use it.
        XItemValue answer{};
        if (!testkit::ReadValue(link, handle, answer, 30s))
            return std::nullopt;
        return answer;
    }

    // Writes a 16-bit value and waits for the answer's status.
    static std::optional<int32_t> WriteWord(CQuillex* link, int32_t handle, uint16_t value) {
        XValue v{};
        v.u16 = value;
        // This 0 cannot pass for success when no answer comes: the result is then nullopt, and an
        // empty optional never equals the 0 the tests compare it with.
        int32_t status = 0;
        if (!testkit::WriteValue(link, handle, XT_UINT16, v, &status, 30s))
            return std::nullopt;
        return status;
    }
};

TEST_F(QuillexSim, EachBlockIsOneCallWithTheLibrarysUnits) {
    ASSERT_TRUE(StartSim());
    CQuillexWorker worker;
    ASSERT_TRUE(worker.IsLibraryBound());
    struct Case {
        // start and count are in 16-bit words for every area; block is -1 where no data block
        // applies.
        int32_t area, block, start, count;
        std::vector<uint16_t> read;  // opcode, area letter, address, block, count
    };
    // The address fills the third and fourth of the six words. Areas M, E and A are addressed in
    // bytes, so start and count double: E with start 3 and count 2 becomes address 6 and count 4.
    // Data blocks are addressed in words and keep their numbers. An extended block adds 255 to its
    // number: 5 + 255 = 260.
    const Case cases[] = {
        {0, -1, 10, 16, {36, 'M', 0, 20, 0, 32}},  // flag words 10 to 25: bytes 20 to 51
        {1, -1, 3, 2, {36, 'E', 0, 6, 0, 4}},     {2, -1, 0, 1, {36, 'A', 0, 0, 0, 2}},
        {3, 5, 0, 16, {36, 'D', 0, 0, 5, 16}},    // data block 5, words 0 to 15
        {4, 5, 0, 16, {36, 'D', 0, 0, 260, 16}},  // extended block 5 is block 260
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area);
        ASSERT_TRUE(worker.ReadBlock(c.area, c.block, c.start, c.count));
        auto words = LastWords();
        // Cuts the record to the six words listed in the case, so whatever follows them is not
        // compared.
        words.resize(6);
        EXPECT_EQ(words, c.read);
        ASSERT_TRUE(worker.WriteBlock(c.area, c.block, c.start, c.count));
        words = LastWords();
        words.resize(6);
        std::vector<uint16_t> write = c.read;
        // A write must name the same area, address, block and count as the read; only the opcode
        // differs.
        write[0] = 37;
        EXPECT_EQ(words, write);
    }
    // Counters and timers reach nothing.
    uint64_t before = Exchanges();
    EXPECT_FALSE(worker.IsAreaReachable(5));
    EXPECT_FALSE(worker.IsAreaReachable(6));
    EXPECT_FALSE(worker.ReadBlock(5, -1, 0, 1));
    // The unchanged count shows that ReadBlock turned the area down by itself, before anything
    // reached the simulator.
    EXPECT_EQ(Exchanges(), before);
}

TEST_F(QuillexSim, ValuesTravelBothWaysInTheirOwnByteOrder) {
    ASSERT_TRUE(StartSim());
    // Flags hold the high byte at the lower address, so bytes 12 99 read as 0x1299. Data words
    // hold the low byte first, so bytes 34 12 read as 0x1234.
    ASSERT_EQ(plc_.Command("set M 0 10 1234"), "ok");
    ASSERT_EQ(plc_.Command("set D 5 0 3412"), "ok");
    ASSERT_EQ(plc_.Command("set M 0 11 99"), "ok");  // byte 11 as well: MW10 reads 0x1299
    Link link;
    Start(link.p, "");
    int32_t flags = Add(link.p, "MW10");
    int32_t word = Add(link.p, "DB5,DW0,rw");
    int32_t odd = Add(link.p, "MW21,rw");
    int32_t counter = Add(link.p, "ZW4");

    auto v = ReadItem(link.p, flags);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, 0);
    EXPECT_EQ(v->type, XT_UINT16);
    EXPECT_EQ(v->value.u16, 0x1299);
    v = ReadItem(link.p, word);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, 0);
    EXPECT_EQ(v->value.u16, 0x1234);
    v = ReadItem(link.p, counter);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, -19);

    EXPECT_EQ(WriteWord(link.p, word, 0xBEEF), 0);
    EXPECT_EQ(Get("D", 5, 0, 2), "efbe");
    ASSERT_EQ(plc_.Command("set M 0 20 aabbccdd"), "ok");
    // MW21 starts on an odd byte, so it straddles the words at bytes 20 and 22: 12 belongs in byte
    // 21 and 34 in byte 22.
    EXPECT_EQ(WriteWord(link.p, odd, 0x1234), 0);
    // Bytes 21 and 22 only: the neighbours stay.
    EXPECT_EQ(Get("M", 0, 20, 4), "aa1234dd");
    v = ReadItem(link.p, odd);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value.u16, 0x1234);
    ASSERT_EQ(link->Stop(), S_OK);
}

TEST_F(QuillexSim, AStoppedRuntimeGivesMinusOneUntilItIsBack) {
    ASSERT_TRUE(StartSim());
    ASSERT_EQ(plc_.Command("set M 0 10 0042"), "ok");
    Link link;
    Start(link.p, "");
    int32_t handle = Add(link.p, "MW10");
    auto v = ReadItem(link.p, handle);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, 0);
    EXPECT_EQ(v->value.u16, 0x42);

    plc_.Stop();
    // An empty answer counts as "not yet", so a slow read leads to another try instead of ending
    // the test.
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            auto r = ReadItem(link.p, handle);
            return r && r->status == -1;
        },
        30s));

    sim::SoftPlcProcess again;
    ASSERT_TRUE(StartSim(again));
    // 0043 differs from the 0042 set earlier, so a value kept from before the stop cannot satisfy
    // the wait below.
    ASSERT_EQ(again.Command("set M 0 10 0043"), "ok");
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            auto r = ReadItem(link.p, handle);
            return r && r->status == 0 && r->value.u16 == 0x43;
        },
        30s));
    ASSERT_EQ(link->Stop(), S_OK);
}

TEST_F(QuillexSim, WithoutTheLibraryItemsAreAcceptedAndCarryMinusOne) {
    // The simulator runs although nothing should reach it: with the runtime up, status -1 and zero
    // exchanges point to the missing library.
    ASSERT_TRUE(StartSim());
    UseLibrary((root_.path() / "no-such-library.so").string());
    Link link;
    Start(link.p, "");
    int32_t handle = Add(link.p, "MW10,rw");
    auto v = ReadItem(link.p, handle);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->status, -1);
    EXPECT_EQ(Exchanges(), 0u);
    ASSERT_EQ(link->Stop(), S_OK);
}

TEST_F(QuillexSim, DevicesWithDifferentConnectionsShareOneWorker) {
    Link a, b;
    Start(a.p, "first,OFFLINE");
    Start(b.p, "second");
    ASSERT_TRUE(a->GetWorker());
    EXPECT_EQ(a->GetWorker(), b->GetWorker());
    // The collector belongs to the class, not to one device, so a device that an earlier test left
    // running would show up in this count.
    EXPECT_EQ(CQuillex::Collector().GetWorkerCount(), 1);
    // The same address on both is one item.
    EXPECT_EQ(Add(a.p, "mw 10"), Add(b.p, "MW10"));
    ASSERT_EQ(a->Stop(), S_OK);
    // The second device still needs the worker, so the first Stop must leave it alone; only the
    // last Stop brings the count to 0.
    EXPECT_EQ(CQuillex::Collector().GetWorkerCount(), 1);
    ASSERT_EQ(b->Stop(), S_OK);
    EXPECT_EQ(CQuillex::Collector().GetWorkerCount(), 0);
}

}  // namespace
