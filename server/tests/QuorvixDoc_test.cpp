// The document and its run cycle, headless, with a real toolkit serving on a free port.

#include "server/QuorvixDoc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/Entry.h"
#include "platform/os/Event.h"
#include "platform/os/Thread.h"
#include "platform/registry/Registry.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/CycleThread.h"
#include "server/ProgramFiles.h"
#include "server/Records.h"
#include "server/ServerApp.h"
#include "server/tests/DocumentFakes.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using testkit::WaitFor;

using namespace quorvix;
using namespace quorvix::test;

namespace {

// A listening socket that holds a port, so the toolkit cannot serve on it.
class BusyPort {
public:
    BusyPort() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed address leaves the port at 0, so the system picks a free one, and tests
        // running side by side do not collide.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 1);
        // getsockname reads the buffer size from len and fills in the port that bind chose, in
        // network byte order.
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    // The port stays taken for the lifetime of the object, so a test must keep it until the
    // toolkit has tried to start.
    ~BusyPort() { ::close(fd_); }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Holds what a document under test points to. Documents are locals of the test bodies, so they are
// gone before the destructor terminates the toolkit entry and before the app and the record are
// destroyed.
class DocumentTest : public ::testing::Test {
protected:
    DocumentTest() {
        entry.SetCreator(std::make_shared<platform::opc::Creator>());
        entry.SetXmlDaPath("/DA");
        // Port 0 lets the toolkit serve on a free port; tests that need a failing start set the
        // port of a BusyPort instead.
        app.SetToolkit(&entry, 0, "127.0.0.1");
    }
    ~DocumentTest() override { entry.Terminate(); }

    // All contents made by this factory write to the one record, so its call list runs on across
    // the workbooks that a document opens.
    DocumentContentsFactory Factory() {
        return [this](xbase::IXDocument&) { return std::make_unique<RecordedContents>(record); };
    }
    // Writes the same file on each call and returns the same path, so tests also call it for the
    // expected name. The temporary stream closes at the end of its statement, before the path is
    // handed out.
    std::string Workbook() {
        auto path = root.path() / "Plant.opc";
        std::ofstream(path) << "<workbook/>";
        return path.string();
    }

