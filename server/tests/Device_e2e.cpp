// The device proxy against the scripted fake communication server in its own process.

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "platform/activation/Activation.h"
#include "platform/classlib/Archive.h"
#include "platform/com/Guid.h"
#include "platform/log/ProgramLog.h"
#include "platform/opc/AddressSpace.h"
#include "server/Namespace.h"
#include "server/VarHelpers.h"
#include "server/tests/DeviceFixture.h"
#include "testkit/FakeTick.h"
#include "testkit/Paths.h"
#include "testkit/TurkishCtype.h"
#include "xtarvo/Outcome.h"
#include "xtarvo/XTarvo.h"

using namespace quorvix;
using namespace devicetest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

std::string ProgramLog() {
    std::ifstream in(platform::LogFilePath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The mark of a client's write, and the number it takes after it (CVar::NextWriteNumber).
void MarkWriteRequested(CVar& item) {
    item.AddFlagsB(kVarWriteRequested);
    var_detail::TakeWriteNumber();
}

// Sets a client's desired number with the marks a client write gives.
void ClientWrites(CVar& item, double number) {
    item.ModifyValues([&](CVarValues& v) {
        v.desired.number = number;
        v.desired.time.SetTime(45001.0);
    });
    item.AddFlagsA(kVarClientWritten | kVarDesiredUpdated);
    MarkWriteRequested(item);
}

void ClientWritesArray(CVar& item, std::vector<double> array) {
    item.ModifyValues([&](CVarValues& v) { v.desired.array = std::move(array); });
    item.AddFlagsA(kVarClientWritten);
    MarkWriteRequested(item);
}

}  // namespace

// ---- connection and registration -------------------------------------------------------------

TEST_F(DeviceTest, StartOpensStartsAndRegistersAcceptedItems) {
    Script({"refuse BAD", "noaccess NOPE"});
    CVar* good = NewItem("Good", "8:T1,rw");
    CVar* bad = NewItem("Bad", "8:BAD,rw");
    CVar* none = NewItem("None", "8:NOPE,r");
    CVar* reader = NewItem("Reader", "9:T2,r");
    ASSERT_TRUE(StartAll());

    EXPECT_THAT(Calls("Open"), ElementsAre("Open 'COM1,9600,OFFLINE' 'PW'"));
    EXPECT_EQ(Calls("Start").size(), 1u);
    EXPECT_NE(good->GetHandle(), 0);
    EXPECT_EQ(good->GetAccess(), 2);
    EXPECT_EQ(good->GetDataType(), 8);
    EXPECT_EQ(reader->GetAccess(), 1);
    EXPECT_EQ(reader->GetDataType(), 9);
    // A refused address and one the server gives no access stay unregistered.
    EXPECT_EQ(bad->GetHandle(), 0);
    EXPECT_EQ(none->GetAccess(), 0);
    // The status item is attached, to follow the state, but never sent to the server; the
    // refused address is not offered.
    EXPECT_THAT(device.GetAttachedItems(), ElementsAre(device.GetStatusItem(), good, reader));
    EXPECT_EQ(Calls("AddItem").size(), 3u);
    EXPECT_EQ(device.GetRuntimeConnection(), "COM1,9600,OFFLINE");
}

TEST_F(DeviceTest, OpenRefusedStillRegistersStartRefusedFails) {
    Script({"open 0"});
    NewItem("A", "8:A,rw");
    EXPECT_TRUE(StartAll());
    EXPECT_TRUE(Calls("Start").empty());
    EXPECT_EQ(Calls("AddItem").size(), 1u);  // asked, though the unstarted server refuses it

    device.Stop();
    Script({"start 0"});
    ClearCalls();
    EXPECT_FALSE(device.Start());
    EXPECT_EQ(Calls("Start").size(), 1u);
}

TEST_F(DeviceTest, ClassesThatCannotBeCreated) {
    CDevicePageData page = FakePage();
    page.clsid = "{00000000-1111-2222-3333-444444444444}";  // not registered
    device.SetPage(page);
    EXPECT_FALSE(device.Start());
    EXPECT_FALSE(device.HasRuntimeObject());
    EXPECT_FALSE(device.CreateClass(page.clsid, "Nowhere"));
    EXPECT_THAT(ProgramLog(), HasSubstr("Nowhere"));  // the unattended message box
    page.clsid = "no class id";
    device.SetPage(page);
    EXPECT_FALSE(device.Start());

    // A named computer: no remote creation yet; it fails cleanly and says so in the log.
    page = FakePage();
    page.computer = "plant-server";
    device.SetPage(page);
    EXPECT_FALSE(device.Start());
    EXPECT_FALSE(device.HasRuntimeObject());
    EXPECT_THAT(ProgramLog(), HasSubstr("plant-server"));
    EXPECT_TRUE(Calls().empty());

    // "<lokal>" on the page is this computer.
    page.computer = "<lokal>";
    device.SetPage(page);
    EXPECT_TRUE(device.Start());
    EXPECT_TRUE(device.HasRuntimeObject());
}

TEST_F(DeviceTest, ConnectWithoutCreatableObjectReturnsTrueAndRegistersNothing) {
    CDevicePageData page = FakePage();
    page.clsid = "{00000000-1111-2222-3333-444444444444}";
    device.SetPage(page);
    EXPECT_TRUE(device.Connect());
    EXPECT_FALSE(device.HasRuntimeObject());
}

TEST_F(DeviceTest, CreateClassTakesTheServersTypeName) {
    Script({"typename Fake PLC, serial", "openhr 80010105"});
    NewItem("A", "8:A,rw");
    CDevicePageData page = FakePage();
    std::string clsid = page.clsid;
    page.clsid.clear();
    device.SetPage(page);
    // A server fault in Open still gives the type name.
    ASSERT_TRUE(device.CreateClass(clsid, nullptr));
    EXPECT_TRUE(device.HasConfigObject());
    EXPECT_EQ(device.GetTitle(), "Fake PLC, serial");
    EXPECT_EQ(device.GetPage().clsid, clsid);
    EXPECT_EQ(device.GetStatusItem()->GetDeviceName(), "Plc1");
    EXPECT_THAT(ProgramLog(),
                HasSubstr("CDevice::CreateClass.CoCreateInstance done (hResult = 0x00000000L)"));
}

TEST_F(DeviceTest, RequestChecksAddressesThroughTheConfigObjectUntilTheRun) {
    Script({"refuse BAD"});
    CDevicePageData page = FakePage();
    device.SetPage(page);
    ASSERT_TRUE(device.CreateClass(page.clsid, nullptr));

    std::string text = "T1";
    std::int32_t access = -1, type = -1;
    EXPECT_TRUE(device.Request(text, &access, &type));
    EXPECT_EQ(text, "8:T1,rw");
    EXPECT_EQ(access, 2);
    EXPECT_EQ(type, 8);
    text = "8:BAD,rw";
    EXPECT_FALSE(device.Request(text, &access, &type));
    EXPECT_EQ(text, "8:BAD,rw");

    // While running without a run-time object the configuration object is not asked.
    document.running = true;
    ClearCalls();
    text = "T1";
    EXPECT_TRUE(device.Request(text, &access, &type));
    EXPECT_EQ(text, "T1");
    EXPECT_EQ(access, 0);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DeviceTest, EmptyTextsAndTheVistrelClient) {
    CDevicePageData page = FakePage();
    device.SetPage(page);
    CVar* unnamed = NewItem("Level", "");
    ASSERT_TRUE(StartAll());

    // An empty text is answered without the server; type 2 only for the Vistrel client.
    ClearCalls();
    std::string text;
    std::int32_t type = -1;
    EXPECT_TRUE(device.Request(text, nullptr, &type));
    EXPECT_EQ(type, -1);
    EXPECT_TRUE(Calls().empty());
    device.Stop();

    // Another server gets an empty address as it is.
    unnamed->Stop();
    ClearCalls();
    ASSERT_TRUE(StartAll());
    EXPECT_THAT(Calls("AddItem"), ElementsAre("AddItem  0"));

    // The Vistrel client, known by its class's title under the driver key, gets the name.
    device.Stop();
    SetDriverTitle("VISTREL, the visual factory - client");
    ClearCalls();
    ASSERT_TRUE(StartAll());
    EXPECT_TRUE(device.IsVistrelClient());
    EXPECT_THAT(Calls("AddItem"), ElementsAre(::testing::StartsWith("AddItem 8:Level,rw ")));
    EXPECT_NE(unnamed->GetHandle(), 0);
    text.clear();
    EXPECT_TRUE(device.Request(text, nullptr, &type));
    EXPECT_EQ(type, 2);
}

// The title is compared ignoring ASCII case only: under a Turkish locale (the user's, in a
// program with windows) 'I' would lower-case to a dotless i.
TEST_F(DeviceTest, TheVistrelClientIsKnownUnderATurkishLocale) {
    testkit::TurkishCtype turkish(root.path());
    ASSERT_TRUE(turkish.Active()) << "localedef of tr_TR failed (package locales)";
    SetDriverTitle("VISTREL, THE VISUAL FACTORY - CLIENT");
    ASSERT_TRUE(StartAll());
    EXPECT_TRUE(device.IsVistrelClient());
}

TEST_F(DeviceTest, PropertiesAndConnectionDialog) {
    CDevicePageData page = FakePage();
    device.SetPage(page);
    ASSERT_TRUE(device.CreateClass(page.clsid, nullptr));

    // Language support: the dialog goes through the XML command.
    Script({"properties 1", "config S7,10.0.0.1,ONLINE"});
    EXPECT_TRUE(device.IsSelectLanguageSupported());
    ASSERT_TRUE(device.OnConfigConnection());
    EXPECT_EQ(device.GetConnection(), "S7,10.0.0.1,ONLINE");
    std::vector<std::string> requests = Calls("Request");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0], HasSubstr("<request>"));
    EXPECT_THAT(requests[0], HasSubstr("<properites"));
    EXPECT_THAT(requests[0], HasSubstr("standalone=\"no\""));
    EXPECT_THAT(
        requests[1],
        HasSubstr("<OnConfigConnection SelectedLanguage=\"1\" Connection=\"COM1,9600,OFFLINE\""));
    EXPECT_TRUE(Calls("ConfigConnection").empty());
}

