// The first-generation class pattern on the test class: Open's check and key rule, Start and
// Stop, the command channel and the address check, the settings dialog through the presenter.

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "SpsFixture.h"
#include "driverkit/XShell.h"
#include "driverkit1/tests/TestSpsClass.h"
#include "platform/com/Bstr.h"

namespace driverkit1::test {
namespace {

// Counts the calls instead of acting on them, so a test can assert that a command reached the
// shell. It also keeps the last worker it was given, for comparison with the link's own.
struct RecordingShell : driverkit::IXShell {
    std::atomic<int> observers{0};
    std::atomic<int> shutdowns{0};
    driverkit::CXWorker* worker = nullptr;
    void ShowObserver(driverkit::CXWorker* w) override {
        ++observers;
        worker = w;
    }
    void RequestShutdown() override { ++shutdowns; }
};

class SpsServerClassTest : public ::testing::Test {
protected:
    void SetUp() override {
        AddTestClassStrings();
        driverkit::SetShell(&shell);
    }
    void TearDown() override {
        // Runs before the fixture's members are destroyed, so the global shell pointer is cleared
        // while the shell object it refers to still exists. The presenter is global too and would
        // otherwise carry over into the next test.
        driverkit::SetShell(nullptr);
        SetClassDlgPresenter(nullptr);
    }
    static bool Opened(CTestSpsClass& c, const std::string& connection) {
        platform::Bstr text(connection), device("secret");
        // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a result that Open left
        // unwritten doesn't count as opened.
        VARIANT_BOOL ok = 7;
        // Open answers S_OK for a refused text as well; whether the text was accepted is told only
        // by the flag.
        EXPECT_EQ(c.Open(text.get(), device.get(), &ok), S_OK);
        return ok == VARIANT_TRUE;
    }
    // Request with a text: the answer text; ok in *ok.
    static std::string Ask(CTestSpsClass& c, const std::string& text, VARIANT_BOOL* ok,
                           XItemInfo* info = nullptr) {
        // The text goes in and out through the same Bstr: Request may replace it, and the answer
        // is read from it afterwards.
        platform::Bstr t(text);
        XItemInfo i{9, 9, 9};
        *ok = 7;
        EXPECT_EQ(c.Request(t.InOut(), info ? info : &i, ok), S_OK);
        return t.Utf8();
    }
    RecordingShell shell;
};

TEST_F(SpsServerClassTest, OpenChecksTheTextAndTakesTheKeyByTheClassRule) {
    struct Case {
        const char* connection;
        bool ok;
        const char* key;
        int unit;
        bool decimal;
    } cases[] = {
        {"1,COM2,10.0.0.5,Modem A,TCP/IP,1", true, "COM2,10.0.0.5,Modem A,TCP/IP", 1, true},
        {"2,,10.0.0.5,Modem A,COM,0", true, ",10.0.0.5,Modem A,COM", 2, false},
        {"3,,,Modem A,OFFLINE,1", true, ",,Modem A,OFFLINE", 3, true},
        {"4,,,,MODEM", true, ",,,MODEM", 4, true},
        {"refused", false, "", -1, true},
    };
    for (const Case& c : cases) {
        CTestSpsClass link;
        // Starting from -1, which no accepted case expects, shows that the unit checked below was
        // set by Open.
        link.SetUnit(-1);
        EXPECT_EQ(Opened(link, c.connection), c.ok) << c.connection;
        // The settings may be null, which the comparison below treats as an empty key.
        const auto settings = link.GetDeviceSettings();
        EXPECT_EQ(settings ? settings->WorkerKey() : "", c.key) << c.connection;
        EXPECT_EQ(link.GetConnection(), c.ok ? c.connection : "") << c.connection;
        if (c.ok) {
            EXPECT_EQ(link.GetUnit(), c.unit) << c.connection;
            EXPECT_EQ(link.IsDecimal(), c.decimal) << c.connection;
        }
        // The password is expected for the refused text too, so Open keeps it whether or not the
        // connection is accepted.
        EXPECT_EQ(link.GetPassword(), "secret");
    }
    CTestSpsClass link;
    EXPECT_EQ(link.Open(nullptr, nullptr, nullptr), E_POINTER);
}

TEST_F(SpsServerClassTest, LinksWithOneKeyShareTheWorkerAndStopReleasesIt) {
    auto* a = new CTestSpsClass;
    auto* b = new CTestSpsClass;
    ASSERT_TRUE(Opened(*a, "1,COM3,,,COM,1"));
    // Only the unit differs from the first link. The unit is no part of the key, so both links
    // have "COM3,,,COM" and must end up on one worker.
    ASSERT_TRUE(Opened(*b, "2,COM3,,,COM,1"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(a->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    // A second Start is no failed call: it returns S_OK and reports the refusal through the flag.
    ASSERT_EQ(a->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_FALSE);  // already started
    ASSERT_EQ(b->Start(&ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(a->GetWorker(), b->GetWorker());
    EXPECT_EQ(TestClassCollector().GetWorkerCount(), 1);

    // Items of each link go to its own unit.
    XItemRef ra = Add(a, "%RW10"), rb = Add(b, "%RW10");
    EXPECT_NE(ra.handle, 0);
    EXPECT_NE(rb.handle, 0);
    EXPECT_NE(ra.handle, rb.handle);

    // The first Stop only detaches link a; the worker stays counted because b still uses it. The
    // second Stop takes the last user away, and the count falls to 0.
    EXPECT_EQ(a->Stop(), S_OK);
    EXPECT_EQ(a->GetWorker(), nullptr);
    EXPECT_EQ(TestClassCollector().GetWorkerCount(), 1);
    EXPECT_EQ(b->Stop(), S_OK);
    EXPECT_EQ(TestClassCollector().GetWorkerCount(), 0);
    EXPECT_EQ(a->Start(nullptr), E_POINTER);
    a->Release();
    b->Release();
}

TEST_F(SpsServerClassTest, CommandsAnswerEmptyAndEverythingElseIsAnAddress) {
    auto* link = new CTestSpsClass;
    ASSERT_TRUE(Opened(*link, "1,COM4,,,COM,1"));
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(link->Start(&ok), S_OK);
    struct Case {
        const char* text;
        bool ok;
        const char* answer;
        // These are running totals over the whole table, not counts for one row, so a row that is
        // added, removed or moved changes the numbers expected after it. The <Nothing/> row
        // repeats 2 and 1 because an unknown command is accepted without reaching the shell.
        int observers, shutdowns;
    } cases[] = {
        {"<?xml version=\"1.0\"?><command><ShowObserver/></command>", true, "", 1, 0},
        {"<?xml version=\"1.0\"?><COMMAND><showobserver/></COMMAND>", true, "", 2, 0},
        {"<?xml version=\"1.0\"?><command><SHUTDOWNDRIVER/></command>", true, "", 2, 1},
        {"<?xml version=\"1.0\"?><command><Nothing/></command>", true, "", 2, 1},
        // Only one command is carried out: the observer comes first.
        {"<?xml version=\"1.0\"?><command><ShutdownDriver/><ShowObserver/></command>", true, "", 3,
         1},
        // The current framework's properties request is an address here, and no valid one.
        {"<?xml version=\"1.0\"?><request><properites/></request>", false,
         "<?xml version=\"1.0\"?><request><properites/></request>", 3, 1},
        {"<?xml version=\"1.0\"?><command><ShowObserver></command>", false,
         "<?xml version=\"1.0\"?><command><ShowObserver></command>", 3, 1},
        {"<?xml version=\"1.0\"?><command><OnConfigConnection Connection=\"x\"/></command>", true,
         "", 3, 1},
        {"%rw 1 0", true, "%RW10", 3, 1},
        {"%RX999999", false, "%RX999999", 3, 1},
    };
    for (const Case& c : cases) {
        // A well-formed command comes back as an empty text, known or not. Other text goes to the
        // address check, which rewrites a valid address in its normal form ("%rw 1 0" becomes
        // "%RW10") and leaves an invalid one as it was.
        std::string answer = Ask(*link, c.text, &ok);
        EXPECT_EQ(ok, c.ok ? VARIANT_TRUE : VARIANT_FALSE) << c.text;
        EXPECT_EQ(answer, c.answer) << c.text;
        EXPECT_EQ(shell.observers, c.observers) << c.text;
        EXPECT_EQ(shell.shutdowns, c.shutdowns) << c.text;
    }
    EXPECT_EQ(shell.worker, link->GetWorker());

    // The command that gives back one client item's channel.
    XItemRef ref = Add(link, "%RW20");
    ASSERT_NE(ref.handle, 0);
    std::string release = "<?xml version=\"1.0\"?><command><ReleaseItem Handle=\"" +
                          std::to_string(ref.handle) + "\"/></command>";
    EXPECT_EQ(Ask(*link, release, &ok), "");
    EXPECT_EQ(ok, VARIANT_TRUE);
    // A count of 0 shows two things: the released item's channel is gone, and the addresses merely
    // checked in the table above left no channel behind.
    EXPECT_EQ(static_cast<FakeRegisterWorker*>(link->GetWorker())->ChannelCount(), 0);

    XItemInfo info{};
    EXPECT_EQ(link->Request(nullptr, &info, &ok), E_POINTER);
    link->Release();
}

// Plays a user who confirms the dialog with a new connection text. Returning false, as for an
// unexpected dialog id, counts as Cancel.
bool Presenter(int dialogId, std::string& connection) {
    if (dialogId != kTestDialogId)
        return false;
    connection = "5,COM9,,,COM,1";
    return true;
}

TEST_F(SpsServerClassTest, TheSettingsDialogGoesThroughThePresenter) {
    CTestSpsClass link;
    struct Case {
        ClassDlgPresenter presenter;
        bool changed;
        const char* text;
    } cases[] = {
        {nullptr, false, "1,COM1,,,COM,1"},  // no display: as Cancel, the text stays valid
        {[](int, std::string&) { return false; }, false, "1,COM1,,,COM,1"},
        {&Presenter, true, "5,COM9,,,COM,1"},
    };
    for (const Case& c : cases) {
        SetClassDlgPresenter(c.presenter);
        platform::Bstr text("1,COM1,,,COM,1");
        // Preset to a value that is neither true nor false, so the check below fails unless
        // ConfigConnection writes the flag in every case, Cancel included.
        VARIANT_BOOL changed = 7;
        EXPECT_EQ(link.ConfigConnection(text.InOut(), &changed), S_OK);
        EXPECT_EQ(changed, c.changed ? VARIANT_TRUE : VARIANT_FALSE);
        EXPECT_EQ(text.Utf8(), c.text);
    }
    VARIANT_BOOL changed;
    EXPECT_EQ(link.ConfigConnection(nullptr, &changed), E_POINTER);
}

TEST_F(SpsServerClassTest, TypeNameAndProtocolCode) {
    // The link is neither opened nor started, so these answers must not depend on a connection.
    CTestSpsClass link;
    platform::Bstr name;
    ASSERT_EQ(link.GetTypeName(name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "Test Slave");
    std::int32_t code = 0;
    ASSERT_EQ(link.GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, kTestProtocolCode);
    EXPECT_EQ(link.Reserved(5), S_OK);
    EXPECT_EQ(link.GetTypeName(nullptr), E_POINTER);
}

}  // namespace
}  // namespace driverkit1::test