    testkit::TempRoot root;
    platform::opc::Entry entry;
    CServerApp app;
    WalkRecord record;
};

TEST_F(DocumentTest, RunCyclesUntilStoppedThenStopsDevicesAndToolkit) {
    CQuorvixDoc doc(&app, Factory());
    HintRecorder views;
    doc.AddObserver(&views);
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    EXPECT_FALSE(doc.IsRunning()) << "the windowed mode starts only on the user's command";

    ASSERT_TRUE(doc.StartRunning());
    EXPECT_TRUE(doc.IsRunning());
    // StartRunning returns once the devices are connected; the cycle thread starts the toolkit
    // after that, so this needs a wait.
    EXPECT_TRUE(WaitFor([&] { return entry.IsStarted(); }))
        << "clients are served while the run is on";
    // Five reads and five writes show that the cycle repeats and does not just pass through once.
    ASSERT_TRUE(WaitFor([&] { return record.reads >= 5 && record.writes >= 5; }));
    auto before = doc.GetCycleTime();
    ASSERT_TRUE(WaitFor([&] { return doc.GetCycleTime().GetDate() != before.GetDate(); }));

    // StopRunning waits for the run to end, which is why the checks below need no WaitFor.
    EXPECT_FALSE(doc.StopRunning());
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_FALSE(entry.IsStarted());
    EXPECT_EQ(record.Calls(), (std::vector<std::string>{"Load", "ConnectDevices", "StartGroups",
                                                        "StopGroups", "StopDevices"}));
    // The hint for the request comes last, after the one for the stopped run, because StopRunning
    // has already seen the end by then.
    EXPECT_EQ(views.codes, (std::vector<int>{kHintRunStarting, kHintRunStarted, kHintRunStopped,
                                             kHintStopRequested}));
    EXPECT_TRUE(LogHas("INFO  - Starting CylceThread..."));
    EXPECT_TRUE(LogHas("INFO  - Start opc toolkit"));

    // A second stop is only the request's hint.
    views.codes.clear();
    EXPECT_FALSE(doc.StopRunning());
    EXPECT_EQ(views.codes, std::vector<int>{kHintStopRequested});
}

TEST_F(DocumentTest, AtRestTheCycleSleepsUntilAWakeOrTheStop) {
    // With such a pause the cycle cannot come round by itself within the test, so further writes
    // must come from a wake.
    record.idleMs = 600000;  // nothing due for ten minutes
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    ASSERT_TRUE(doc.StartRunning());
    ASSERT_TRUE(WaitFor([&] { return record.writes >= 1; }));
    for (int wake = 1; wake <= 3; ++wake) {
        // Taken before the wake; read afterwards, it might already count the cycle that the wake
        // causes.
        const int before = record.writes;
        WakeRunCycle();
        // The bound below leaves room for one extra cycle: from 1 write, 2 or 3 are fine, while 4
        // would mean that the cycle does not sleep.
        ASSERT_TRUE(WaitFor([&] { return record.writes > before; })) << wake;
        // One cycle serves the wake; the next waits for the next one (or the longest pause).
        EXPECT_LE(record.writes, before + 2) << wake;
    }
    // The stop ends the pause at once.
    EXPECT_FALSE(doc.StopRunning());
    EXPECT_FALSE(doc.IsRunning());
}

// A stop asked for does not wait for the devices: the run ends on the cycle thread while the
// asker goes on, the run counting as on until its end is seen; a start meanwhile waits for that
// end, so that one cycle at a time drives the devices.
TEST_F(DocumentTest, AStopAskedForEndsWhileTheAskerGoesOn) {
    CQuorvixDoc doc(&app, Factory());
    HintRecorder views;
    doc.AddObserver(&views);
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    ASSERT_TRUE(doc.StartRunning());
    // Holds the run's end inside StopDevices until the flag is set again, which makes the stopping
    // state last long enough to be looked at.
    record.devicesMayEnd = false;
    views.codes.clear();
    ASSERT_TRUE(doc.RequestStop());
    // Calls returns a list that is taken once per poll, so both iterators belong to the same copy
    // while the cycle thread adds to the record.
    const auto devicesStopping = [&] {
        const auto calls = record.Calls();
        return std::count(calls.begin(), calls.end(), "StopDevices") > 0;
    };
    ASSERT_TRUE(WaitFor(devicesStopping));
    // The devices still end: the run is on, stopping, and a second request changes nothing.
    EXPECT_TRUE(doc.IsRunning());
    EXPECT_TRUE(doc.IsStopping());
    // FinishStop does not block: it returns false while the devices still end, so the asker can
    // poll it.
    EXPECT_FALSE(doc.FinishStop());
    EXPECT_TRUE(doc.RequestStop());
    // The views hear nothing yet, as the run still counts as on. Both hints come when FinishStop
    // has seen the end.
    EXPECT_TRUE(views.codes.empty());
    record.devicesMayEnd = true;
    // The poll that returns true also completes the stop: the run flag goes off and the views are
    // told.
    ASSERT_TRUE(WaitFor([&] { return doc.FinishStop(); }));
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_FALSE(doc.IsStopping());
    EXPECT_FALSE(entry.IsStarted());
    EXPECT_EQ(views.codes, (std::vector<int>{kHintRunStopped, kHintStopRequested}));
    EXPECT_FALSE(doc.RequestStop()) << "no run to stop";

    // A start while the last run still ends waits for its end.
    ASSERT_TRUE(doc.StartRunning());
    record.devicesMayEnd = false;
    // Cleared while the run is still on, so the list checked at the end begins with this stop.
    record.Clear();
    ASSERT_TRUE(doc.RequestStop());
    ASSERT_TRUE(WaitFor(devicesStopping));
    // StartRunning below blocks until the devices have ended, so another thread has to let them
    // end.
    platform::Thread release;
    // The result of the wait is not needed. A start that waits never gives it a ConnectDevices, so
    // the second runs out and the devices are released; a start that does not wait puts
    // ConnectDevices before DevicesEnded in the list.
    ASSERT_TRUE(release.Start([&] {
        // A start that did not wait connects the devices meanwhile.
        WaitFor(
            [&] {
                const auto calls = record.Calls();
                return std::count(calls.begin(), calls.end(), "ConnectDevices") > 0;
            },
            std::chrono::seconds(1));
        record.devicesMayEnd = true;
    }));
    ASSERT_TRUE(doc.StartRunning());
    // The thread uses the record and locals of this test, so it is joined before the calls are
    // compared.
    release.Join();
    // ConnectDevices after DevicesEnded is the point here: the old run has let go of the devices
    // before the new one takes them.
    EXPECT_EQ(record.Calls(), (std::vector<std::string>{"StopGroups", "StopDevices", "DevicesEnded",
                                                        "ConnectDevices", "StartGroups"}));
    EXPECT_FALSE(doc.StopRunning());
}

TEST_F(DocumentTest, FailedGroupStartLeavesRunOffAndStopsDevicesAgain) {
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    // The groups fail after the devices were connected, so the failed start has to go through the
    // same StopGroups and StopDevices as a normal stop.
    record.failStartGroups = true;
    EXPECT_FALSE(doc.StartRunning());
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_FALSE(entry.IsStarted());
    EXPECT_EQ(record.Calls(), (std::vector<std::string>{"Load", "ConnectDevices", "StartGroups",
                                                        "StopGroups", "StopDevices"}));
    EXPECT_TRUE(LogHas("INFO  - RunStartCycle() fails"));
    EXPECT_TRUE(LogHas("INFO  - RunStartCycle fails"));
    EXPECT_TRUE(LogHas("INFO  - Starting CylceThread failed."));

    // The user can start again.
    record.failStartGroups = false;
    // The failure leaves nothing behind that blocks a new start on the same document.
    EXPECT_TRUE(doc.StartRunning());
    EXPECT_FALSE(doc.StopRunning());
}

TEST_F(DocumentTest, FailedToolkitStartReleasesDevicesAndLeavesRunOff) {
    // Takes a port on the same loopback address the toolkit is given, and keeps it until the test
    // ends.
    BusyPort busy;
    app.SetToolkit(&entry, busy.port(), "127.0.0.1");
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    // "Started" comes when the devices are connected; the toolkit's failure follows it.
    doc.StartRunning();
    // The result of StartRunning is not checked, because the toolkit may fail before or after it
    // returns. What counts is that the flag goes off without a stop from this side.
    ASSERT_TRUE(WaitFor([&] { return !doc.IsRunning(); }));
    EXPECT_EQ(record.Calls(), (std::vector<std::string>{"Load", "ConnectDevices", "StartGroups",
                                                        "StopGroups", "StopDevices"}));
    EXPECT_TRUE(LogHas("INFO  - entry->start fails"));
    EXPECT_FALSE(doc.StopRunning());
    // The toolkit comes before the first cycle, so a failure there means that no device was ever
    // read.
    EXPECT_EQ(record.reads, 0);
}

TEST_F(DocumentTest, HiddenModeStartsTheRunOnOpen) {
    // Set before the document opens, since opening is what starts the run in this mode.
    app.SetHidden(true);
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    EXPECT_TRUE(doc.IsRunning());
    EXPECT_EQ(app.GetDocument(), &doc);
    // The opened path is also stored in the profile, where it can be read from outside the
    // document.
    EXPECT_EQ(app.GetProfileString("Actual Status", "Current File"), Workbook());
    auto messages = LogMessages();
    // Gives a message's position in one snapshot of the log. A message that is not there gets the
    // position past the end, so it fails as the left side of a comparison.
    auto at = [&](const std::string& m) {
        return std::find(messages.begin(), messages.end(), m) - messages.begin();
    };
    EXPECT_LT(at("INFO  - CQuorvixDoc::OnOpenDocument('" + Workbook() + "');"),
              at("INFO  - OnCommunicationStart"));
    EXPECT_LT(at("INFO  - OnCommunicationStart"), at("INFO  - CQuorvixDoc::OnOpenDocument done"));
    ASSERT_TRUE(WaitFor([&] { return record.reads >= 2; }));
    // Closing the document stops the run first.
}

TEST_F(DocumentTest, ServiceModeServesClientsOnlyAfterTheStartEvent) {
    app.SetHidden(true);
    auto startEvent = std::make_shared<platform::Event>(true);
    // With a start event set, the run connects the devices and then waits for the event before it
    // serves clients.
    app.SetStartEvent(startEvent);
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    EXPECT_TRUE(doc.IsRunning());
    auto calls = record.Calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"Load", "ConnectDevices", "StartGroups"}));
    // Gives a toolkit that starts too early the time to show itself; checked at once, a wrong
    // start could be missed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(entry.IsStarted());
    // The cycle waits as well, not just the toolkit: no device is read before the event.
    EXPECT_EQ(record.reads, 0);
    startEvent->Set();
    ASSERT_TRUE(WaitFor([&] { return entry.IsStarted() && record.reads > 0; }));
    EXPECT_FALSE(doc.StopRunning());
}