TEST_F(DeviceTest, ConnectionDialogWithoutLanguageSupport) {
    struct Case {
        const char* properties;
        const char* connection;
        bool changed;
        const char* after;
    } cases[] = {
        {"0", "COM2,OFFLINE", true, "COM2,OFFLINE;edited"},
        {"none", "COM3,OFFLINE", true, "COM3,OFFLINE;edited"},  // an answer that is no XML
        {"0", "cancel,COM4", false, "cancel,COM4"},
    };
    for (const Case& c : cases) {
        CDevice d;
        d.SetName("D");
        CDevicePageData page = FakePage();
        page.connection = c.connection;
        d.SetPage(page);
        Script({std::string("properties ") + c.properties});
        ASSERT_TRUE(d.CreateClass(page.clsid, nullptr));
        EXPECT_FALSE(d.IsSelectLanguageSupported()) << c.properties;
        EXPECT_EQ(d.OnConfigConnection(), c.changed) << c.connection;
        EXPECT_EQ(d.GetConnection(), c.after);
    }
    EXPECT_FALSE(device.OnConfigConnection());  // no configuration object
}

// ---- read pass -------------------------------------------------------------------------------

TEST_F(DeviceTest, NoAttachedItemMeansNoCall) {
    device.SetPage(FakePage());
    ASSERT_TRUE(device.Connect());  // an object, but nothing attached
    ASSERT_TRUE(device.HasRuntimeObject());
    ClearCalls();
    device.ReadPass();
    device.WritePass();
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DeviceTest, ReadDelaysFollowRateAndAge) {
    CVar* fast = NewItem("Fast", "8:F,rw", 1000);
    CVar* slow = NewItem("Slow", "8:S,rw", 5000);
    CVar* fresh = NewItem("Fresh", "8:N,rw", 3000);
    CVar* urgent = NewItem("Urgent", "8:U,rw", 3000);
    CVar* quick = NewItem("Quick", "8:Q,rw", 300);
    ASSERT_TRUE(StartAll());
    urgent->SetReadMode(2);  // a candidate only while due
    urgent->AddFlagsB(kVarDue);

    // The delays of a pass's first QueryRead; the fake answers at once, so each later pass
    // asks only again, for what its Read brought.
    auto delays = [&] {
        std::vector<std::string> q = Calls("QueryRead");
        EXPECT_FALSE(q.empty());
        std::vector<std::string> words = Words(q.empty() ? std::string() : q.front());
        std::map<std::int32_t, std::string> byHandle;
        for (std::size_t i = 1; i < words.size(); ++i) {
            std::int32_t h = std::atoi(words[i].c_str());
            byHandle[h] = words[i].substr(words[i].find(':') + 1);
        }
        return byHandle;
    };

    ClearCalls();
    device.ReadPass();  // nothing answered yet
    auto first = delays();
    EXPECT_EQ(first[fast->GetHandle()], "1000:0");
    EXPECT_EQ(first[slow->GetHandle()], "500:0");
    EXPECT_EQ(first[fresh->GetHandle()], "500:0");
    EXPECT_EQ(first[urgent->GetHandle()], "0:0");
    EXPECT_EQ(first[quick->GetHandle()], "300:0");
    EXPECT_EQ(first.size(), 5u);  // the status item is never requested

    // Values were stamped 45000.25 by the server; now they are 3.5 s and 6 s old.
    SetCycleTime(45000.25 + 3.5 / 86400);
    ClearCalls();
    device.ReadPass();
    auto second = delays();
    EXPECT_EQ(second[fast->GetHandle()], "0:0");      // older than 3 x 1000 ms
    EXPECT_EQ(second[slow->GetHandle()], "5000:0");   // 3.5 s is within 1.5 x 5000 ms
    EXPECT_EQ(second[fresh->GetHandle()], "3000:0");  // 3.5 s is within 1.5 x 3000 ms
    EXPECT_EQ(second[quick->GetHandle()], "300:0");   // short rates keep their delay
    SetCycleTime(45000.25 + 6.0 / 86400);
    ClearCalls();
    device.ReadPass();
    auto third = delays();
    EXPECT_EQ(third[slow->GetHandle()], "5000:0");
    EXPECT_EQ(third[fresh->GetHandle()], "0:0");
}

