// The modem side of the Modbus server without pymodbus: what the telephone number may hold,
// the modem mode without the telephony library, and each call state over the scripted library
// (whose connected calls hand out no port).

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ModbusFixture.h"
#include "drivers/modbus/ModemLines.h"
#include "drivers/modbus/TapiConnection.h"
#include "drivers/modbus/TapiEntries.h"
#include "platform/com/Bstr.h"
#include "platform/log/ProgramLog.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

namespace modbus::test {
namespace {

using platform::Hive;
using platform::Registry;

constexpr const char* kTelephony = "SOFTWARE\\Quorvix\\Telephony";

bool Logged(const std::string& text) {
    std::ifstream in(platform::LogFilePath());
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string ModemText(const std::string& line) {
    ModbusSettings s;
    s.slave = 1;
    s.mode = kModeModem;
    s.modemLine = line;
    s.pauseMs = 5;
    return FormatModbusConnection(s);
}

class ModbusModemTest : public ::testing::Test {
protected:
    void SetUp() override { AddModbusStrings(); }
    // A dialling device starts the process-wide telephony connection: it ends with the test.
    void TearDown() override {
        TheTapiConnection().Stop();
        ResetTapiBindingForTest();
    }
    testkit::TempRoot root;
};

TEST_F(ModbusModemTest, ThePhoneNumberTakesOnlyADialString) {
    struct Case {
        const char* number;
        bool dialString;
    } cases[] = {
        {"0049 (30) 123-45,W*#P", true},
        {"T!@ABCD", true},
        {"", true},
        {"4711\rATH", false},  // a CR would end the dial command and start another
        {"4711;H", false},
        {"4711\n", false},
        {"12a", false},
        {"4711 ATH", false},
    };
    Device d = StartDevice("1,RTU,OFFLINE");
    ASSERT_TRUE(d);
    const XItemRef phone = AddItem(d.get(), "PhoneNumber");
    ASSERT_NE(phone.handle, 0);
    std::string kept;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(IsDialString(c.number), c.dialString);
        if (c.dialString) {
            EXPECT_EQ(WriteText(d.get(), phone.handle, c.number), 0);
            kept = c.number;
        } else {
            EXPECT_EQ(AskWriteText(d.get(), phone.handle, c.number), -33);
        }
        std::string last;
        EXPECT_TRUE(WaitForText(d.get(), phone.handle, kept, &last)) << last;
    }
    // A number is a text: another type is refused too.
    ASSERT_EQ(WriteText(d.get(), phone.handle, "4711"), 0);
    XWriteRequest w{};
    w.handle = phone.handle;
    w.type = XT_UINT32;
    w.value.u32 = 112;
    int32_t* errors = nullptr;
    ASSERT_EQ(d->Write(1, &w, &errors), S_OK);
    ASSERT_NE(errors, nullptr);
    EXPECT_EQ(errors[0], -33);
    platform::CoTaskMemFree(errors);
    std::string last;
    EXPECT_TRUE(WaitForText(d.get(), phone.handle, "4711", &last)) << last;
}

TEST_F(ModbusModemTest, WithoutTheTelephonyLibraryTheModemModeFailsCleanly) {
    Registry::SetString(Hive::LocalMachine, kTelephony, "Library",
                        (root.path() / "libtapi32.so").string());
    ResetTapiBindingForTest();
    std::vector<std::string> lines{"stale"};
    EXPECT_EQ(ListModemLines(lines), 0);
    EXPECT_TRUE(lines.empty());

    Device d = StartDevice(ModemText(""));
    ASSERT_TRUE(d);
    const XItemRef phone = AddItem(d.get(), "PhoneNumber");
    const XItemRef connect = AddItem(d.get(), "SetModemMode (0=Disconnect, 1=Connect)");
    const XItemRef status = AddItem(d.get(), "GetModemStatus");
    ASSERT_EQ(WriteText(d.get(), phone.handle, "4711"), 0);
    ASSERT_EQ(WriteScalar(d.get(), connect.handle, XT_BOOL, 1), 0);
    EXPECT_TRUE(testkit::WaitFor([] { return Logged("telephony is not available (0x80000049)"); }));
    int32_t state = -1;
    d->GetState(&state);
    EXPECT_EQ(state, XS_CONNECTING);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(d.get(), status.handle, v));
    const std::string shown = v.type == XT_TEXT ? platform::Utf8FromBstr(v.value.text) : "";
    FreeXValue(v.type, v.value);
    EXPECT_TRUE(shown.empty() || shown == "Disconnected.") << shown;
}

// The call states of the scripted library, whose calls hand out no port.
TEST_F(ModbusModemTest, TheCallStateDecidesAndACallWithoutAPortCountsAsEnded) {
    Registry::SetString(Hive::LocalMachine, kTelephony, "Library", TAPI_SCRIPT_PATH);
    ResetTapiBindingForTest();
    void* lib = platform::LoadSharedLibrary(TAPI_SCRIPT_PATH);
    ASSERT_NE(lib, nullptr);
    auto post =
        reinterpret_cast<void (*)(DWORD, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR, DWORD_PTR)>(
            platform::FindSymbol(lib, "ScriptPost"));
    auto lastCall =
        reinterpret_cast<HCALL (*)(DWORD_PTR*)>(platform::FindSymbol(lib, "ScriptLastCall"));
    auto openLines = reinterpret_cast<int (*)()>(platform::FindSymbol(lib, "ScriptOpenLines"));
    ASSERT_TRUE(post && lastCall && openLines);

    Device d = StartDevice(ModemText("Scripted 0"));
    ASSERT_TRUE(d);
    const XItemRef phone = AddItem(d.get(), "PhoneNumber");
    const XItemRef connect = AddItem(d.get(), "SetModemMode (0=Disconnect, 1=Connect)");
    const XItemRef status = AddItem(d.get(), "GetModemStatus");
    ASSERT_EQ(WriteText(d.get(), phone.handle, "4711"), 0);
    struct Case {
        DWORD state;
        const char* shown;
        bool ends;
    } cases[] = {
        {tapi::kCallProceeding, "Dialing and waiting for connection.", false},
        {tapi::kCallBusy, "Busy.", true},
        {tapi::kCallIdle, "Idle.", true},
        {tapi::kCallDisconnected, "Disconnected.", true},
        // Connected, but lineGetID hands out no port: nothing can go over the call.
        {tapi::kCallConnected, "Disconnected.", true},
    };
    // The library's last call may be one an earlier test made.
    DWORD_PTR instance = 0;
    HCALL previous = lastCall(&instance);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        ASSERT_EQ(WriteScalar(d.get(), connect.handle, XT_BOOL, 1), 0);
        ASSERT_TRUE(testkit::WaitFor([&] { return lastCall(&instance) != previous; }));
        previous = lastCall(&instance);
        std::string last;
        ASSERT_TRUE(
            WaitForText(d.get(), status.handle, "Dialing and waiting for connection.", &last))
            << last;
        // A message naming a line that is not ours (gone, or never was) is dropped.
        post(previous, tapi::kLineCallState, 0x10, tapi::kCallBusy, 0, 0);
        post(previous, tapi::kLineCallState, instance, c.state, 0, 0);
        EXPECT_TRUE(WaitForText(d.get(), status.handle, c.shown, &last)) << last;
        if (c.ends) {
            // The line is closed and the request is over.
            EXPECT_TRUE(testkit::WaitFor([&] { return openLines() == 0; }));
            EXPECT_TRUE(testkit::WaitFor([&] { return ReadScalar(d.get(), connect.handle) == 0; }));
        } else {
            EXPECT_EQ(openLines(), 1);
            // A hang-up while dialling closes the line.
            ASSERT_EQ(WriteScalar(d.get(), connect.handle, XT_BOOL, 0), 0);
            EXPECT_TRUE(testkit::WaitFor([&] { return openLines() == 0; }));
            EXPECT_TRUE(WaitForText(d.get(), status.handle, "Disconnected.", &last)) << last;
        }
    }
    EXPECT_TRUE(Logged("the call handed out no port"));
    int32_t state = -1;
    d->GetState(&state);
    EXPECT_NE(state, XS_COMMUNICATING);
}

}  // namespace
}  // namespace modbus::test
