#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "WagoFixture.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/Item.h"
#include "driverkit/XWorkerThread.h"
#include "platform/com/Bstr.h"

namespace wago::test {
namespace {

using Transfer = CTestWagoWorker::Transfer;

// The worker's latest transfer record for the address text, as the observer gets it.
bool LastRecord(driverkit::CXWorker* worker, const std::string& address, driverkit::CItem& out) {
    driverkit::CDebugInfo* store = worker->GetDebugInfo();
    store->Lock(xbase::CLockAble::kInfinite, "test");
    bool found = false;
    for (const auto& r : store->Records()) {
        if (r->m_address == address) {
            out.CopyFrom(*r);
            found = true;
        }
    }
    store->Unlock();
    return found;
}

XValue Word(uint16_t v) {
    XValue x{};
    x.u16 = v;
    return x;
}

// Two links on one worker, as two devices that name one coupler, which writes register bits
// alone or not; null when they got two workers.
CTestWagoWorker* LinksOnOneWorker(LinkPtr (&links)[2], bool maskWrites) {
    const std::string key = FreshKey("ONLINE");
    links[0] = StartedLink(key);
    links[1] = StartedLink(key);
    CTestWagoWorker* w = links[0]->Worker();
    if (w != links[1]->Worker())
        return nullptr;
    w->SetMaskWrites(maskWrites);
    return w;
}

// Writes through the two links of one worker, asked for all within one cycle step.
struct LinkWrites {
    LinkPtr (&links)[2];
    struct Write {
        int link;
        XItemRef item;
        XValue value;
    };
    std::vector<Write> writes;

    // An item added through the link and read once, with the value to write; false if refused.
    bool Add(int link, const char* address, uint32_t value) {
        XItemRef item = AddItem(links[link].get(), address);
        XItemValue v{};
        ReadValue(links[link].get(), item.handle, v);
        XValue x{};
        if (item.type == XT_BOOL)
            x.b = value != 0;
        else if (item.type == XT_UINT32)
            x.u32 = value;
        else
            x = Word(static_cast<uint16_t>(value));
        writes.push_back({link, item, x});
        return item.handle != 0;
    }
    // Asks for every write while the read of the first item goes out, then `after` there.
    void AskDuringARead(CTestWagoWorker* w, std::function<void()> after = nullptr) {
        w->DuringNextRead([this, after] {
            for (const Write& x : writes) {
                XWriteRequest request{};
                request.handle = x.item.handle;
                request.type = x.item.type;
                request.value = x.value;
                int32_t* errors = nullptr;
                links[x.link]->Write(1, &request, &errors);
                platform::CoTaskMemFree(errors);
            }
            if (after)
                after();
        });
        XReadRequest read{writes[0].item.handle, 0, 1, 0};
        int32_t* errors = nullptr;
        links[0]->QueryRead(1, &read, &errors);
        platform::CoTaskMemFree(errors);
    }
    // Waits until each write is answered through its own link; false if one is not.
    bool AllAnswered(std::vector<int32_t>& status) {
        status.assign(writes.size(), 1);
        return WaitFor([&] {
            for (int l = 0; l < 2; ++l) {
                int32_t count = 0;
                XItemValue* results = nullptr;
                links[l]->WriteReady(&count, &results);
                for (int32_t r = 0; r < count; ++r)
                    for (size_t k = 0; k < writes.size(); ++k)
                        if (writes[k].link == l && results[r].handle == writes[k].item.handle)
                            status[k] = results[r].status;
                FreeXItemValues(results, count);
            }
            return std::count(status.begin(), status.end(), 1) == 0;
        });
    }
};

TEST(WagoWorker, ASimulatedWorkerReadsBackWhatWasWritten) {
    TraySpy tray;
    auto link = StartedLink(FreshKey("OFFLINE"));
    ASSERT_NE(link->Worker(), nullptr);
    XItemRef ref = AddItem(link.get(), "%MW7,rw");
    ASSERT_NE(ref.handle, 0);
    int32_t status = -99;
    ASSERT_TRUE(WriteValue(link.get(), ref.handle, XT_UINT16, Word(0x1234), &status));
    EXPECT_EQ(status, 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), ref.handle, v));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.type, XT_UINT16);
    EXPECT_EQ(v.value.u16, 0x1234);
    std::vector<uint16_t> image = link->Worker()->GetImage("MW");
    ASSERT_GT(image.size(), 0x3007u);
    EXPECT_EQ(image[0x3007], 0x1234);
    // The observer's record shows each register with its first byte as the low one.
    driverkit::CItem record;
    ASSERT_TRUE(LastRecord(link->Worker(), "%MW7", record));
    EXPECT_EQ(record.m_data, "3412 ");
    EXPECT_EQ(record.m_count, 1);
    EXPECT_EQ(record.m_error, "");
    // Simulation never reaches the driver's transfers.
    EXPECT_TRUE(link->Worker()->Transfers().empty());
    EXPECT_EQ(link->Worker()->GetState(), driverkit::CXWorker::kStateRunning);
}