TEST_F(DeviceTest, ReadPendingItemsAndWritesInFlightAreNotRequested) {
    Script({"value W 8 0 5"});
    CVar* once = NewItem("Once", "8:O,w");
    CVar* writing = NewItem("Writing", "8:W,rw");
    CVar* lazy = NewItem("Lazy", "8:L,rw");
    ASSERT_TRUE(StartAll());
    EXPECT_TRUE(once->HasFlagsB(kVarDue));  // write-only items are read once at once
    lazy->SetReadMode(3);                   // neither due by itself nor every pass
    lazy->ClearFlagsB(kVarDue);
    ClientWrites(*writing, 9);

    ClearCalls();
    device.ReadPass();
    std::vector<std::string> q = Calls("QueryRead");
    ASSERT_FALSE(q.empty());
    EXPECT_THAT(q[0], HasSubstr(std::to_string(once->GetHandle()) + ":"));
    for (const std::string& line : q) {  // nor when the answered are asked again
        EXPECT_THAT(line, ::testing::Not(HasSubstr(std::to_string(writing->GetHandle()) + ":")));
        EXPECT_THAT(line, ::testing::Not(HasSubstr(std::to_string(lazy->GetHandle()) + ":")));
    }
}

TEST_F(DeviceTest, RecordsReachTheItems) {
    Script({"value A 8 0 0x1234", "twice A", "value F 9 -45 7", "value T 2 0 hello, world",
            "value R 18 0 1,2,0xFFFF", "value E 18 0 null:3", "stray 2 nobody's text",
            "stray 18 1,2,3"});
    CVar* a1 = NewItem("A1", "8:A,rw");
    CVar* a2 = NewItem("A2", "8:A,rw");  // the same address: the same handle
    CVar* failing = NewItem("Failing", "9:F,r");
    CVar* text = NewItem("Text", "2:T,r");
    CVar* array = NewItem("Array", "18:R:3,rw");
    CVar* empty = NewItem("Empty", "18:E:3,r");
    ASSERT_TRUE(StartAll());
    ASSERT_EQ(a1->GetHandle(), a2->GetHandle());
    text->SetValueKind(kVarText);
    array->SetValueKind(kVarArray);
    empty->SetValueKind(kVarArray);
    SetCycleTime(44000.5);
    failing->SetCurrentNumber(3, true);
    const xbase::CXDateTime failingTime = failing->GetValues().current.time;

    device.ReadPass();
    EXPECT_EQ(device.GetState(), 3);
    // Both items of the handle take the first record; the second one for it is ignored.
    EXPECT_EQ(a1->GetValues().current.number, 0x1234);
    EXPECT_EQ(a2->GetValues().current.number, 0x1234);
    EXPECT_TRUE(a2->HasFlagsB(kVarAnswered));
    EXPECT_EQ(a1->GetValues().current.time.GetDate(), 45000.25);
    // A device-bound read/write item's desired value follows.
    EXPECT_EQ(a1->GetValues().desired.number, 0x1234);
    // An error keeps the value and its time stamp and shows the code.
    EXPECT_EQ(failing->GetStatus(), -45);
    EXPECT_EQ(failing->GetValues().current.number, 3);
    EXPECT_EQ(failing->GetValues().current.time.GetDate(), failingTime.GetDate());
    EXPECT_TRUE(failing->HasFlagsB(kVarAnswered));
    EXPECT_EQ(failing->GetReadPending(), 1);  // asked again in the same pass
    EXPECT_TRUE(failing->HasFlagsA(kVarStatusUpdated));
    EXPECT_EQ(text->GetValues().current.text, "hello, world");
    EXPECT_EQ(array->GetValues().current.array, (std::vector<double>{1, 2, 65535}));
    EXPECT_EQ(array->GetValues().desired.array.size(), 3u);
    EXPECT_TRUE(empty->GetValues().current.array.empty());
    EXPECT_EQ(a1->GetState(), 3);
}

