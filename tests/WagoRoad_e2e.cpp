// A WAGO coupler end to end: an XML-DA client, Quorvix, IXTarvo, TarvoWAGO and its coupler
// worker against pymodbus's Modbus/TCP slave standing in for the coupler (the port setting
// points at it). A register set in the coupler reaches the client; a written output word lands
// in the coupler. Then the same road with the test kit's proxy between TarvoWAGO and the
// coupler, misbehaving as lines and couplers do.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "drivers/wago/WagoProgram.h"
#include "drivers/wago/tests/CouplerStandIn.h"
#include "platform/net/IdleWatch.h"
#include "testkit/IdleCloseWatch.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/ValueAges.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto Item = &QuorvixProcess::WorkbookItem;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class WagoRoad : public wago::test::CouplerStandIn {
protected:
    void SetUp() override {
        CouplerStandIn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_WAGO}));
        // The slave holds registers up to 0x30FF: %MW4095 (0x3FFF) is beyond them.
        std::string device = QuorvixProcess::WorkbookDevice(
            "Coupler", wago::kEthernetFPCClsid, "127.0.0.1,5000,10", "Io",
            Item("Register", "%RW4100", 8) + Item("Output", "%QW1,rw", 8) +
                Item("Far", "%MW4095,rw", 8) + Item("Flag", "%MW10,rw", 8) +
                Item("Word", "%RW4200,rw", 8) + Item("Out", "%QW2,rw", 8) +
                Item("Last", "%MW240", 8) + Item("Past", "%MW300", 8) + Item("Last2", "%MW250", 8) +
                Item("Edge", "%MW252,rw", 8) + Item("TopBit", "%MW254.2,rw", 4) +
                Item("Top", "%MW255,rw", 8) + Item("Beyond", "%MW256,rw", 8));
        q.ServiceFile(q.WriteWorkbook("Wago.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(WagoRoad, ACouplerRegisterIsReadAndAnOutputWordWritten) {
    ASSERT_TRUE(slave.Set("hr", 4100, {4660}));
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitValue("Coupler.Io.Register", "4660", 60s, &last))
        << "reads " << last.Text() << "\n"
        << q.Log();

    std::string error;
    EXPECT_TRUE(client->AwaitWrite("Coupler.Io.Output", "xsd:unsignedShort", "43981", 60s, &error))
        << error;
    // Analog output words are written at their own number.
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = slave.Get("hr", 1, 1);
            return v && v->size() == 1 && (*v)[0] == 43981;
        },
        60s));
}

// A write the coupler cannot take (its read first is refused) ends with that error on its
// item, and the writes behind it land.
TEST_F(WagoRoad, AWriteThatCannotLandShowsOnItsItemAndTheOthersLand) {
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Coupler.Io.Flag", "0", 60s, &last)) << last.Text();
    std::string error;
    ASSERT_TRUE(client->AwaitWrite("Coupler.Io.Far", "xsd:unsignedShort", "1", 60s, &error))
        << error;
    const struct {
        const char* item;
        int reg;
        int value;
    } writes[] = {
        {"Coupler.Io.Flag", 0x300A, 11}, {"Coupler.Io.Word", 4200, 12}, {"Coupler.Io.Out", 2, 13}};
    for (const auto& w : writes) {
        EXPECT_TRUE(client->Write(w.item, "xsd:unsignedShort", std::to_string(w.value), &error))
            << w.item << ": " << error;
    }
    for (const auto& w : writes) {
        EXPECT_TRUE(WaitFor(
            [&] {
                auto v = slave.Get("hr", w.reg, 1);
                return v && v->size() == 1 && (*v)[0] == w.value;
            },
            60s))
            << w.item;
    }
    EXPECT_TRUE(client->AwaitItem(
        "Coupler.Io.Far", [](const road::ItemValue& v) { return v.resultId == "E_FAIL"; }, 60s,
        &last))
        << last.Text();
}