TEST(WagoWorker, SpecialItemsGiveTheDriversSizes) {
    auto link = StartedLink(FreshKey("ONLINE"));
    const std::pair<const char*, uint16_t> cases[] = {
        {"Analog Outputs", 4}, {"Analog Inputs", 0}, {"Digital Outputs", 0}, {"Digital Inputs", 8}};
    for (const auto& [name, size] : cases) {
        SCOPED_TRACE(name);
        XItemRef ref = AddItem(link.get(), name);
        ASSERT_NE(ref.handle, 0);
        EXPECT_EQ(ref.access, XA_READ);
        EXPECT_EQ(ref.type, XT_UINT16);
        XItemValue v{};
        ASSERT_TRUE(ReadValue(link.get(), ref.handle, v));
        EXPECT_EQ(v.value.u16, size);
        EXPECT_EQ(v.status, 0);
    }
}

TEST(WagoWorker, BlocksTakeNeighboursLeaveOverhangingItemsAndGappedWritesApart) {
    auto link = StartedLink(FreshKey("ONLINE"));
    CTestWagoWorker* w = link->Worker();
    ASSERT_NE(w, nullptr);
    for (int32_t r = 0; r < 120; ++r)
        w->SetRegister(CSpsChannel::kRegisters, 4100 + r, static_cast<uint16_t>(r + 1));

    // A 100-register item fills a block; the double word behind it overhangs and is read in a
    // block of its own, whole.
    XItemRef array = AddItem(link.get(), "%RW4100-100");
    XItemRef overhang = AddItem(link.get(), "%RD4199");
    {
        XReadRequest r[2] = {{array.handle, 0, 1, 0}, {overhang.handle, 0, 1, 0}};
        int32_t* errors = nullptr;
        link->QueryRead(2, r, &errors);
        platform::CoTaskMemFree(errors);
    }
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), overhang.handle, v));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value.u32, (uint32_t{101} << 16) | 100u);
    ASSERT_TRUE(WaitFor([&] { return w->Transfers().size() >= 2; }));
    auto transfers = w->Transfers();
    EXPECT_NE(std::find(transfers.begin(), transfers.end(), Transfer{false, 4, 4100, 100}),
              transfers.end());
    EXPECT_NE(std::find(transfers.begin(), transfers.end(), Transfer{false, 4, 4199, 2}),
              transfers.end());
    for (const Transfer& t : transfers)
        EXPECT_LE(t.count, 100);

    // Two writes with a register between them go as two blocks, each read first, and the
    // register between keeps what the PLC put there.
    XItemRef a = AddItem(link.get(), "%RW4300,rw");
    XItemRef b = AddItem(link.get(), "%RW4302,rw");
    XItemValue first{};
    ASSERT_TRUE(ReadValue(link.get(), a.handle, first));
    ASSERT_TRUE(ReadValue(link.get(), b.handle, first));
    w->SetRegister(CSpsChannel::kRegisters, 4301, 0x5555);
    w->ClearTransfers();
    XWriteRequest req[2] = {};
    req[0].handle = a.handle, req[0].type = XT_UINT16, req[0].value = Word(0xA);
    req[1].handle = b.handle, req[1].type = XT_UINT16, req[1].value = Word(0xB);
    int32_t* errors = nullptr;
    link->Write(2, req, &errors);
    platform::CoTaskMemFree(errors);
    ASSERT_TRUE(
        WaitFor([&] { return w->Register(4, 4300) == 0xA && w->Register(4, 4302) == 0xB; }));
    EXPECT_EQ(w->Register(4, 4301), 0x5555);
    std::vector<Transfer> writes;
    for (const Transfer& t : w->Transfers())
        if (t.write)
            writes.push_back(t);
    EXPECT_EQ(writes, (std::vector<Transfer>{{true, 4, 4300, 1}, {true, 4, 4302, 1}}));
}