TEST_F(DeviceTest, StateChangesReachItemsAndTheStatusItem) {
    CVar* item = NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());
    CVar* status = device.GetStatusItem();

    Script({"state 2"});
    device.ReadPass();
    EXPECT_EQ(item->GetState(), 2);
    EXPECT_EQ(status->GetState(), 2);
    EXPECT_EQ(device.GetStatusValue(), 0);
    Script({"state 3"});
    device.ReadPass();
    EXPECT_EQ(device.GetStatusValue(), 1);
    EXPECT_EQ(status->GetValues().current.number, 1);
    EXPECT_EQ(item->GetState(), 3);
    Script({"state 0"});
    item->ClearFlagsA(kVarStatusUpdated);
    device.WritePass();  // a change met in the write pass reaches the status item too
    EXPECT_EQ(item->GetState(), 0);
    EXPECT_TRUE(item->HasFlagsA(kVarStatusUpdated));
    EXPECT_EQ(status->GetState(), 0);
    EXPECT_EQ(status->GetValues().current.number, 0);

    // A failing GetState ends the pass and touches nothing.
    Script({"state 3", "statehr 80004005"});
    ClearCalls();
    device.ReadPass();
    EXPECT_EQ(item->GetState(), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"GetState"});
}

// A client watching "STATUS" must never be told that a line is fine while it is not: before
// the first state, while the server is gone, and after the run.
TEST_F(DeviceTest, StatusItemFollowsTheDeviceLikeEveryItem) {
    testkit::FakeTick tick(1000);
    CVar* status = device.GetStatusItem();
    struct Expect {
        std::int32_t state;
        double value;
        std::uint16_t quality;
        const char* text;
    };
    auto check = [&](const Expect& e, const char* when) {
        EXPECT_EQ(status->GetState(), e.state) << when;
        EXPECT_EQ(status->GetValues().current.number, e.value) << when;
        EXPECT_EQ(status->QualityOfState(), e.quality) << when;
        std::string text;
        status->GetStatusText(text, false);
        EXPECT_EQ(text, e.text) << when;
    };
    const Expect disconnected{1, 0, platform::opc::OPC_QUALITY_NOT_CONNECTED, "disconnected"};
    const Expect connected{3, 1, platform::opc::OPC_QUALITY_GOOD, "Connected"};

    NewItem("A", "8:A,rw");
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(StartAll());
        EXPECT_THAT(device.GetAttachedItems(), ::testing::Contains(status));
        check(disconnected, "before the first state");
        Script({"state 3"});
        device.ReadPass();
        check(connected, "connected");
        device.Stop();
        check(disconnected, "after the run");
    }

    ASSERT_TRUE(StartAll());
    device.ReadPass();
    check(connected, "connected again");
    Script({"state 0"});
    device.ReadPass();
    check({0, 0, platform::opc::OPC_QUALITY_DEVICE_FAILURE, "Connection error"}, "line error");
    Script({"state 3"});
    device.ReadPass();
    check(connected, "line back");

    KillServer();
    ASSERT_TRUE(platform::UnregisterLocalServer(test::CLSID_FakeTarvo));  // cannot come back
    device.ReadPass();
    device.ReadPass();
    EXPECT_FALSE(device.HasRuntimeObject());
    check(disconnected, "server gone");
    device.WritePass();
    check(disconnected, "server gone, write pass");

    ASSERT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    tick.Advance(5000);
    device.ReadPass();  // the server is made again
    ASSERT_TRUE(device.HasRuntimeObject());
    device.ReadPass();
    check(connected, "server back");
}

TEST_F(DeviceTest, AnItemAttachedAfterTheStateWasTakenGetsItAtOnce) {
    NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());
    Script({"state 3"});
    device.ReadPass();
    // A client item comes while the state stays: no pass would tell it.
    CVar* late = NewItem("B", "8:B,rw");
    late->ClearFlagsA(kVarStatusUpdated);
    ASSERT_TRUE(device.AddItem(*late, true));
    EXPECT_EQ(late->GetState(), 3);
    EXPECT_TRUE(late->HasFlagsA(kVarStatusUpdated));
}

// ---- write pass ------------------------------------------------------------------------------

TEST_F(DeviceTest, WritesInThePlcFormats) {
    struct Case {
        const char* address;
        std::int32_t conversion;
        double desired;
        const char* written;  // as the fake records it
        double readBack;
    } cases[] = {
        {"8:B16,rw", 3, 12, "8:0x12", 12},
        {"8:B16max,rw", 3, 10000, "8:0x9999", 9999},
        {"8:B16neg,rw", 3, -5, "8:0x0", 0},
        {"10:B32,rw", 3, 12345678, "10:0x12345678", 12345678},
        {"8:S5T,rw", 9, 2.5, "8:0x250", 2.5},
        {"10:F1,rw", 8, 1.0, "10:0x1400000", 1.0},
        {"10:Fm1,rw", 8, -1.0, "10:0x1C00000", -1.0},
        {"10:Fh,rw", 8, 0.5, "10:0x400000", 0.5},
        {"10:F100,rw", 8, 100.0, "10:0x7640000", 100.0},
        {"10:Ieee,rw", 4, 1.5, "10:0x3FC00000", 1.5},
        {"7:Sgn,rw", 2, -2, "7:0xFFFE", -2},
        {"7:Round,rw", 2, -2.5, "7:0xFFFD", -3},
        {"6:B8,rw", 3, 42, "6:0x42", 42},
        {"4:Bit,rw", 0, 0.2, "4:0x1", 1},
        {"1:Dbl,rw", 0, 0.25, "1:0.25", 0.25},
        {"2:Txt,rw", 0, 1.5, "2:'1.500000'", 1.5},
    };
    std::vector<CVar*> made;
    for (const Case& c : cases)
        made.push_back(NewItem("W" + std::to_string(made.size()), c.address));
    ASSERT_TRUE(StartAll());
    for (std::size_t i = 0; i < made.size(); ++i) {
        made[i]->SetConversion(cases[i].conversion);
        ClientWrites(*made[i], cases[i].desired);
    }
    ClearCalls();
    device.WritePass();
    std::vector<std::string> writes = Calls("Write ");
    ASSERT_EQ(writes.size(), 1u);
    std::vector<std::string> entries = Words(writes[0]);
    ASSERT_EQ(entries.size(), made.size() + 1);
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(entries[i + 1], std::to_string(made[i]->GetHandle()) + ":" + cases[i].written)
            << cases[i].address;
        // The server's write result comes back in the same pass and is read as a value.
        EXPECT_EQ(made[i]->GetWritePending(), 0) << cases[i].address;
        EXPECT_FALSE(made[i]->HasFlagsA(kVarClientWritten));
        EXPECT_FALSE(made[i]->HasFlagsB(kVarWriteRequested));
        EXPECT_DOUBLE_EQ(made[i]->GetValues().current.number, cases[i].readBack)
            << cases[i].address;
    }
}