// A coupler that refuses one item of a block with an exception reply (%MW300, beyond its
// registers, read in one block with %MW240 and %MW250): the block is read again item by item,
// the items beside it read good and only it fails.
TEST_F(WagoRoad, AnExceptionReplyForOneItemFailsThatItemAlone) {
    ASSERT_TRUE(slave.Set("hr", 0x3000 + 240, {240}));
    ASSERT_TRUE(slave.Set("hr", 0x3000 + 250, {250}));
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitValue("Coupler.Io.Last", "240", 60s, &last)) << last.Text();
    EXPECT_TRUE(client->AwaitValue("Coupler.Io.Last2", "250", 60s, &last)) << last.Text();
    EXPECT_TRUE(client->AwaitItem(
        "Coupler.Io.Past", [](const road::ItemValue& v) { return !v.Good(); }, 60s, &last))
        << last.Text();
    // And so it stays, read after read, with STATUS true: watched over ten of the device's
    // cycles, each reading %MW240 from the coupler.
    int reads = 0, cycles = 0;
    ASSERT_TRUE(slave.TakeServed());
    for (const auto end = Clock::now() + 60s; cycles < 10 && Clock::now() < end;) {
        for (const auto& r :
             slave.TakeServed().value_or(std::vector<sim::ModbusSlaveProcess::Served>{}))
            cycles +=
                r.function == 3 && r.address <= 0x3000 + 240 && 0x3000 + 240 < r.address + r.count;
        for (const road::ItemValue& v : client->Read(
                 {"Coupler.Io.Last", "Coupler.Io.Last2", "Coupler.Io.Past", "Coupler.STATUS"})) {
            ++reads;
            if (v.name == "Coupler.Io.Past")
                EXPECT_FALSE(v.Good()) << v.Text();
            else
                EXPECT_TRUE(v.Good() && v.value != "false") << v.name << " " << v.Text();
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(cycles, 10);
    EXPECT_GT(reads, 0);
}

// Writes in one request to %MW252, the bit %MW254.2, %MW255 and %MW256, the last beyond the
// coupler's registers and refused with an exception reply. The valid writes land (the bit
// keeping its word's other bits), only %MW256 fails, and %MW253, which no item covers, and
// %MW251 beside them keep their values. (Items read once never share a block with one never
// read, so here %MW256 goes alone; a block with a refused register is split in
// WagoWorker.ARefusedRegisterFailsOnlyItsWriteInABlock.)
TEST_F(WagoRoad, AValidWriteBesideARefusedItemLands) {
    constexpr int kMw = 0x3000;
    const std::vector<int> before = {0x1111, 0x2222, 0x3333, 0xA5A0, 0x5555};
    ASSERT_TRUE(slave.Set("hr", kMw + 251, before));
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Coupler.Io.Top", "21845", 60s, &last)) << last.Text();
    ASSERT_TRUE(slave.TakeServed());
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        const bool bit = round % 2 == 1;
        road::Fault fault;
        const std::vector<road::ItemValue> replies = client->WriteAll(
            {{"Coupler.Io.Edge", "xsd:unsignedShort", std::to_string(1000 + round)},
             {"Coupler.Io.TopBit", "xsd:boolean", bit ? "true" : "false"},
             {"Coupler.Io.Top", "xsd:unsignedShort", std::to_string(2000 + round)},
             {"Coupler.Io.Beyond", "xsd:unsignedShort", "7"}},
            &fault);
        ASSERT_EQ(fault.code, "");
        // Taken now; a write that cannot land shows its failure on its item later.
        for (const road::ItemValue& v : replies)
            EXPECT_EQ(v.resultId, "") << v.name;
        const std::vector<int> want = {0x1111, 1000 + round, 0x3333, 0xA5A0 | (bit ? 4 : 0),
                                       2000 + round};
        EXPECT_TRUE(WaitFor([&] { return slave.Get("hr", kMw + 251, 5) == want; }, 60s)) << q.Log();
        EXPECT_TRUE(
            WaitFor([&] { return Count(q.Log(), "Write of item 'Beyond' failed") >= round; }, 60s))
            << q.Log();
    }
    for (const char* item : {"'Edge'", "'TopBit'", "'Top'"})
        EXPECT_EQ(Count(q.Log(), std::string("Write of item ") + item + " failed"), 0) << item;
    const auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    int writes = 0;
    for (const auto& r : *served) {
        if (r.function != 6 && r.function != 16)
            continue;
        ++writes;
        EXPECT_FALSE(r.address <= kMw + 253 && kMw + 253 < r.address + r.count)
            << r.address << "+" << r.count;
    }
    // Each round writes %MW252 and %MW254..255 at least once.
    EXPECT_GE(writes, 6);
}

