/*
 * Checks CShellWindows, which wraps a plain IXShell and adds the tray menu, the observer window
 * and the About box. Calls made on other threads are passed on to the plain shell, while the
 * window side is checked after Pump has let the GUI thread handle its events. PlainShell records
 * what it receives, so a test can look at the two sides separately. Menu commands are triggered by
 * their text, and the last test builds the texts from the string table and version data.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <atomic>
#include <thread>

#include "driverkit/AboutDlg.h"
#include "driverkit/MainDialog.h"
#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"
#include "driverkitui/AboutBox.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/tests/ObservedWorker.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ProfileEntry.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace driverkit;

namespace {

// Stands in for the plain shell: records what reached it.
struct PlainShell : IXShell {
    // Starts at -1, which no test passes to SetTrayState, so a call that never arrived shows. The
    // fields are atomic because the tests call the shell from other threads.
    std::atomic<int> state{-1};
    std::atomic<int> observers{0};
    std::atomic<int> closing{0};
    std::atomic<int> shutdowns{0};
    void SetTrayState(int s) override { state = s; }
    void ShowObserver(CXWorker*) override { ++observers; }
    void WorkerClosing(CXWorker*) override { ++closing; }
    void RequestShutdown() override { ++shutdowns; }
};

// The tooltip tells only state 0 apart; every other state reads Standby. The program field is not
// set here.
ShellTexts Texts() {
    ShellTexts t;
    t.tooltip = [](int s) {
        return std::string("TarvoSiemens: ") + (s == 0 ? "Communication running" : "Standby");
    };
    t.versionText = "TarvoSiemens Version 10.18";
    t.legalText = "(C) Zorvane";
    t.systemText = "Linux 6.1 (x86_64)";
    return t;
}

// Compares the raw text, so the & of the shortcut must be given too. Null when no entry matches.
QAction* MenuItem(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

// Several rounds, because handling one event can post another, as when a window closes and is then
// deleted.
void Pump() {
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
}

}  // namespace

TEST(TrayFrames, EachStateHasItsFramesAndFrameTime) {
    // A full cycle takes 1020 ms in every case: 4 * 255 or 2 * 510. States outside 0 to 3, such as
    // -1 and 9, get the values of state 0.
    struct Case {
        int state, frames, ms;
    } cases[] = {{0, 4, 255}, {1, 2, 510}, {2, 4, 255}, {3, 2, 510}, {-1, 4, 255}, {9, 4, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(TrayFramesFor(c.state).frames, c.frames) << c.state;
        EXPECT_EQ(TrayFramesFor(c.state).frameMs, c.ms) << c.state;
    }
}

TEST(ShellWindows, TrayStatesFromAnyThreadAndTheMenu) {
    uikit::test::App();
    testkit::TempRoot root;
    PlainShell plain;
    CShellWindows shell(plain, Texts());
    EXPECT_EQ(shell.TrayState(), kTrayStandby);
    EXPECT_EQ(platform::ProfileProgram(), "TarvoSiemens");
    // Constructing the shell changed the program name of the profile, which is shared state, so it
    // is set again here.
    platform::SetProfileProgram("Quorvix", true);
    EXPECT_EQ(shell.Tooltip(), "TarvoSiemens: Standby");
    std::thread worker([&] { shell.SetTrayState(kTrayConnected); });
    worker.join();
    // Checked before Pump: the plain shell has the state without the GUI thread handling any
    // event.
    EXPECT_EQ(plain.state, kTrayConnected);
    Pump();
    EXPECT_EQ(shell.TrayState(), kTrayConnected);
    EXPECT_EQ(shell.Tooltip(), "TarvoSiemens: Communication running");
    EXPECT_FALSE(shell.CurrentIcon().isNull());

    QMenu* menu = shell.TrayMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->defaultAction()->text(), "&Observer...");
    ASSERT_NE(MenuItem(menu, "&Beenden"), nullptr);
    MenuItem(menu, "&Beenden")->trigger();
    EXPECT_EQ(plain.shutdowns, 1);
}

TEST(ShellWindows, ShowObserverOpensItOnTheWorkerAndAClosedWorkerClosesIt) {
    uikit::test::App();
    testkit::TempRoot root;
    PlainShell plain;
    CShellWindows shell(plain, Texts());
    CXCollector collector(QUORVIX_CLASS(test::CObservedWorker));
    CXWorker* w = collector.GetWorker(nullptr, "S7,10.1.1.1", nullptr);
    ASSERT_NE(w, nullptr);

    std::thread link([&] { shell.ShowObserver(w); });  // the XML command's thread
    // join blocks the GUI thread, so ShowObserver has to return without waiting for it; otherwise
    // the test would hang here. The window is looked at only after Pump.
    link.join();
    Pump();
    EXPECT_EQ(plain.observers, 1);
    ASSERT_NE(shell.Observer(), nullptr);
    EXPECT_EQ(shell.Observer()->Worker(), w);
    EXPECT_TRUE(shell.Observer()->isVisible());
    EXPECT_EQ(shell.Observer()->windowTitle(), "TarvoSiemens - Observer");

    // The tray's command brings the same window back.
    CDebugDialog* first = shell.Observer();
    MenuItem(shell.TrayMenu(), "&Observer...")->trigger();
    EXPECT_EQ(shell.Observer(), first);

    // The collector tells before it deletes: from its own thread, as it does.
    std::thread release([&] {
        shell.WorkerClosing(w);
        collector.ReleaseWorker(nullptr, w);
    });
    release.join();
    EXPECT_EQ(plain.closing, 1);
    // Already null before any event is handled: the window let go within WorkerClosing, on the
    // releasing thread, before ReleaseWorker ran.
    EXPECT_EQ(first->Worker(), nullptr);
    // The tick closes the window that has lost its worker, and Pump lets it be deleted. first must
    // not be used after that.
    first->Tick();
    Pump();
    EXPECT_EQ(shell.Observer(), nullptr);  // closed and gone
}

TEST(ShellWindows, AboutBoxShowsItsTexts) {
    uikit::test::App();
    testkit::TempRoot root;
    PlainShell plain;
    CShellWindows shell(plain, Texts());
    std::string version, shot;
    // Set up before the menu entry is triggered, since the trigger returns only after the modal
    // box has closed. The text is copied out for the same reason.
    uikit::test::WhenModal([&] {
        auto* box = dynamic_cast<CAboutBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        version = box->VersionLabel()->text().toStdString();
        shot = uikit::test::SaveShot(*box, "about");
        box->accept();
    });
    MenuItem(shell.TrayMenu(), "Inf&o about TarvoSiemens...")->trigger();
    EXPECT_EQ(version, "TarvoSiemens Version 10.18");
    EXPECT_FALSE(shot.empty());
}

TEST(ShellWindows, TextsComeFromTheShellsLogic) {
    uikit::test::App();
    AddShellStrings();
    platform::ProgramResources().AddString(IDS_PROGRAM_NAME, "TarvoSiemens");
    // The version has four parts separated by commas, of which the text shows the first two joined
    // by a dot: 10.18.
    VersionInfo info{"TarvoSiemens", "10, 18, 0, 0", "(C) Zorvane"};
    ShellTexts texts = MakeShellTexts(info);
    EXPECT_EQ(texts.program, "TarvoSiemens");
    EXPECT_EQ(texts.tooltip(kTrayConnecting), "TarvoSiemens: Connecting");
    EXPECT_EQ(texts.tooltip(kTrayError), "TarvoSiemens: Communication error");
    EXPECT_EQ(texts.versionText, "TarvoSiemens Version 10.18");
    EXPECT_EQ(texts.legalText, "(C) Zorvane");
    EXPECT_FALSE(texts.systemText.empty());
}