TEST_F(DeviceTest, WriteArraysAndTexts) {
    CVar* words = NewItem("Words", "18:W:3,rw");
    CVar* bytes = NewItem("Bytes", "16:B:4,rw");
    CVar* reals = NewItem("Reals", "14:R:2,rw");
    CVar* bits = NewItem("Bits", "22:X:3,rw");
    ASSERT_TRUE(StartAll());
    words->SetValueKind(kVarArray);
    words->SetConversion(3);
    reals->SetValueKind(kVarArray);
    bits->SetValueKind(kVarArray);
    bytes->SetValueKind(kVarText);
    ClientWritesArray(*words, {12, 10000, -1});
    ClientWritesArray(*reals, {0.5, -2});
    ClientWritesArray(*bits, {1, 0, 7});
    bytes->ModifyValues([](CVarValues& v) { v.desired.text = "Hi"; });
    MarkWriteRequested(*bytes);
    ClearCalls();
    device.WritePass();
    std::string line = Calls("Write ").at(0);
    EXPECT_THAT(line, HasSubstr(std::to_string(words->GetHandle()) + ":18:[0x12,0x9999,0x0]"));
    EXPECT_THAT(line, HasSubstr(std::to_string(bytes->GetHandle()) + ":16:[0x48,0x69,0x0]"));
    EXPECT_THAT(line, HasSubstr(std::to_string(reals->GetHandle()) + ":14:[0.5,-2]"));
    EXPECT_THAT(line, HasSubstr(std::to_string(bits->GetHandle()) + ":22:[0x1,0x0,0x1]"));
    EXPECT_EQ(bytes->GetValues().current.text, "Hi");
    EXPECT_EQ(words->GetValues().current.array, (std::vector<double>{12, 9999, 0}));
}

// Where an item's first look for its next answer goes: a look that found nothing moves it
// a little behind that look, a little at a time; an answer found at once moves it a millisecond
// earlier, never before the earliest time.
TEST(ReadLagTest, FirstLookFollowsWhereAnswersCame) {
    const struct {
        std::int64_t lag, firstLook, lastRead, next;
        const char* why;
    } cases[] = {
        {10, 1000, 990, 9, "found at its first look"},
        {0, 1000, 990, 0, "never before the earliest time"},
        {0, 1000, 1000, 3, "missed at the first look"},
        {10, 1000, 1004, 17, "missed 4 ms after it"},
        {10, 1000, 1300, 18, "one slow answer moves it little"},
        {995, 5000, 9000, 1000, "at most a second"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDevice::NextReadLag(c.lag, c.firstLook, c.lastRead), c.next) << c.why;
}

// A write pass runs while a write waits or is answered, or after a wake; a read's answer
// brings none.
TEST_F(DeviceTest, ReadAnswersBringNoWritePassWhileNoWriteWaits) {
    Script({"value A 8 0 5"});
    CVar* a = NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());
    ASSERT_TRUE(device.BeginCycle(false)) << "a new item is asked for at once";
    device.ReadPass();
    ASSERT_EQ(a->GetValues().current.number, 5);
    // The answered item was asked again in its pass: nothing is due until its answer.
    EXPECT_FALSE(device.BeginCycle(false));
    EXPECT_FALSE(device.WritePassDue());
    ClientWrites(*a, 7);
    ASSERT_TRUE(device.BeginCycle(true));  // a client's write wakes the run cycle
    ASSERT_TRUE(device.WritePassDue());
    ClearCalls();
    device.WritePass();
    ASSERT_EQ(Calls("Write ").size(), 1u);
    device.BeginCycle(false);
    EXPECT_TRUE(device.WritePassDue()) << "the write's answer is taken";
    device.WritePass();
    device.BeginCycle(false);
    EXPECT_FALSE(device.WritePassDue()) << "nothing waits any more";

    // A write whose pass finds the server gone waits for the new one.
    KillServer();
    ClientWrites(*a, 9);
    ASSERT_TRUE(device.BeginCycle(true));
    device.WritePass();
    device.BeginCycle(false);
    EXPECT_TRUE(device.WritePassDue()) << "the write still waits";
    device.ReadPass();  // finds the server gone and starts another
    ASSERT_TRUE(device.HasRuntimeObject());
    ClearCalls();
    device.BeginCycle(false);
    ASSERT_TRUE(device.WritePassDue());
    device.WritePass();
    EXPECT_EQ(Calls("Write ").size(), 1u);
}

// The desired value of a written item stays what was written until a read asked after the
// write landed answers: the answer to a read asked before it may carry the old value.
TEST_F(DeviceTest, ADesiredValueIsNotTakenBackByAReadMadeBeforeTheWriteLanded) {
    Script({"value A 8 0 5"});
    CVar* a = NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());
    device.ReadPass();
    ASSERT_EQ(a->GetValues().desired.number, 5);
    ASSERT_EQ(a->GetReadPending(), 1);  // asked again: its answer still says 5
    ClientWrites(*a, 7);
    device.WritePass();
    device.WritePass();
    ASSERT_EQ(a->GetWritePending(), 0);
    const struct {
        const char* plc;  // what the device answers
        double current, desired;
    } steps[] = {
        {"5", 5, 7},  // the read asked before the write landed
        {"6", 6, 6},  // the read asked after it: the device's word holds again
        {"8", 8, 8},
    };
    for (const auto& s : steps) {
        Script({std::string("value A 8 0 ") + s.plc});
        device.ReadPass();
        EXPECT_EQ(a->GetValues().current.number, s.current) << s.plc;
        EXPECT_EQ(a->GetValues().desired.number, s.desired) << s.plc;
    }
}

