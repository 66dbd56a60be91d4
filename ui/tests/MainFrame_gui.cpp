#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/Texte.h"
#include "demo/DemoWorkbook.h"
#include "platform/opc/Entry.h"
#include "platform/tests/TempRoot.h"
#include "platform/tests/WaitFor.h"
#include "server/DocumentEnvironment.h"
#include "server/ItemEnvironment.h"
#include "server/Namespace.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/tests/DocumentFakes.h"
#include "ui/MainFrame.h"
#include "uikit/tests/GuiApp.h"

using namespace quorvix;
using namespace quorvix::ui;
using namespace std::chrono_literals;

namespace {

// The application as the window runs it: events pumped while the run starts, the frame's timer.
class CTestApp : public CServerApp {
public:
    bool PumpMessage() override {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return true;
    }
    void StartFrameTimer() override {
        if (frame)
            frame->StartTimer();
    }
    CMainFrame* frame = nullptr;
};

bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class MainFrameTest : public ::testing::Test {
protected:
    MainFrameTest() : space(entry) {
        uikit::test::App();
        SetItemEnvironment(&environment);
        SetNamespace(&space);
        entry.SetCreator(std::make_shared<platform::opc::Creator>());
        entry.SetXmlDaPath("/DA");
        app.SetToolkit(&entry, 0, "127.0.0.1");
        std::string error;
        EXPECT_TRUE(demo::WriteWorkbook(Demo(), demo::DemoWorkbookText(), error)) << error;
        document = std::make_unique<CQuorvixDoc>(&app);
        EXPECT_TRUE(document->OnOpenDocument(Demo().string()));
        document->AddObserver(&hints);
        frame = std::make_unique<CMainFrame>(&app, document.get());
        app.frame = frame.get();
        frame->show();
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        frame->View()->Pane(0)->setFocus();
        QApplication::processEvents();
    }
    ~MainFrameTest() override {
        if (document->IsRunning())
            document->StopRunning();
        document->RemoveObserver(&hints);
        app.frame = nullptr;
        frame.reset();
        document.reset();
        entry.Terminate();
        SetNamespace(nullptr);
        SetItemEnvironment(nullptr);
    }
    std::filesystem::path Demo() const { return root.path() / "demo.opc"; }
    int Count(int code) const {
        return static_cast<int>(std::count(hints.codes.begin(), hints.codes.end(), code));
    }
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.get(),
                        key, modifiers);
        QApplication::processEvents();
    }

    platform::test::TempRoot root;
    CDocumentEnvironment environment;
    platform::opc::Entry entry;
    CEntryNamespace space;
    CTestApp app;
    test::HintRecorder hints;
    std::unique_ptr<CQuorvixDoc> document;
    std::unique_ptr<CMainFrame> frame;
};

TEST_F(MainFrameTest, KeysStartAndStopTheOnlineDisplayOnlyWhenEnabled) {
    struct Step {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool running;
        int starts;  // run-starting hints so far
        int stops;
    };
    const Step steps[] = {
        {"stop while stopped does nothing", Qt::Key_F5, Qt::ControlModifier, false, 0, 0},
        {"F5 starts", Qt::Key_F5, Qt::NoModifier, true, 1, 0},
        {"F5 while running does nothing", Qt::Key_F5, Qt::NoModifier, true, 1, 0},
        {"undo while running does nothing", Qt::Key_Z, Qt::ControlModifier, true, 1, 0},
        {"Ctrl+F5 stops", Qt::Key_F5, Qt::ControlModifier, false, 1, 1},
        {"a second stop does nothing", Qt::Key_F5, Qt::ControlModifier, false, 1, 1},
    };
    for (const Step& step : steps) {
        Press(step.key, step.modifiers);
        EXPECT_EQ(document->IsRunning(), step.running) << step.what;
        EXPECT_EQ(Count(kHintRunStarting), step.starts) << step.what;
        EXPECT_EQ(Count(kHintRunStopped), step.stops) << step.what;
        EXPECT_EQ(frame->Action(kCmdStartOnline)->isEnabled(), !step.running) << step.what;
        EXPECT_EQ(frame->Action(kCmdStopOnline)->isEnabled(), step.running) << step.what;
        if (step.running && step.starts == 1 && step.key == Qt::Key_F5 && !step.modifiers) {
            // The timer refreshes the views while the run is on.
            int before = Count(kHintRefresh);
            EXPECT_TRUE(WaitUntil([&] { return Count(kHintRefresh) >= before + 3; })) << step.what;
        }
    }
    // Stopped: the timer is off and sends no more refreshes.
    EXPECT_FALSE(frame->TimerActive());
    int after = Count(kHintRefresh);
    QTest::qWait(300);
    EXPECT_EQ(Count(kHintRefresh), after);
}