TEST_F(DocumentTest, ServiceStoppedBeforeItsStartEventEndsTheRun) {
    app.SetHidden(true);
    // Nobody sets this event and the test keeps no handle to it, so the stop itself must end the
    // wait, or StopRunning would not return.
    app.SetStartEvent(std::make_shared<platform::Event>(true));
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    EXPECT_FALSE(doc.StopRunning());
    EXPECT_FALSE(entry.IsStarted());
    auto calls = record.Calls();
    EXPECT_EQ(calls.back(), "StopDevices");
}

TEST_F(DocumentTest, ServiceToolkitFailureAfterStartedClearsTheRunFlag) {
    BusyPort busy;
    app.SetToolkit(&entry, busy.port(), "127.0.0.1");
    app.SetHidden(true);
    auto startEvent = std::make_shared<platform::Event>(true);
    app.SetStartEvent(startEvent);
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    EXPECT_TRUE(doc.IsRunning()) << "started is signalled before the service's wait";
    // The thread gets past the event here and fails on the busy port, long after the start was
    // reported as good. The run flag is then the one sign of it.
    startEvent->Set();
    ASSERT_TRUE(WaitFor([&] { return !doc.IsRunning(); }));
    EXPECT_EQ(record.Calls().back(), "StopDevices");
    EXPECT_FALSE(doc.StopRunning());
    // A new start after the failure works once the port is free again.
    app.SetToolkit(&entry, 0, "127.0.0.1");
    // Set before the start, so the new run finds the event signalled and goes straight on to the
    // toolkit.
    startEvent->Set();
    EXPECT_TRUE(doc.StartRunning());
    EXPECT_FALSE(doc.StopRunning());
}

