// The program TarvoModbus as Quorvix meets it: registered with "-RegServer", created by class
// id (started by activation), reading and writing a pymodbus slave, directly and through a
// dialled modem line, simulating OFFLINE, and answering the special items and the address
// check.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ModbusFixture.h"
#include "ModemPeer.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"

namespace modbus::test {
namespace {

using Framing = sim::ModbusSlaveProcess::Framing;
using Served = sim::ModbusSlaveProcess::Served;
// The class id in its registry spelling, used to build the expected keys. Objects are created with
// kModbusClassId, so both must name the same class.
const char* const kClassText = "{701586D9-1CF2-48E2-A34E-2C3E0B66172D}";

// Each test gets its own root, registers the program in it, and ends the activated server before
// that root goes away.
class TarvoModbusTest : public ::testing::Test {
protected:
    // Activation by class id depends on the keys this run writes, so a failed registration stops
    // the test here instead of showing up later as a failed Create.
    void SetUp() override {
        testkit::DisplayEnvironment env(false);
        ASSERT_EQ(testkit::TarvoProcess(TARVO_MODBUS, {"-RegServer"}, env.get()).Wait(), 0);
    }
    void TearDown() override {
        // Ends the server this test started through activation.
        if (auto x = testkit::Create(kModbusClassId))
            testkit::Request(x.get(), testkit::kShutdown);
    }
    // As a member it is built before SetUp and destroyed after TearDown, so registration,
    // activation and shutdown all see the same root.
    testkit::TempRoot root;
};

TEST_F(TarvoModbusTest, RegServerWritesTheClassAndTheDriverKey) {
    using platform::Hive;
    using platform::Registry;
    // An empty value name stands for the default value of the key.
    struct Key {
        std::string key, value, data;
    } keys[] = {
        {"AppID\\{17264BE2-D2F1-4E66-B64C-77A0A1F99E82}", "", "TarvoModbus"},
        {"AppID\\TarvoModbus.EXE", "AppID", "{17264BE2-D2F1-4E66-B64C-77A0A1F99E82}"},
        {"TarvoModbus.Modbus.1", "", "Modbus Class"},
        {"TarvoModbus.Modbus.1\\CLSID", "", kClassText},
        {"TarvoModbus.Modbus", "", "Modbus Class"},
        {"TarvoModbus.Modbus\\CurVer", "", "TarvoModbus.Modbus.1"},
        {std::string("CLSID\\") + kClassText, "", "Modbus Class"},
        {std::string("CLSID\\") + kClassText + "\\ProgID", "", "TarvoModbus.Modbus.1"},
        {std::string("CLSID\\") + kClassText + "\\VersionIndependentProgID", "",
         "TarvoModbus.Modbus"},
        {std::string("CLSID\\") + kClassText + "\\TypeLib", "",
         "{5323A8CB-95B4-4ED8-97B4-E5292E78623A}"},
        {std::string("CLSID\\") + kClassText + "\\LocalServer32", "", std::string(TARVO_MODBUS)},
        {std::string("Tarvo\\") + kClassText, "", "Modbus Slave"},
    };
    // EXPECT rather than ASSERT, so one run reports every wrong key.
    for (const Key& k : keys)
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, k.key, k.value), k.data) << k.key;
}