// Quorvix and TarvoWAGO with the proxy between TarvoWAGO and the coupler. "Near" (%RW4100)
// and "Far", "Far2", "Far3" (%MW10, %RW4300, %MW200) are read with requests of their own and the
// same shape; "Bit" (%MW20.3)
// takes writes, each of which reads its word first.
class WagoBehindProxy : public wago::test::CouplerStandIn {
protected:
    // Call first; go on only when the test neither skipped nor failed. A silent proxy takes
    // connections and passes no reply.
    void Start(int readRateMs, bool silent = false) {
        CouplerStandIn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // Modbus/TCP frames: the length field at 4 counts the bytes behind the first 6.
        proxy = std::make_unique<testkit::TcpProxy>(
            "127.0.0.1", static_cast<uint16_t>(slave.Port()), testkit::LengthFieldFrames(4, 2, 6));
        ASSERT_TRUE(proxy->Start());
        proxy->SetSilent(silent);
        platform::Registry::SetDword(platform::Hive::LocalMachine,
                                     wago::CEthernetFPCWorker::kPortKey,
                                     wago::CEthernetFPCWorker::kPortValue, proxy->Port());
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_WAGO}));
        const auto item = [&](const char* name, const char* address, int type) {
            return QuorvixProcess::WorkbookItemWith(name, address, type, 1, readRateMs);
        };
        const std::string device = QuorvixProcess::WorkbookDevice(
            "Coupler", wago::kEthernetFPCClsid, "127.0.0.1,1000,5", "Io",
            item("Near", "%RW4100", 8) + item("Far", "%MW10", 8) + item("Far2", "%RW4300", 8) +
                item("Far3", "%MW200", 8) + item("Bit", "%MW20.3,rw", 4));
        q.ServiceFile(q.WriteWorkbook("Wago.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }
    void SetUp() override {}

    // Sets the watched items to new values of their own, noting when the ones before went.
    // The items read with a request each, their registers and the base of their values.
    struct Watched {
        const char* name;
        int reg;
        int base;
    };
    static constexpr Watched kWatched[] = {{"Coupler.Io.Near", 4100, 0},
                                           {"Coupler.Io.Far", 12298, 20000},
                                           {"Coupler.Io.Far2", 4300, 30000},
                                           {"Coupler.Io.Far3", 12488, 40000}};

    void Change() {
        ++m_step;
        for (const Watched& w : kWatched) {
            const int value = w.base + m_step;
            ASSERT_TRUE(slave.Set("hr", w.reg, {value}));
            m_ages.Set(w.name, value);
        }
    }

    // Reads the watched items: the good reads, and those whose value the coupler had replaced more
    // than `stale` before.
    void ReadBoth(int& good, int& old, std::chrono::milliseconds stale = std::chrono::seconds(3)) {
        for (const std::string& message : m_ages.Read(*client, stale, good, old))
            ADD_FAILURE() << message;
    }

    // Every watched item reads good with the value it holds now.
    bool AllRead(std::chrono::milliseconds limit) { return m_ages.AllHeld(*client, limit); }

    QuorvixProcess q;
    std::unique_ptr<testkit::TcpProxy> proxy;
    std::unique_ptr<road::Client> client;
    int m_step = 0;
    testkit::ValueAges m_ages;
};

// Whatever loses the connection, no item is read good with a value from before: each stays
// bad until a read over the new connection brings its value.
TEST_F(WagoBehindProxy, AfterALostConnectionNoValueIsServedOlderThanItsLastExchange) {
    Start(100);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(60s)) << q.Log();
    const struct {
        const char* name;
        std::function<void(bool)> fault;  // on at the start, off at the end
        bool repeat;                      // applied again every second while it lasts
    } faults[] = {
        {"answering every other request", [&](bool on) { proxy->SetAnswerEveryOther(on); }, false},
        {"silent", [&](bool on) { proxy->SetSilent(on); }, false},
        {"cut",
         [&](bool on) {
             if (on)
                 proxy->CloseConnections();
         },
         true},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        f.fault(true);
        int good = 0, old = 0;
        auto nextFault = Clock::now() + 1s;
        for (const auto end = Clock::now() + 8s; Clock::now() < end;) {
            ASSERT_NO_FATAL_FAILURE(Change());
            ReadBoth(good, old);
            if (f.repeat && Clock::now() >= nextFault) {
                f.fault(true);
                nextFault += 1s;
            }
            std::this_thread::sleep_for(150ms);
        }
        f.fault(false);
        EXPECT_EQ(old, 0) << good << " good reads";
        ASSERT_NO_FATAL_FAILURE(Change());
        EXPECT_TRUE(AllRead(60s)) << q.Log();
    }
    EXPECT_EQ(q.StopService(), 0);
}