TEST_F(DocumentTest, OpeningAnotherWorkbookStopsTheRunAndLeavesItOff) {
    CQuorvixDoc doc(&app, Factory());
    HintRecorder views;
    doc.AddObserver(&views);
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    ASSERT_TRUE(doc.StartRunning());
    views.codes.clear();
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    // Unlike in hidden mode, opening does not start a run, so after the change the user has to
    // start it again.
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_FALSE(entry.IsStarted());
    // The views learn of the replacement first and then of the stop that it brings about.
    EXPECT_EQ(views.codes,
              (std::vector<int>{kHintContentsReplaced, kHintRunStopped, kHintStopRequested}));
}

// New and Open tell the views while the contents they show still stand, running or not; every
// hint of the run's stop finds contents too, and the new contents are there afterwards.
TEST_F(DocumentTest, NewAndOpenTellTheViewsWhileTheContentsStand) {
    // Notes for each hint whether the document still had contents when the hint arrived. A view
    // that draws from the contents inside OnUpdate depends on that.
    struct Views : IDocumentObserver {
        CQuorvixDoc* doc = nullptr;
        std::vector<int> codes, without;  // every hint; those that found no contents
        void OnUpdate(const CViewHint& hint) override {
            codes.push_back(hint.code);
            if (!doc->GetContents())
                without.push_back(hint.code);
        }
    };
    // Running adds the two stop hints after the first one; New and Open must behave alike in both
    // states.
    const struct Case {
        const char* what;
        bool open, running;
        std::vector<int> codes;
    } cases[] = {
        {"New", false, false, {kHintContentsReplaced}},
        {"New while running",
         false,
         true,
         {kHintContentsReplaced, kHintRunStopped, kHintStopRequested}},
        {"Open", true, false, {kHintContentsReplaced}},
        {"Open while running",
         true,
         true,
         {kHintContentsReplaced, kHintRunStopped, kHintStopRequested}},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message, as the checks below are the same lines for all
        // four.
        SCOPED_TRACE(c.what);
        CQuorvixDoc doc(&app, Factory());
        Views views;
        // The observer needs the document's address, and each case makes a new document, so it is
        // set here.
        views.doc = &doc;
        doc.AddObserver(&views);
        ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
        if (c.running) {
            ASSERT_TRUE(doc.StartRunning());
        }
        // Drops the hints of the first open and the start, leaving those of the replacement.
        views.codes.clear();
        ASSERT_TRUE(c.open ? doc.OnOpenDocument(Workbook()) : doc.OnNewDocument());
        EXPECT_FALSE(doc.IsRunning());
        EXPECT_EQ(views.codes, c.codes);
        EXPECT_EQ(views.without, std::vector<int>{});
        EXPECT_NE(doc.GetContents(), nullptr);
        // The views are destroyed before the document, which was declared earlier, so they are
        // taken out while both exist and no later hint can reach a dead object.
        doc.RemoveObserver(&views);
    }
}

