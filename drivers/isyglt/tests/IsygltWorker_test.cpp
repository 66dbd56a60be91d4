// The worker's connection text, read turns and write turns against the bus simulator on a
// pseudo-terminal pair; the line settings on the fake line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "IsygltFixture.h"
#include "drivers/isyglt/IsygltSettings.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/OpenPacer.h"
#include "testkit/DeviceText.h"
#include "testkit/FakeTick.h"
#include "testkit/WaitFor.h"

namespace isyglt::test {
namespace {

using sim::IsygltBus;

XValue U8(uint8_t v) {
    XValue x{};
    x.u8 = v;
    return x;
}
XValue U16(uint16_t v) {
    XValue x{};
    x.u16 = v;
    return x;
}
XValue U32(uint32_t v) {
    XValue x{};
    x.u32 = v;
    return x;
}
XValue Bool(bool v) {
    XValue x{};
    x.b = v ? 1 : 0;
    return x;
}

// The bus addresses a REQUEST DATA order asks for.
std::vector<uint16_t> Requested(const Bytes& order) {
    std::vector<uint16_t> out;
    if (order.size() < 12 || order[10] != 7)
        return out;
    for (size_t i = 0; i < order[11]; ++i)
        out.push_back(static_cast<uint16_t>(order[12 + 2 * i] * 256 + order[13 + 2 * i]));
    return out;
}

// The SET BIT and SET BYTE(S) orders among them.
size_t WriteOrders(const std::vector<Bytes>& orders) {
    size_t n = 0;
    for (const Bytes& o : orders)
        n += o.size() > 10 && (o[10] == 1 || o[10] == 5) ? 1 : 0;
    return n;
}

TEST(IsygltConnection, TheConnectionTextGivesSettingsOrItsError) {
    struct Case {
        const char* text;
        int32_t error;  // 0: accepted
        int portIndex;
        uint32_t baud, pause;
        bool observer;
        uint32_t ack, value;
    };
    const Case cases[] = {
        {"COM2", 0, 1, 19200, 20, true, 500, 2000},
        {"COM2,", 0, 1, 19200, 20, true, 500, 2000},
        {"COM2:", 0, 1, 19200, 20, true, 500, 2000},
        {"com12,38400,5,0,100,300", 0, 11, 38400, 5, false, 100, 300},
        // An empty pause is the default; one of 0 (which would spin the worker) or past 16
        // bits is refused, not run as 1 ms or cut.
        {"COM2,9600,,1", 0, 1, 9600, 20, true, 500, 2000},
        {"COM7,19200,1", 0, 6, 19200, 1, true, 500, 2000},
        {"COM7,19200,65535", 0, 6, 19200, 65535, true, 500, 2000},
        {"COM7,19200,0", -9, -1, 0, 0, false, 0, 0},
        {"COM7,19200,65536", -9, -1, 0, 0, false, 0, 0},
        {"COM7,19200,70000", -9, -1, 0, 0, false, 0, 0},
        {"COM2 , 9600 , 7", 0, 1, 9600, 7, true, 500, 2000},
        // Texts the class refuses (ReadIsygltText names the field): a worker without
        // settings opens no port and shows that it has no usable text.
        {"COM2,4800", -9, -1, 0, 0, false, 0, 0},
        {"", -9, -1, 0, 0, false, 0, 0},
        {"LPT1,9600", -9, -1, 0, 0, false, 0, 0},
        {"COM2,,20", -9, -1, 0, 0, false, 0, 0},
        {"COM0", -9, -1, 0, 0, false, 0, 0},
        {"COM100", -9, -1, 0, 0, false, 0, 0},
        {"COM2,9600,x", -9, -1, 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CSpsWorker worker;
        const bool ok = testkit::OpenText(worker, isyglt::ReadIsygltText, c.text, true);
        EXPECT_EQ(ok, c.error == 0);
        EXPECT_EQ(worker.GetLastError(), c.error);
        if (!ok) {
            EXPECT_EQ(worker.GetState(), driverkit::CXWorker::kStateError);
            continue;
        }
        EXPECT_EQ(worker.GetPortIndex(), c.portIndex);
        EXPECT_EQ(worker.GetBaudRate(), c.baud);
        EXPECT_EQ(worker.GetPause(), c.pause);
        EXPECT_EQ(worker.IsObserverOn(), c.observer);
        EXPECT_EQ(worker.GetAckTimeout(), c.ack);
        EXPECT_EQ(worker.GetValueTimeout(), c.value);
    }
    // The class names the field a refused text breaks.
    const struct {
        const char* text;
        const char* problem;
    } named[] = {
        {"COM7,19200,0", "field 3 (pause) '0' is outside 1 to 65535"},
        {"COM7,19200, 70000 ", "field 3 (pause) '70000' is outside 1 to 65535"},
        {"COM2,4800", "field 2 (baud rate) '4800' is none of 9600, 19200, 38400"},
    };
    for (const auto& n : named) {
        std::string problem;
        EXPECT_EQ(isyglt::ReadIsygltText(n.text, problem), nullptr) << n.text;
        EXPECT_EQ(problem, n.problem);
    }
}

// A time-out of 0 could never be met: it is refused and named. One longer than the settings
// dialog offers runs as written.
TEST(IsygltConnection, ATimeOutOfZeroIsRefusedAndNamed) {
    const struct {
        const char* text;
        uint32_t ack, value;  // when taken
        const char* problem;  // when refused
    } cases[] = {
        {"COM7,19200,20,1,1", 1, 2000, nullptr},
        {"COM7,19200,20,1,5000", 5000, 2000, nullptr},
        {"COM7,19200,20,1, 5001 ", 5001, 2000, nullptr},
        {"COM7,19200,20,1,999999999", 999999999, 2000, nullptr},
        {"COM7,19200,20,1,0", 0, 0, "field 5 (acknowledgement time-out) '0' is below 1"},
        {"COM7,19200,20,1,-1", 0, 0, "field 5 (acknowledgement time-out) '-1' is no whole number"},
        {"COM7,19200,20,1,5s", 0, 0, "field 5 (acknowledgement time-out) '5s' is no whole number"},
        {"COM7,19200,20,1,,1", 500, 1, nullptr},
        {"COM7,19200,20,1,500,10001", 500, 10001, nullptr},
        {"COM7,19200,20,1,500,0", 0, 0, "field 6 (value time-out) '0' is below 1"},
        {"COM7,19200,20,1,500,-2000", 0, 0, "field 6 (value time-out) '-2000' is no whole number"},
        {"COM7,19200,20,1,500,2e3", 0, 0, "field 6 (value time-out) '2e3' is no whole number"},
        // The first field that cannot work is named.
        {"COM7,19200,0,1,0,0", 0, 0, "field 3 (pause) '0' is outside 1 to 65535"},
        {"COM7,19200,20,1,0,0", 0, 0, "field 5 (acknowledgement time-out) '0' is below 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string problem;
        const auto settings = isyglt::ReadIsygltText(c.text, problem);
        if (!c.problem) {
            ASSERT_NE(settings, nullptr) << problem;
            EXPECT_EQ(settings->ackTimeout, c.ack);
            EXPECT_EQ(settings->valueTimeout, c.value);
            EXPECT_EQ(problem, "");
            continue;
        }
        EXPECT_EQ(settings, nullptr);
        EXPECT_EQ(problem, c.problem);
    }
}

TEST(IsygltConnection, ThePortOpensAt19200With8DataAnd2StopBitsAndIsHeldAlone) {
    testkit::TempRoot root;
    MapPort(2, "fake:isyglt3");
    auto line = platform::FakeLine::Create("isyglt3");
    CSpsWorker worker;
    ASSERT_TRUE(testkit::OpenText(worker, isyglt::ReadIsygltText, "COM3", false))
        << worker.Port().GetLastErrorText();
    ASSERT_FALSE(line->Settings().empty());
    const platform::LineSettings asked{19200, 8, platform::Parity::None, platform::StopBits::Two,
                                       platform::FlowControl::None};
    EXPECT_EQ(line->Settings().back(), asked);
    EXPECT_TRUE(line->Line(platform::ModemLine::Dtr));
    EXPECT_TRUE(worker.IsReady());
    // A second opener of the port is refused and says so.
    CSpsWorker second;
    EXPECT_FALSE(testkit::OpenText(second, isyglt::ReadIsygltText, "COM3,9600", false));
    EXPECT_EQ(second.GetLastError(), CSpsWorker::kErrorPortHeld);
    EXPECT_EQ(second.Port().GetLastError(), CSerialFile::kInUse);
    worker.Close();
    EXPECT_FALSE(line->IsOpen());
    EXPECT_FALSE(line->Line(platform::ModemLine::Dtr));
    // No such port at all.
    MapPort(3, "/dev/quorvix-no-such-port");
    CSpsWorker missing;
    EXPECT_FALSE(testkit::OpenText(missing, isyglt::ReadIsygltText, "COM4", false));
    EXPECT_EQ(missing.GetLastError(), CSpsWorker::kErrorPortMissing);
}

class IsygltWorker : public BusTest {};

TEST_F(IsygltWorker, ReadTurnsGatherDueItemsIntoOneOrder) {
    std::vector<CSpsChannel*> m;
    for (int i = 0; i < 8; ++i) {
        bus_->SetByte(static_cast<uint16_t>(i), static_cast<uint8_t>(0x10 + i));
        m.push_back(Item("M" + std::to_string(i)));
    }
    bus_->SetByte(0x060A, 0xAA);
    bus_->SetByte(0x060B, 0xBB);
    std::vector<CSpsChannel*> e = {Item("E10"), Item("E11")};
    AskRead(m);
    AskRead(e);
    // At most seven items of the areas M, SM, NA and NE per order: the eighth ends it.
    worker_->DoRead();
    std::vector<Bytes> orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Requested(orders[0]), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6}));
    for (int i = 0; i < 7; ++i) {
        EXPECT_FALSE(m[i]->IsReadPending()) << i;
        EXPECT_EQ(Get(m[i]).u8, 0x10 + i);
        EXPECT_EQ(m[i]->GetErrorCode(), 0);
    }
    EXPECT_TRUE(m[7]->IsReadPending());
    worker_->DoRead();
    orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Requested(orders[0]), (std::vector<uint16_t>{7, 0x060A, 0x060B}));
    EXPECT_EQ(Get(e[0]).u8, 0xAA);
    EXPECT_EQ(Get(e[1]).u8, 0xBB);
    EXPECT_EQ(worker_->GetState(), driverkit::CXWorker::kStateRunning);
    // Nothing due: no order.
    worker_->DoRead();
    EXPECT_TRUE(TakeOrders().empty());
}

