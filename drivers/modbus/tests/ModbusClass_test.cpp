// The Modbus server class without a slave: its identity, the worker key and unit it takes from
// the connection text, the address limits of the two address models, simulation (OFFLINE
// echoes written values), the special items and the address check.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "ModbusFixture.h"
#include "driverkit/XWorker.h"
#include "driverkit/tests/ObserverStrings.h"
#include "drivers/modbus/ModbusWorker.h"
#include "drivers/modbus/TapiConnection.h"
#include "drivers/modbus/TapiEntries.h"
#include "platform/com/Bstr.h"
#include "platform/log/ProgramLog.h"
#include "testkit/FakeTick.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

// Each test runs with the Modbus strings loaded and a temporary root of its own. The root is a
// member, so it still exists while TearDown stops the telephony connection, and devices held in a
// test's body are already released by then.
class ModbusClassTest : public ::testing::Test {
protected:
    void SetUp() override { AddModbusStrings(); }
    // A modem device starts the process-wide telephony connection: it ends with the test.
    void TearDown() override {
        TheTapiConnection().Stop();
        ResetTapiBindingForTest();
    }
    // Sends one text through Request and returns what the in/out string holds afterwards: the
    // normalized address if it was accepted, the text as it was sent if it was refused. Callers
    // that don't care about the item's type or access leave info null, and a local one takes its
    // place. The preset 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a Request that
    // leaves ok unset fails either comparison.
    static std::string Ask(CModbus& c, const std::string& text, VARIANT_BOOL* ok,
                           XItemInfo* info = nullptr) {
        platform::Bstr t(text);
        XItemInfo i{};
        *ok = 7;
        EXPECT_EQ(c.Request(t.InOut(), info ? info : &i, ok), S_OK);
        return t.Utf8();
    }
    testkit::TempRoot root;
};

TEST_F(ModbusClassTest, AnswersItsIdentity) {
    Device d = StartDevice("1,RTU,OFFLINE");
    ASSERT_TRUE(d);
    int32_t code = 0;
    EXPECT_EQ(d->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 19);
    // The strings handed out by GetTypeName and GetSpecialItems belong to the caller, so each is
    // freed once it has been compared.
    BSTR name = nullptr;
    EXPECT_EQ(d->GetTypeName(&name), S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(name), "Modbus Slave");
    platform::SysFreeString(name);
    BSTR list = nullptr;
    EXPECT_EQ(d->GetSpecialItems(&list), S_OK);
    EXPECT_EQ(platform::Utf8FromBstr(list),
              "DeviceMode (0=Offline, 1=Modem, 2=COM)\nGetModemStatus\nPhoneNumber\n"
              "SetModemMode (0=Disconnect, 1=Connect)");
    platform::SysFreeString(list);

    // IModbus is the class's own interface beside IXTarvo.
    for (const platform::IID& iid : {IID_IModbus, IID_IXTarvo, platform::IID_IUnknown}) {
        void* object = nullptr;
        // All three interfaces must yield the same pointer, which is also what makes the cast back
        // from void* valid for each of them. A successful QueryInterface adds a reference; without
        // the Release below, the device would outlive the test.
        ASSERT_EQ(d->QueryInterface(iid, &object), S_OK) << platform::StringFromGUID(iid);
        EXPECT_EQ(object, static_cast<IXTarvo*>(d.get()));
        static_cast<IXTarvo*>(object)->Release();
    }
    EXPECT_EQ(platform::StringFromGUID(IID_IModbus), "{766CAD91-35C4-4A30-AEAE-D33CDCC46A56}");

    // COM clients and registrations find the server by these identifiers, so they are compared as
    // written-out text: a changed constant fails here instead of at an installed client.
    const driverkit::ServerProgram& program = ModbusProgram();
    EXPECT_STREQ(program.name, "TarvoModbus");
    ASSERT_EQ(program.classCount, 1u);
    EXPECT_EQ(platform::StringFromGUID(program.classes[0].clsid),
              "{701586D9-1CF2-48E2-A34E-2C3E0B66172D}");
    EXPECT_EQ(platform::StringFromGUID(program.appId), "{17264BE2-D2F1-4E66-B64C-77A0A1F99E82}");
    EXPECT_EQ(platform::StringFromGUID(program.libId), "{5323A8CB-95B4-4ED8-97B4-E5292E78623A}");
    EXPECT_STREQ(program.classes[0].coclass, "Modbus");
    EXPECT_STREQ(program.classes[0].registrationText, "Modbus Class");
    EXPECT_EQ(program.classes[0].displayNameId, 1000u);
}