TEST(WagoWorker, ABitWriteKeepsItsNeighbours) {
    auto link = StartedLink(FreshKey("ONLINE"));
    CTestWagoWorker* w = link->Worker();
    w->SetRegister(CSpsChannel::kRegisters, 4100, 0x8000);
    w->SetRegister(CSpsChannel::kRegisters, 4101, 0x1234);
    XItemRef bit = AddItem(link.get(), "%RD4100.0,rw");
    XValue one{};
    one.b = 1;
    int32_t status = -99;
    ASSERT_TRUE(WriteValue(link.get(), bit.handle, XT_BOOL, one, &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(w->Register(4, 4100), 0x8001);
    EXPECT_EQ(w->Register(4, 4101), 0x1234);
}

TEST(WagoWorker, FailedTransfersReportTheirErrors) {
    auto link = StartedLink(FreshKey("ONLINE"));
    CTestWagoWorker* w = link->Worker();
    XItemRef item = AddItem(link.get(), "%RW5000,rw");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    w->SetRegister(CSpsChannel::kRegisters, 5000, 77);

    // A read refused with a driver error is answered with it and the old value.
    w->FailReads(true, -34);
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, -34);
    EXPECT_EQ(v.value.u16, 0);
    driverkit::CItem record;
    ASSERT_TRUE(LastRecord(w, "(E] %RW5000", record));
    EXPECT_EQ(record.m_error, "-34");
    EXPECT_EQ(record.m_direction, 1);
    w->FailReads(false, 0);
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value.u16, 77);

    // A write that fails reaches WriteReady with an error, and its value does not become the
    // item's; no retry follows.
    w->FailWrites(true, 0);
    int32_t status = 0;
    ASSERT_TRUE(WriteValue(link.get(), item.handle, XT_UINT16, Word(99), &status));
    EXPECT_EQ(status, xtarvo::kGeneralWriteError);
    w->FailWrites(false, 0);
    ASSERT_TRUE(ReadValue(link.get(), item.handle, v));
    EXPECT_EQ(v.value.u16, 77);
    EXPECT_EQ(w->Register(4, 5000), 77);
    size_t writes = 0;
    for (const Transfer& t : w->Transfers())
        writes += t.write ? 1 : 0;
    EXPECT_EQ(writes, 1u);
}