// Replies repeated late never pass for another request's answer: no read is good with the
// other item's value, and a bit write, which reads its word first, changes no other bit.
TEST_F(WagoBehindProxy, RepliesRepeatedLateAreNeverTakenForAnotherRequest) {
    Start(100);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(slave.Set("hr", 4100, {1111}));
    ASSERT_TRUE(slave.Set("hr", 0x300A, {2222}));
    ASSERT_TRUE(slave.Set("hr", 0x3014, {0xA5A0}));
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Coupler.Io.Near", "1111", 60s, &last)) << last.Text();
    ASSERT_TRUE(client->AwaitValue("Coupler.Io.Far", "2222", 60s, &last)) << last.Text();
    // Every 20th reply once more, a little later: 5 %.
    proxy->RepeatRepliesLate(20, 8ms);
    int good = 0, wrong = 0, writes = 0;
    bool bit = false;
    for (const auto end = Clock::now() + 20s; Clock::now() < end;) {
        for (const road::ItemValue& v : client->Read({"Coupler.Io.Near", "Coupler.Io.Far"})) {
            if (!v.Good())
                continue;
            ++good;
            const std::string want = v.name == "Coupler.Io.Near" ? "1111" : "2222";
            if (v.value != want) {
                ++wrong;
                ADD_FAILURE() << v.name << " read good with " << v.value;
            }
        }
        std::string error;
        if (client->Write("Coupler.Io.Bit", "xsd:boolean", bit ? "false" : "true", &error)) {
            bit = !bit;
            ++writes;
        }
        std::this_thread::sleep_for(20ms);
    }
    proxy->RepeatRepliesLate(0, 0ms);
    EXPECT_GT(proxy->RepeatedLate(), 0);
    EXPECT_GT(good, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(writes, 0);
    // The bit is the last one written; no other bit of its word, nor another word, changed.
    const int want = 0xA5A0 | (bit ? 8 : 0);
    EXPECT_TRUE(WaitFor([&] { return slave.Get("hr", 0x3014, 1) == std::vector<int>{want}; }, 30s))
        << slave.Get("hr", 0x3014, 1).value_or(std::vector<int>{}).size();
    EXPECT_EQ(slave.Get("hr", 4100, 1), std::vector<int>{1111});
    EXPECT_EQ(slave.Get("hr", 0x300A, 1), std::vector<int>{2222});
    EXPECT_EQ(q.StopService(), 0);
}

// A coupler that closes connections idle for 3 s, read every 8 s: the close is seen before the
// next request, which goes out on a new connection; no read is bad and STATUS stays true.
TEST_F(WagoBehindProxy, ACouplerClosingIdleConnectionsLeavesEveryReadGood) {
    Start(8000);
    if (IsSkipped() || HasFatalFailure())
        return;
    proxy->SetIdleClose(3s);
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(60s)) << q.Log();
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Coupler.STATUS", "true", 30s, &last)) << last.Text();
    const testkit::IdleCloseWatch watch = testkit::WatchIdleCloses(
        *proxy, *client, {"Coupler.Io.Near", "Coupler.Io.Far", "Coupler.STATUS"});
    EXPECT_TRUE(watch.answered) << proxy->ClosedIdle() << " idle closes";
    EXPECT_GT(watch.reads, 0);
    for (const std::string& read : watch.bad)
        ADD_FAILURE() << read;
    EXPECT_EQ(q.StopService(), 0);
}