TEST_F(IsygltWorker, AWordItemJoinsOnlyWhileItsBytesFitTheRule) {
    // Byte items of area E (no seven-item limit), then one word item of area SV.
    const std::pair<int, bool> cases[] = {{61, true}, {62, false}, {63, false}};
    CSpsChannel* word = Item("SVW100");
    std::vector<CSpsChannel*> bytes;
    for (int i = 0; i < 63; ++i)
        bytes.push_back(Item("E" + std::to_string(i)));
    bus_->SetByte(0x0464, 0x12);
    bus_->SetByte(0x0465, 0x34);
    for (const auto& [count, joins] : cases) {
        SCOPED_TRACE(count);
        // The word item sorts after the byte items: its read is due later.
        AskRead(std::vector<CSpsChannel*>(bytes.begin(), bytes.begin() + count));
        worker_->Lock(xbase::CLockAble::kInfinite, "test");
        word->RequestRead(10, 0);
        worker_->Unlock();
        worker_->DoRead();
        std::vector<Bytes> orders = TakeOrders();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(Requested(orders[0]).size(), static_cast<size_t>(count + (joins ? 2 : 0)));
        EXPECT_EQ(word->IsReadPending(), !joins);
        if (!joins) {
            worker_->DoRead();
            orders = TakeOrders();
            ASSERT_EQ(orders.size(), 1u);
            EXPECT_EQ(Requested(orders[0]), (std::vector<uint16_t>{0x0464, 0x0465}));
        }
        EXPECT_FALSE(word->IsReadPending());
        EXPECT_EQ(Get(word).u16, 0x1234);
    }
}

TEST_F(IsygltWorker, ItemsSharingABusAddressAreReadOnce) {
    CSpsChannel* word = Item("SVW10");
    CSpsChannel* byte = Item("SV10");
    CSpsChannel* dword = Item("SVD10");
    CSpsChannel* bit = Item("SVD10.9");  // bit 8: the lowest bit of the third byte
    bus_->SetByte(0x040A, 0xA1);
    bus_->SetByte(0x040B, 0xB2);
    bus_->SetByte(0x040C, 0x01);
    bus_->SetByte(0x040D, 0xD4);
    AskRead({word, byte, dword, bit});
    worker_->DoRead();
    std::vector<Bytes> orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Requested(orders[0]), (std::vector<uint16_t>{0x040A, 0x040B, 0x040C, 0x040D}));
    EXPECT_EQ(Get(word).u16, 0xA1B2);
    EXPECT_EQ(Get(byte).u8, 0xA1);
    EXPECT_EQ(Get(dword).u32, 0xA1B201D4u);
    EXPECT_EQ(Get(bit).b, 1);
    for (CSpsChannel* c : {word, byte, dword, bit})
        EXPECT_FALSE(c->IsReadPending());
}