// A write whose read before it fails is first in every write step: it must not keep the writes
// behind it from going out. A read the coupler refuses ends the write with the read's error.
TEST(WagoWorker, AWriteThatCannotLandDoesNotHoldUpTheOthers) {
    struct Case {
        const char* name;
        int32_t readError;
        int32_t status;  // of the failed write
    };
    const Case cases[] = {
        {"refused by the coupler", -34, -34},
        {"failed without an error", 0, xtarvo::kGeneralWriteError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two links on one worker: each collects its own write results.
        const std::string key = FreshKey("ONLINE");
        auto failing = StartedLink(key);
        auto others = StartedLink(key);
        CTestWagoWorker* w = failing->Worker();
        ASSERT_EQ(w, others->Worker());
        const XItemRef bad = AddItem(failing.get(), "%MW4000,rw");
        ASSERT_NE(bad.handle, 0);
        w->FailReadsAt(CSpsChannel::kFlags, CSpsChannel::kFlagBase + 4000, c.readError);
        XWriteRequest request{};
        request.handle = bad.handle;
        request.type = XT_UINT16;
        request.value = Word(4000);
        int32_t* errors = nullptr;
        ASSERT_EQ(failing->Write(1, &request, &errors), platform::S_OK);
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(errors[0], 0);
        platform::CoTaskMemFree(errors);
        // Tried (and failed) once: from now on it is the oldest write.
        ASSERT_TRUE(WaitFor([&] {
            for (const Transfer& t : w->Transfers())
                if (!t.write && t.area == CSpsChannel::kFlags)
                    return true;
            return false;
        }));

        const struct {
            const char* address;
            int32_t area, reg;
        } writes[] = {{"%MW10,rw", CSpsChannel::kFlags, CSpsChannel::kFlagBase + 10},
                      {"%RW4200,rw", CSpsChannel::kRegisters, 4200},
                      {"%QW2,rw", CSpsChannel::kAnalogOutputs, 512 + 2}};
        uint16_t value = 100;
        for (const auto& x : writes) {
            SCOPED_TRACE(x.address);
            const XItemRef item = AddItem(others.get(), x.address);
            ASSERT_NE(item.handle, 0);
            int32_t status = 1;
            ASSERT_TRUE(WriteValue(others.get(), item.handle, XT_UINT16, Word(++value), &status));
            EXPECT_EQ(status, 0);
            EXPECT_EQ(w->Register(x.area, x.reg), value);
        }

        XItemValue result{};
        ASSERT_TRUE(WaitFor([&] {
            int32_t count = 0;
            XItemValue* results = nullptr;
            failing->WriteReady(&count, &results);
            bool got = false;
            for (int32_t i = 0; i < count; ++i)
                if (results[i].handle == bad.handle) {
                    result.status = results[i].status;
                    got = true;
                }
            FreeXItemValues(results, count);
            return got;
        }));
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(w->Register(CSpsChannel::kFlags, CSpsChannel::kFlagBase + 4000), 0);
        w->FailReadsAt(-1, -1, 0);
    }
}

// Writes a lost connection kept from going out wait for the next one, and then land in the order
// they were asked for, each once: the one caught first, then those asked for after it.
TEST(WagoWorker, WritesALostConnectionKeptLandInOrderOnceItIsBack) {
    auto link = StartedLink(FreshKey("ONLINE"));
    CTestWagoWorker* w = link->Worker();
    const XItemRef stuck = AddItem(link.get(), "%MW4000.3,rw");
    const XItemRef later = AddItem(link.get(), "%RW4200,rw");
    ASSERT_NE(stuck.handle, 0);
    ASSERT_NE(later.handle, 0);
    // The bit is written in its whole register, read first: that read loses the connection.
    w->FailReadsAt(CSpsChannel::kFlags, CSpsChannel::kFlagBase + 4000, CSpsWorker::kConnectionLost);
    XWriteRequest request[2] = {};
    request[0].handle = stuck.handle;
    request[0].type = XT_BOOL;
    request[0].value.b = 1;
    request[1].handle = later.handle;
    request[1].type = XT_UINT16;
    request[1].value = Word(4200);
    for (const XWriteRequest& r : request) {
        int32_t* errors = nullptr;
        ASSERT_EQ(link->Write(1, &r, &errors), platform::S_OK);
        ASSERT_NE(errors, nullptr);
        EXPECT_EQ(errors[0], 0);
        platform::CoTaskMemFree(errors);
        ASSERT_TRUE(WaitFor([&] {
            int n = 0;
            for (const Transfer& t : w->Transfers())
                n += !t.write && t.area == CSpsChannel::kFlags;
            return n >= 2;
        }));
    }
    EXPECT_EQ(w->Register(CSpsChannel::kRegisters, 4200), 0) << "waits behind the older write";
    w->ClearTransfers();
    w->FailReadsAt(-1, -1, 0);
    ASSERT_TRUE(WaitFor([&] { return w->Register(CSpsChannel::kRegisters, 4200) == 4200; }));
    EXPECT_EQ(w->Register(CSpsChannel::kFlags, CSpsChannel::kFlagBase + 4000), 0x0008);
    std::vector<int32_t> written;
    for (const Transfer& t : w->Transfers())
        if (t.write)
            written.push_back(t.area);
    EXPECT_EQ(written, (std::vector<int32_t>{CSpsChannel::kFlags, CSpsChannel::kRegisters}));
}

// Two links on one worker (two devices that name one coupler) with items on %MW10, written
// within one cycle step (while a read goes out), so both writes wait with one tick: the register
// keeps the later write, whichever link it came through, and each link's write is answered. The
// same item in both devices is one channel of the worker; a word and a bit of it are two, which
// meet in one block.
TEST(WagoWorker, WritesToOneRegisterThroughTwoLinksLandInTheOrderTheyWereAskedFor) {
    const struct {
        const char* name;
        const char* addresses[2];
        bool maskWrites;  // the bit goes alone
    } cases[] = {{"one item", {"%MW10,rw", "%MW10,rw"}, false},
                 {"a word and a bit of it", {"%MW10,rw", "%MW10.3,rw"}, false},
                 {"a word and a bit of it written alone", {"%MW10,rw", "%MW10.3,rw"}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkPtr links[2];
        CTestWagoWorker* w = LinksOnOneWorker(links, c.maskWrites);
        ASSERT_NE(w, nullptr);
        XItemRef items[2];
        for (int i = 0; i < 2; ++i) {
            items[i] = AddItem(links[i].get(), c.addresses[i]);
            ASSERT_NE(items[i].handle, 0);
            XItemValue v{};
            ASSERT_TRUE(ReadValue(links[i].get(), items[i].handle, v));
        }
        // A word item writes its value, a bit item bit 3 of it.
        const auto ask = [&](int i, uint16_t value) {
            XWriteRequest request{};
            request.handle = items[i].handle;
            request.type = items[i].type;
            if (items[i].type == XT_BOOL)
                request.value.b = (value >> 3) & 1;
            else
                request.value = Word(value);
            int32_t* errors = nullptr;
            links[i]->Write(1, &request, &errors);
            platform::CoTaskMemFree(errors);
        };
        const auto answered = [&](int i) {
            int32_t count = 0;
            XItemValue* results = nullptr;
            links[i]->WriteReady(&count, &results);
            bool got = false;
            for (int32_t r = 0; r < count; ++r)
                got = got || (results[r].handle == items[i].handle && results[r].status == 0);
            FreeXItemValues(results, count);
            return got;
        };
        // Each round's two values differ in bit 3 and elsewhere: the register shows which
        // write came last.
        const std::pair<uint16_t, uint16_t> values[] = {
            {0x1230, 0x4568}, {0x1238, 0x4560}, {0x2220, 0x7778}, {0x2228, 0x7770}};
        for (int round = 0; round < 4; ++round) {
            const int first = round % 2;
            SCOPED_TRACE(first == 0 ? "first link first" : "second link first");
            const auto [earlier, later] = values[round];
            w->DuringNextRead([&, first, earlier = earlier, later = later] {
                ask(first, earlier);
                ask(1 - first, later);
            });
            XReadRequest read{items[0].handle, 0, 1, 0};
            int32_t* errors = nullptr;
            links[0]->QueryRead(1, &read, &errors);
            platform::CoTaskMemFree(errors);
            bool done[2] = {false, false};
            ASSERT_TRUE(WaitFor([&] {
                for (int i = 0; i < 2; ++i)
                    done[i] = done[i] || answered(i);
                return done[0] && done[1];
            }));
            // The later write whole, or the earlier word with the later bit.
            const uint16_t want = items[1 - first].type == XT_BOOL
                                      ? static_cast<uint16_t>((earlier & ~8u) | (later & 8u))
                                      : later;
            EXPECT_EQ(w->Register(CSpsChannel::kFlags, CSpsChannel::kFlagBase + 10), want);
        }
    }
}

// A bit that two devices name, written true through one and false through the other, then an
// item over its register and one that meets only that item, all within one cycle step: the
// bit's false waits behind its true, and the later writes wait for it in turn. Each register
// keeps the newest write, whether the bit goes alone or in its register.
TEST(WagoWorker, WritesAskedForAfterABitsWaitingWriteLandAfterIt) {
    constexpr int32_t kF = CSpsChannel::kFlagBase;
    const struct {
        const char* name;
        bool maskWrites;  // the bit goes alone
        const char* over;
        uint32_t overValue;
        const char* behind;  // meets `over` beside the bit (nullptr: none)
        uint16_t want[2];    // %MW10 and %MW11
    } cases[] = {
        {"a word over the bit, the bit in its register",
         false,
         "%MW10,rw",
         0x1238,
         nullptr,
         {0x1238, 0}},
        {"a word over the bit, the bit alone", true, "%MW10,rw", 0x1238, nullptr, {0x1238, 0}},
        {"a double over the bit and a word over its other half, the bit in its register",
         false,
         "%MD5,rw",
         0x56781238,
         "%MW11,rw",
         {0x1238, 0x9ABC}},
        {"a double over the bit and a word over its other half, the bit alone",
         true,
         "%MD5,rw",
         0x56781238,
         "%MW11,rw",
         {0x1238, 0x9ABC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkPtr links[2];
        CTestWagoWorker* w = LinksOnOneWorker(links, c.maskWrites);
        ASSERT_NE(w, nullptr);
        LinkWrites writes{links, {}};
        ASSERT_TRUE(writes.Add(0, "%MW10.3,rw", 1));
        ASSERT_TRUE(writes.Add(1, "%MW10.3,rw", 0));
        ASSERT_TRUE(writes.Add(0, c.over, c.overValue));
        if (c.behind) {
            ASSERT_TRUE(writes.Add(1, c.behind, 0x9ABC));
        }
        writes.AskDuringARead(w);
        // Each write answered through its own link, written.
        std::vector<int32_t> status;
        ASSERT_TRUE(writes.AllAnswered(status));
        EXPECT_EQ(std::count(status.begin(), status.end(), 0), std::ssize(status));
        EXPECT_EQ(w->Register(CSpsChannel::kFlags, kF + 10), c.want[0])
            << "the bit's earlier write landed after a later one";
        EXPECT_EQ(w->Register(CSpsChannel::kFlags, kF + 11), c.want[1]);
    }
}

// A bit of %MW11 written true through one device and false through the other, alone, with
// words beside it: the false waits for the next turn, and the words' block must not write %MW11
// back with what it read, or the bit the coupler's program set in between would be lost.
TEST(WagoWorker, ABlockWritesOnlyTheRegistersOfTheWritesThatGoInIt) {
    constexpr int32_t kF = CSpsChannel::kFlagBase;
    const struct {
        const char* name;
        std::vector<int32_t> beside;  // %MW words written with the bit, 0x1111 and on
    } cases[] = {
        {"a word on each side", {10, 12}},
        {"a word before it", {10}},
        {"a word after it", {12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LinkPtr links[2];
        CTestWagoWorker* w = LinksOnOneWorker(links, true);
        ASSERT_NE(w, nullptr);
        LinkWrites writes{links, {}};
        ASSERT_TRUE(writes.Add(0, "%MW11.3,rw", 1));
        ASSERT_TRUE(writes.Add(1, "%MW11.3,rw", 0));
        uint16_t value = 0x1111;
        for (const int32_t r : c.beside) {
            ASSERT_TRUE(writes.Add(0, ("%MW" + std::to_string(r) + ",rw").c_str(), value));
            value = static_cast<uint16_t>(value + 0x1111);
        }
        w->ClearTransfers();
        // The coupler's program sets bit 0 of %MW11 right after the words' block read it.
        writes.AskDuringARead(w, [w] {
            w->AfterNextRead([w] {
                w->SetRegister(
                    CSpsChannel::kFlags, kF + 11,
                    static_cast<uint16_t>(w->Register(CSpsChannel::kFlags, kF + 11) | 1u));
            });
        });
        std::vector<int32_t> status;
        ASSERT_TRUE(writes.AllAnswered(status));
        EXPECT_EQ(std::count(status.begin(), status.end(), 0), std::ssize(status));
        EXPECT_EQ(w->Register(CSpsChannel::kFlags, kF + 11), 0x0001)
            << "a block wrote %MW11 back with what it read";
        for (const Transfer& t : w->Transfers()) {
            if (t.write && t.count > 0) {
                EXPECT_FALSE(t.area == CSpsChannel::kFlags && t.start <= kF + 11 &&
                             kF + 11 < t.start + t.count)
                    << "block of " << t.count << " from %MW" << t.start - kF;
            }
        }
        value = 0x1111;
        for (const int32_t r : c.beside) {
            EXPECT_EQ(w->Register(CSpsChannel::kFlags, kF + r), value);
            value = static_cast<uint16_t>(value + 0x1111);
        }
    }
}

// Three writes in one block (%MW100, the bit %MW101.3, %MW102) with one of its registers
// refused by the coupler: the block goes out in parts, only the refused item fails, a bit keeps
// its word's other bits, and no register of a failed item or beside the block is written.
TEST(WagoWorker, ARefusedRegisterFailsOnlyItsWriteInABlock) {
    constexpr int32_t kF = CSpsChannel::kFlagBase;
    using Refusal = CTestWagoWorker::Refusal;
    struct Case {
        const char* name;
        Refusal refusal;
        int32_t status[3];  // of the word, the bit and the last word
        int writes;         // write transfers
    };
    const Case cases[] = {
        {"the last word's read and write refused",
         {CSpsChannel::kFlags, kF + 102, -34, true, true},
         {0, 0, -34},
         3},
        {"the block's write refused, its read not",
         {CSpsChannel::kFlags, kF + 102, -34, false, true},
         {0, 0, -34},
         4},
        {"the bit's word refused: its other bits cannot be kept",
         {CSpsChannel::kFlags, kF + 101, -34, true, true},
         {0, -34, 0},
         2},
        {"the block's write refused by a coupler that may have carried part of it out",
         {CSpsChannel::kFlags, kF + 102, -34, false, true, false},
         {-34, -34, -34},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = StartedLink(FreshKey("ONLINE"));
        CTestWagoWorker* w = link->Worker();
        for (int32_t r = 99; r <= 103; ++r)
            w->SetRegister(CSpsChannel::kFlags, kF + r, static_cast<uint16_t>(0xA5A0 + r));
        const char* addresses[] = {"%MW100,rw", "%MW101.3,rw", "%MW102,rw"};
        XWriteRequest requests[3]{};
        for (int i = 0; i < 3; ++i) {
            requests[i].handle = AddItem(link.get(), addresses[i]).handle;
            ASSERT_NE(requests[i].handle, 0);
        }
        requests[0].type = requests[2].type = XT_UINT16;
        requests[0].value = Word(1000);
        requests[2].value = Word(1002);
        requests[1].type = XT_BOOL;
        requests[1].value.b = 1;
        w->RefuseAt(c.refusal);
        w->ClearTransfers();
        int32_t* errors = nullptr;
        ASSERT_EQ(link->Write(3, requests, &errors), platform::S_OK);
        platform::CoTaskMemFree(errors);
        int32_t status[3] = {1, 1, 1};
        ASSERT_TRUE(WaitFor([&] {
            int32_t count = 0;
            XItemValue* results = nullptr;
            link->WriteReady(&count, &results);
            for (int32_t i = 0; i < count; ++i)
                for (int k = 0; k < 3; ++k)
                    if (results[i].handle == requests[k].handle)
                        status[k] = results[i].status;
            FreeXItemValues(results, count);
            return status[0] != 1 && status[1] != 1 && status[2] != 1;
        }));
        w->RefuseAt({});
        const uint16_t want[] = {
            0xA5A0 + 99, static_cast<uint16_t>(c.status[0] == 0 ? 1000 : 0xA5A0 + 100),
            static_cast<uint16_t>(c.status[1] == 0 ? (0xA5A0 + 101) | 8 : 0xA5A0 + 101),
            static_cast<uint16_t>(c.status[2] == 0 ? 1002 : 0xA5A0 + 102), 0xA5A0 + 103};
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(status[k], c.status[k]) << addresses[k];
        for (int32_t r = 99; r <= 103; ++r)
            EXPECT_EQ(w->Register(CSpsChannel::kFlags, kF + r), want[r - 99]) << "%MW" << r;
        int writes = 0;
        for (const Transfer& t : w->Transfers()) {
            if (!t.write)
                continue;
            ++writes;
            // A whole word goes out without its read; a bit's word never unread.
            if (c.refusal.reads && c.refusal.reg == kF + 101) {
                EXPECT_FALSE(t.start <= c.refusal.reg && c.refusal.reg < t.start + t.count)
                    << t.start << "+" << t.count;
            }
        }
        EXPECT_EQ(writes, c.writes);
    }
}

TEST(WagoWorker, ABlockLongerThanTheProcessBufferIsRefused) {
    CTestWagoWorker w;  // no thread: the test drives the transfers
    EXPECT_FALSE(w.ReadFromSPS(CSpsChannel::kRegisters, 0, 4096, 4096 + 200));
    EXPECT_FALSE(w.WriteToSPS(CSpsChannel::kRegisters, 0, 4096, 4096 + 200));
    EXPECT_FALSE(w.ReadFromSPS(CSpsChannel::kRegisters, 0, 4100, 4099));
    EXPECT_TRUE(w.Transfers().empty());
    EXPECT_TRUE(w.ReadFromSPS(CSpsChannel::kRegisters, 0, 4096, 4096 + 199));
    EXPECT_EQ(w.Transfers(), (std::vector<Transfer>{{false, 4, 4096, 200}}));
}

TEST(WagoWorker, WhileNotConnectedEveryItemCarriesTheLastError) {
    TraySpy tray;
    // The start leaves the connection to the cycle: a text that cannot connect starts.
    auto link = StartedLink(FreshKey("REFUSED"));
    ASSERT_NE(link->Worker(), nullptr);
    XItemRef a = AddItem(link.get(), "%RW4096");
    XItemRef b = AddItem(link.get(), "Analog Inputs");
    for (int32_t handle : {a.handle, b.handle}) {
        XItemValue v{};
        ASSERT_TRUE(ReadValue(link.get(), handle, v));
        EXPECT_EQ(v.status, -1);
    }
    EXPECT_EQ(link->Worker()->GetState(), driverkit::CXWorker::kStateError);
    EXPECT_EQ(tray.m_tray.load(), driverkit::kTrayError);
    EXPECT_TRUE(link->Worker()->Transfers().empty());
}

TEST(WagoWorker, OneWorkerPerKeyOutlivesItsLinksAndServesTheNext) {
    const std::string key = FreshKey("ONLINE");
    const int created = CTestWagoWorker::s_created.load();
    LinkPtr first = StartedLink(key);
    LinkPtr second = StartedLink(key);
    CTestWagoWorker* worker = first->Worker();
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(second->Worker(), worker);
    EXPECT_EQ(CTestWagoWorker::s_created.load(), created + 1);
    // The cycle runs under the guard that names its place for a fault report.
    ASSERT_TRUE(WaitFor([&] { return worker->GuardSeen() == "CXWorkerThread::InitInstance"; }));

    XItemRef shared1 = AddItem(first.get(), "%RW4200");
    XItemRef shared2 = AddItem(second.get(), "%RW4200");
    XItemRef own = AddItem(first.get(), "%RW4201");
    EXPECT_EQ(shared1.handle, shared2.handle);
    EXPECT_NE(own.handle, 0);
    EXPECT_EQ(worker->GetChannelCount(), 2);

    // Stop gives back the link's channels; shared ones keep serving the other link.
    first->Stop();
    EXPECT_EQ(worker->GetChannelCount(), 1);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(second.get(), shared2.handle, v));
    // The stopped object stays bound: a second start is refused and a second stop is harmless.
    EXPECT_FALSE(OpenAndStart(first.get(), key));
    EXPECT_EQ(first->GetWorker(), worker);
    first->Stop();

    second->Stop();
    EXPECT_EQ(worker->GetChannelCount(), 0);
    first.reset();
    second.reset();
    EXPECT_TRUE(worker->IsThreadRunning());

    LinkPtr third = StartedLink(key);
    EXPECT_EQ(third->Worker(), worker);
    EXPECT_EQ(CTestWagoWorker::s_created.load(), created + 1);
    EXPECT_EQ(worker->m_opens.load(), 1);
    XItemRef again = AddItem(third.get(), "%RW4200");
    ASSERT_TRUE(ReadValue(third.get(), again.handle, v));
    EXPECT_EQ(v.status, 0);
}

TEST(WagoWorker, ALinkReleasedWithoutStopGivesBackItsChannels) {
    const std::string key = FreshKey("OFFLINE");
    CTestWagoLink* link = CTestWagoLink::Create();
    ASSERT_TRUE(OpenAndStart(link, key));
    CTestWagoWorker* worker = link->Worker();
    AddItem(link, "%MW1");
    AddItem(link, "%MW2");
    EXPECT_EQ(worker->GetChannelCount(), 2);
    link->Release();
    EXPECT_EQ(worker->GetChannelCount(), 0);
    EXPECT_TRUE(worker->IsThreadRunning());
}

}  // namespace
}  // namespace wago::test