// A coupler that takes the connection but never answers: STATUS is not true before its first
// answer, and turns true once it answers.
TEST_F(WagoBehindProxy, StatusIsNotTrueBeforeTheCouplersFirstAnswer) {
    Start(100, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    // Watched until the device has given up its first connection for its silence: a request
    // went unanswered and the connection was closed (or a new one made).
    int reads = 0;
    bool gaveUp = false;
    for (const auto end = Clock::now() + 60s; !gaveUp && Clock::now() < end;) {
        gaveUp = proxy->Dropped() >= 1 && (proxy->OpenConnections() == 0 || proxy->Accepted() >= 2);
        for (const road::ItemValue& v :
             client->Read({"Coupler.STATUS", "Coupler.Io.Near", "Coupler.Io.Far"})) {
            ++reads;
            if (v.name == "Coupler.STATUS")
                EXPECT_FALSE(v.Good() && v.value == "true") << "before any answer";
            else
                EXPECT_FALSE(v.Good()) << v.Text();
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gaveUp) << proxy->Accepted() << " connections, " << proxy->Dropped()
                        << " requests unanswered";
    EXPECT_GT(reads, 0);
    EXPECT_GE(proxy->Accepted(), 1) << "the connection was made";
    proxy->SetSilent(false);
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitValue("Coupler.STATUS", "true", 60s, &last)) << last.Text();
    EXPECT_EQ(q.StopService(), 0);
}

// One reply that comes whole but does not answer its request costs that exchange only: the
// connection stays, and the items and writes go on.
TEST_F(WagoBehindProxy, OneMalformedReplyCostsOnlyItsExchange) {
    Start(100);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(60s)) << q.Log();
    for (const char* kind : {"function", "length"}) {
        SCOPED_TRACE(kind);
        const int accepted = proxy->Accepted();
        const int garbled = slave.Garbled();
        ASSERT_TRUE(slave.Garble(kind));
        ASSERT_TRUE(WaitFor([&] { return slave.Garbled() > garbled; }, 30s));
        ASSERT_NO_FATAL_FAILURE(Change());
        EXPECT_TRUE(AllRead(30s));
        std::string error;
        EXPECT_TRUE(client->Write("Coupler.Io.Bit", "xsd:boolean", "true", &error)) << error;
        EXPECT_EQ(proxy->Accepted(), accepted) << "the connection was made anew";
    }
    EXPECT_EQ(q.StopService(), 0);
}

// A coupler that carries a write out and then resets the connection before its answer: the
// write is not sent again. It shows its failure on its item, and its value is in the coupler
// once.
TEST_F(WagoBehindProxy, AWriteTheCouplerCarriedOutBeforeAResetIsCarriedOutOnce) {
    Start(3000);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(60s)) << q.Log();
    ASSERT_TRUE(slave.TakeServed());
    // A register bit's write is a mask write (function 22).
    proxy->ResetAtNextReply([](const std::vector<std::uint8_t>& r) {
        return r.size() > 7 && (r[7] == 16 || r[7] == 22);
    });
    // The connection idles past the time after which a peer's close is its habit.
    std::this_thread::sleep_for(platform::IdleWatch::kIdle + 500ms);
    std::string error;
    ASSERT_TRUE(client->Write("Coupler.Io.Bit", "xsd:boolean", "true", &error)) << error;
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = slave.Get("hr", 0x3000 + 20, 1);
            return v && v->size() == 1 && ((*v)[0] & 8) != 0;
        },
        30s));
    EXPECT_TRUE(WaitFor(
        [&] { return q.Log().find("Write of item 'Bit' failed") != std::string::npos; }, 30s))
        << q.Log();
    const auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    int writes = 0;
    for (const auto& r : *served)
        writes += (r.function == 16 || r.function == 22) && r.address == 0x3000 + 20 ? 1 : 0;
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(q.StopService(), 0);
}