// A reply is taken only while its own order waits for it: bus notices are passed over, any
// other reply that does not belong fails the turn, and the line is drained until quiet and back
// in step only once a read brought exactly its replies. Bytes that wait before an order goes out
// are dropped, never taken for its answer.
TEST_F(IsygltWorker, OnlyAnOrdersOwnRepliesAreTakenAndTheLineIsDrainedAfterAnyOther) {
    ShortTimeOuts();
    CSpsChannel* a = Item("E1");
    CSpsChannel* b = Item("E2");
    bus_->SetByte(0x0601, 7);
    bus_->SetByte(0x0602, 8);
    const Bytes ack = IsygltBus::Reply(28, 0, 0);
    const Bytes stale1 = IsygltBus::Reply(0x06, 0x01, 99),
                stale2 = IsygltBus::Reply(0x06, 0x02, 99);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int32_t error;
    };
    const Case cases[] = {
        {"bus notices",
         [&] {
             bus_->BeforeAck({IsygltBus::Reply(31, 0, 0)});
             bus_->AmongData({IsygltBus::Reply(33, 0, 0)});
         },
         0},
        {"data before the acknowledgement", [&] { bus_->BeforeAck({stale1}); },
         xtarvo::kGeneralReadError},
        {"an address not asked for", [&] { bus_->AmongData({IsygltBus::Reply(0x06, 0x30, 5)}); },
         xtarvo::kGeneralReadError},
        {"an address answered twice", [&] { bus_->AmongData({stale2}); },
         xtarvo::kGeneralReadError},
        {"an acknowledgement among the data", [&] { bus_->AmongData({ack}); },
         xtarvo::kGeneralReadError},
        {"back in step", [] {}, 0},
        {"a whole answer waiting before the order",
         [&] {
             Bytes stray = ack;
             stray.insert(stray.end(), stale2.begin(), stale2.end());
             stray.insert(stray.end(), stale1.begin(), stale1.end());
             ASSERT_TRUE(pty_.WriteMaster(stray));
             ASSERT_TRUE(testkit::WaitFor([&] { return worker_->Port().HasInput(); }));
         },
         0},
        {"spoiled acknowledgement", [&] { bus_->SpoilChecksums(1); }, xtarvo::kGeneralReadError},
        {"no acknowledgement", [&] { bus_->WithholdAcks(1); }, xtarvo::kGeneralReadError},
        {"silent bus", [&] { bus_->SetSilent(true); }, xtarvo::kGeneralReadError},
        {"answering again", [&] { bus_->SetSilent(false); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ASSERT_FALSE(HasFatalFailure());
        AskRead({a, b});
        worker_->DoRead();
        // The answer comes either way, with the error of the turn.
        EXPECT_FALSE(a->IsReadPending());
        EXPECT_FALSE(b->IsReadPending());
        EXPECT_EQ(a->GetErrorCode(), c.error);
        EXPECT_EQ(b->GetErrorCode(), c.error);
        EXPECT_EQ(Get(a).u8, 7);
        EXPECT_EQ(Get(b).u8, 8);
        EXPECT_EQ(worker_->IsInStep(), c.error == 0);
        // The device's state follows the turn: a failing bus is no running device.
        EXPECT_EQ(worker_->GetState(), c.error == 0 ? driverkit::CXWorker::kStateRunning
                                                    : driverkit::CXWorker::kStateError);
    }
    // What was dropped shows in the observer: the stray answer as it came.
    bool shown = false;
    for (const Record& r : TakeRecords())
        shown = shown || (r.meaning == "???" && r.count == 21 &&
                          r.data.rfind("24 24 24 1C 00 00 1C 24 24 24 06 02 63", 0) == 0);
    EXPECT_TRUE(shown);
}

// A late acknowledgement (one that comes past its order's time-out) is drained with whatever
// follows it before the next order goes out, so it never answers that order: here a client's
// next write of the item, which the module does not take either.
TEST_F(IsygltWorker, ALateAcknowledgementIsDrainedNotTakenForTheNextOrder) {
    // An acknowledgement time-out of 1 s: the drain waits as long for quiet.
    ASSERT_TRUE(
        testkit::OpenText(*worker_, isyglt::ReadIsygltText, "COM7,19200,1,1,1000,2000", true));
    CSpsChannel* item = Item("M5,rw");
    bus_->SetByte(5, 0x11);
    AskRead({item});
    worker_->DoRead();
    ASSERT_EQ(Get(item).u8, 0x11);
    // The write goes unanswered; an acknowledgement comes 1.2 s after it, 200 ms past the
    // time-out, while the next write (the module still does not answer) would wait.
    bus_->SetDeadAddress(5);
    AskWrite(item, XT_UINT8, U8(0x42));
    const size_t before = bus_->Orders().size();
    std::thread late([&] {
        if (bus_->WaitForOrders(before + 1))
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        pty_.WriteMaster(IsygltBus::Reply(28, 0, 0));
    });
    worker_->DoWrite();
    // Its read-back (the order after the drain that drops the late acknowledgement) finds the
    // old byte: not landed. The next write goes out and fails the same way.
    worker_->DoRead();
    AskWrite(item, XT_UINT8, U8(0x43));
    worker_->DoWrite();
    worker_->DoRead();
    late.join();
    EXPECT_FALSE(item->IsWritePending());
    EXPECT_EQ(item->GetWriteErrorCode(), xtarvo::kGeneralWriteError);
    EXPECT_EQ(item->GetErrorCode(), xtarvo::kGeneralWriteError);
    EXPECT_EQ(bus_->Byte(5), 0x11);
    std::vector<std::string> meanings;
    for (const Record& r : TakeRecords())
        meanings.push_back(r.meaning + " " + std::to_string(r.count));
    EXPECT_EQ(meanings, (std::vector<std::string>{
                            "REQUEST DATA 16", "OK 7", "DATA 7", "SET BYTE(S) 17", "??? 0", "??? 7",
                            "REQUEST DATA 16", "OK 7", "DATA 7", "NOT LANDED 1", "SET BYTE(S) 17",
                            "??? 0", "REQUEST DATA 16", "OK 7", "DATA 7", "NOT LANDED 1"}));
}

TEST_F(IsygltWorker, APendingBoolWriteFirstInOrderGoesAloneAsSetBit) {
    CSpsChannel* bit = Item("A3.4,rw");
    CSpsChannel* byte = Item("M5,rw");
    bus_->SetByte(0x0503, 0x01);
    AskWrite(bit, XT_BOOL, Bool(true));
    AskWrite(byte, XT_UINT8, U8(0x42));
    worker_->DoWrite();
    std::vector<Bytes> orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], Order({0x05, 0x01, 0x05, 0x03, 0xFF, 0x08, 0x01, 0x10}));
    EXPECT_EQ(bus_->Byte(0x0503), 0x09);
    EXPECT_FALSE(bit->IsWritePending());
    EXPECT_TRUE(byte->IsWritePending());
    worker_->DoWrite();
    orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0], Order({0x05, 0x05, 0x01, 0x00, 0x05, 0x42, 0x00, 0x4D}));
    EXPECT_EQ(bus_->Byte(0x0005), 0x42);
    EXPECT_FALSE(byte->IsWritePending());
    // The observer saw both orders and their acknowledgements.
    std::vector<std::string> meanings;
    for (const Record& r : TakeRecords())
        meanings.push_back(r.meaning);
    EXPECT_EQ(meanings, (std::vector<std::string>{"SET BIT", "OK", "SET BYTE(S)", "OK"}));
    // The items show what the bus holds once read.
    AskRead({bit, byte});
    worker_->DoRead();
    EXPECT_EQ(Get(bit).b, 1);
    EXPECT_EQ(Get(byte).u8, 0x42);
    // Clearing the bit.
    AskWrite(bit, XT_BOOL, Bool(false));
    worker_->DoWrite();
    EXPECT_EQ(bus_->Byte(0x0503), 0x01);
    AskRead({bit});
    worker_->DoRead();
    EXPECT_EQ(Get(bit).b, 0);
}