TEST_F(DocumentTest, WorkbookThatDoesNotLoadLeavesFreshContents) {
    CQuorvixDoc doc(&app, Factory());
    // The contents read the flag when they load, so setting it after the document was made is
    // early enough.
    record.failLoad = true;
    auto path = Workbook();
    EXPECT_FALSE(doc.OnOpenDocument(path));
    // A failed load must not leave the document empty-handed: callers still get contents, but no
    // path name, so the failed file does not pass for the open one.
    EXPECT_TRUE(doc.GetContents() != nullptr);
    EXPECT_TRUE(LogHas("ERROR - Loading '" + path + "' fails"));
    EXPECT_TRUE(doc.GetPathName().empty());
}

TEST_F(DocumentTest, SaveFileForServiceWritesTheAbsolutePath) {
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    ASSERT_TRUE(doc.SaveFileForService());
    std::string named;
    ASSERT_TRUE(ReadServiceFile(named));
    EXPECT_EQ(named, Workbook());
    // Read raw as well, because ReadServiceFile accepts a trailing line end and would hide one.
    std::ifstream in(GetServiceFilePath());
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, Workbook()) << "the characters only, no line end";
    auto perms = std::filesystem::status(GetServiceFilePath()).permissions();
    using std::filesystem::perms;
    // Group and others get no rights at all: 0600 passes, 0640 does not. Before "::" just types
    // and namespaces are looked up, so perms is the enum there and the variable elsewhere.
    EXPECT_EQ(perms & (perms::group_all | perms::others_all), perms::none);
}

TEST_F(DocumentTest, SaveFileForServiceRefusesAWorkbookWithoutAName) {
    CQuorvixDoc doc(&app, Factory());
    // A new document has no path yet, so there is nothing absolute to write.
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_FALSE(doc.SaveFileForService());
    EXPECT_FALSE(std::filesystem::exists(GetServiceFilePath()));
    // The placeholder title must not be taken for a relative file name and saved into the current
    // folder.
    EXPECT_FALSE(std::filesystem::exists("Unbenannt"));
    // The refusal reaches the user (headless: the log).
    bool told = false;
    for (const auto& m : LogMessages())
        told = told || m.find("Can't save file:") != std::string::npos;
    EXPECT_TRUE(told);
}

