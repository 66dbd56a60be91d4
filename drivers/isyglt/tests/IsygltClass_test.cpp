// TarvoISYGLT's class in process: its answers, what Open and Start accept, one worker per
// connection text on the bus simulator, the settings dialog's road and the tray's observer
// command.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "IsygltFixture.h"
#include "driverkit/MainDialog.h"
#include "driverkit/XShellTable.h"
#include "driverkit/tests/ObserverStrings.h"
#include "driverkit1/SpsServerClass.h"
#include "driverkit1/tests/ClassDialog.h"
#include "drivers/isyglt/ISYGLT.h"
#include "drivers/isyglt/IsygltProgram.h"
#include "platform/com/Bstr.h"
#include "xtarvo/ServerModule.h"

namespace isyglt::test {
namespace {

using platform::Bstr;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

// A class object as a client holds it: stopped and released at the end.
struct ClassPtr {
    ClassPtr() : p(new CISYGLT) {}
    ~ClassPtr() { Drop(); }
    void Drop() {
        if (!p)
            return;
        p->Stop();
        p->Release();
        p = nullptr;
    }
    CISYGLT* operator->() const { return p; }
    CISYGLT* p;
};

VARIANT_BOOL OpenText(CISYGLT* c, const std::string& connection) {
    Bstr text(connection);
    VARIANT_BOOL ok = VARIANT_FALSE;
    EXPECT_EQ(c->Open(text.get(), Bstr("Device").get(), &ok), S_OK);
    return ok;
}

VARIANT_BOOL StartText(CISYGLT* c, const std::string& connection) {
    OpenText(c, connection);
    VARIANT_BOOL ok = VARIANT_TRUE;
    EXPECT_EQ(c->Start(&ok), S_OK);
    return ok;
}

class IsygltClass : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AddIsygltProgramStrings(); }
    testkit::TempRoot root;
};

TEST_F(IsygltClass, AnswersItsCodeTypeNameAndNoSpecialItems) {
    ClassPtr c;
    std::int32_t code = 0;
    EXPECT_EQ(c->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 16);
    Bstr name;
    EXPECT_EQ(c->GetTypeName(name.InOut()), S_OK);
    EXPECT_EQ(name.Utf8(), "ISYGLT® by Ridazizod GmbH");
    Bstr items;
    EXPECT_EQ(c->GetSpecialItems(items.InOut()), S_OK);
    EXPECT_EQ(items.Utf8(), "");
    for (const platform::IID& iid : {IID_IISYGLT, IID_IXTarvo, platform::IID_IUnknown}) {
        void* object = nullptr;
        EXPECT_EQ(c->QueryInterface(iid, &object), S_OK);
        EXPECT_EQ(object, static_cast<IXTarvo*>(c.p));
        c->Release();
    }
    EXPECT_EQ(c->GetProtocolCode(nullptr), platform::E_POINTER);
    EXPECT_EQ(c->GetTypeName(nullptr), platform::E_POINTER);
    EXPECT_EQ(c->Open(nullptr, nullptr, nullptr), platform::E_POINTER);
    EXPECT_EQ(c->Start(nullptr), platform::E_POINTER);
}

TEST_F(IsygltClass, OpenTakesATextThatNamesAPortAndOpensNothing) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"COM1:", true},  {"COM12,9600", true}, {"com3,38400,5,0", true},
        {"keine", false}, {"", false},          {"LPT1", false},
        {"COM", false},   {"COM100", false},    {",COM1", false},
    };
    for (const auto& k : cases) {
        ClassPtr c;
        EXPECT_EQ(OpenText(c.p, k.text) == VARIANT_TRUE, k.ok) << k.text;
        EXPECT_EQ(c->GetConnection(), k.ok ? std::string(k.text) : std::string()) << k.text;
        EXPECT_EQ(c->GetDeviceName(), "Device");
        EXPECT_EQ(c->GetWorker(), nullptr) << k.text;
    }
}