TEST_F(IsygltWorker, SetBytesHoldsAtMostFiveBytes) {
    CSpsChannel* m1 = Item("M1,rw");
    CSpsChannel* m2 = Item("M2,rw");
    CSpsChannel* mw = Item("MW10,rw");
    CSpsChannel* md = Item("MD20,rw");
    AskWrite(m1, XT_UINT8, U8(0x11));
    AskWrite(m2, XT_UINT8, U8(0x22));
    AskWrite(mw, XT_UINT16, U16(0x3344));
    AskWrite(md, XT_UINT32, U32(0x55667788));
    worker_->DoWrite();
    std::vector<Bytes> orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0][11], 4);  // the double word no longer fits
    EXPECT_EQ(bus_->Byte(1), 0x11);
    EXPECT_EQ(bus_->Byte(2), 0x22);
    EXPECT_EQ(bus_->Byte(10), 0x33);
    EXPECT_EQ(bus_->Byte(11), 0x44);
    EXPECT_TRUE(md->IsWritePending());
    worker_->DoWrite();
    orders = TakeOrders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0][11], 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(bus_->Byte(static_cast<uint16_t>(20 + i)), 0x55 + 0x11 * i);
    EXPECT_FALSE(md->IsWritePending());
    worker_->DoWrite();
    EXPECT_TRUE(TakeOrders().empty());
}

// A write order that went out and got no acknowledgement of its own may have reached the bus:
// it is never sent again (a program of the bus may have changed the byte since). Its read-back
// decides: the bytes written there, it landed; others, it failed on its item as not landed, and
// the observer names it. The item's next read shows what the bus holds and a later write goes
// out. Only an order none of which went out stays pending; it goes out once. (The code before
// failed every unacknowledged write, also those the bus had carried out.)
TEST_F(IsygltWorker, AnUnacknowledgedWriteGoesOutOnceAndItsReadBackDecidesItsFate) {
    ShortTimeOuts();
    bus_->SetByte(5, 0x11);
    bus_->SetByte(6, 0x21);
    bus_->SetByte(7, 0x22);
    bus_->SetByte(9, 0x01);
    bus_->SetByte(12, 0x31);
    bus_->SetByte(13, 0x32);
    struct Case {
        const char* what;
        const char* item;
        XValue value, later;
        std::function<void()> arrange;
        bool wentOut;  // else the port was closed before the order
        bool carried;  // the bus carried the write out
    };
    const Case cases[] = {
        {"no acknowledgement, the bus took nothing", "M5,rw", U8(0x42), U8(0x43),
         [&] { bus_->WithholdAcks(1); }, true, false},
        {"a spoiled acknowledgement, the bus took it", "MW6,rw", U16(0x0102), U16(0x0304),
         [&] { bus_->SpoilChecksums(1); }, true, true},
        {"a data reply in its place, the bus took it", "M9.3,rw", Bool(true), Bool(false),
         [&] { bus_->BeforeAck({IsygltBus::Reply(0x06, 0x01, 99)}); }, true, true},
        {"the port closed before the order", "MW12,rw", U16(0x0506), U16(0x0708),
         [&] { worker_->Port().Close(); }, false, true},
    };
    // What the bus holds in the item's bytes, as the item's raw value.
    const auto held = [&](const CSpsChannel* item) {
        uint32_t v = 0;
        for (int i = 0; i < item->ByteCount(); ++i)
            v = v << 8 | bus_->Byte(item->BusAddress(i));
        return v;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSpsChannel* item = Item(c.item);
        AskRead({item});
        worker_->DoRead();
        const XValue before = Get(item);
        TakeOrders();
        TakeRecords();
        c.arrange();
        AskWrite(item, item->GetType(), c.value);
        worker_->DoWrite();
        if (c.wentOut) {
            // It may have landed: its read-back decides, and it is not sent again.
            EXPECT_TRUE(item->IsWritePending());
            EXPECT_EQ(item->GetErrorCode(), 0);
            worker_->DoRead();
            EXPECT_FALSE(item->IsWritePending());
            EXPECT_EQ(item->GetWriteErrorCode(), c.carried ? 0 : xtarvo::kGeneralWriteError);
        } else {
            EXPECT_TRUE(TakeOrders().empty());
            EXPECT_TRUE(item->IsWritePending());
            EXPECT_EQ(item->GetErrorCode(), 0);
            // Once the port is back it goes out (and lands with its read-back: the line lost
            // step in the rows before).
            ASSERT_TRUE(testkit::OpenText(*worker_, isyglt::ReadIsygltText,
                                          "COM7,19200,1,1,500,2000", false));
            worker_->DoWrite();
            worker_->DoRead();
            EXPECT_FALSE(item->IsWritePending());
            EXPECT_EQ(item->GetWriteErrorCode(), 0);
        }
        size_t notLanded = 0;
        for (const Record& r : TakeRecords())
            notLanded +=
                r.meaning == "NOT LANDED" && r.count == 1 &&
                        r.data.find("read back other bytes, not sent again") != std::string::npos
                    ? 1
                    : 0;
        EXPECT_EQ(notLanded, c.wentOut && !c.carried ? 1u : 0u);
        // Turns on: it goes out no more, and the item reads what the bus holds.
        for (int n = 0; n < 3; ++n) {
            worker_->DoWrite();
            AskRead({item});
            worker_->DoRead();
        }
        EXPECT_EQ(WriteOrders(TakeOrders()), 1u);
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(Get(item).u32, (c.carried ? c.value : before).u32);
        EXPECT_EQ(item->GetRawValue(), held(item));
        // A later write goes out and lands (with its read-back on a line that lost step).
        AskWrite(item, item->GetType(), c.later);
        worker_->DoWrite();
        worker_->DoRead();
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetWriteErrorCode(), 0);
        EXPECT_EQ(WriteOrders(TakeOrders()), 1u);
        AskRead({item});
        worker_->DoRead();
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(Get(item).u32, c.later.u32);
        EXPECT_EQ(item->GetRawValue(), held(item));
    }
}