TEST_F(ModbusClassTest, DevicesShareAWorkerOnlyOnTheSameLine) {
    struct Case {
        const char* a;
        const char* b;
        bool shared;
    };
    const Case cases[] = {
        {"1,RTU,OFFLINE", "2,RTU,OFFLINE", true},
        {"1,RTU,OFFLINE,,COM1:", "2,RTU,OFFLINE,,COM2:", true},
        // Two TCP devices on different hosts, both with the dialog's filled-in serial port.
        {"1,RTU,TCP/IP,,COM1:,9600,8,Keine,1,Keine,127.0.0.2,1",
         "1,RTU,TCP/IP,,COM1:,9600,8,Keine,1,Keine,127.0.0.3,1", false},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,127.0.0.2,1",
         "2,RTU,TCP/IP,,,9600,8,Keine,1,Keine,127.0.0.2,1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        Device a = StartDevice(c.a);
        Device b = StartDevice(c.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->GetWorker() == b->GetWorker(), c.shared);
    }
    // Both devices of a case are released at the end of its pass, and a worker goes with its last
    // device, so none may be left over.
    EXPECT_EQ(CModbus::Collector().GetWorkerCount(), 0);
}

// The PDU model puts the number on the wire as it is (0 to 65535), the data model sends one less
// (1 to 65536). A double word also needs the following register: %RD65535 would take 65535 and
// 65536 in the PDU model and is refused, but takes 65534 and 65535 in the data model and fits.
// %RD65536 fits neither.
TEST_F(ModbusClassTest, AddressesFitTheSixteenBitWire) {
    struct Case {
        const char* address;
        bool pdu, data;
    };
    const Case cases[] = {
        {"%RW0", true, false},     {"%RW1", true, true},       {"%RW65535", true, true},
        {"%RW65536", false, true}, {"%RW70000", false, false}, {"%RD65534", true, true},
        {"%RD65535", false, true}, {"%RD65536", false, false}, {"%IX65535", true, true},
        {"%DI0", true, false},     {"%QX65536", false, true},  {"%ID65535", false, true},
        {"%MW5", false, false},
    };
    for (int pdu : {1, 0}) {
        ModbusSettings s;
        s.pduModel = pdu;
        Device d = StartDevice(FormatModbusConnection(s));
        ASSERT_TRUE(d);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.address) + (pdu ? " PDU" : " Data"));
            // A handle of 0 is how AddItem reports a refused address.
            EXPECT_EQ(AddItem(d.get(), c.address).handle != 0, pdu ? c.pdu : c.data);
        }
    }
}

// Simulated values are kept per slave, not per worker: both devices run on the same one, yet a
// write to %RW10 of slave 1 must not show at %RW10 of slave 2.
TEST_F(ModbusClassTest, OfflineEchoesWrittenValuesPerSlave) {
    Device one = StartDevice("1,RTU,OFFLINE");
    Device two = StartDevice("2,RTU,OFFLINE");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->GetWorker(), two->GetWorker());
    const XItemRef rw = AddItem(one.get(), "%RW10,RW");
    const XItemRef rd = AddItem(one.get(), "%RD20,RW");
    const XItemRef qx = AddItem(one.get(), "%QX3,RW");
    const XItemRef other = AddItem(two.get(), "%RW10,RW");
    ASSERT_NE(rw.handle, 0);
    ASSERT_NE(rd.handle, 0);
    ASSERT_NE(qx.handle, 0);
    ASSERT_NE(other.handle, 0);
    EXPECT_EQ(WriteScalar(one.get(), rw.handle, XT_UINT16, 4711), 0);
    // The two halves differ, so swapped or lost words of the double word would show when it is
    // read back.
    EXPECT_EQ(WriteScalar(one.get(), rd.handle, XT_UINT32, 0x12345678), 0);
    EXPECT_EQ(WriteScalar(one.get(), qx.handle, XT_BOOL, 1), 0);
    int32_t status = 1;
    EXPECT_EQ(ReadScalar(one.get(), rw.handle, &status), 4711u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadScalar(one.get(), rd.handle), 0x12345678u);
    EXPECT_EQ(ReadScalar(one.get(), qx.handle), 1u);
    // The other slave's words are its own.
    EXPECT_EQ(ReadScalar(two.get(), other.handle, &status), 0u);
    EXPECT_EQ(status, 0);
}

