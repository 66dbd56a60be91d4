// A write that goes out in several requests (an item longer than one request, or a double word
// written one register at a time) against a slave written from the protocol: once a request of
// it was carried out, a later one that fails (the slave gone before it could go, the slave's
// exception) leaves part of it in the slave, so its item fails as landed in part (-66) and the
// log names it; a write whose first request fails keeps that failure's own code, and one that
// finds the slave gone before any of it left waits for the slave. Each item
// is named as its own device's text writes it, also where it shares the worker with a device
// that writes addresses otherwise.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "GoingTcpSlave.h"
#include "ModbusFixture.h"
#include "base/Format.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "xtarvo/ArrayValue.h"

namespace modbus::test {
namespace {

// The write's status, or 1 when none came within the limit.
int32_t WriteWords(IXTarvo* link, int32_t handle, const std::vector<uint16_t>& words,
                   std::chrono::milliseconds limit) {
    XValue value{};
    int32_t type = XT_UINT16;
    if (words.size() == 1) {
        value.u16 = words[0];
    } else {
        type = XT_UINT16_ARRAY;
        value.array = MakeArrayValue(words.data(), words.size());
    }
    int32_t status = 1;
    const bool answered = WriteValue(link, handle, type, value, &status, limit);
    if (type == XT_UINT16_ARRAY)
        platform::CoTaskMemFree(value.array.elements);
    return answered ? status : 1;
}

TEST(ModbusWriteInPart, AWriteWhoseFirstRequestLandedIsOfUnknownFateWhenALaterOneFails) {
    testkit::TempRoot root;
    AddModbusStrings();
    constexpr int kGoNow = -3;  // the slave goes before the write
    const struct Case {
        const char* what;
        bool singles;  // one register per request
        bool hex;      // the item's device writes addresses in hexadecimal
        const char* item;
        int first, words;
        int at, how;  // what the slave does with the write request at `at`
        int32_t status;
        const char* told;  // the log line behind "to slave 1 on HOST port P "; null: none
        int landed;        // registers from `first` on that the slave holds
    } cases[] = {
        {"a long write whose second request finds the slave gone", false, false, "%RW100-130,rw",
         100, 130, 100, GoingTcpSlave::kGoAfter, -66,
         "landed in part: a request of it was carried out and a later one failed (", 123},
        {"a long write whose second request the slave refuses", false, false, "%RW100-130,rw", 100,
         130, 223, 2, -66,
         "landed in part: a request of it was carried out and a later one failed (exception 2); "
         "part of it may be in the slave",
         123},
        {"a long write whose first request the slave refuses", false, false, "%RW100-130,rw", 100,
         130, 100, 2, -19, nullptr, 0},
        // None of it left: no answer comes, it waits for the slave.
        {"a long write whose first request finds the slave gone", false, false, "%RW100-130,rw",
         100, 130, 0, kGoNow, 1, nullptr, 0},
        {"a double word, one register at a time, whose second the slave refuses", true, true,
         "%RD1A,rw", 26, 2, 27, 3, -66,
         "landed in part: a request of it was carried out and a later one failed (exception 3); "
         "part of it may be in the slave",
         1},
        {"a double word, one register at a time, whose first the slave refuses", true, true,
         "%RD1A,rw", 26, 2, 26, 3, -40, nullptr, 0},
        {"a register left unanswered", false, true, "%RW1A,rw", 26, 1, 26, GoingTcpSlave::kSilent,
         -65, "went out and got no answer (no reply); whether the slave carried it out is unknown",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GoingTcpSlave slave;
        ASSERT_TRUE(slave.ok());
        if (c.how != kGoNow)
            slave.At(c.at, c.how);
        // Two devices on the slave share the worker; the first writes addresses in decimal.
        ModbusSettings s;
        s.slave = 1;
        s.mode = kModeTcp;
        s.tcpPort = slave.Port();
        s.pauseMs = 1;
        s.timeoutS = 1;
        s.singleRegisters = c.singles ? 1 : 0;
        Device decimal = StartDevice(FormatModbusConnection(s));
        ASSERT_TRUE(decimal);
        s.decimal = 0;
        Device hex = StartDevice(FormatModbusConnection(s));
        ASSERT_TRUE(hex);
        IXTarvo* device = c.hex ? hex.get() : decimal.get();
        const XItemRef item = AddItem(device, c.item);
        ASSERT_NE(item.handle, 0);
        // The slave answers: the device runs.
        XItemValue read{};
        ASSERT_TRUE(ReadValue(device, item.handle, read));
        EXPECT_EQ(read.status, 0);
        FreeXValue(read.type, read.value);
        if (c.how == kGoNow) {
            slave.Go();
            ASSERT_TRUE(testkit::WaitFor([&] { return slave.Gone(); }));
        }

        std::vector<uint16_t> words;
        for (int i = 0; i < (c.words == 2 ? 1 : c.words); ++i)
            words.push_back(static_cast<uint16_t>(1000 + i));
        const std::string named = xbase::Format(
            "Modbus: the write of %d register%s at %s to slave 1 on 127.0.0.1 port %u ", c.words,
            c.words == 1 ? "" : "s",
            std::string(c.item).substr(0, std::string(c.item).find_first_of("-,")).c_str(),
            static_cast<unsigned>(slave.Port()));
        const int told = LogLines(c.told ? named + c.told : named);
        const int toldAny = LogLines("Modbus: the write of ");
        int32_t status = 1;
        if (c.words == 2) {
            XValue value{};
            value.u32 = 0x00070008;  // low word first: 8 at the lower address
            ASSERT_TRUE(WriteValue(device, item.handle, XT_UINT32, value, &status));
        } else {
            // One that waits for the slave is given a few seconds to show it is not answered.
            status = WriteWords(
                device, item.handle, words,
                c.status == 1 ? std::chrono::milliseconds(3000) : std::chrono::milliseconds(60000));
        }
        EXPECT_EQ(status, c.status);
        // The worker tells an unknown fate once the write has ended: the line may follow the
        // status the link already gives.
        if (c.told) {
            EXPECT_TRUE(testkit::WaitFor([&] { return LogLines(named + c.told) > told; }));
        }
        EXPECT_EQ(LogLines(c.told ? named + c.told : named), told + (c.told ? 1 : 0));
        EXPECT_EQ(LogLines("Modbus: the write of "), toldAny + (c.told ? 1 : 0));
        // What the slave holds: the requests carried out, and nothing of the others.
        std::vector<uint16_t> held, want;
        for (int i = 0; i < c.words; ++i) {
            held.push_back(slave.Get(c.first + i));
            const uint16_t written =
                c.words == 2 ? (i == 0 ? 8 : 7) : words[static_cast<size_t>(i)];
            want.push_back(i < c.landed ? written : 0);
        }
        EXPECT_EQ(held, want);
    }
}

}  // namespace
}  // namespace modbus::test