// After the line lost step an acknowledgement names no order for sure: the write it answers
// lands only once a read asked after it brings the written bytes back, and fails on its item
// when the read brings others, never sent again. On a line that kept step the acknowledgement
// lands it at once; the item still shows what the bus holds only once read.
TEST_F(IsygltWorker, AWriteAcknowledgedOutOfStepLandsOnlyWithItsReadBack) {
    ShortTimeOuts();
    CSpsChannel* item = Item("MW20,rw");
    bus_->SetByte(20, 0x11);
    bus_->SetByte(21, 0x22);
    AskRead({item});
    worker_->DoRead();
    ASSERT_EQ(Get(item).u16, 0x1122);

    // In step since the port opened.
    AskWrite(item, XT_UINT16, U16(0x3344));
    worker_->DoWrite();
    EXPECT_FALSE(item->IsWritePending());
    EXPECT_EQ(item->GetWriteErrorCode(), 0);
    EXPECT_EQ(Get(item).u16, 0x1122);
    AskRead({item});
    worker_->DoRead();
    EXPECT_EQ(Get(item).u16, 0x3344);

    // Out of step: a late reply was waiting when the order went.
    const auto outOfStep = [&] {
        ASSERT_TRUE(pty_.WriteMaster(IsygltBus::Reply(0x06, 0x01, 1)));
        ASSERT_TRUE(testkit::WaitFor([&] { return worker_->Port().HasInput(); }));
    };
    struct Case {
        const char* what;
        bool takes;  // the bus carries the write out (and acknowledges it)
        uint16_t value;
    } const cases[] = {{"the bus took it", true, 0x5566},
                       {"another order's acknowledgement", false, 0x7788}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t held = static_cast<uint16_t>(bus_->Byte(20) << 8 | bus_->Byte(21));
        outOfStep();
        ASSERT_FALSE(HasFatalFailure());
        std::thread foreign;
        if (!c.takes) {
            // The bus takes no write of the word; an acknowledgement comes all the same.
            bus_->SetDeadAddress(20);
            const size_t before = bus_->Orders().size();
            foreign = std::thread([&, before] {
                if (bus_->WaitForOrders(before + 1))
                    pty_.WriteMaster(IsygltBus::Reply(28, 0, 0));
            });
        }
        AskWrite(item, XT_UINT16, U16(c.value));
        worker_->DoWrite();
        if (foreign.joinable())
            foreign.join();
        EXPECT_TRUE(item->IsWritePending());
        // The read-back goes out though no read was asked.
        worker_->DoRead();
        EXPECT_EQ(Get(item).u16, c.takes ? c.value : held);
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetWriteErrorCode(), c.takes ? 0 : xtarvo::kGeneralWriteError);
        EXPECT_EQ(item->GetErrorCode(), c.takes ? 0 : xtarvo::kGeneralWriteError);
        if (c.takes)
            continue;
        bool named = false;
        for (const Record& r : TakeRecords())
            named = named || (r.meaning == "NOT LANDED" &&
                              r.data.find("read back other bytes") != std::string::npos);
        EXPECT_TRUE(named);
        // Not sent again, also once the module answers: the item reads what the bus holds, and
        // a later write lands.
        bus_->SetDeadAddress(-1);
        TakeOrders();
        for (int n = 0; n < 3; ++n) {
            worker_->DoWrite();
            AskRead({item});
            worker_->DoRead();
        }
        EXPECT_EQ(WriteOrders(TakeOrders()), 0u);
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(Get(item).u16, held);
        AskWrite(item, XT_UINT16, U16(0x99AA));
        for (int n = 0; n < 2 && item->IsWritePending(); ++n) {
            worker_->DoWrite();
            worker_->DoRead();
        }
        EXPECT_FALSE(item->IsWritePending());
        EXPECT_EQ(item->GetWriteErrorCode(), 0);
        EXPECT_EQ(WriteOrders(TakeOrders()), 1u);
        AskRead({item});
        worker_->DoRead();
        EXPECT_EQ(Get(item).u16, 0x99AA);
    }
}

// Writes that meet in one byte go out oldest first, and none while one of them awaits its
// read-back: a write sent again never lands after a newer one.
TEST_F(IsygltWorker, WritesMeetingInOneByteGoOutOldestFirst) {
    ShortTimeOuts();
    CSpsChannel* word = Item("MW30,rw");
    CSpsChannel* byte = Item("M31,rw");
    CSpsChannel* other = Item("M40,rw");
    // The word's order goes unanswered; the byte's write, asked for later, waits for its fate.
    bus_->WithholdAcks(1);
    AskWrite(word, XT_UINT16, U16(0x0102));
    AskWrite(byte, XT_UINT8, U8(0x99));
    AskWrite(other, XT_UINT8, U8(0x40));
    // The bus addresses of each SET BYTE(S) order.
    std::vector<std::vector<uint16_t>> sent;
    const auto pending = [&] {
        return word->IsWritePending() || byte->IsWritePending() || other->IsWritePending();
    };
    for (int n = 0; n < 8 && pending(); ++n) {
        worker_->DoWrite();
        worker_->DoRead();
        for (const Bytes& o : TakeOrders()) {
            if (o.size() < 12 || o[10] != 5)
                continue;
            sent.emplace_back();
            for (size_t i = 0; i < o[11]; ++i)
                sent.back().push_back(static_cast<uint16_t>(o[12 + 3 * i] << 8 | o[13 + 3 * i]));
        }
    }
    EXPECT_FALSE(word->IsWritePending());
    EXPECT_FALSE(byte->IsWritePending());
    EXPECT_FALSE(other->IsWritePending());
    // The word's order was not acknowledged and its read-back brought other bytes: it failed,
    // with the write that shared it, as not landed; neither went again.
    EXPECT_EQ(word->GetWriteErrorCode(), xtarvo::kGeneralWriteError);
    EXPECT_EQ(other->GetWriteErrorCode(), xtarvo::kGeneralWriteError);
    EXPECT_EQ(byte->GetWriteErrorCode(), 0);
    EXPECT_EQ(bus_->Byte(30), 0x00);
    EXPECT_EQ(bus_->Byte(31), 0x99);
    EXPECT_EQ(bus_->Byte(40), 0x00);
    EXPECT_EQ(sent, (std::vector<std::vector<uint16_t>>{{30, 31, 40}, {31}}));
}