// Clients write the register bits %MW20.0 to %MW20.7 while the coupler's program inverts bit 15
// of the same register every 7 ms: each bit goes out with function 22 (mask write register)
// and changes its bit alone. The coupler logs every write it carries out: only mask writes
// reach the register; the program never finds its bit set back; every bit holds its last
// write.
class WagoRegisterBits : public wago::test::CouplerStandIn {
protected:
    QuorvixProcess q;  // before the stand-in's setup, which sets the port in its data root
};

TEST_F(WagoRegisterBits, ARegisterBitWriteChangesItsBitAloneBesideABitTheCouplerChanges) {
    constexpr int kRegister = 0x3014, kBits = 8, kWritesEach = 25;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_WAGO}));
    std::string items;
    for (int b = 0; b < kBits; ++b)
        items += QuorvixProcess::WorkbookItemWith("B" + std::to_string(b),
                                                  "%MW20." + std::to_string(b) + ",rw", 4, 0, 100);
    q.ServiceFile(q.WriteWorkbook(
        "Wago.opc", QuorvixProcess::WorkbookDevice("Coupler", wago::kEthernetFPCClsid,
                                                   "127.0.0.1,5000,10", "Bits", items)));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client reader(q.Port());
    road::ItemValue last;
    for (int b = 0; b < kBits; ++b)
        ASSERT_TRUE(reader.AwaitValue("Coupler.Bits.B" + std::to_string(b), "false", 60s, &last))
            << last.Text();
    ASSERT_TRUE(slave.TakeServed());
    ASSERT_TRUE(slave.Flip("hr", kRegister, 15, 7));

    std::vector<std::string> names, refused;
    for (int b = 0; b < kBits; ++b)
        names.push_back("Coupler.Bits.B" + std::to_string(b));
    const int taken = road::ToggleFromClients(q.Port(), names, kWritesEach, &refused);
    EXPECT_TRUE(refused.empty()) << refused.front();
    // Each client's last write was "true" (25 writes, the first true): bits 0-7 are set.
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = slave.Get("hr", kRegister, 1);
            return v && v->size() == 1 && ((*v)[0] & 0xFF) == 0xFF;
        },
        60s))
        << "the register holds every bit's last write";
    const auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    const auto flips = slave.TakeFlips();
    ASSERT_TRUE(flips);
    int masks = 0;
    for (const auto& r : *served) {
        if (r.function == 3)
            continue;
        EXPECT_EQ(r.function, 22) << "a write of the whole register at " << r.address;
        EXPECT_EQ(r.address, kRegister);
        masks += r.function == 22 ? 1 : 0;
    }
    EXPECT_EQ(taken, kBits * kWritesEach);
    EXPECT_GT(masks, 0) << q.Log();
    EXPECT_GT(flips->flips, 0);
    EXPECT_EQ(flips->undone, 0) << "of " << flips->flips << " inversions";
    std::printf("[ figures ] %d writes taken, %d carried out, %ld inversions, %ld undone\n", taken,
                masks, flips->flips, flips->undone);
    EXPECT_EQ(q.StopService(), 0);
}

// Clients write items with registers between them (%MW10, %MW12 and the word array %MW14-3),
// all in one request, round after round, while the coupler's program inverts bit 0 of %MW11 in
// the gap every 3 ms. The coupler logs every write it carries out: none reaches a register of no
// item (%MW11, %MW13, %MW17), and the program never finds its bit set back.
class WagoWriteGaps : public wago::test::CouplerStandIn {
protected:
    QuorvixProcess q;  // before the stand-in's setup, which sets the port in its data root
};

