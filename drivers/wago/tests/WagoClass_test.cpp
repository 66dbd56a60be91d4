// TarvoWAGO's class in process: its answers, the worker key of Open, the limits of its
// addresses, the command channel and the settings dialog's road.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "WagoFixture.h"
#include "driverkit/tests/ObserverStrings.h"
#include "driverkit1/SpsServerClass.h"
#include "driverkit1/tests/ClassDialog.h"
#include "drivers/wago/EthernetFPC.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/com/Bstr.h"
#include "testkit/TempRoot.h"

namespace wago::test {
namespace {

using platform::Bstr;

// A class object as a client holds it: stopped and released at the end.
struct ClassPtr {
    // No AddRef follows the new, so the single Release in the destructor is its counterpart.
    ClassPtr() : p(new CEthernetFPC) {}
    ~ClassPtr() {
        // Stop comes first and runs on objects in any state: many tests here never start theirs,
        // and one has already stopped its own. Stop must therefore tolerate an object with nothing
        // running.
        p->Stop();
        p->Release();
    }
    CEthernetFPC* operator->() const { return p; }
    // Tests hand c.p to helpers that want a plain pointer. Ownership stays with the ClassPtr, so a
    // helper must not release it.
    CEthernetFPC* p;
};

class WagoClass : public ::testing::Test {
protected:
    // Runs once, before the first test of this suite. Tests outside the fixture cannot count on
    // it.
    static void SetUpTestSuite() { AddWagoProgramStrings(); }
    testkit::TempRoot root;
};

TEST_F(WagoClass, AnswersItsCodeTypeNameAndSpecialItems) {
    ClassPtr c;
    std::int32_t code = 0;
    EXPECT_EQ(c->GetProtocolCode(&code), platform::S_OK);
    EXPECT_EQ(code, 12);
    Bstr name;
    EXPECT_EQ(c->GetTypeName(name.InOut()), platform::S_OK);
    EXPECT_EQ(name.Utf8(), "WAGO-Ethernet TCP/IP FPC");
    Bstr items;
    EXPECT_EQ(c->GetSpecialItems(items.InOut()), platform::S_OK);
    EXPECT_EQ(items.Utf8(), "Analog Outputs\nAnalog Inputs\nDigital Outputs\nDigital Inputs");
    EXPECT_EQ(c->GetProtocolCode(nullptr), platform::E_POINTER);

    // Each of the three ids must lead to the same pointer, the one the object has as an IXTarvo.
    // The comparison is by address, so the cast to that base matters.
    for (const platform::IID& iid : {IID_IEthernetFPC, IID_IXTarvo, platform::IID_IUnknown}) {
        void* object = nullptr;
        EXPECT_EQ(c->QueryInterface(iid, &object), platform::S_OK);
        EXPECT_EQ(object, static_cast<IXTarvo*>(c.p));
        // Gives back the reference that the successful QueryInterface took. Without it the object
        // would outlive its ClassPtr.
        c->Release();
    }
    // Starts as a non-null pointer, so the check below proves that a failed QueryInterface clears
    // the caller's pointer and does not just leave it alone.
    void* none = &code;
    EXPECT_EQ(c->QueryInterface(platform::IID_IClassFactory, &none), platform::E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(c->GetTypeName(nullptr), platform::E_POINTER);
}

// The worker key is every setting, as the worker reads it: the mode too, so a simulated twin of
// a coupler never shares its worker.
TEST_F(WagoClass, OpenKeysTheWorkerByItsSettingsAndRefusesATextThatDoesNotRead) {
    const struct {
        const char* connection;
        const char* key;
    } cases[] = {
        {"", "127.0.0.1,2000,10"},
        {"192.168.1.20,500,20,OFFLINE", "192.168.1.20,500,20,OFFLINE"},
        {"192.168.1.20,500,20", "192.168.1.20,500,20"},
        {" plc-7.local ,100", "PLC-7.LOCAL,100,10"},
        {",,,", "127.0.0.1,2000,10"},
        {"10.0.0.1,100000,10000", "10.0.0.1,100000,10000"},
        {"10.0.0.1,1,1", "10.0.0.1,1,1"},
    };
    for (const auto& k : cases) {
        ClassPtr c;
        Bstr text(k.connection);
        // Set to the opposite of the expected answer, so an Open that never wrote it would fail
        // the test. The refused rows below start from VARIANT_TRUE for the same reason.
        VARIANT_BOOL ok = platform::VARIANT_FALSE;
        EXPECT_EQ(c->Open(text.get(), nullptr, &ok), platform::S_OK) << k.connection;
        EXPECT_EQ(ok, platform::VARIANT_TRUE) << k.connection;
        EXPECT_EQ(c->GetDeviceSettings()->WorkerKey(), k.key) << k.connection;
        // The connection text comes back exactly as given, blanks and small letters included; only
        // the worker key is normalised.
        EXPECT_EQ(c->GetConnection(), k.connection);
    }
    // Refused with the reason, never run on the defaults or online for a mistyped OFFLINE.
    const struct {
        // The first row breaks several rules at once, with too many fields and an 'x' where a
        // number belongs, and the field count is what gets reported. The second row's pause ends
        // in the letter O, not a zero. The last four rows lie just or well outside the bounds that
        // the accepted rows above touch.
        const char* connection;
        const char* reason;
    } refused[] = {
        {" plc-7.local ,x,y,z,more", "the connection text has 5 fields; a WAGO text has at most 4"},
        {"10.0.0.1,2000,1O", "field 3 (pause) '1O' is no number"},
        {"10.0.0.1,2000,10,OFLINE", "field 4 'OFLINE' is not OFFLINE"},
        // The bounds the dialog holds at OK, where the worker ran on its default or bound.
        {"10.0.0.1,0,10", "field 2 (reply time-out) '0' is outside 1 to 100000"},
        {"10.0.0.1,200000,10", "field 2 (reply time-out) '200000' is outside 1 to 100000"},
        {"10.0.0.1,2000,0", "field 3 (pause) '0' is outside 1 to 10000"},
        {"10.0.0.1,2000,10001", "field 3 (pause) '10001' is outside 1 to 10000"},
    };
    for (const auto& k : refused) {
        ClassPtr c;
        Bstr text(k.connection);
        VARIANT_BOOL ok = platform::VARIANT_TRUE;
        // A refused text is no COM failure: the call still returns S_OK, the answer is in ok and
        // the reason is asked for separately.
        EXPECT_EQ(c->Open(text.get(), nullptr, &ok), platform::S_OK) << k.connection;
        EXPECT_EQ(ok, platform::VARIANT_FALSE) << k.connection;
        EXPECT_EQ(c->GetConnectionRefusal(), k.reason);
    }
    ClassPtr c;
    // A missing result pointer is an error of the call itself, unlike a text that does not read.
    EXPECT_EQ(c->Open(nullptr, nullptr, nullptr), platform::E_POINTER);
}

TEST_F(WagoClass, AddressLimitsOfTheSixAreas) {
    ClassPtr c;
    const struct {
        int area;
        bool supported;
        // An area that is not supported has the range 1 to 0, which is empty, so no address can
        // lie within it. Area 4 is the one area here that does not begin at 0. The highest block
        // number equals the highest address, which is why the table has no column for it.
        int min, max, minBlock;
    } cases[] = {
        {0, true, 0, 511, 0},  {1, true, 0, 511, 0},        {2, true, 0, 2040, 0},
        {3, true, 0, 2040, 0}, {4, true, 4096, 8191, 4096}, {5, true, 0, 4095, 0},
        {6, false, 1, 0, 0},   {-1, false, 1, 0, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c->IsAreaSupported(k.area), k.supported) << k.area;
        // The limits must not depend on the size class: each of the three gives the same numbers
        // for an area.
        for (int size : {0, 1, 2}) {
            EXPECT_EQ(c->GetMinAddress(k.area, size), k.min) << k.area;
            EXPECT_EQ(c->GetMaxAddress(k.area, size), k.max) << k.area;
        }
        EXPECT_EQ(c->GetMinBlockNumber(k.area), k.minBlock) << k.area;
        EXPECT_EQ(c->GetMaxBlockNumber(k.area), k.max) << k.area;
    }
    EXPECT_EQ(c->ReservedQuery(), 0);
}

TEST_F(WagoClass, RequestChecksAddressesAndLeavesOtherTextsAlone) {
    ClassPtr c;
    const struct {
        const char* text;
        bool ok;
        const char* answer;
        // Compared only for rows that succeed; the others leave it empty.
        XItemInfo info;
    } cases[] = {
        {"%rw4096", true, "%RW4096", {0, 1, 8}},
        {"%RW100", false, "%RW100", {}},
        {"%QX2041", false, "%QX2041", {}},
        // Quorvix's properties request is no command here: an address that fails.
        {"<?xml version=\"1.0\"?><request><properites/></request>",
         false,
         "<?xml version=\"1.0\"?><request><properites/></request>",
         {}},
        {"<?xml", false, "<?xml", {}},
    };
    for (const auto& k : cases) {
        Bstr text(k.text);
        // Filled with 7s, which no expected value uses, so a field that Request failed to set
        // would show.
        XItemInfo info{7, 7, 7};
        VARIANT_BOOL ok = platform::VARIANT_TRUE;
        EXPECT_EQ(c->Request(text.InOut(), &info, &ok), platform::S_OK) << k.text;
        EXPECT_EQ(ok == platform::VARIANT_TRUE, k.ok) << k.text;
        // The text goes in and comes out through the same string. An accepted address returns in
        // capitals, '%rw4096' as '%RW4096', while the refused texts here return as they went in.
        EXPECT_EQ(text.Utf8(), k.answer) << k.text;
        if (k.ok) {
            EXPECT_EQ(info.reserved, k.info.reserved);
            EXPECT_EQ(info.access, k.info.access);
            EXPECT_EQ(info.type, k.info.type);
        }
    }
    Bstr text("%RW4096");
    VARIANT_BOOL ok = platform::VARIANT_FALSE;
    // The address is valid and ok is given, so the missing info alone causes E_POINTER.
    EXPECT_EQ(c->Request(text.InOut(), nullptr, &ok), platform::E_POINTER);
}

// A refused address is named with the rule it breaks, in the coupler's terms (Quorvix asks for
// it with an AddressRefusal request); a valid one has none.
TEST_F(WagoClass, ARefusedAddressSaysWhichRuleItBreaks) {
    ClassPtr c;
    const struct {
        // For '%QX1.3' the reason works out the number to use: 1 * 8 + 3 = 11. For '%IX2040.1' the
        // same sum gives 16321, far past the last input 2040, and the reason offers no
        // replacement. An element count has two limits: 1 to 255 for the suffix as such, and 50
        // for an array of registers, so 51 passes the first and fails the second. The last two
        // rows are valid, one of them a special item and no address at all, and give an empty
        // reason.
        const char* address;
        const char* reason;
    } cases[] = {
        {"%RW0", "%RW0 is outside the coupler's registers, %RW4096 to %RW8191"},
        {"%MD4096", "%MD4096 is outside the coupler's flag double words, %MD0 to %MD4095"},
        {"%QX1.3",
         "%QX numbers the digital outputs one by one and takes no '.': bit 3 of byte 1 is %QX11"},
        {"%IX2040.1", "%IX numbers the digital inputs one by one and takes no '.'"},
        {"%MW5.16", "bit 16 is past the word's last bit 15"},
        {"%RD4096.", "no bit number follows '.'"},
        {"%MW5.3-2", "a bit of a word or double word takes no element count"},
        {"%RW4096-0", "the element count after '-' must be 1 to 255"},
        {"%RD4096-51", "an array of registers holds at most 50 elements"},
        {"%RW4096, q", "', q' is no access suffix (,r ,rw ,w ,w+)"},
        {"%RW", "no decimal number follows %RW"},
        {"%ZW1",
         "it begins with no area of the coupler (%IW, %QW, %IX, %QX, %I, %Q, %RW, %RD, %MW, "
         "%MD)"},
        {"", "the address is empty"},
        {"%QX11,rw", ""},
        {"Analog Inputs", ""},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c->AddressProblem(k.address), k.reason) << k.address;
}

// The shell the commands reach.
class CommandSpy : public driverkit::IXShell {
public:
    // The spy is the shell of the whole process while it lives, so only one can be in use at a
    // time.
    CommandSpy() { driverkit::SetShell(this); }
    ~CommandSpy() override { driverkit::SetShell(nullptr); }
    void ShowObserver(driverkit::CXWorker* worker) override {
        ++observers;
        shown = worker;
    }
    // Only counted, so the test program goes on running after the shutdown command.
    void RequestShutdown() override { ++shutdowns; }
    std::atomic<int> observers{0}, shutdowns{0};
    driverkit::CXWorker* shown = nullptr;
};

TEST_F(WagoClass, CommandsOpenTheObserverOnTheWorkerAndShutDown) {
    // Declared before the class object and so destroyed after it: the shell is still in place
    // while the object stops.
    CommandSpy spy;
    ClassPtr c;
    // The object needs a worker for the observer to be opened on. The sharing test below counts
    // its third address part from 1, so this 10.42.0 address never meets one of its workers.
    ASSERT_TRUE(OpenAndStart(c.p, "10.42.0.1,2000,10,OFFLINE"));
    const struct {
        const char* text;
        // Running totals, as one spy serves all the rows: the second row still expects the
        // observer of the first. The unknown command adds to neither count, yet is answered like
        // the others.
        int observers, shutdowns;
    } cases[] = {
        {"<?xml version=\"1.0\"?><command><ShowObserver/></command>", 1, 0},
        {"<?xml version=\"1.0\"?><command><SHUTDOWNDRIVER/></command>", 1, 1},
        {"<?xml version=\"1.0\"?><command><Other/></command>", 1, 1},
    };
    for (const auto& k : cases) {
        Bstr text(k.text);
        XItemInfo info{};
        VARIANT_BOOL ok = platform::VARIANT_FALSE;
        EXPECT_EQ(c->Request(text.InOut(), &info, &ok), platform::S_OK) << k.text;
        EXPECT_EQ(ok, platform::VARIANT_TRUE) << k.text;
        // A command is used up: its text comes back empty, where an address would come back as
        // text.
        EXPECT_EQ(text.Utf8(), "") << k.text;
        EXPECT_EQ(spy.observers.load(), k.observers) << k.text;
        EXPECT_EQ(spy.shutdowns.load(), k.shutdowns) << k.text;
    }
    EXPECT_EQ(spy.shown, c->GetWorker());
}

// Devices of one address share a worker only when their texts read alike: one with another
// time-out runs by its own, in a worker of its own.
TEST_F(WagoClass, DevicesOfOneAddressShareAWorkerOnlyWhenTheirTextsReadAlike) {
    // The class keeps its workers, and each test's end closes them: addresses of this run's own.
    static int run = 0;
    // The counter outlives a single run of the test, so repeating it within one process gives
    // 10.42.1., then 10.42.2., and never finds a worker kept from the run before.
    const std::string net = "10.42." + std::to_string(++run) + ".";
    ClassPtr first, same, slower, other;
    ASSERT_TRUE(OpenAndStart(first.p, net + "2,500,10,OFFLINE"));
    // Blanks and small letters do not count: this text reads to the same settings as the first,
    // and so to the same worker key.
    ASSERT_TRUE(OpenAndStart(same.p, net + "2, 500 ,10,offline"));
    ASSERT_TRUE(OpenAndStart(slower.p, net + "2,900,10,OFFLINE"));
    ASSERT_TRUE(OpenAndStart(other.p, net + "3,500,10,OFFLINE"));
    auto* worker = dynamic_cast<CEthernetFPCWorker*>(first->GetWorker());
    auto* own = dynamic_cast<CEthernetFPCWorker*>(slower->GetWorker());
    // These two stop the test before a null worker is used further down.
    ASSERT_NE(worker, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(same->GetWorker(), worker);
    EXPECT_NE(own, worker);
    EXPECT_NE(other->GetWorker(), worker);
    // Each worker takes its device's settings on its own thread.
    EXPECT_TRUE(WaitFor([&] { return worker->IsReady() && own->IsReady(); }));
    // Read only after both workers are ready; before that a worker might not yet have taken its
    // settings.
    EXPECT_EQ(worker->GetReplyTimeout(), 500u);
    EXPECT_EQ(own->GetReplyTimeout(), 900u);
    EXPECT_TRUE(worker->IsSimulation());
    EXPECT_EQ(worker->GetTitle(), "WAGO-Ethernet TCP/IP FPC - " + net + "2,500,10,OFFLINE");

    // A second Start of one object is refused; the worker stays after Stop.
    VARIANT_BOOL ok = platform::VARIANT_TRUE;
    // As with Open, the refusal is in ok while the call itself returns S_OK.
    EXPECT_EQ(first->Start(&ok), platform::S_OK);
    EXPECT_EQ(ok, platform::VARIANT_FALSE);
    first->Stop();
    // With both of its devices stopped nobody uses the worker any more, so finding the same
    // pointer through a third object shows that it was kept.
    same->Stop();
    ClassPtr third;
    ASSERT_TRUE(OpenAndStart(third.p, net + "2,500,10,OFFLINE"));
    EXPECT_EQ(third->GetWorker(), worker);
}

TEST_F(WagoClass, ConfigConnectionRunsDialog206AndCancelKeepsTheText) {
    ClassPtr c;
    driverkit1::test::ExpectConnectionDialog(c.p, 206, "10.0.0.1,2000,10",
                                             "192.168.1.20,500,20,OFFLINE");
}

// A plain TEST, outside the WagoClass fixture, so it adds the strings itself and also passes when
// run alone. In a full run they are therefore added more than once.
TEST(WagoProgram, CarriesTheObserverSettingsNames) {
    AddWagoProgramStrings();
    driverkit::test::ExpectObserverStrings(WagoProgram());
}

}  // namespace
}  // namespace wago::test