TEST_F(IsygltWorker, AnOrderTheServerGaveUpDoesNotSwallowTheNextOne) {
    // What a server left on the line before it gave up (its port purged or opened anew): the
    // bus holds the start of an order. After a pause longer than its character time, the
    // next order is read as an order of its own.
    struct Case {
        const char* what;
        Bytes lost;  // what the server left on the line
    } const cases[] = {
        {"cut off in its data", Order({200, 7, 99, 0, 1, 0, 2})},
        {"cut off after its length", Order({255})},
        {"cut off in its checksum", Order({2, 7, 0, 0x00})},
    };
    CSpsChannel* item = Item("M5");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bus_.reset();
        bus_ = std::make_unique<IsygltBus>(pty_.master());
        const uint8_t value = static_cast<uint8_t>(0x30 + (&k - cases));
        bus_->SetByte(5, value);
        worker_->Port().Write(k.lost.data(), k.lost.size());
        ASSERT_TRUE(bus_->WaitForBytes(k.lost.size()));
        // The bus drops the rest once it has seen its line quiet for the character time.
        ASSERT_TRUE(bus_->WaitForDropped(1));
        AskRead({item});
        worker_->DoRead();
        EXPECT_FALSE(item->IsReadPending());
        EXPECT_EQ(item->GetErrorCode(), 0);
        EXPECT_EQ(Get(item).u8, value);
        std::vector<Bytes> orders = TakeOrders();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(Requested(orders[0]), std::vector<uint16_t>{5});
    }
}

TEST_F(IsygltWorker, BitItemsOfWordAreasReadAndWriteTheirOwnBit) {
    CSpsChannel* top = Item("MW3.16,rw");
    CSpsChannel* low = Item("MD3.1,rw");
    bus_->SetByte(3, 0x80);
    bus_->SetByte(4, 0x00);
    bus_->SetByte(6, 0x01);
    AskRead({top, low});
    worker_->DoRead();
    EXPECT_EQ(Get(top).b, 1);
    EXPECT_EQ(Get(low).b, 1);
    AskWrite(top, XT_BOOL, Bool(false));
    worker_->DoWrite();
    std::vector<Bytes> orders = TakeOrders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1], Order({0x05, 0x01, 0x00, 0x03, 0x00, 0x80, 0x00, 0x84}));
    EXPECT_EQ(bus_->Byte(3), 0x00);
    AskWrite(low, XT_BOOL, Bool(false));
    worker_->DoWrite();
    EXPECT_EQ(bus_->Byte(6), 0x00);
    AskRead({top, low});
    worker_->DoRead();
    EXPECT_EQ(Get(top).b, 0);
    EXPECT_EQ(Get(low).b, 0);
}

XValue ValueFor(const CSpsChannel* item, uint32_t n) {
    return item->GetType() == XT_UINT32 ? U32(0x10203040u + n)
                                        : U16(static_cast<uint16_t>(0x1020 + n));
}

// The bus addresses a SET BIT or SET BYTE(S) order writes.
std::vector<uint16_t> WrittenAddresses(const Bytes& o) {
    std::vector<uint16_t> out;
    if (o.size() > 12 && o[10] == 1)
        out.push_back(static_cast<uint16_t>(o[11] << 8 | o[12]));
    if (o.size() > 11 && o[10] == 5)
        for (size_t i = 0; i < o[11] && 14 + 3 * i < o.size(); ++i)
            out.push_back(static_cast<uint16_t>(o[12 + 3 * i] << 8 | o[13 + 3 * i]));
    return out;
}