// While the start waits for the run, events are pumped: a stop pressed then does not run
// inside the start.
TEST_F(MainFrameTest, NoCommandRunsInsideTheStart) {
    struct StopOnStarting : IDocumentObserver {
        CMainFrame* frame;
        int tried = 0;
        bool ran = false;
        void OnUpdate(const CViewHint& hint) override {
            if (hint.code == kHintRunStarting) {
                ++tried;
                ran = frame->Execute(kCmdStopOnline);
            }
        }
    } observer;
    observer.frame = frame.get();
    document->AddObserver(&observer);
    EXPECT_TRUE(frame->Execute(kCmdStartOnline));
    document->RemoveObserver(&observer);
    EXPECT_EQ(observer.tried, 1);
    EXPECT_FALSE(observer.ran);
    EXPECT_TRUE(document->IsRunning());
}

TEST_F(MainFrameTest, F6MovesBetweenThePanes) {
    ASSERT_EQ(frame->ActivePane(), frame->View()->PaneAt(0));
    const struct {
        Qt::KeyboardModifiers modifiers;
        int pane;
    } steps[] = {
        {Qt::NoModifier, 1}, {Qt::NoModifier, 0}, {Qt::ShiftModifier, 1}, {Qt::ShiftModifier, 0}};
    for (const auto& step : steps) {
        Press(Qt::Key_F6, step.modifiers);
        EXPECT_EQ(frame->ActivePane(), frame->View()->PaneAt(step.pane));
        EXPECT_EQ(QApplication::focusWidget(), frame->View()->Pane(step.pane));
    }
}

TEST_F(MainFrameTest, ClosingAModifiedWorkbookAsks) {
    const struct {
        int answer;  // 0 yes, 1 no, 2 cancel
        bool closes;
        bool saved;
    } cases[] = {{2, false, false}, {1, true, false}, {0, true, true}};
    for (const auto& c : cases) {
        frame->show();
        document->SetModifiedFlag(true);
        std::filesystem::remove(Demo());
        int asked = 0;
        frame->askSave = [&](const std::string& title) {
            EXPECT_EQ(title, "demo.opc");
            ++asked;
            return c.answer;
        };
        frame->Execute(kCmdFileClose);
        WaitUntil([&] { return asked > 0; }, 5s);
        QApplication::processEvents();
        EXPECT_EQ(asked, 1) << c.answer;
        EXPECT_EQ(frame->isVisible(), !c.closes) << c.answer;
        EXPECT_EQ(std::filesystem::exists(Demo()), c.saved) << c.answer;
    }
}

TEST_F(MainFrameTest, SavedFilesBecomeRecentFiles) {
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i)
        names.push_back((root.path() / ("plant" + std::to_string(i) + ".opc")).string());
    for (const auto& name : names) {
        frame->askPath = [&](bool) { return name; };
        ASSERT_TRUE(frame->Execute(kCmdSaveAs));
    }
    auto recent = frame->RecentFiles();
    ASSERT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent.front(), names.back());
    EXPECT_EQ(recent.back(), names[2]);
    QAction* second = frame->Action(kCmdRecentFile + 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), QString("&2 ") + QString::fromStdString(names[8]));
    // Opening the second one puts it at the top.
    second->trigger();
    EXPECT_EQ(document->GetPathName(), names[8]);
    EXPECT_EQ(frame->RecentFiles().front(), names[8]);
    EXPECT_EQ(frame->windowTitle(), "plant8.opc - Quorvix");
}

TEST_F(MainFrameTest, ToolBarTextsAndPrompts) {
    QAction* start = frame->Action(kCmdStartOnline);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "&Start Online Display\tF5");
    EXPECT_EQ(start->statusTip(), "Starts displaying variables in online mode.");
    EXPECT_EQ(start->toolTip(), "Start online display (F5)");
    EXPECT_EQ(frame->findChild<QToolBar*>("Standard")->windowTitle(), "Standard");
}

// A language switch rebuilds the menu bar from the chosen module and checks its item.
TEST_F(MainFrameTest, LanguageSwitchRebuildsTheMenu) {
    const MenuEntry& file = MainMenu().front();
    std::ofstream(root.path() / "quorvix_DE.lang") << file.textId << "\t&Datei\n";
    std::ofstream(root.path() / "quorvix_EN.lang") << "";
    app.SetInstallFolder(root.path());
    app.LoadLanguages();
    const struct {
        unsigned command;
        const char* fileMenu;
    } steps[] = {{kCmdLanguageGerman, "&Datei"}, {kCmdLanguageEnglish, "&File"}};
    for (const auto& step : steps) {
        ASSERT_TRUE(frame->Execute(step.command));
        EXPECT_EQ(frame->menuBar()->actions().front()->text(), step.fileMenu);
        EXPECT_TRUE(frame->Action(step.command)->isChecked());
        EXPECT_EQ(document->GetTexts()->GetLanguage(), LanguageOfCommand(step.command));
    }
    EXPECT_FALSE(frame->Action(kCmdLanguageFrench)->isEnabled());
    app.FreeLanguages();
}

TEST_F(MainFrameTest, Picture) {
    frame->resize(900, 560);
    QApplication::processEvents();
    EXPECT_FALSE(uikit::test::SaveShot(*frame, "main_window").empty());
}

}  // namespace