TEST_F(DocumentTest, SaveFileForServiceMakesARelativeNameAbsolute) {
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnNewDocument());
    auto cwd = std::filesystem::current_path();
    // A relative name is resolved against the current folder at the moment of saving, so the test
    // moves into its root for that call.
    std::filesystem::current_path(root.path());
    doc.SetPathName("Rel.opc");
    bool saved = doc.SaveFileForService();
    // The folder is restored before the result is asserted: a failed ASSERT returns at once and
    // would leave the process in a folder that is about to be removed.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(saved);
    std::string named;
    // Reading back succeeds for an existing file alone, and the test itself writes no Rel.opc, so
    // the saving has to have put it there.
    ASSERT_TRUE(ReadServiceFile(named));
    EXPECT_EQ(named, (root.path() / "Rel.opc").string());
}

TEST_F(DocumentTest, DriverTitlesComeFromTheDriverKey) {
    using platform::Hive;
    using platform::Registry;
    // Titles are the default values of the keys, hence the empty value name. The other two keys
    // have no default value, and one of them has no brace in its name.
    Registry::SetString(Hive::ClassesRoot, "Tarvo\\{11111111-2222-3333-4444-555555555555}", "",
                        "Siemens S7 TCP/IP");
    Registry::CreateKey(Hive::ClassesRoot, "Tarvo\\x{AAAAAAAA-2222-3333-4444-555555555555}");
    Registry::CreateKey(Hive::ClassesRoot, "Tarvo\\NoBrace");
    CQuorvixDoc doc(&app, Factory());
    std::string title;
    EXPECT_TRUE(doc.FindDriverTitle("{11111111-2222-3333-4444-555555555555}", title));
    EXPECT_EQ(title, "Siemens S7 TCP/IP");
    // The id is taken from the brace on, so the "x" before it does not matter. The title still
    // holds the text found before, which shows that the empty one is really written.
    EXPECT_TRUE(doc.FindDriverTitle("{AAAAAAAA-2222-3333-4444-555555555555}", title));
    EXPECT_EQ(title, "") << "an empty default value is an empty title";
    // The key without a brace is left out of the list, so three keys give two titles.
    EXPECT_EQ(doc.GetDriverTitles().size(), 2u);
}

TEST_F(DocumentTest, ReleasingTheContentsStopsTheRun) {
    // Held by pointer so that the document can be destroyed while the app and the toolkit entry
    // live on and can be examined.
    auto doc = std::make_unique<CQuorvixDoc>(&app, Factory());
    ASSERT_TRUE(doc->OnOpenDocument(Workbook()));
    ASSERT_TRUE(doc->StartRunning());
    doc.reset();
    EXPECT_FALSE(entry.IsStarted());
    EXPECT_EQ(record.Calls().back(), "StopDevices");
    // The app keeps a plain pointer to its document, and the document has to clear it when it
    // goes.
    EXPECT_EQ(app.GetDocument(), nullptr);
}

TEST_F(DocumentTest, ThreadCreationFailureLeavesRunOff) {
    CQuorvixDoc doc(&app, Factory());
    ASSERT_TRUE(doc.OnOpenDocument(Workbook()));
    // Makes the next thread start fail. It is set right before StartRunning, since any other
    // thread started in between would use it up.
    platform::Thread::FailNextStartsForTest(1);
    EXPECT_FALSE(doc.StartRunning());
    EXPECT_FALSE(doc.IsRunning());
    EXPECT_TRUE(LogHas("ERROR - Doc::StartRunning - CreateThread failed"));
    // The devices are not touched before the thread exists, so there is nothing to disconnect
    // after this failure.
    EXPECT_EQ(record.Calls(), std::vector<std::string>{"Load"});
}