TEST_F(IsygltWorker, AModuleThatTakesNoWriteFailsEachOrderOnceAndHoldsUpNoOtherWrite) {
    ShortTimeOuts();
    // A module that stopped answering: every order that writes its byte goes unanswered. That
    // order goes out once, and its read-back fails its own items as not landed (a write that
    // shared it too); the writes
    // asked for beside it go out in their own orders and land. The item's next write goes
    // alone, so the writes asked for with it land. Once the module answers again, the failed
    // writes still never go again, and a new write of the item lands.
    struct Case {
        const char* stuck;  // first in write order
        XValue value;
        std::vector<const char*> others;
    } const cases[] = {
        {"M9.3,rw", Bool(true), {"MD20,rw", "MD30,rw"}},                  // a SET BIT goes alone
        {"MD100,rw", U32(0xA1A2A3A4), {"MD110,rw", "MD120,rw"}},          // nothing fits beside it
        {"MW150,rw", U16(0xB1B2), {"MW160,rw", "MW170,rw", "MW180,rw"}},  // sent in company
    };
    // A write turn and a read turn, which brings back what writes acknowledged out of step
    // left (the unanswered order put the line out of step).
    std::vector<Bytes> orders;
    const auto turn = [&] {
        worker_->driverkit::CXWorker::DoYourWork();  // the cycle's tick, as the thread stamps it
        worker_->DoWrite();
        worker_->driverkit::CXWorker::DoYourWork();
        worker_->DoRead();
        for (Bytes& o : TakeOrders())
            orders.push_back(std::move(o));
    };
    // The orders that wrote the bus address.
    const auto writing = [&](uint16_t address) {
        std::vector<size_t> at;
        for (size_t i = 0; i < orders.size(); ++i)
            for (uint16_t a : WrittenAddresses(orders[i]))
                if (a == address)
                    at.push_back(i);
        return at;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stuck);
        CSpsChannel* stuck = Item(k.stuck);
        const uint16_t dead = stuck->BusAddress(stuck->IsBool() ? stuck->BitByte() : 0);
        bus_->SetDeadAddress(dead);
        std::vector<CSpsChannel*> others;
        for (const char* text : k.others)
            others.push_back(Item(text));
        turn();
        orders.clear();
        AskWrite(stuck, stuck->GetType(), k.value);
        for (size_t i = 0; i < others.size(); ++i)
            AskWrite(others[i], others[i]->GetType(),
                     ValueFor(others[i], static_cast<uint32_t>(i)));
        const auto done = [&] {
            for (CSpsChannel* o : others)
                if (o->IsWritePending())
                    return false;
            return !stuck->IsWritePending();
        };
        const auto turns = [&] {
            for (size_t n = 0; n < 2 * others.size() + 2 && !done(); ++n)
                turn();
        };
        turns();
        EXPECT_FALSE(stuck->IsWritePending());
        EXPECT_EQ(stuck->GetWriteErrorCode(), xtarvo::kGeneralWriteError);
        EXPECT_EQ(bus_->Byte(dead), 0);
        const std::vector<size_t> stuckOrders = writing(dead);
        ASSERT_EQ(stuckOrders.size(), 1u);
        for (CSpsChannel* o : others) {
            const std::vector<size_t> at = writing(o->BusAddress(0));
            ASSERT_EQ(at.size(), 1u);
            const bool shared = at[0] == stuckOrders[0];
            EXPECT_FALSE(o->IsWritePending());
            EXPECT_EQ(o->GetWriteErrorCode(), shared ? xtarvo::kGeneralWriteError : 0);
            for (int i = 0; i < o->ByteCount(); ++i)
                EXPECT_EQ(bus_->Byte(o->BusAddress(i)), shared ? 0 : o->WriteByte(i));
        }
        // Its item shows the failure until a read of the byte brings what the bus holds; the
        // device runs on.
        EXPECT_EQ(stuck->GetErrorCode(), xtarvo::kGeneralWriteError);
        AskRead({stuck});
        worker_->DoRead();
        EXPECT_FALSE(stuck->IsReadPending());
        EXPECT_EQ(stuck->GetErrorCode(), 0);
        EXPECT_EQ(Get(stuck).u32, 0u);
        EXPECT_EQ(worker_->GetState(), driverkit::CXWorker::kStateRunning);

        AskWrite(stuck, stuck->GetType(), k.value);
        for (size_t i = 0; i < others.size(); ++i)
            AskWrite(others[i], others[i]->GetType(),
                     ValueFor(others[i], static_cast<uint32_t>(10 + i)));
        turns();
        EXPECT_EQ(stuck->GetWriteErrorCode(), xtarvo::kGeneralWriteError);
        ASSERT_EQ(writing(dead).size(), 2u);
        EXPECT_EQ(WrittenAddresses(orders[writing(dead)[1]]).size(),
                  static_cast<size_t>(stuck->IsBool() ? 1 : stuck->ByteCount()));
        for (CSpsChannel* o : others) {
            EXPECT_FALSE(o->IsWritePending());
            EXPECT_EQ(o->GetWriteErrorCode(), 0);
            for (int i = 0; i < o->ByteCount(); ++i)
                EXPECT_EQ(bus_->Byte(o->BusAddress(i)), o->WriteByte(i));
        }

        bus_->SetDeadAddress(-1);
        for (int n = 0; n < 3; ++n)
            turn();
        EXPECT_EQ(writing(dead).size(), 2u);
        EXPECT_EQ(bus_->Byte(dead), 0);
        AskWrite(stuck, stuck->GetType(), k.value);
        for (int n = 0; n < 3 && stuck->IsWritePending(); ++n)
            turn();
        EXPECT_FALSE(stuck->IsWritePending());
        EXPECT_EQ(stuck->GetWriteErrorCode(), 0);
        EXPECT_EQ(stuck->GetErrorCode(), 0);
        EXPECT_EQ(writing(dead).size(), 3u);
        EXPECT_NE(bus_->Byte(dead), 0);
        EXPECT_EQ(worker_->GetState(), driverkit::CXWorker::kStateRunning);
    }
}

// At rest the worker waits for its next job: a read from 19 ms before it is due, a write at
// once; outside the job turns it never waits.
TEST_F(IsygltWorker, AnIdleWorkerKnowsWhenItsNextJobIsDue) {
    testkit::FakeTick tick(1000);
    worker_->driverkit::CXWorker::DoYourWork();  // the step's tick
    worker_->SetPhase(2);
    worker_->SetState(driverkit::CXWorker::kStateRunning);
    CSpsChannel* a = Item("M5,rw");
    CSpsChannel* b = Item("M6");
    auto locked = [&](const std::function<void()>& call) {
        worker_->Lock(xbase::CLockAble::kInfinite, "test");
        call();
        worker_->Unlock();
    };
    struct Case {
        const char* what;
        std::function<void()> then;
        uint32_t ms;  // MsToNextJob afterwards
    };
    const Case cases[] = {
        {"nothing asked", [] {}, CSpsWorker::kLongestIdleMs},
        {"a read in 500 ms", [&] { locked([&] { a->RequestRead(500, 0); }); }, 481},
        {"the earlier of two reads", [&] { locked([&] { b->RequestRead(200, 0); }); }, 181},
        {"150 ms later", [&] { tick.Advance(150); }, 31},
        {"within the read's start", [&] { tick.Advance(40); }, 0},
        {"a write is due at once", [&] { AskWrite(a, XT_UINT8, U8(7)); }, 0},
        {"connecting", [&] { worker_->SetPhase(0); }, 0},
    };
    for (const Case& c : cases) {
        c.then();
        EXPECT_EQ(worker_->MsToNextJob(), c.ms) << c.what;
    }
}

// A worker stepped by the test (never started: it keeps its connection text itself), whose
// pauses are recorded and move the driven tick on.
class PausedWorker : public CSpsWorker {
public:
    explicit PausedWorker(testkit::FakeTick& tick) : tick_(tick) {}
    std::vector<uint32_t> pauses;

    bool Open(const std::string& connection, bool parseOnly) override {
        if (!connection.empty())
            text_ = connection;
        return CSpsWorker::Open(text_, parseOnly);
    }

protected:
    void Pause(uint32_t ms) override {
        pauses.push_back(ms);
        tick_.Advance(ms);
    }

private:
    testkit::FakeTick& tick_;
    std::string text_;
};