TEST_F(DeviceTest, FailedWritesSaySoOnTheItem) {
    Script({"writefail Refused", "writestatus Late -44"});
    CVar* refused = NewItem("Refused", "8:Refused,rw");
    CVar* late = NewItem("Late", "8:Late,rw");
    CVar* mismatch = NewItem("Mismatch", "18:M:2,rw");  // an array the item holds as a number
    CVar* reader = NewItem("Reader", "8:Reader,r");
    ASSERT_TRUE(StartAll());
    late->SetCurrentNumber(7, true);
    for (CVar* item : {refused, late, mismatch, reader})
        ClientWrites(*item, 3);

    ClearCalls();
    device.WritePass();
    std::string line = Calls("Write ").at(0);
    EXPECT_THAT(line, ::testing::Not(HasSubstr(std::to_string(mismatch->GetHandle()) + ":")));
    EXPECT_THAT(line, ::testing::Not(HasSubstr(std::to_string(reader->GetHandle()) + ":")));
    EXPECT_EQ(mismatch->GetStatus(), -33);
    EXPECT_TRUE(mismatch->HasFlagsA(kVarStatusUpdated));
    EXPECT_EQ(refused->GetStatus(), -41);
    EXPECT_TRUE(refused->HasFlagsA(kVarStatusUpdated));
    EXPECT_EQ(refused->GetWritePending(), 0);
    EXPECT_EQ(late->GetStatus(), -44);
    EXPECT_EQ(late->GetValues().current.number, 7);  // the device's value stays
    EXPECT_EQ(late->GetWritePending(), 0);
    // A read-only item keeps its request; it is never sent.
    EXPECT_TRUE(reader->HasFlagsB(kVarWriteRequested));
    // Every failure stays the item's news, once in the log, until a write of it is done.
    for (auto [item, error] : {std::pair{refused, -41}, {late, -44}, {mismatch, -33}})
        EXPECT_EQ(item->GetWriteError(), error) << item->GetName();
    EXPECT_THAT(ProgramLog(), HasSubstr("Write of item 'Late' failed (-44)"));
    Script({});
    ClientWrites(*late, 4);
    device.WritePass();
    device.WritePass();
    EXPECT_EQ(late->GetWriteError(), 0);
    EXPECT_EQ(late->GetStatus(), 0);
    EXPECT_EQ(refused->GetWriteError(), -41);
}

// The Vistrel client is known by its server's title and by its dialog's caption, in any case.
class VistrelWriteLimitTest : public DeviceTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(VistrelWriteLimitTest, FourWritesPerPass) {
    SetDriverTitle(GetParam());
    std::vector<CVar*> made;
    for (int i = 0; i < 10; ++i)
        made.push_back(NewItem("V" + std::to_string(i), "8:V" + std::to_string(i) + ",rw"));
    ASSERT_TRUE(StartAll());
    for (CVar* item : made)
        ClientWrites(*item, 1);
    std::vector<std::size_t> perPass;
    for (int pass = 0; pass < 4; ++pass) {
        ClearCalls();
        device.WritePass();
        std::vector<std::string> writes = Calls("Write ");
        perPass.push_back(writes.empty() ? 0 : Words(writes[0]).size() - 1);
    }
    EXPECT_THAT(perPass, ElementsAre(4, 4, 2, 0));
}

INSTANTIATE_TEST_SUITE_P(Titles, VistrelWriteLimitTest,
                         ::testing::Values("Vistrel, the visual factory - Client",
                                           "Vistrel-Netzwerk Client", "VISTREL-NETZWERK CLIENT"));

// ---- a lost server ---------------------------------------------------------------------------

TEST_F(DeviceTest, KilledServerIsRenewedByTheNextReadPass) {
    Script({"value A 8 0 5"});
    CVar* a = NewItem("A", "8:A,rw");
    CVar* b = NewItem("B", "9:B,r");
    ASSERT_TRUE(StartAll());
    device.ReadPass();
    ASSERT_EQ(a->GetValues().current.number, 5);
    const std::int32_t oldA = a->GetHandle(), oldB = b->GetHandle();
    const int oldPid = ServerPid();
    ASSERT_GT(oldPid, 0);

    KillServer();
    ClearCalls();
    ClientWrites(*a, 6);
    device.WritePass();  // no recovery here
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(a->HasFlagsB(kVarWriteRequested));

    device.ReadPass();  // recovery: a new server, the items under new handles
    EXPECT_GT(ServerPid(), 0);
    EXPECT_NE(ServerPid(), oldPid);
    EXPECT_EQ(Calls("Open").size(), 1u);
    EXPECT_EQ(Calls("AddItem").size(), 2u);
    EXPECT_NE(a->GetHandle(), oldA);
    EXPECT_NE(b->GetHandle(), oldB);
    EXPECT_NE(a->GetHandle(), 0);
    EXPECT_THAT(device.GetAttachedItems(), ElementsAre(device.GetStatusItem(), a, b));
    EXPECT_THAT(ProgramLog(), HasSubstr("CDevice::RPC_S_SERVER_UNAVAILABLE:Plc1"));

    // An item the new server refuses holds no handle of the old one.
    KillServer();
    Script({"refuse B"});
    device.ReadPass();
    EXPECT_NE(a->GetHandle(), 0);
    EXPECT_EQ(b->GetHandle(), 0);
    Script({});

    // The write that waited goes out, and reads go on.
    device.WritePass();
    EXPECT_THAT(Calls("Write ").at(0), HasSubstr(std::to_string(a->GetHandle()) + ":8:0x6"));
    // A write the lost server took and had not answered may have been carried out: it never
    // goes to the new server, and its item shows its unknown fate until a later write is done.
    Script({"writehold A"});
    ClientWrites(*a, 7);
    device.WritePass();
    ASSERT_EQ(a->GetWritePending(), 1);
    KillServer();
    ClearCalls();
    device.ReadPass();
    EXPECT_FALSE(a->HasFlagsB(kVarWriteRequested));
    EXPECT_EQ(a->GetWritePending(), 0);
    EXPECT_EQ(a->GetWriteError(), xtarvo::kWriteUnanswered);
    device.WritePass();
    EXPECT_TRUE(Calls("Write ").empty());
    Script({});
    ClientWrites(*a, 8);
    device.WritePass();
    device.WritePass();
    EXPECT_THAT(Calls("Write ").at(0), HasSubstr(std::to_string(a->GetHandle()) + ":8:0x8"));
    EXPECT_EQ(a->GetWriteError(), 0);
    Script({"value A 8 0 11"});
    device.ReadPass();
    EXPECT_EQ(a->GetValues().current.number, 11);
}

