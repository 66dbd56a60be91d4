/*
 * Exercises a dummy worker through start, open, logging and close, then checks its getters, its
 * counters and the log files on disk. Start parses the connection text and launches the thread,
 * and a separate OpenConnection makes the worker connected, so Close has a disconnect to do just
 * after such an open. The log tests declare their TempRoot ahead of the worker, so the folder
 * outlives it. The last test needs no worker and moves records between two debug stores.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "driverkit/Item.h"
#include "driverkit/tests/DriverFixture.h"
#include "platform/DataRoot.h"
#include "platform/os/Thread.h"
#include "testkit/Files.h"
#include "testkit/TempRoot.h"
#include "xtarvo/DeviceLog.h"

using namespace driverkit;
using namespace driverkit::test;
namespace fs = std::filesystem;

namespace {

// Polls about once a millisecond and gives up after ten seconds. The condition is tested before
// the clock, so it runs at least once. The deadline is looked at between calls, so a condition
// that blocks is not interrupted.
bool Eventually(const std::function<bool()>& test) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!test()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(Worker, StartRunsTheThreadAndCloseStopsItWithoutDisconnectingANeverConnectedWorker) {
    ShellSpy shell;
    CDummyWorker w;
    EXPECT_EQ(w.GetState(), CXWorker::kStateStandby);
    EXPECT_EQ(w.GetPhase(), -1);
    ASSERT_TRUE(w.Start("Dummy PLC", "10.1.1.1,102"));
    EXPECT_EQ(w.GetTitle(), "Dummy PLC - 10.1.1.1,102");
    EXPECT_EQ(w.GetConnection(), "10.1.1.1,102");
    EXPECT_EQ(w.GetPhase(), 0);
    EXPECT_TRUE(w.IsThreadRunning());
    // The tick is sampled first and compared for inequality, so a counter that wraps past its
    // 32-bit end still counts as progress.
    uint32_t before = w.GetCycleTick();
    EXPECT_TRUE(Eventually([&] { return w.GetCycleTick() != before; }));

    // Sets the state by hand without opening, so Close has a state to reset but no connection to
    // end.
    w.SetState(CXWorker::kStateRunning);
    EXPECT_TRUE(w.Close());
    EXPECT_FALSE(w.IsThreadRunning());
    EXPECT_EQ(w.GetTitle(), "");
    EXPECT_EQ(w.GetState(), CXWorker::kStateStandby);
    EXPECT_EQ(shell.m_tray.load(), kTrayStandby);
    EXPECT_EQ(w.m_disconnects.load(), 0);
    EXPECT_EQ(w.m_opens.load(), 0);  // Start only parses
}

TEST(Worker, CloseDisconnectsAConnectedWorker) {
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "x"));
    // Start leaves the worker unconnected, so this open is what gives Close its one disconnect.
    EXPECT_TRUE(w.OpenConnection("x", false));
    EXPECT_TRUE(w.IsConnected());
    w.Close();
    EXPECT_EQ(w.m_disconnects.load(), 1);
    EXPECT_FALSE(w.IsConnected());
}

TEST(Worker, OfflineWorkerNeverConnectsAndIsReadyAtOnce) {
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "10.1.1.1,OFFLINE"));
    EXPECT_FALSE(w.IsOnline());
    EXPECT_FALSE(w.MayConnect());
    EXPECT_TRUE(w.IsReady());
    // The mark is set first, otherwise the check after the open would pass without proving
    // anything.
    w.SetStopRunning(true);
    EXPECT_TRUE(w.OpenConnection("10.1.1.1,OFFLINE", false));
    EXPECT_FALSE(w.IsStopRunning());  // opening clears the mark
    // The open reported success, yet the device was not touched.
    EXPECT_EQ(w.m_opens.load(), 0);
    w.SetRandomValues(true);
    // Back online, so the refusal below can come from the random values alone.
    w.SetOnline(true);
    EXPECT_FALSE(w.MayConnect());  // random values: no device either
    w.Close();
}

TEST(Worker, ThreadThatCannotBeCreatedFailsStart) {
    CDummyWorker w;
    // One armed failure, used up by the Start that follows. Close must still succeed although no
    // thread ever ran.
    platform::Thread::FailNextStartsForTest(1);
    EXPECT_FALSE(w.Start("Dummy PLC", "x"));
    EXPECT_FALSE(w.IsThreadRunning());
    EXPECT_TRUE(w.Close());
}

TEST(DeviceLog, EntriesAreEscapedAndFormatted) {
    testkit::TempRoot root;
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "10.0.0.1:80"));
    w.WriteLogLine("plain <b>&", false);
    w.WriteLogLine("timed", true);
    w.WriteLogHeading("Head <i>", false);
    w.WriteLogHeading("Timed", true);
    w.LogJobLine(7, -25, "DB1.DBW2");
    w.WriteLogLine("", false);  // nothing
    std::string path = w.GetLogPath();
    EXPECT_EQ(fs::path(path), platform::DataFolder("log") / "Dummy PLC - 10_0_0_180 ACTUAL.html");
    std::string log = testkit::ReadFile(path);
    std::string expectStart = std::string(CDeviceLog::kHeader) + "plain &lt;b&gt;&amp;\r\n";
    // Comparing the start of the file shows that the header comes first and that an untimed entry
    // follows it with no prefix.
    EXPECT_EQ(log.substr(0, expectStart.size()), expectStart);
    EXPECT_NE(log.find(" - timed\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\n<h3>Head &lt;i&gt;</h3>\r\n"), std::string::npos);
    EXPECT_NE(log.find("\r\n<h3>Timed - "), std::string::npos);
    EXPECT_NE(log.find("[0007     -25 ms] DB1.DBW2\r\n"), std::string::npos);
    w.Close();
}

TEST(DeviceLog, TransfersAreLoggedWhenSwitchedOnAndAlwaysRecorded) {
    testkit::TempRoot root;
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "dev"));
    xbase::CXDateTime t = xbase::CXDateTime::GetNow();
    // With the switch off the call still succeeds and still stores a record, which is the first of
    // the five counted below.
    EXPECT_TRUE(w.LogTransfer(1, t, "DB1", 4, "0001 0002", "", 12));
    EXPECT_EQ(w.GetLogPath(), "");  // switch off: no file
    w.SetLogSwitch(CXWorker::kSwitchCommunication, true);
    EXPECT_TRUE(w.LogTransfer(1, t, "DB1", 4, "0001 0002", "", 12));
    EXPECT_TRUE(w.LogTransfer(0, t, "MW<0>", 1, "00FF", "", 3));
    EXPECT_TRUE(w.LogTransfer(1, t, "DB2", 2, "", "Timeout & <more>", -1));
    EXPECT_TRUE(w.LogTransfer(0, t, "DB3", 2, "", "Refused", -1));
    std::string log = testkit::ReadFile(w.GetLogPath());
    // Direction 1 is logged as READ and 0 as WRITE. The address is padded by its length before
    // escaping: DB1 gets three blanks and MW<0>, five characters, gets one.
    EXPECT_NE(log.find(" - <span style=\"background-color: #00ff00;\">READ </span> DB1   "
                       "(Count:4, Time:  12 ms): 0001 0002 \r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("<span style=\"background-color: #00ffff;\">WRITE</span> MW&lt;0&gt; "
                       "(Count:1, Time:   3 ms): 00FF \r\n"),
              std::string::npos)
        << log;
    // A failed transfer is marked as a whole, and its line leaves out the time.
    EXPECT_NE(log.find("<span style=\"color: #ffff00;background-color: #ff0000;\">READ  DB2   "
                       "(Count:2) Error:Timeout &amp; &lt;more&gt; </span>\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(">WRITE DB3   (Count:2) Error:Refused </span>"), std::string::npos);

    CDebugInfo& store = *w.GetDebugInfo();
    ASSERT_EQ(store.GetCount(), 5u);
    // Index 3 is the DB2 transfer, because the record made with the switch off takes index 0.
    EXPECT_EQ(store.Records()[3]->m_error, "Timeout & <more>");  // the store keeps the raw text
    EXPECT_EQ(store.Records()[3]->m_duration, -1);
    w.Close();
}

TEST(DeviceLog, OpenHeadingWhenAnyLogIsOn) {
    testkit::TempRoot root;
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "dev"));
    // The communication switch stays off, so this one alone must be enough for the heading.
    w.SetLogSwitch(CXWorker::kSwitchLowLevel, true);
    w.OpenConnection("dev,<x>", true);
    EXPECT_NE(testkit::ReadFile(w.GetLogPath()).find("<h3>OPEN(dev,&lt;x&gt;) - "),
              std::string::npos);
    w.Close();
}

TEST(DeviceLog, RotatesPast102400Bytes) {
    testkit::TempRoot root;
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "rot"));
    std::string line(1000, 'x');
    fs::path actual, previous;
    while (true) {
        w.WriteLogLine(line, false);
        // The path is empty until something has been logged, so it is read after the write.
        actual = w.GetLogPath();
        if (fs::file_size(actual) > CDeviceLog::kRotateLimit)
            break;
    }
    previous = actual.parent_path() / "Dummy PLC - rot PREVIOUS.html";
    // Passing the limit does not rotate by itself. The next write does, and its line becomes the
    // first entry of the new file.
    EXPECT_FALSE(fs::exists(previous));
    std::string full = testkit::ReadFile(actual);
    w.WriteLogLine("next", false);
    ASSERT_TRUE(fs::exists(previous));
    EXPECT_EQ(testkit::ReadFile(previous), full);
    EXPECT_EQ(testkit::ReadFile(actual), std::string(CDeviceLog::kHeader) + "next\r\n");

    // The next rotation replaces the old PREVIOUS file.
    while (fs::file_size(actual) <= CDeviceLog::kRotateLimit)
        w.WriteLogLine(line, false);
    std::string second = testkit::ReadFile(actual);
    w.WriteLogLine("third", false);
    // Equality with the second snapshot shows that the first archive was overwritten, not
    // extended.
    EXPECT_EQ(testkit::ReadFile(previous), second);
    w.Close();
}

TEST(DeviceLog, ALinkUnderTheLogNameIsNotFollowed) {
    testkit::TempRoot root;
    fs::path target = root.path() / "victim";
    // The link's target does not exist, so a write that followed the link would create it and be
    // noticed.
    fs::create_symlink(target, platform::DataFolder("log") / "Dummy PLC - lnk ACTUAL.html");
    CDummyWorker w;
    ASSERT_TRUE(w.Start("Dummy PLC", "lnk"));
    w.WriteLogLine("x", false);
    EXPECT_FALSE(fs::exists(target));
    w.Close();
}

TEST(DebugInfo, KeepsItsMaximumAndHandsRecordsOver) {
    CDebugInfo store, observer;
    store.SetMax(3);
    xbase::CXDateTime t;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(store.Add(1, t, "A" + std::to_string(i), i, "", "", 1));
    // The store drops the oldest once it held more than its maximum before an append.
    ASSERT_EQ(store.GetCount(), 4u);
    // With a maximum of 3, A0 to A3 all stay because the store held just three before A3. A4 then
    // pushes out A0 and A5 pushes out A1, leaving A2 to A5.
    EXPECT_EQ(store.Records().front()->m_address, "A2");
    EXPECT_EQ(observer.AddNewItems(store), 4);
    EXPECT_EQ(store.GetCount(), 0u);
    ASSERT_EQ(observer.GetCount(), 4u);
    EXPECT_EQ(observer.Records().back()->m_address, "A5");

    store.Add(0, t, "B", 1, "", "", 1);
    ASSERT_TRUE(store.Lock(0));
    // The attempt comes from a second thread because this one holds the lock, and the join before
    // Unlock keeps it held for the whole attempt.
    std::thread other([&] { EXPECT_EQ(observer.AddNewItems(store), 0); });  // busy: skip
    other.join();
    store.Unlock();

    CItem copy;
    // B is still in the store because the skipped transfer took nothing.
    copy.CopyFrom(*store.Records().front());
    EXPECT_EQ(copy.m_address, "B");
    EXPECT_EQ(copy.m_direction, 0);
}