TEST(IsygltCycle, EveryStepSleepsAtLeastTheBoundedPause) {
    testkit::TempRoot root;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    MapPort(6, pty.DevicePath());
    sim::IsygltBus bus(pty.master());
    const struct {
        const char* text;
        uint32_t pause;
    } cases[] = {{"COM7,19200,1", CSpsWorker::kMinPause},
                 {"COM7,19200,,1", CSpsWorker::kDefaultPause},
                 {"COM7,19200,35", 35}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        testkit::FakeTick tick(1000, 1);
        PausedWorker worker(tick);
        ASSERT_TRUE(testkit::OpenText(worker, isyglt::ReadIsygltText, c.text, false));
        worker.SetPhase(0);
        for (int i = 0; i < 6; ++i)
            worker.DoYourWork();
        EXPECT_EQ(worker.pauses, std::vector<uint32_t>(6, c.pause));
        worker.Close();
    }
}

TEST(IsygltCycle, APortThatFailsWhileOpenIsOpenedAgainEveryFiveSecondsAndLoggedOnce) {
    // The port's path is a link to the peer's terminal, as a peer program makes one: the peer
    // goes (its terminal hangs up) and comes back under the same path with a new terminal.
    testkit::TempRoot root;
    const std::filesystem::path link = root.path() / "ttyBus";
    auto pty = std::make_unique<testkit::PtyPair>();
    ASSERT_TRUE(pty->ok());
    std::filesystem::create_symlink(pty->DevicePath(), link);
    MapPort(8, link.string());
    auto bus = std::make_unique<sim::IsygltBus>(pty->master());
    bus->SetByte(0x0603, 0x5A);

    testkit::FakeTick tick(1000, 1);
    PausedWorker worker(tick);
    ASSERT_TRUE(testkit::OpenText(worker, isyglt::ReadIsygltText, "COM9,19200,100", false));
    CSpsChannel* item = new CSpsChannel();
    ASSERT_TRUE(item->ParseAddress("E3"));
    item = static_cast<CSpsChannel*>(worker.ShareChannel(item));
    const auto read = [&] {
        worker.Lock(xbase::CLockAble::kInfinite, "test");
        item->RequestRead(0, 0);
        worker.Unlock();
    };
    const auto value = [&] {
        int32_t type = 0;
        XValue v{};
        platform::DATE t = 0;
        item->GetValue(type, v, t);
        return v.u8;
    };
    worker.SetPhase(0);
    read();
    for (int i = 0; i < 4 && item->GetErrorCode() == 0 && value() != 0x5A; ++i)
        worker.DoYourWork();
    ASSERT_EQ(value(), 0x5A);
    EXPECT_EQ(worker.GetState(), driverkit::CXWorker::kStateRunning);

    testing::internal::CaptureStderr();
    bus.reset();
    pty.reset();
    std::filesystem::remove(link);
    read();
    for (int i = 0; i < 8 && worker.IsConnected(); ++i)
        worker.DoYourWork();
    ASSERT_FALSE(worker.IsConnected());
    const uint32_t lostAt = tick.Peek();
    // Until the port is back, the items say that it is missing, and the device is failing.
    for (int i = 0; i < 10; ++i) {
        read();
        worker.DoYourWork();
    }
    EXPECT_EQ(item->GetErrorCode(), CSpsWorker::kErrorPortMissing);
    EXPECT_FALSE(item->IsReadPending());
    EXPECT_EQ(worker.GetState(), driverkit::CXWorker::kStateError);

    pty = std::make_unique<testkit::PtyPair>();
    ASSERT_TRUE(pty->ok());
    bus = std::make_unique<sim::IsygltBus>(pty->master());
    bus->SetByte(0x0603, 0x77);
    std::filesystem::create_symlink(pty->DevicePath(), link);
    while (!worker.IsConnected() && tick.Peek() - lostAt < 20000)
        worker.DoYourWork();
    ASSERT_TRUE(worker.IsConnected())
        << worker.Port().GetLastErrorText() << " " << testing::internal::GetCapturedStderr();
    // Tried again every 5 s: the first try after the port came back opened it.
    const uint32_t back = tick.Peek() - lostAt;
    EXPECT_GE(back, platform::OpenPacer::kRetryMs - 200);
    EXPECT_LE(back, platform::OpenPacer::kRetryMs + 500);
    read();
    for (int i = 0; i < 4 && value() != 0x77; ++i)
        worker.DoYourWork();
    EXPECT_EQ(value(), 0x77);
    EXPECT_EQ(item->GetErrorCode(), 0);
    EXPECT_EQ(worker.GetState(), driverkit::CXWorker::kStateRunning);
    const std::string log = testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t at = 0; (at = log.find('\n', at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("COM9 failed while open"), std::string::npos) << log;
    worker.Close();
}

TEST(IsygltStart, AMissingPortFailsItsItemsUntilItIsThere) {
    testkit::TempRoot root;
    MapPort(8, "/dev/quorvix-no-such-port");
    // Text errors still fail the start.
    EXPECT_EQ(StartedLink("LPT1"), nullptr);
    EXPECT_EQ(StartedLink("COM9,4800"), nullptr);
    LinkPtr link = StartedLink("COM9,19200,5,1,200,500");
    ASSERT_NE(link, nullptr);
    XItemRef ref = AddItem(link.get(), "E3");
    ASSERT_NE(ref.handle, 0);
    EXPECT_EQ(ref.type, XT_UINT8);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), ref.handle, v));
    EXPECT_EQ(v.status, CSpsWorker::kErrorPortMissing);

    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    sim::IsygltBus bus(pty.master());
    bus.SetByte(0x0603, 0x5A);
    MapPort(8, pty.DevicePath());
    // The next try, 5 s after the failure, opens it. On a starved machine the bus may answer
    // the first orders after the reply time-out, which fails that read (-42) and no other way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (v.status != 0 && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(ReadValue(link.get(), ref.handle, v));
        if (v.status != 0) {
            EXPECT_TRUE(v.status == CSpsWorker::kErrorPortMissing ||
                        v.status == xtarvo::kGeneralReadError)
                << v.status;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    EXPECT_GE(bus.Orders().size(), 1u);
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value.u8, 0x5A);
    // Served by the worker's own thread: a write through the link reaches the bus.
    XItemRef out = AddItem(link.get(), "MW20,rw");
    ASSERT_NE(out.handle, 0);
    int32_t status = -1;
    ASSERT_TRUE(WriteValue(link.get(), out.handle, XT_UINT16, U16(0xBEEF), &status));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(bus.Byte(20), 0xBE);
    EXPECT_EQ(bus.Byte(21), 0xEF);
    ASSERT_TRUE(ReadValue(link.get(), out.handle, v));
    EXPECT_EQ(v.value.u16, 0xBEEF);
    EXPECT_EQ(link->GetWorker()->GetState(), driverkit::CXWorker::kStateRunning);
    link.reset();
}

}  // namespace
}  // namespace isyglt::test