// A number that cannot work fails Open, named with its field, and keeps no text.
TEST_F(IsygltClass, OpenNamesANumberOutsideItsRange) {
    const struct {
        const char* text;
        const char* refusal;
    } cases[] = {
        {"COM2,19200,65536", "field 3 (pause) '65536' is outside 1 to 65535"},
        {"COM2,19200,20,1,0", "field 5 (acknowledgement time-out) '0' is below 1"},
        {"COM2,19200,20,1,500,0", "field 6 (value time-out) '0' is below 1"},
    };
    for (const auto& k : cases) {
        ClassPtr c;
        EXPECT_EQ(OpenText(c.p, k.text), VARIANT_FALSE) << k.text;
        EXPECT_EQ(c->GetConnectionRefusal(), k.refusal);
        EXPECT_EQ(c->GetConnection(), "") << k.text;
    }
}

TEST_F(IsygltClass, RequestChecksItemAddressesOnly) {
    ClassPtr c;
    const struct {
        const char* text;
        bool ok;
        const char* after;
        XItemInfo info;
    } cases[] = {
        {"mw10,rw", true, "MW10,rw", {0, 2, 8}},
        {"<?xml version=\"1.0\"?><command>ShowObserver</command>",
         false,
         "<?xml version=\"1.0\"?><command>ShowObserver</command>",
         {}},
        {"<?ShutdownDriver", false, "<?ShutdownDriver", {}},
        {"Q99999", false, "Q99999", {}},
        {"", false, "", {}},
    };
    for (const auto& k : cases) {
        Bstr text(k.text);
        XItemInfo info{7, 7, 7};
        VARIANT_BOOL ok = VARIANT_TRUE;
        EXPECT_EQ(c->Request(text.InOut(), &info, &ok), S_OK) << k.text;
        EXPECT_EQ(ok == VARIANT_TRUE, k.ok) << k.text;
        EXPECT_EQ(text.Utf8(), k.after) << k.text;
        if (k.ok) {
            EXPECT_EQ(info.reserved, k.info.reserved);
            EXPECT_EQ(info.access, k.info.access);
            EXPECT_EQ(info.type, k.info.type);
        }
    }
}

TEST_F(IsygltClass, StartFailsForATextTheWorkerRefuses) {
    MapPort(1, "/dev/quorvix-no-such-port");
    for (const char* text : {"COM2,4800", "keine", "", "COM2,0"}) {
        ClassPtr c;
        EXPECT_EQ(StartText(c.p, text), VARIANT_FALSE) << text;
        EXPECT_EQ(c->GetWorker(), nullptr) << text;
    }
    EXPECT_EQ(CISYGLT::Collector().GetWorkerCount(), 0);
    // A port that is not there yet starts; the worker tries it again.
    ClassPtr c;
    EXPECT_EQ(StartText(c.p, "COM2"), VARIANT_TRUE);
    EXPECT_NE(c->GetWorker(), nullptr);
    EXPECT_EQ(c->GetWorker()->GetTitle(), "ISYGLT® by Ridazizod GmbH - COM2");
}