// Two tables drive one slave, with a new object for each row. Reads compare the item with
// registers seeded beforehand; writes are checked in the slave's own tables and in the requests it
// served.
TEST_F(TarvoModbusTest, CreatedByClassIdItServesAPymodbusSlave) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    // Each holding register carries its own number in both bytes, so a read that is off by one
    // shows which address it really reached.
    ASSERT_TRUE(slave.Set("hr", 4, {0x0404, 0x0505, 0x0606}));
    ASSERT_TRUE(slave.Set("ir", 8, {0x1111, 0x2222}));
    ASSERT_TRUE(slave.Set("co", 3, {1}));
    ASSERT_TRUE(slave.Set("di", 9, {1}));

    // edit changes the slave's standard settings for one row before they are turned into the
    // connection text.
    struct Read {
        const char* name;
        void (*edit)(ModbusSettings&);
        const char* address;
        uint32_t want;
        int wire;  // the address the slave was asked, -1: not checked
    };
    // %RW5 asks for address 5 in the PDU model and for 4 in the data model, hence 0x0505 and
    // 0x0404. %RD4 joins registers 4 and 5 with the second as the high word, 0x05050404; swapped,
    // the first is high, 0x04040505. %ID8 joins 0x1111 and 0x2222 to 0x22221111 in the same way.
    const Read reads[] = {
        {"PDU model", [](ModbusSettings&) {}, "%RW5", 0x0505, 5},
        {"Data model", [](ModbusSettings& s) { s.pduModel = 0; }, "%RW5", 0x0404, 4},
        {"double word", [](ModbusSettings&) {}, "%RD4", 0x05050404, -1},
        {"double word swapped", [](ModbusSettings& s) { s.swapped = 1; }, "%RD4", 0x04040505, -1},
        {"coil", [](ModbusSettings&) {}, "%IX3", 1, -1},
        {"discrete input", [](ModbusSettings&) {}, "%DI9", 1, -1},
        {"input register", [](ModbusSettings&) {}, "%IW9", 0x2222, -1},
        {"input double word", [](ModbusSettings&) {}, "%ID8", 0x22221111, -1},
    };
    // An object of the class started on the slave with the settings as `edit` makes them, and
    // its item at `address`; what the slave served so far is taken.
    ComPtr<IXTarvo> x;
    // Set anew by each start, so the handle belongs to the object x holds at that moment and not
    // to an earlier one.
    XItemRef ref{};
    // An ASSERT in here leaves only the lambda, not the test. That is why each call is wrapped in
    // ASSERT_NO_FATAL_FAILURE.
    auto start = [&](void (*edit)(ModbusSettings&), const char* address) {
        x.Reset();  // the last one goes first
        x = testkit::Create(kModbusClassId);
        ASSERT_TRUE(x);
        ModbusSettings s = SlaveSettings(slave, Framing::Tcp, 1);
        edit(s);
        ASSERT_TRUE(OpenAndStart(x.get(), FormatModbusConnection(s), kDeviceName));
        ref = AddItem(x.get(), address);
        ASSERT_NE(ref.handle, 0);
        // Empties the slave's record, so that the first entry the read loop finds cannot come from
        // an earlier row.
        slave.TakeServed();
    };
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        ASSERT_NO_FATAL_FAILURE(start(r.edit, r.address));
        // Starts as 1, so the 0 expected below shows that the read really set it.
        int32_t status = 1;
        EXPECT_EQ(ReadScalar(x.get(), ref.handle, &status), r.want);
        EXPECT_EQ(status, 0);
        if (r.wire >= 0) {
            auto served = slave.TakeServed();
            ASSERT_TRUE(served && !served->empty());
            EXPECT_EQ(served->front().address, r.wire);
        }
        x->Stop();
    }

    // area, at and want say what the slave must hold afterwards; function is the Modbus function
    // code that must have carried the value there.
    struct Write {
        const char* name;
        void (*edit)(ModbusSettings&);
        const char* address;
        int32_t type;
        uint32_t value;
        const char* area;
        int at;
        int want;
        int function;
    };
    // Function 5 writes one coil and 15 several; 6 writes one register and 16 several. The single
    // settings choose between them: singleCoils = 0 turns a coil write from 5 into 15, and
    // singleRegisters = 1 turns a register write from 16 into 6.
    const Write writes[] = {
        {"coil, function 5", [](ModbusSettings&) {}, "%QX20,RW", XT_BOOL, 1, "co", 20, 1, 5},
        {"coil, function 15", [](ModbusSettings& s) { s.singleCoils = 0; }, "%QX21,RW", XT_BOOL, 1,
         "co", 21, 1, 15},
        {"register, function 6", [](ModbusSettings& s) { s.singleRegisters = 1; }, "%RW30,RW",
         XT_UINT16, 0x1234, "hr", 30, 0x1234, 6},
        {"register, function 16", [](ModbusSettings&) {}, "%RW31,RW", XT_UINT16, 0x4321, "hr", 31,
         0x4321, 16},
    };
    for (const Write& w : writes) {
        SCOPED_TRACE(w.name);
        ASSERT_NO_FATAL_FAILURE(start(w.edit, w.address));
        EXPECT_EQ(WriteScalar(x.get(), ref.handle, w.type, w.value), 0);
        // Asked of the slave itself, so a value merely kept by the driver would not pass.
        EXPECT_EQ(slave.Get(w.area, w.at, 1), std::vector<int>{w.want});
        auto served = slave.TakeServed();
        ASSERT_TRUE(served);
        // The write need not be the first or only request served, so the whole record is searched
        // for its function and address.
        bool sent = false;
        for (const Served& one : *served)
            sent = sent || (one.function == w.function && one.address == w.at);
        EXPECT_TRUE(sent);
        x->Stop();
    }

    // An exception reply (the slave holds 2000 registers) fails the block's items, named as
    // data that does not exist.
    ASSERT_NO_FATAL_FAILURE(start([](ModbusSettings&) {}, "%RW1999-3"));
    // Registers 0 to 1999 exist, so a block that starts at 1999 runs past the end. ReadValue
    // itself still succeeds; the failure arrives in the status of the item.
    XItemValue v{};
    ASSERT_TRUE(ReadValue(x.get(), ref.handle, v));
    EXPECT_EQ(v.status, -19);
    FreeXValue(v.type, v.value);
}