TEST(ReadrateList, DurationsOnePerLine) {
    auto list = FormatReadrateList();
    // 18 line ends and none after the last entry make 19 durations.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 18);
    EXPECT_NE(list.back(), '\n');
}

}  // namespace

TEST_F(DocumentTest, EveryWorkbookStartsWithoutBindingsAndNoneAreSaved) {
    // Made without a factory, so the document uses its own contents and not the recorded ones.
    CQuorvixDoc doc(&app);
    ASSERT_TRUE(doc.OnNewDocument());
    CRecords* records = doc.GetRecords();
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->GetCount(), 0);
    CRecord* record = records->NewRecord();
    // These two texts serve as markers to search for in the saved file; the file's own name
    // contains neither.
    record->m_dsn = "Plant";
    record->m_password = "secret";
    EXPECT_EQ(record->GetDocument(), &doc);

    const auto path = (root.path() / "Bound.opc").string();
    ASSERT_TRUE(doc.OnSaveDocument(path));
    std::ifstream in(path);
    // The empty braces give a default iterator, which marks the end of the stream.
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved.find("Plant"), std::string::npos);
    EXPECT_EQ(saved.find("secret"), std::string::npos);

    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_NE(doc.GetRecords(), nullptr);
    EXPECT_EQ(doc.GetRecords()->GetCount(), 0);
    // Adds a record to the reopened workbook, so that the count of 0 below shows that New drops
    // it.
    doc.GetRecords()->NewRecord();
    ASSERT_TRUE(doc.OnNewDocument());
    EXPECT_EQ(doc.GetRecords()->GetCount(), 0);
}

// What the reader refused or corrected: the window shows it in a box as the workbook opens, and
// a workbook that does not load names its reason for the window's open message.
TEST_F(DocumentTest, TheWindowIsToldWhatTheReaderRefusedOrCorrected) {
    // Static, because the presenter's lambda captures nothing and can still reach it. It outlives
    // the test, so it is cleared first.
    static std::vector<std::string> boxes;
    boxes.clear();
    platform::SetMessageBoxPresenter([](const platform::MessageBoxRequest& request) {
        boxes.push_back(request.text);
        return static_cast<int>(platform::IDOK);
    });
    // The presenter is global. This guard takes it off again also when an ASSERT leaves the test
    // early, and as it is declared before the documents, it acts after they are closed.
    struct Unset {
        ~Unset() { platform::SetMessageBoxPresenter(nullptr); }
    } unset;
    const auto path = root.path() / "Faulty.opc";
    // The item stands on the third line, which is the number the message must name. A data type
    // that is no number is reported, but the workbook still loads.
    std::ofstream(path)
        << "<QuorvixWorkbook>\n<Device Name=\"D\" CLSID=\"{1}\">\n"
           "<Item Name=\"I\" DataType=\"banana\"/>\n</Device>\n</QuorvixWorkbook>\n";
    {
        // The block closes this document before the file is rewritten and opened by the next one.
        CQuorvixDoc doc(&app);
        ASSERT_TRUE(doc.OnOpenDocument(path.string()));
        // Beside the box that says the device's server could not be created.
        const auto named = std::find_if(boxes.begin(), boxes.end(), [](const std::string& text) {
            return text.find("line 3: device 'D', item 'I': DataType 'banana' is no number") !=
                   std::string::npos;
        });
        EXPECT_NE(named, boxes.end()) << boxes.back();
    }
    std::ofstream(path, std::ios::trunc) << "<QuorvixWorkbook>\n<Device Name=\"D\">\n</Devise>\n";
    // A failed load adds no box of its own; otherwise the user would see the same reason twice,
    // once here and once in the caller's message.
    const std::size_t before = boxes.size();
    CQuorvixDoc doc(&app);
    EXPECT_FALSE(doc.OnOpenDocument(path.string()));
    EXPECT_EQ(boxes.size(), before) << "the caller's open message names it";
    // Checks the line and that a column is given, but leaves the column's number open.
    EXPECT_NE(doc.LoadProblemsText().find("line 3, column"), std::string::npos)
        << doc.LoadProblemsText();
}