// Special items are found by a tolerant match on their names: with the explanation in brackets as
// GetSpecialItems lists it, in lower case, or with a blank inside as in "Phone Number".
TEST_F(ModbusClassTest, SpecialItemsAnswerOffline) {
    Device d = StartDevice("1,RTU,OFFLINE");
    ASSERT_TRUE(d);
    const XItemRef mode = AddItem(d.get(), "DeviceMode (0=Offline, 1=Modem, 2=COM)");
    const XItemRef status = AddItem(d.get(), "getmodemstatus");
    const XItemRef phone = AddItem(d.get(), "Phone Number");
    const XItemRef connect = AddItem(d.get(), "SetModemMode (0=Disconnect, 1=Connect)");
    ASSERT_NE(mode.handle, 0);
    ASSERT_NE(status.handle, 0);
    ASSERT_NE(phone.handle, 0);
    ASSERT_NE(connect.handle, 0);
    EXPECT_EQ(mode.type, XT_BOOL);
    EXPECT_EQ(phone.type, XT_TEXT);
    EXPECT_EQ(ReadScalar(d.get(), mode.handle), 0u);  // simulation

    EXPECT_EQ(WriteText(d.get(), phone.handle, "0049 30 1234"), 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(d.get(), phone.handle, v));
    ASSERT_EQ(v.type, XT_TEXT);
    EXPECT_EQ(platform::Utf8FromBstr(v.value.text), "0049 30 1234");
    // The text in v belongs to the reader and has to be freed before v is filled again by the next
    // read.
    FreeXValue(v.type, v.value);
    ASSERT_TRUE(ReadValue(d.get(), status.handle, v));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.type, XT_TEXT);
    FreeXValue(v.type, v.value);
    EXPECT_EQ(WriteScalar(d.get(), connect.handle, XT_BOOL, 1), 0);
}

// A port of 127.0.0.1 that nothing listens on.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST_F(ModbusClassTest, AFailingLineIsLoggedOncePerStreakAndTriedEveryFiveSeconds) {
    // Attempts are paced by this tick, which moves only through Advance, while WaitFor and the
    // sleeps run in real time. It is declared ahead of the devices, so it outlasts them.
    testkit::FakeTick tick(50000);
    struct Case {
        const char* name;
        std::string connection;
        const char* logged;
    };
    ModbusSettings tcp;
    tcp.mode = kModeTcp;
    tcp.tcpPort = static_cast<unsigned>(ClosedPort());
    // A pause of 1 ms lets the worker run many cycles within the short sleeps below, so an attempt
    // that ignored the pacing would have time to log again.
    tcp.pauseMs = 1;
    ModbusSettings modem;
    modem.slave = 1;
    modem.mode = kModeModem;
    modem.modemLine = "Line 9";
    modem.pauseMs = 1;
    // Each case counts a text of its own, so the first case's log line doesn't add to the count of
    // the second.
    const Case cases[] = {
        {"refused TCP/IP", FormatModbusConnection(tcp), "cannot be reached"},
        {"modem", FormatModbusConnection(modem), "Line 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device d = StartDevice(c.connection);
        ASSERT_TRUE(d);
        const XItemRef item = AddItem(d.get(), "%RW0");
        ASSERT_NE(item.handle, 0);
        if (std::string(c.name) == "modem") {
            // Nothing is dialled until a connection is asked for.
            const XItemRef connect = AddItem(d.get(), "SetModemMode (0=Disconnect, 1=Connect)");
            // Gives a worker that dials unasked the time to leave a log line before the count is
            // checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(LogLines(c.logged), 0);
            EXPECT_EQ(WriteScalar(d.get(), connect.handle, XT_BOOL, 1), 0);
        }
        ASSERT_TRUE(testkit::WaitFor([&] { return LogLines(c.logged) == 1; }));
        // Every cycle opens again, but the attempts wait for the tick: no further lines, and
        // a due attempt that fails again continues the streak.
        for (int i = 0; i < 3; ++i) {
            // The sleep comes before the step, so the worker first idles with no attempt due and
            // then gets exactly one due. Three rounds move the tick by 15000 in all, which means
            // three more failed attempts in each case.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            tick.Advance(5000);
        }
        // The last step has only just made an attempt due; without this wait the count could be
        // taken before that attempt had failed.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(LogLines(c.logged), 1);
        int32_t state = -1;
        d->GetState(&state);
        EXPECT_NE(state, XS_COMMUNICATING);
    }
}