TEST_F(DeviceTest, StopReleasesAndForgets) {
    NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());
    device.ReadPass();
    EXPECT_TRUE(device.Stop());
    EXPECT_FALSE(device.HasRuntimeObject());
    EXPECT_TRUE(device.GetAttachedItems().empty());
    EXPECT_EQ(device.GetState(), 1);
    EXPECT_EQ(device.GetLastState(), -1);
    EXPECT_EQ(Calls("Stop").size(), 1u);
}

TEST_F(DeviceTest, DetachedItemsLeaveThePasses) {
    CVar* a = NewItem("A", "8:A,rw");
    CVar* b = NewItem("B", "8:B,rw");
    ASSERT_TRUE(StartAll());
    const std::int32_t handle = a->GetHandle();
    ClearCalls();
    device.DetachItem(*a);
    EXPECT_THAT(device.GetAttachedItems(), ElementsAre(device.GetStatusItem(), b));
    // The server gives the item's channel back.
    std::vector<std::string> requests = Calls("Request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0], HasSubstr("<ReleaseItem Handle=\"" + std::to_string(handle) + "\"/>"));
    EXPECT_EQ(a->GetHandle(), 0);
    ClearCalls();
    device.ReadPass();
    std::vector<std::string> q = Calls("QueryRead");
    ASSERT_FALSE(q.empty());
    for (const std::string& line : q) {
        EXPECT_EQ(Words(line).size(), 2u);
        EXPECT_THAT(line, HasSubstr(std::to_string(b->GetHandle()) + ":"));
    }
}

// The passes find the items of records and the written items without walking every item: through
// random answers, writes, read modes, detached and added items and a renewed server, every read
// pass asks for exactly the items that a walk over all of them finds (read not pending, due by
// its mode or mark, no first write in flight, not the status item), in their order, every
// record reaches its item, the answered items that a walk then finds due are asked again in the
// same pass, and every write pass hands over exactly the items written.
TEST_F(DeviceTest, PassesAskForWhatAWalkOverEveryItemFinds) {
    using xtarvo::XA_READ, xtarvo::XA_READ_WRITE, xtarvo::XA_WRITE;
    const char* accesses[] = {"r", "rw", "w"};
    int made = 0;
    auto add = [&] {
        const std::string name = "I" + std::to_string(made);
        return NewItem(name, "8:" + name + "," + accesses[made++ % 3]);
    };
    for (int i = 0; i < 30; ++i)
        add();
    ASSERT_TRUE(StartAll());
    auto handlesOf = [](const std::string& line) {
        std::vector<std::int32_t> handles;
        std::vector<std::string> words = Words(line);
        for (std::size_t i = 1; i < words.size(); ++i)
            handles.push_back(std::atoi(words[i].c_str()));
        return handles;
    };
    // With `among`, only those items, pending or not.
    auto walkReads = [&](const std::set<CVar*>* among = nullptr) {
        std::vector<std::int32_t> handles;
        for (CVar* item : device.GetAttachedItems()) {
            const std::int32_t access = item->GetAccess();
            const std::int32_t mode = item->GetReadMode();
            if (among ? !among->count(item) : item->GetReadPending() != 0)
                continue;
            if (item->GetAddress() == ",r")
                continue;
            if (access != XA_WRITE && mode != 0 && mode != 1 && !item->HasFlagsB(kVarDue))
                continue;
            if (access > XA_READ && !item->HasFlagsB(kVarAnswered) &&
                (item->HasFlagsB(kVarWriteRequested) || item->GetWritePending()))
                continue;
            handles.push_back(item->GetHandle());
        }
        return handles;
    };
    auto walkWrites = [&] {
        std::vector<std::int32_t> handles;
        for (CVar* item : device.GetAttachedItems())
            if (item->HasFlagsB(kVarWriteRequested) && item->GetAccess() >= XA_READ_WRITE &&
                !item->GetWritePending())
                handles.push_back(item->GetHandle());
        std::sort(handles.begin(), handles.end());
        return handles;
    };
    auto attachedNotStatus = [&] {
        std::vector<CVar*> list = device.GetAttachedItems();
        list.erase(std::remove(list.begin(), list.end(), device.GetStatusItem()), list.end());
        return list;
    };

    std::mt19937 random(96);
    int renewals = 0;
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::vector<CVar*> attached = attachedNotStatus();
        ASSERT_FALSE(attached.empty());
        CVar* some = attached[random() % attached.size()];
        switch (random() % 8) {
            case 0:
            case 1: {
                const std::vector<std::int32_t> expected = walkReads();
                // The fake answers every read it was asked for at once: those pending and
                // those asked now are answered.
                std::set<CVar*> answered;
                for (CVar* item : device.GetAttachedItems())
                    if (item->GetReadPending() ||
                        std::count(expected.begin(), expected.end(), item->GetHandle()))
                        answered.insert(item);
                ClearCalls();
                device.ReadPass();
                const std::vector<std::string> q = Calls("QueryRead");
                const std::size_t asked = expected.empty() ? 0 : 1;
                ASSERT_GE(q.size(), asked);
                if (asked) {
                    EXPECT_EQ(handlesOf(q[0]), expected);
                }
                // Each record reached its item; those then due are asked again at once.
                const std::vector<std::int32_t> again = walkReads(&answered);
                ASSERT_EQ(q.size(), asked + (again.empty() ? 0 : 1));
                if (!again.empty()) {
                    EXPECT_EQ(handlesOf(q.back()), again);
                }
                for (CVar* item : device.GetAttachedItems())
                    EXPECT_EQ(item->GetReadPending(),
                              std::count(again.begin(), again.end(), item->GetHandle()))
                        << item->GetName();
                break;
            }
            case 2: {
                const std::vector<std::int32_t> expected = walkWrites();
                ClearCalls();
                device.WritePass();
                const std::vector<std::string> w = Calls("Write ");
                std::vector<std::int32_t> written =
                    w.empty() ? std::vector<std::int32_t>() : handlesOf(w[0]);
                std::sort(written.begin(), written.end());
                EXPECT_EQ(written, expected);
                break;
            }
            case 3:
                if (some->GetAccess() >= XA_READ_WRITE)
                    ClientWrites(*some, step);
                break;
            case 4:
                some->SetReadMode(static_cast<std::int32_t>(random() % 4));
                if (random() % 2)
                    some->AddFlagsB(kVarDue);
                break;
            case 5:
                if (attached.size() > 10)
                    device.DetachItem(*some);
                break;
            case 6: {
                CVar* item = add();
                item->Start();
                if (random() % 2)
                    ClientWrites(*item, step);
                break;
            }
            case 7:
                // A renewed server takes every item again under new handles.
                if (renewals < 2 && random() % 8 == 0) {
                    ++renewals;
                    KillServer();
                    device.ReadPass();
                    ASSERT_TRUE(device.HasRuntimeObject());
                }
                break;
        }
    }
    EXPECT_EQ(renewals, 2);
}