// No slave runs here: what the items answer must come from the driver alone.
TEST_F(TarvoModbusTest, OfflineItEchoesWritesAndAnswersSpecialItemsAndAddresses) {
    auto x = testkit::Create(kModbusClassId);
    ASSERT_TRUE(x);
    ASSERT_TRUE(OpenAndStart(x.get(), "1,RTU,OFFLINE", kDeviceName));
    int32_t code = 0;
    EXPECT_EQ(x->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 19);
    const XItemRef rw = AddItem(x.get(), "%RW3,RW");
    const XItemRef mode = AddItem(x.get(), "DeviceMode (0=Offline, 1=Modem, 2=COM)");
    const XItemRef phone = AddItem(x.get(), "PhoneNumber");
    ASSERT_TRUE(rw.handle && mode.handle && phone.handle);
    // Offline, the value written is held and given back by the next read.
    EXPECT_EQ(WriteScalar(x.get(), rw.handle, XT_UINT16, 999), 0);
    EXPECT_EQ(ReadScalar(x.get(), rw.handle), 999u);
    // 0 is Offline in the numbering that the item's own name spells out.
    EXPECT_EQ(ReadScalar(x.get(), mode.handle), 0u);
    EXPECT_EQ(WriteText(x.get(), phone.handle, "112"), 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(x.get(), phone.handle, v));
    EXPECT_EQ(v.type, XT_TEXT);
    // The text member is read only when the type says text; for another type it would not hold a
    // valid string pointer.
    EXPECT_EQ(platform::Utf8FromBstr(v.type == XT_TEXT ? v.value.text : nullptr), "112");
    FreeXValue(v.type, v.value);

    // Starts as false, so the true expected below must come from the request.
    platform::VARIANT_BOOL ok = platform::VARIANT_FALSE;
    // The address check returns the address in its normal spelling: the area letters become
    // capitals, while the access suffix stays as typed.
    EXPECT_EQ(testkit::Request(x.get(), "%rw100,w", &ok), "%RW100,w");
    EXPECT_EQ(ok, platform::VARIANT_TRUE);
    BSTR list = nullptr;
    ASSERT_EQ(x->GetSpecialItems(&list), S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(list),
              "DeviceMode (0=Offline, 1=Modem, 2=COM)\nGetModemStatus\nPhoneNumber\n"
              "SetModemMode (0=Disconnect, 1=Connect)");
    // A BSTR returned through an out parameter belongs to the caller.
    platform::SysFreeString(list);
}