// ASCII has no framing over TCP/IP: the device's text is refused when it is opened, named, and
// no worker runs it.
TEST_F(ModbusClassTest, AsciiOverTcpIsRefusedAtOpen) {
    ModbusSettings s;
    s.mode = kModeTcp;
    s.protocol = 1;
    s.tcpPort = static_cast<unsigned>(ClosedPort());
    s.pauseMs = 1;
    CModbus c;
    platform::Bstr text(FormatModbusConnection(s));
    // Open returns S_OK for a refused text too and gives its verdict through ok alone. Presetting
    // it to true proves that the refusal clears it.
    VARIANT_BOOL ok = VARIANT_TRUE;
    ASSERT_EQ(c.Open(text.get(), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);
    EXPECT_EQ(c.GetConnectionRefusal(),
              "field 2 (protocol) 'ASCII': ASCII framing cannot run over TCP/IP");
    EXPECT_EQ(CModbus::Collector().GetWorkerCount(), 0);
}

// How the digits are read depends on the connection text: the first device takes hexadecimal
// numbers, so "1f" is a valid register, the second has the short text and is asked with decimal
// ones. In an accepted address the area and the digits come back in capitals, while the suffix
// stays as typed.
TEST_F(ModbusClassTest, RequestChecksAddressesAndTakesOnlyCommands) {
    CModbus c;
    platform::Bstr text("1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,0");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(c.Open(text.get(), nullptr, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    XItemInfo info{};
    // Hexadecimal entry (field 17 = 0).
    EXPECT_EQ(Ask(c, "%rw1f,w", &ok, &info), "%RW1F,w");
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(info.type, XT_UINT16);
    EXPECT_EQ(info.access, XA_WRITE);

    CModbus d;
    platform::Bstr dec("1,RTU,OFFLINE");
    ASSERT_EQ(d.Open(dec.get(), nullptr, &ok), S_OK);
    EXPECT_EQ(Ask(d, "%rw100,w", &ok), "%RW100,w");
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(Ask(d, "%XY1", &ok), "%XY1");
    EXPECT_EQ(ok, VARIANT_FALSE);
    const std::string properties = "<?xml version=\"1.0\"?><request><properites/></request>";
    EXPECT_EQ(Ask(d, properties, &ok), properties);
    EXPECT_EQ(ok, VARIANT_FALSE);

    // Without a display the dialog answers Cancel.
    BSTR connection = platform::BstrFromUtf8("1,RTU,OFFLINE");
    // Preset to true so that the cancelled dialog has to clear it. The connection is an in/out
    // string that stays the caller's to free, whether or not it was replaced.
    VARIANT_BOOL changed = VARIANT_TRUE;
    EXPECT_EQ(d.ConfigConnection(&connection, &changed), S_OK);
    EXPECT_EQ(changed, VARIANT_FALSE);
    EXPECT_EQ(platform::Utf8FromBstr(connection), "1,RTU,OFFLINE");
    platform::SysFreeString(connection);
}

// A refused address is named with the rule it breaks, in Modbus's terms, and a part that is
// no access suffix is quoted as the engineer wrote it.
TEST_F(ModbusClassTest, ARefusedAddressSaysWhichRuleItBreaks) {
    CModbus c;
    platform::Bstr text("1,RTU,OFFLINE");
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(c.Open(text.get(), nullptr, &ok), S_OK);
    const struct {
        const char* address;
        const char* reason;
    } cases[] = {
        {"%QX1.3,rw", "%QX numbers the coils one by one and takes no '.'"},
        {"%IX7.0", "%IX numbers the coils one by one and takes no '.'"},
        {"%DI2.1", "%DI numbers the discrete inputs one by one and takes no '.'"},
        {"%RW5.3", "%RW numbers the holding registers one by one and takes no '.'"},
        {"%IW5.3", "%IW numbers the input registers one by one and takes no '.'"},
        {"%RW4,q", "',q' is no access suffix (,r ,rw ,w ,w+)"},
        {"%rw4 , q", "', q' is no access suffix (,r ,rw ,w ,w+)"},
        {"%RW4-2x", "'x' is no access suffix (,r ,rw ,w ,w+)"},
        {"%QX1,rw", ""},
        {"%RW4, w+", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.AddressProblem(k.address), k.reason) << k.address;
}

// Runs without the fixture, so it has to load the strings itself before they are checked against
// the program's entries.
TEST(ModbusProgram, CarriesTheObserverSettingsNames) {
    AddModbusStrings();
    driverkit::test::ExpectObserverStrings(ModbusProgram());
}

}  // namespace
}  // namespace modbus::test