TEST_F(WagoWriteGaps, AWriteOfItemsWithGapsNeverTouchesARegisterBesideThem) {
    constexpr int kMw = 0x3000;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_WAGO}));
    q.ServiceFile(q.WriteWorkbook(
        "Wago.opc", QuorvixProcess::WorkbookDevice(
                        "Coupler", wago::kEthernetFPCClsid, "127.0.0.1,5000,10", "Gaps",
                        QuorvixProcess::WorkbookItemWith("W10", "%MW10,rw", 8, 0, 100) +
                            QuorvixProcess::WorkbookItemWith("W12", "%MW12,rw", 8, 0, 100) +
                            QuorvixProcess::WorkbookItemWith("A14", "%MW14-3,rw", 18, 1, 100))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Coupler.Gaps.W10", "0", 60s, &last)) << last.Text();
    ASSERT_TRUE(slave.TakeServed());
    ASSERT_TRUE(slave.Flip("hr", kMw + 11, 0, 3));
    const std::set<int> own = {kMw + 10, kMw + 12, kMw + 14, kMw + 15, kMw + 16};
    constexpr int kRounds = 40;
    for (int r = 1; r <= kRounds; ++r) {
        const std::string n = std::to_string(r);
        road::Fault fault;
        const auto reply =
            client.WriteAll({{"Coupler.Gaps.W10", "xsd:unsignedShort", n},
                             {"Coupler.Gaps.W12", "xsd:unsignedShort", n},
                             {"Coupler.Gaps.A14", "ArrayOfUnsignedShort", n + ",2," + n}},
                            &fault);
        ASSERT_EQ(reply.size(), 3u) << fault.code;
        for (const auto& item : reply)
            ASSERT_EQ(item.resultId, "") << item.name << " " << item.errorText;
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto v = slave.Get("hr", kMw + 10, 7);
                return v && (*v)[0] == r && (*v)[2] == r && (*v)[4] == r && (*v)[6] == r;
            },
            60s))
            << "round " << r;
    }
    const auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    const auto flips = slave.TakeFlips();
    ASSERT_TRUE(flips);
    int writes = 0;
    for (const auto& w : *served) {
        if (w.function != 6 && w.function != 16 && w.function != 22)
            continue;
        for (int reg = w.address; reg < w.address + w.count; ++reg)
            EXPECT_TRUE(own.count(reg)) << "a write at " << w.address << " of " << w.count
                                        << " registers reaches register " << reg;
        ++writes;
    }
    EXPECT_GE(writes, 2 * kRounds);
    EXPECT_GT(flips->flips, 0);
    EXPECT_EQ(flips->undone, 0) << "of " << flips->flips << " inversions";
    std::printf("[ figures ] %d rounds, %d writes carried out, %ld inversions, %ld undone\n",
                kRounds, writes, flips->flips, flips->undone);
    EXPECT_EQ(q.StopService(), 0);
}

// Two devices with one coupler address, each with an item on %MW10: TarvoWAGO serves both
// through one worker and one connection. One item written, then the other 0 to 80 ms later:
// the coupler always keeps the later write, whichever device comes first.
class WagoWriteOrder : public wago::test::CouplerStandIn {
protected:
    QuorvixProcess q;  // before the stand-in's setup, which sets the port in its data root
};

TEST_F(WagoWriteOrder, WritesToOneWordThroughTwoDevicesLandInClientOrder) {
    constexpr int kRegister = 0x3000 + 10;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_WAGO}));
    const auto device = [&](const char* name) {
        return QuorvixProcess::WorkbookDevice(
            name, wago::kEthernetFPCClsid, "127.0.0.1,5000,10", "Values",
            QuorvixProcess::WorkbookItemWith("Word", "%MW10,rw", 8, 0, 10));
    };
    q.ServiceFile(q.WriteWorkbook("Wago.opc", device("Coupler1") + device("Coupler2")));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    for (const char* item : {"Coupler1.Values.Word", "Coupler2.Values.Word"})
        ASSERT_TRUE(client.AwaitValue(item, "0", 60s, &last)) << last.Text();
    const auto word = [&] {
        const auto v = slave.Get("hr", kRegister, 1);
        return v && v->size() == 1 ? std::to_string(v->front()) : std::string("?");
    };
    constexpr int kRounds = 100;
    std::string report;
    const int lost = road::LostWriteOrderRounds(
        q.Port(), "Coupler1.Values.Word", "Coupler2.Values.Word", "xsd:unsignedShort", kRounds,
        {0ms, 0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 40ms, 80ms}, word, 10s, &report);
    EXPECT_EQ(lost, 0) << report;
    std::printf("[ figures ] %d of %d rounds kept the earlier write\n", lost, kRounds);
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