// Works the line through its special items only: PhoneNumber sets the number, SetModemMode dials
// with 1 and hangs up with 0, GetModemStatus shows the outcome. The peer records what the modem
// saw, which confirms each step from the other end.
TEST_F(TarvoModbusTest, DialsAModemLineAndServesTheSlaveThroughTheCall) {
    if (std::string why; !ModemPeer::Available(&why))
        GTEST_SKIP() << why;
    ModemPeer peer;
    ASSERT_TRUE(peer.Start()) << peer.Error();
    auto x = testkit::Create(kModbusClassId);
    ASSERT_TRUE(x);
    ASSERT_TRUE(
        OpenAndStart(x.get(), FormatModbusConnection(ModemPeer::Settings("")), kDeviceName));
    const XItemRef status = AddItem(x.get(), "GetModemStatus");
    const XItemRef phone = AddItem(x.get(), "PhoneNumber");
    const XItemRef connect = AddItem(x.get(), "SetModemMode (0=Disconnect, 1=Connect)");
    const XItemRef rw = AddItem(x.get(), "%RW5,RW");
    ASSERT_TRUE(status.handle && phone.handle && connect.handle && rw.handle);
    // Keeps the text last read, so a wait that runs out reports what was shown instead.
    std::string last;

    // A number that would carry modem commands is refused; the number stays.
    for (const char* bad : {"4711\rATH", "4711;H", "4711\n"})
        EXPECT_EQ(AskWriteText(x.get(), phone.handle, bad), -33) << bad;
    EXPECT_TRUE(WaitForText(x.get(), phone.handle, "", &last)) << last;

    // How a call ends stays shown: busy, no carrier, and a hang-up while it dials.
    struct Dial {
        const char* number;
        const char* shown;
        bool hangUp;  // write 0 once it shows
    };
    // 4712 and 4713 end by themselves with their own texts. 4714 stays dialling, so the row has to
    // hang up, and its final text is then Disconnected.
    const Dial dials[] = {
        {"4712", "Busy.", false},
        {"4713", "Disconnected.", false},
        {"4714", "Dialing and waiting for connection.", true},
    };
    for (const Dial& d : dials) {
        SCOPED_TRACE(d.number);
        // The number goes first, because writing 1 to SetModemMode dials the one stored at that
        // time.
        ASSERT_EQ(WriteText(x.get(), phone.handle, d.number), 0);
        ASSERT_EQ(WriteScalar(x.get(), connect.handle, XT_BOOL, 1), 0);
        // The first dial command the modem sees is the good number: the refused ones never
        // reached it.
        EXPECT_TRUE(peer.Saw(ModemPeer::Command(std::string("ATDT") + d.number)));
        EXPECT_TRUE(WaitForText(x.get(), status.handle, d.shown, &last)) << last;
        if (d.hangUp) {
            ASSERT_EQ(WriteScalar(x.get(), connect.handle, XT_BOOL, 0), 0);
            EXPECT_TRUE(peer.Saw(ModemPeer::Command("ATH")));
            EXPECT_TRUE(WaitForText(x.get(), status.handle, "Disconnected.", &last)) << last;
        }
    }

    // Seeded in the slave before the call, so reading 0x1234 later shows that the data came over
    // the line.
    ASSERT_TRUE(peer.slave.Set("hr", 5, {0x1234}));
    ASSERT_EQ(WriteText(x.get(), phone.handle, "4711"), 0);
    ASSERT_EQ(WriteScalar(x.get(), connect.handle, XT_BOOL, 1), 0);
    EXPECT_TRUE(peer.Saw("connected"));
    EXPECT_TRUE(WaitForText(x.get(), status.handle, "Connected.", &last)) << last;
    // Starts as 1 so that the 0 checked below is known to come from the read.
    int32_t read = 1;
    EXPECT_EQ(ReadScalar(x.get(), rw.handle, &read), 0x1234u);
    EXPECT_EQ(read, 0);
    int32_t state = 0;
    EXPECT_EQ(x->GetState(&state), S_OK);
    // GetState gives 3 while the call is served; after the hang-up the loop below waits for 1.
    EXPECT_EQ(state, 3);
    EXPECT_EQ(WriteScalar(x.get(), rw.handle, XT_UINT16, 0x4321), 0);
    EXPECT_EQ(peer.slave.Get("hr", 5, 1), std::vector<int>{0x4321});

    // Disconnecting hangs up: the modem sees the escape and ATH, and the worker idles.
    ASSERT_EQ(WriteScalar(x.get(), connect.handle, XT_BOOL, 0), 0);
    EXPECT_TRUE(peer.Saw("ended"));
    EXPECT_TRUE(WaitForText(x.get(), status.handle, "Disconnected.", &last)) << last;
    // The status text can change before the worker has settled, so the state is polled. A failing
    // GetState also ends the loop, and the check after it then judges the last state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (x->GetState(&state) == S_OK && state != 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(state, 1);
}

}  // namespace
}  // namespace modbus::test