// Devices whose texts read alike share one worker and its port, however they write the text; a
// device that names the port with other settings is refused and named, never run on the first
// one's settings nor left waiting for a port another worker holds. Once the port is free, it is
// opened by the text of the device that takes it then.
TEST_F(IsygltClass, DevicesOfOnePortShareItsWorkerOrAreRefused) {
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    sim::IsygltBus bus(pty.master());
    bus.SetByte(0x0603, 0x5A);
    MapPort(0, pty.DevicePath());

    // The bus is a thread of this program: on a loaded machine it may answer a second late, so
    // the first worker waits 10 s for an acknowledgement or a value.
    ClassPtr first, same, second;
    ASSERT_EQ(StartText(first.p, "COM1,19200,,1,10000,10000"), VARIANT_TRUE);
    ASSERT_EQ(StartText(same.p, "COM1:, 19200, 20, 1, 10000, 10000"), VARIANT_TRUE);
    EXPECT_EQ(first->GetWorker(), same->GetWorker());
    XItemRef a = AddItem(first.p, "E3");
    ASSERT_NE(a.handle, 0);
    XItemValue v{};
    ASSERT_TRUE(ReadValue(first.p, a.handle, v));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value.u8, 0x5A);
    EXPECT_EQ(StartText(second.p, "COM1,19200"), VARIANT_FALSE);
    EXPECT_EQ(second->GetConnectionRefusal(),
              "serial port COM1 is held by another device whose text says field 5 "
              "(acknowledgement time-out) 10000 where this one says field 5 (acknowledgement "
              "time-out) 500; the devices of one serial port must agree on it");
    EXPECT_EQ(second->GetWorker(), nullptr);
    EXPECT_EQ(CISYGLT::Collector().GetWorkerCount(), 1);

    // The first worker ends with its last device; the port is then free for the other text.
    first.Drop();
    same.Drop();
    EXPECT_EQ(CISYGLT::Collector().GetWorkerCount(), 0);
    ASSERT_EQ(StartText(second.p, "COM1,19200,20,1,10000,10000"), VARIANT_TRUE);
    XItemRef b = AddItem(second.p, "E3");
    ASSERT_NE(b.handle, 0);
    ASSERT_TRUE(ReadValue(second.p, b.handle, v));
    // On a loaded machine the bus (a thread of this program) may answer the first orders
    // after the reply time-out, which fails that read (-42) and no other way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (v.status != 0 && std::chrono::steady_clock::now() < deadline) {
        EXPECT_EQ(v.status, xtarvo::kGeneralReadError);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(ReadValue(second.p, b.handle, v));
    }
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.value.u8, 0x5A);
}

TEST_F(IsygltClass, ConfigConnectionRunsDialog206AndCancelKeepsTheText) {
    ClassPtr c;
    driverkit1::test::ExpectConnectionDialog(c.p, 206, "COM1,9600", "COM3:,38400");
}

// The permission is the program's once set; a process of its own starts without it.
void TrayCommandOpensTheObserverOnlyOnceAWorkerAllowedIt() {
    testkit::TempRoot root;
    AddIsygltProgramStrings();
    MapPort(3, "/dev/quorvix-no-such-port");
    MapPort(4, "/dev/quorvix-no-such-port-5");
    xtarvo::CServerModule module;
    driverkit::CMainDialog tray(module, IsygltShell());
    {
        ClassPtr off1, off2;
        if (StartText(off1.p, "COM4,19200,20,0") != VARIANT_TRUE ||
            StartText(off2.p, "COM5,9600,20,0,500") != VARIANT_TRUE)
            std::exit(2);
        tray.OnCommand(driverkit::ID_OBSERVER);
        if (tray.GetObserverRequests() != 0 || IsygltShell().observerListed(off1->GetWorker()))
            std::exit(3);
    }
    // Neither a worker with the switch on that goes again clears it.
    {
        ClassPtr on;
        if (StartText(on.p, "COM4,19200,20,1") != VARIANT_TRUE ||
            !IsygltShell().observerListed(on->GetWorker()))
            std::exit(4);
    }
    tray.OnCommand(driverkit::ID_OBSERVER);
    std::exit(tray.GetObserverRequests() == 1 ? 0 : 5);
}

TEST(IsygltTray, TheObserverCommandNeedsAWorkerThatAllowedIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TrayCommandOpensTheObserverOnlyOnceAWorkerAllowedIt(), ::testing::ExitedWithCode(0),
                "");
}

TEST(IsygltProgram, CarriesTheObserverSettingsNames) {
    AddIsygltProgramStrings();
    driverkit::test::ExpectObserverStrings(IsygltProgram());
}

}  // namespace
}  // namespace isyglt::test