TEST_F(DeviceTest, ArchiveAndCloneKeepThePageButNotThePassword) {
    Script({"typename Fake PLC"});
    CDevicePageData page = FakePage();
    page.computer = "";
    page.title = "Old title";
    device.SetPage(page);
    std::vector<std::uint8_t> bytes;
    {
        platform::CArchive out(bytes, platform::CArchive::store);
        device.Serialize(out);
    }
    CDevice loaded;
    platform::CArchive in(bytes.data(), bytes.size());
    loaded.Serialize(in);
    ASSERT_FALSE(in.Failed());
    EXPECT_EQ(loaded.GetName(), "Plc1");
    EXPECT_EQ(loaded.GetPage().clsid, page.clsid);
    EXPECT_EQ(loaded.GetConnection(), page.connection);
    EXPECT_TRUE(loaded.GetPage().password.empty());
    EXPECT_EQ(loaded.GetTitle(), "Fake PLC");  // the class was created
    EXPECT_TRUE(loaded.HasConfigObject());

    // A class that cannot be created keeps the title that was read.
    page.clsid = "{00000000-1111-2222-3333-444444444444}";
    device.SetPage(page);
    bytes.clear();
    {
        platform::CArchive out(bytes, platform::CArchive::store);
        device.Serialize(out);
    }
    CDevice missing;
    platform::CArchive in2(bytes.data(), bytes.size());
    missing.Serialize(in2);
    EXPECT_EQ(missing.GetTitle(), "Old title");

    // A cut archive fails without creating anything.
    CDevice cut;
    platform::CArchive in3(bytes.data(), bytes.size() / 2);
    cut.Serialize(in3);
    EXPECT_TRUE(in3.Failed());
    EXPECT_FALSE(cut.HasConfigObject());

    device.SetPage(FakePage());
    std::unique_ptr<CDevice> clone(device.Clone());
    EXPECT_EQ(clone->GetName(), "Plc1");
    EXPECT_EQ(clone->GetConnection(), "COM1,9600,OFFLINE");
    EXPECT_TRUE(clone->GetPage().password.empty());
    EXPECT_EQ(clone->GetTitle(), "Fake PLC");
}

TEST_F(DeviceTest, ServerThatCannotBeStartedAgainIsTriedAgainLater) {
    testkit::FakeTick tick(1000);
    CVar* a = NewItem("A", "8:A,rw");
    ASSERT_TRUE(StartAll());
    const std::int32_t old = a->GetHandle();

    KillServer();
    ASSERT_TRUE(platform::UnregisterLocalServer(test::CLSID_FakeTarvo));  // cannot be started now
    device.ReadPass();
    EXPECT_FALSE(device.HasRuntimeObject());
    EXPECT_EQ(device.GetState(), 1);

    ASSERT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    tick.Advance(4999);
    device.ReadPass();
    EXPECT_FALSE(device.HasRuntimeObject());  // not yet
    tick.Advance(1);
    device.ReadPass();
    ASSERT_TRUE(device.HasRuntimeObject());
    EXPECT_NE(a->GetHandle(), old);
    EXPECT_NE(a->GetHandle(), 0);
    device.ReadPass();
    EXPECT_TRUE(a->HasFlagsB(kVarAnswered));

    // A device that was stopped is not started again by a pass.
    device.Stop();
    tick.Advance(10000);
    device.ReadPass();
    EXPECT_FALSE(device.HasRuntimeObject());
}

namespace {

struct TestNamespace : INamespace {
    std::shared_ptr<platform::opc::Root> root = std::make_shared<platform::opc::Root>();
    std::shared_ptr<platform::opc::Branch> GetRoot() override { return root; }
    std::shared_ptr<platform::opc::Branch> CreateBranch(const std::string& name) override {
        return std::make_shared<platform::opc::Branch>(name);
    }
};

}  // namespace

TEST_F(DeviceTest, StartPublishesTheDeviceAndStartsItsOwnItems) {
    TestNamespace space;
    SetNamespace(&space);
    for (const char* open : {"1", "0"}) {
        Script({std::string("open ") + open});
        CDevice d;
        env.device = &d;
        d.SetName("Line" + std::string(open));
        d.SetDocument(&document);
        d.SetPage(FakePage());
        auto* item = new CVar;
        item->SetName("Temp");
        item->SetAddressText("8:Temp,rw");
        d.AddVar(item);
        ClearCalls();
        EXPECT_TRUE(d.Start());
        EXPECT_TRUE(space.root->Find(d.GetName())) << open;
        // A server that refused the connection text is still offered the items.
        EXPECT_EQ(Calls("AddItem").size(), 1u) << open;
        // Beside its status item.
        EXPECT_EQ(d.GetAttachedItems().size(), open == std::string("1") ? 2u : 1u);
        d.Stop();
        env.device = &device;
    }
    // A device without items publishes its branch too.
    CDevice empty;
    empty.SetName("Empty");
    empty.SetPage(FakePage());
    EXPECT_TRUE(empty.Start());
    EXPECT_TRUE(space.root->Find("Empty"));
    empty.Stop();
    SetNamespace(nullptr);
}
