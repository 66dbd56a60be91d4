/*
 * Drives a real main window through Qt key presses, mouse clicks and dialogs, then checks the
 * document, menus, tree, item grid and files behind it. The fixtures build on one another:
 * MainFrameTest adds keys and hint counts to the shared window, DeviceTreeTest adds tree access
 * and an observer, and ItemViewTest adds cell edits on a Siemens server. A modal dialog blocks the
 * call that opens it, so its answer is registered with WhenModal before that call. Runs and
 * refreshes proceed in the background, so their results are awaited with WaitUntil instead of read
 * at once.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/Texte.h"
#include "demo/DemoWorkbook.h"
#include "platform/log/ProgramLog.h"
#include "platform/odbc/tests/SqliteDsn.h"
#include "platform/opc/Entry.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/DocumentEnvironment.h"
#include "server/Identifier.h"
#include "server/ItemEnvironment.h"
#include "server/Namespace.h"
#include "server/QuorvixDoc.h"
#include "server/Records.h"
#include "server/ServerApp.h"
#include "server/Var.h"
#include "server/tests/DocumentFakes.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "ui/AddDeviceDlg.h"
#include "ui/DataTreeView.h"
#include "ui/DeviceSheet.h"
#include "ui/DropListLogic.h"
#include "ui/EditDesiredValueDlg.h"
#include "ui/GridHeading.h"
#include "ui/MainFrame.h"
#include "ui/OptionsSheet.h"
#include "ui/RecordsDlg.h"
#include "ui/RecordsLogic.h"
#include "ui/VarView.h"
#include "ui/XDropListBase.h"
#include "ui/tests/MainWindow.h"
#include "uikit/tests/GuiApp.h"

using namespace quorvix;
using namespace quorvix::ui;
using namespace std::chrono_literals;

namespace {

using quorvix::ui::test::WaitUntil;

// The window is a protected base, so the test bodies, which gtest turns into derived classes, can
// use frame, document and hints directly.
class MainFrameTest : public ::testing::Test, protected quorvix::ui::test::MainWindow {
protected:
    // Counts from the list of hints collected so far. Nothing here clears that list, so a test
    // compares either running totals or a value taken before an action.
    int Count(int code) const {
        return static_cast<int>(std::count(hints.codes.begin(), hints.codes.end(), code));
    }
    // The key goes to the widget that has the focus, as a real key press would, and to the frame
    // if none has it. Events are processed before returning, so that queued reactions are done
    // when the caller checks.
    void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : frame.get(),
                        key, modifiers);
        QApplication::processEvents();
    }
};

TEST_F(MainFrameTest, KeysStartAndStopTheOnlineDisplayOnlyWhenEnabled) {
    // The steps build on one another: the run state and the totals of one step are the start of
    // the next, so they cannot be reordered freely.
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
        // A stop ends the run in the background: the window goes on meanwhile.
        EXPECT_TRUE(WaitUntil([&] { return document->IsRunning() == step.running; })) << step.what;
        // A key that does nothing shows in unchanged totals. The second F5 keeps starts at 1, and
        // the second Ctrl+F5 keeps stops at 1.
        EXPECT_EQ(Count(kHintRunStarting), step.starts) << step.what;
        EXPECT_EQ(Count(kHintRunStopped), step.stops) << step.what;
        // Start and stop are enabled in turn, and both must have been updated by the time the run
        // state has changed.
        EXPECT_EQ(frame->Action(kCmdStartOnline)->isEnabled(), !step.running) << step.what;
        EXPECT_EQ(frame->Action(kCmdStopOnline)->isEnabled(), step.running) << step.what;
        // Both plain F5 steps pass this condition, the one that starts the run and the one that is
        // ignored while it is on. Ctrl+Z and Ctrl+F5 do not.
        if (step.running && step.starts == 1 && step.key == Qt::Key_F5 && !step.modifiers) {
            // The timer refreshes the views while the run is on.
            int before = Count(kHintRefresh);
            // Three further refreshes show a repeating timer; a single one could come from the
            // start itself.
            EXPECT_TRUE(WaitUntil([&] { return Count(kHintRefresh) >= before + 3; })) << step.what;
        }
    }
    // Stopped: the timer is off and sends no more refreshes.
    EXPECT_FALSE(frame->TimerActive());
    int after = Count(kHintRefresh);
    // That something does not happen cannot be polled for, so the test waits a fixed time and
    // compares the count.
    QTest::qWait(300);
    EXPECT_EQ(Count(kHintRefresh), after);
}

// A run never changes what the engineer stored: the data types of addresses that carry a type
// (",INT", ",CHAR", ",REAL") are saved after a run of the real Siemens server as before it.
TEST_F(MainFrameTest, ARunLeavesTheSavedWorkbookAsItWas) {
    // The server has to be chosen before the run is started by the key below.
    UseSiemensServer(TARVO_SIEMENS);
    const std::filesystem::path before = root.path() / "before.opc";
    const std::filesystem::path after = root.path() / "after.opc";
    // Both files are written by the same save function, one before and one after the run, so any
    // difference between them comes from the run.
    ASSERT_TRUE(document->OnSaveDocument(before.string()));
    Press(Qt::Key_F5);
    ASSERT_TRUE(document->IsRunning());
    CVar* real = document->GetData()->FindItemByPath("Press.Scalars.Real");
    ASSERT_NE(real, nullptr);
    // Added to the running server and read from its simulated PLC.
    EXPECT_TRUE(WaitUntil([&] {
        // A handle and a valid time prove that the item took part in the run. Without this wait
        // the files could match merely because nothing had happened yet.
        return real->GetHandle() != 0 &&
               real->GetValues().current.time.GetStatus() == xbase::CXDateTime::valid;
    }));
    Press(Qt::Key_F5, Qt::ControlModifier);
    // The stop returns before the run has ended, so the second save has to wait for the end.
    ASSERT_TRUE(WaitUntil([&] { return !document->IsRunning(); }));
    ASSERT_TRUE(document->OnSaveDocument(after.string()));
    // Reads the whole file in binary mode, so that a change in line ends counts as a difference
    // too.
    auto text = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    };
    EXPECT_EQ(text(after), text(before));
    EXPECT_EQ(real->GetDataType(), 3);
}

// While the start waits for the run, events are pumped: a stop pressed then does not run
// inside the start.
TEST_F(MainFrameTest, NoCommandRunsInsideTheStart) {
    // Tries to stop the run from inside the notification that announces its start. The attempt is
    // counted apart from its result: if the hint never came, ran would still be false and the test
    // would pass for the wrong reason.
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
    // The observer lives on the stack, so it is removed again before the function returns.
    document->AddObserver(&observer);
    EXPECT_TRUE(frame->Execute(kCmdStartOnline));
    document->RemoveObserver(&observer);
    EXPECT_EQ(observer.tried, 1);
    EXPECT_FALSE(observer.ran);
    // The refused stop must leave the start intact: the run is on once Execute has returned.
    EXPECT_TRUE(document->IsRunning());
}

TEST_F(MainFrameTest, F6MovesBetweenThePanes) {
    ASSERT_EQ(frame->ActivePane(), frame->View()->PaneAt(0));
    // With two panes, both directions wrap around. F6 goes from 0 to 1 and back to 0, and Shift+F6
    // from 0 goes to 1 as well.
    const struct {
        Qt::KeyboardModifiers modifiers;
        int pane;
    } steps[] = {
        {Qt::NoModifier, 1}, {Qt::NoModifier, 0}, {Qt::ShiftModifier, 1}, {Qt::ShiftModifier, 0}};
    for (const auto& step : steps) {
        Press(Qt::Key_F6, step.modifiers);
        EXPECT_EQ(frame->ActivePane(), frame->View()->PaneAt(step.pane));
        QWidget* pane = frame->View()->Pane(step.pane);
        QWidget* focus = QApplication::focusWidget();
        // The focus may sit on a child of the pane rather than on the pane itself, so both are
        // accepted.
        EXPECT_TRUE(focus == pane || pane->isAncestorOf(focus)) << step.pane;
    }
}

TEST_F(MainFrameTest, ClosingAModifiedWorkbookAsks) {
    // Cancel comes first because it leaves the window open. The expected values say whether the
    // window closes and whether the file is written: only yes does both.
    const struct {
        int answer;  // 0 yes, 1 no, 2 cancel
        bool closes;
        bool saved;
    } cases[] = {{2, false, false}, {1, true, false}, {0, true, true}};
    for (const auto& c : cases) {
        // An earlier case may have closed the window, so it is shown again.
        frame->show();
        document->SetModifiedFlag(true);
        // With the file removed, its existence afterwards tells whether this case saved it.
        std::filesystem::remove(Demo());
        int asked = 0;
        // Replaces the question to the user. It checks the title, counts the calls and returns the
        // answer of the current case.
        frame->askSave = [&](const std::string& title) {
            EXPECT_EQ(title, "demo.opc");
            ++asked;
            return c.answer;
        };
        frame->Execute(kCmdFileClose);
        // The question need not have come when Execute returns, so it is awaited for up to five
        // seconds; the events it leaves behind are then processed before the checks.
        WaitUntil([&] { return asked > 0; }, 5s);
        QApplication::processEvents();
        EXPECT_EQ(asked, 1) << c.answer;
        EXPECT_EQ(frame->isVisible(), !c.closes) << c.answer;
        EXPECT_EQ(std::filesystem::exists(Demo()), c.saved) << c.answer;
    }
}

TEST_F(MainFrameTest, SavedFilesBecomeRecentFiles) {
    std::vector<std::string> names;
    // Ten saves are two more than the list holds, so the oldest two must drop out.
    for (int i = 0; i < 10; ++i)
        names.push_back((root.path() / ("plant" + std::to_string(i) + ".opc")).string());
    for (const auto& name : names) {
        // Stands in for the file dialog, so that Save As gets a path without a modal window.
        frame->askPath = [&](bool) { return name; };
        ASSERT_TRUE(frame->Execute(kCmdSaveAs));
    }
    auto recent = frame->RecentFiles();
    ASSERT_EQ(recent.size(), 8u);
    // The latest file comes first. After plant0 to plant9 the list runs from plant9 down to
    // plant2, which makes names[9] the front and names[2] the back.
    EXPECT_EQ(recent.front(), names.back());
    EXPECT_EQ(recent.back(), names[2]);
    // The recent file commands count from zero, so offset 1 is the second entry, plant8, labelled
    // with the mnemonic 2.
    QAction* second = frame->Action(kCmdRecentFile + 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text(), QString("&2 ") + QString::fromStdString(names[8]));
    // Opening the second one puts it at the top.
    second->trigger();
    // Opening must switch the document, the order of the list and the window title together.
    EXPECT_EQ(document->GetPathName(), names[8]);
    EXPECT_EQ(frame->RecentFiles().front(), names[8]);
    EXPECT_EQ(frame->windowTitle(), "plant8.opc - Quorvix");
}

TEST_F(MainFrameTest, ToolBarTextsAndPrompts) {
    QAction* start = frame->Action(kCmdStartOnline);
    ASSERT_NE(start, nullptr);
    // The action keeps the full menu text with its mnemonic and its key after the tab; the status
    // bar prompt and the tip are separate texts.
    EXPECT_EQ(start->text(), "&Start Online Display\tF5");
    EXPECT_EQ(start->statusTip(), "Starts displaying variables in online mode.");
    EXPECT_EQ(start->toolTip(), "Start online display (F5)");
    EXPECT_EQ(frame->findChild<QToolBar*>("Standard")->windowTitle(), "Standard");
}

// Every tool bar button shows an image of its own (the tips tell them apart only on hover).
TEST_F(MainFrameTest, EveryToolBarButtonHasAnImageOfItsOwn) {
    std::vector<std::pair<QString, QImage>> images;
    for (QToolBar* bar : frame->findChildren<QToolBar*>()) {
        for (QAction* action : bar->actions()) {
            if (action->isSeparator())
                continue;
            // The icon is rendered at the size the bar uses, so two icons that differ only at
            // other sizes would still count as equal.
            const QImage image = action->icon().pixmap(bar->iconSize()).toImage();
            EXPECT_FALSE(image.isNull()) << action->text().toStdString();
            for (const auto& [text, other] : images)
                EXPECT_NE(image, other)
                    << action->text().toStdString() << " and " << text.toStdString();
            // The image is added after the comparison, so each one is compared with those before
            // it and not with itself.
            images.emplace_back(action->text(), image);
        }
    }
    // The count guards against a search that found no buttons, which would pass the loop without a
    // check. It equals the sum of the groups in the layout test: 3 + 2 + 3 + 2 + 3 + 1.
    EXPECT_EQ(images.size(), 14u);
}

// A language switch rebuilds the menu bar from the chosen module and checks its item.
TEST_F(MainFrameTest, LanguageSwitchRebuildsTheMenu) {
    const MenuEntry& file = MainMenu().front();
    // One line of a language file is the text id, a tab and the text. The temporary stream closes
    // at the end of the statement, so the file is complete before it is loaded.
    std::ofstream(root.path() / "quorvix_DE.lang") << file.textId << "\t&Datei\n";
    // The English file is empty, so "&File" in the second step has to come from the built-in text.
    std::ofstream(root.path() / "quorvix_EN.lang") << "";
    // The folder is set first, because LoadLanguages has to find the two files written above.
    app.SetInstallFolder(root.path());
    app.LoadLanguages();
    const struct {
        unsigned command;
        const char* fileMenu;
    } steps[] = {{kCmdLanguageGerman, "&Datei"}, {kCmdLanguageEnglish, "&File"}};
    for (const auto& step : steps) {
        ASSERT_TRUE(frame->Execute(step.command));
        // The action is fetched from the menu bar anew in each step, since the switch replaces the
        // menu and earlier pointers into it may no longer be valid.
        EXPECT_EQ(frame->menuBar()->actions().front()->text(), step.fileMenu);
        EXPECT_TRUE(frame->Action(step.command)->isChecked());
        // The command must reach the document's texts too, not just the menu and its check mark.
        EXPECT_EQ(document->GetTexts()->GetLanguage(), LanguageOfCommand(step.command));
    }
    EXPECT_FALSE(frame->Action(kCmdLanguageFrench)->isEnabled());
    app.FreeLanguages();
}

// The window's layout, which its picture shows: the menu bar, the tool bar "Standard" at the
// top with its texts beside the images and its groups of buttons, the tree left of the item
// view, and the status bar with its message and indicators at the bottom.
TEST_F(MainFrameTest, LayoutAndPicture) {
    // A fixed size keeps the geometry and the picture independent of the size the window opens
    // with.
    frame->resize(900, 560);
    QApplication::processEvents();
    auto* bar = frame->findChild<QToolBar*>("Standard");
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(frame->toolBarArea(bar), Qt::TopToolBarArea);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // Buttons between separators; a second row (when the window is too narrow for one) starts
    // a group.
    std::vector<int> groups{0};
    // Remembers the lowest tool bar row in use, against which the top of the panes is compared
    // further down.
    QToolBar* last = bar;
    for (QToolBar* row : {bar, frame->findChild<QToolBar*>("StandardRow2")}) {
        if (!row || row->actions().isEmpty())
            continue;
        if (row != bar) {
            // The row break takes the place of a separator. Without a new group here, the last
            // group of the first row and the first of the second would be counted as one.
            groups.push_back(0);
            last = row;
            EXPECT_EQ(frame->toolBarArea(row), Qt::TopToolBarArea);
            EXPECT_LT(bar->geometry().bottom(), row->geometry().top());
        }
        for (QAction* action : row->actions()) {
            if (action->isSeparator())
                groups.push_back(0);
            else
                ++groups.back();
        }
    }
    // The numbers hold for one row and for two, because a row break starts a group just as a
    // separator does.
    EXPECT_EQ(groups, (std::vector<int>{3, 2, 3, 2, 3, 1}));
    EXPECT_EQ(bar->actions().front()->text(), "New");
    QWidget* tree = frame->View()->Pane(0);
    QWidget* items = frame->View()->Pane(1);
    // Both panes are mapped into the frame's coordinates. Their own geometry is relative to their
    // parents and could not be compared with each other or with the bars.
    const QRect treeRect(tree->mapTo(frame.get(), QPoint(0, 0)), tree->size());
    const QRect itemRect(items->mapTo(frame.get(), QPoint(0, 0)), items->size());
    EXPECT_LT(treeRect.right(), itemRect.left());
    EXPECT_EQ(treeRect.top(), itemRect.top());
    EXPECT_GT(treeRect.height(), 200);
    EXPECT_GT(itemRect.width(), treeRect.width());
    // From here the vertical order is followed downwards: menu bar, first tool bar row, last tool
    // bar row, panes, status bar.
    EXPECT_LE(frame->menuBar()->geometry().bottom(), bar->geometry().top());
    EXPECT_LE(last->geometry().bottom(), treeRect.top());
    QStatusBar* status = frame->statusBar();
    EXPECT_GE(status->geometry().top(), treeRect.bottom());
    EXPECT_EQ(status->currentMessage(), "Ready");
    for (const char* indicator : {"CAP", "NUM", "SCRL"})
        EXPECT_NE(status->findChild<QLabel*>(indicator), nullptr) << indicator;
    const std::string shot = uikit::test::SaveShot(*frame, "main_window");
    ASSERT_FALSE(shot.empty());
    // The picture is read back from the file, which shows that it was written, can be decoded and
    // covers the whole window.
    EXPECT_EQ(QImage(QString::fromStdString(shot)).size(), frame->size());
}

// ---- the device tree in the window ----------------------------------------------------------

// The hints with their nodes.
struct NodeHints : IDocumentObserver {
    // Copies the whole hint, so that its value and node can be checked after the notification is
    // over; Count sees codes only.
    void OnUpdate(const CViewHint& hint) override { hints.push_back(hint); }
    std::vector<CViewHint> hints;
};

// Extends the window fixture with the device sheet, an observer for full hints and helpers that
// find tree items by path and answer dialogs.
class DeviceTreeTest : public MainFrameTest {
protected:
    DeviceTreeTest() {
        InstallDeviceSheetPresenter();
        document->AddObserver(&nodes);
    }
    // The observer is a member and is destroyed before the base that holds the document, so it
    // must be taken off here. The presenter is global and is reset for the tests that follow.
    ~DeviceTreeTest() override {
        document->RemoveObserver(&nodes);
        SetDeviceSheetPresenter(nullptr);
    }
    QTreeWidgetItem* Item(const std::string& path) { return TreeItem(path); }
    // Gives the point in viewport coordinates, the ones the mouse events below are sent in.
    QPoint Centre(QTreeWidgetItem* item) { return Tree().visualItemRect(item).center(); }
    // Closes the next modal window with Cancel; its kind shows in the answer once it came.
    std::shared_ptr<std::string> CancelNextModal() {
        // The string is shared between the caller and the callback, so it stays alive for
        // whichever of them ends last.
        auto seen = std::make_shared<std::string>();
        uikit::test::WhenModal([seen] {
            QWidget* modal = QApplication::activeModalWidget();
            if (dynamic_cast<CAddDeviceDlg*>(modal))
                *seen = "add device";
            else if (dynamic_cast<CDeviceSheet*>(modal))
                *seen = "device sheet";
            else
                *seen = "other";
            // The kind is recorded before the dialog is rejected, because rejecting lets the
            // blocked opener go on. The cast requires that the modal window is a QDialog.
            static_cast<QDialog*>(modal)->reject();
        });
        return seen;
    }
    // If no dialog comes within ten seconds the string stays empty, and the caller's comparison
    // fails instead of hanging.
    std::string Seen(const std::shared_ptr<std::string>& seen) {
        WaitUntil([&seen] { return !seen->empty(); }, 10s);
        return *seen;
    }
    NodeHints nodes;
};

TEST_F(DeviceTreeTest, DoubleClicksByKind) {
    CIdentifier* scalars = document->GetData()->GetIdentifierById(
        Tree().Presenter().NodeOf(Tree().Handle(Item("Press.Scalars"))));
    ASSERT_NE(scalars, nullptr);
    // Remembered before the clicks, as the double click on the group must add exactly one item to
    // it.
    const int items = scalars->GetVarCount();
    const struct {
        const char* path;
        const char* modal;  // null: none
    } cases[] = {{"", "add device"}, {"Press", "device sheet"}, {"Press.Scalars", nullptr}};
    for (const auto& c : cases) {
        QTreeWidgetItem* item = Item(c.path);
        ASSERT_NE(item, nullptr) << c.path;
        const bool expanded = item->isExpanded();
        // The cancel has to be registered before the double click, which would otherwise block in
        // the dialog. For the group no dialog is expected, so none is registered.
        auto seen = c.modal ? CancelNextModal() : nullptr;
        QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, Centre(item));
        if (c.modal)
            EXPECT_EQ(Seen(seen), c.modal) << c.path;
        else
            QApplication::processEvents();
        EXPECT_EQ(item->isExpanded(), expanded) << c.path;  // the click did not toggle it
    }
    EXPECT_EQ(scalars->GetVarCount(), items + 1);
    ASSERT_FALSE(nodes.hints.empty());
    bool added = false;
    // The value of the hint is compared with the new number of items: with n items before, the
    // added one must be reported as n + 1.
    for (const auto& hint : nodes.hints)
        added = added || (hint.code == kHintItemAdded && hint.value == items + 1);
    EXPECT_TRUE(added);
    // The add dialog of the root was cancelled, so no device may have been created.
    EXPECT_FALSE(document->GetData()->FindDeviceByName("Device_1"));
}

TEST_F(DeviceTreeTest, RightClicksShowTheMenuOfTheKindAndNoneOnEmptySpace) {
    unsigned asked = 0;
    // Answers the menu in place of a user. It notes the number of entries, and the result 0 means
    // that nothing was chosen.
    Tree().answerMenu = [&asked](QMenu& menu) {
        asked = menu.actions().size();
        return 0u;
    };
    QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, Centre(Item("Press")));
    EXPECT_EQ(Tree().LastMenu(), kMenuDevice);
    EXPECT_EQ(asked, 7u);  // five commands, two separators
    // The right click also makes the item current, so the menu's commands and the window title
    // refer to the device clicked.
    EXPECT_EQ(Tree().currentItem(), Item("Press"));
    EXPECT_EQ(frame->windowTitle(), "demo - Press");

    // Emptied so that the single hint expected below is certain to come from the click on empty
    // space.
    nodes.hints.clear();
    const QPoint below(10, Tree().viewport()->height() - 5);
    // Makes sure that the point really lies below the last row; on an item the rest of the test
    // would check something else.
    ASSERT_EQ(Tree().itemAt(below), nullptr);
    QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, below);
    EXPECT_EQ(Tree().LastMenu(), 0u);
    EXPECT_TRUE(Tree().selectedItems().isEmpty());
    ASSERT_EQ(nodes.hints.size(), 1u);
    EXPECT_EQ(nodes.hints[0].code, kHintSelectionChanged);
    // Node 0 stands for no selection, so the views that follow the tree can empty themselves.
    EXPECT_EQ(nodes.hints[0].node, 0);
}

TEST_F(DeviceTreeTest, CtrlDFromTheItemPaneReachesTheTree) {
    // The focus is moved away from the tree first, as the key must work from the other pane too.
    frame->View()->Pane(1)->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(frame->ActivePane(), frame->View()->PaneAt(1));
    auto seen = CancelNextModal();
    Press(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(Seen(seen), "add device");
}

TEST_F(DeviceTreeTest, EditingIsDisabledWhileTheRunIsOn) {
    Press(Qt::Key_F5);
    ASSERT_TRUE(document->IsRunning());
    EXPECT_FALSE(frame->Action(kCmdAddDevice)->isEnabled());
    std::vector<bool> enabled;
    // Collects the state of the commands and then answers with the delete command although it is
    // disabled, to see that the choice is ignored.
    Tree().answerMenu = [&enabled](QMenu& menu) {
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                enabled.push_back(action->isEnabled());
        return unsigned(kTreeDeleteDevice);
    };
    QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, Centre(Item("Press")));
    EXPECT_EQ(enabled, std::vector<bool>(5, false));
    EXPECT_NE(Item("Press"), nullptr);  // the disabled delete did nothing
    // The same commands are sent straight to the presenter, past the menu. It has to refuse them
    // itself and not rely on greyed entries.
    for (unsigned id : {kTreeAddDevice, kTreeAddGroup, kTreeDeleteGroup, kTreeRename,
                        kTreeProperties, kTreeAddItem})
        EXPECT_FALSE(Tree().Presenter().OnCommand(id)) << id;
    // Counts the devices under the root, to show that Ctrl+D adds none during the run.
    const size_t before = Tree().topLevelItem(0)->childCount();
    Press(Qt::Key_D, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(static_cast<size_t>(Tree().topLevelItem(0)->childCount()), before);

    Press(Qt::Key_F5, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return !document->IsRunning(); }));
    EXPECT_TRUE(frame->Action(kCmdAddDevice)->isEnabled());
    // Once the run has ended, the frame and the tree must both allow editing again, without a
    // further action by the user.
    EXPECT_TRUE(Tree().Presenter().IsCommandEnabled(kTreeAddGroup));
}

TEST_F(DeviceTreeTest, ConfirmedOptionsReachTheTreesNextItem) {
    // The variable holds the group "Press.Arrays", in which the double clicks below create the
    // items.
    CIdentifier* scalars = document->GetData()->GetIdentifierById(
        Tree().Presenter().NodeOf(Tree().Handle(Item("Press.Arrays"))));
    ASSERT_NE(scalars, nullptr);
    // Cancel is tried first: the next item must still get the defaults. After OK the options stay
    // in force, so the other order would not show this.
    for (bool ok : {false, true}) {
        uikit::test::WhenModal([ok] {
            auto* sheet = dynamic_cast<COptionsSheet*>(QApplication::activeModalWidget());
            ASSERT_NE(sheet, nullptr);
            COptionsItemTablePage* page = sheet->Page();
            page->NameEdit()->setText("Valve");
            page->ReadOnlyCheck()->setChecked(true);
            // In Qt, setting the index from code does not emit the activated signal, so the
            // handler for a choice is called directly on the next line.
            page->ReadrateCombo()->setCurrentIndex(page->ReadrateCombo()->findText("2 s"));
            page->OnSelEndOkReadrate();
            sheet->Buttons()->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        });
        ASSERT_TRUE(frame->Execute(kCmdOptions));
        // Taken after the sheet has closed, so it is also the index of the item that the double
        // click appends.
        const int count = scalars->GetVarCount();
        QTest::mouseDClick(Tree().viewport(), Qt::LeftButton, {}, Centre(Item("Press.Arrays")));
        QApplication::processEvents();
        ASSERT_EQ(scalars->GetVarCount(), count + 1) << ok;
        CVar* item = scalars->GetVar(count);
        EXPECT_EQ(item->GetName(), ok ? "Valve" : "NewItem") << ok;
        EXPECT_EQ(item->GetReadRate(), ok ? 2000 : 250) << ok;
        // Read only shows in the address: the writable default carries ",rw", the read-only item
        // has an empty address. The rate text "2 s" becomes 2000 milliseconds, against 250 by
        // default.
        EXPECT_EQ(item->GetAddress(), ok ? "" : ",rw") << ok;
    }
}

TEST_F(DeviceTreeTest, LabelEditsRenameThroughTheModelAndTheRootStaysOpen) {
    Tree().answerMenu = [](QMenu&) { return unsigned(kTreeRenameGroup); };
    // The second case finds the group under the name that the first one gave it, so the order
    // matters. The blank in "Pump 1" is replaced by an underscore.
    const struct {
        const char* path;
        const char* typed;
        const char* result;  // the group's name afterwards
    } cases[] = {
        {"Press.Scalars", "Pump 1", "Pump_1"},
        // A sibling's name: the question, unattended here, answers No.
        {"Press.Pump_1", "Arrays", "Pump_1"},
    };
    for (const auto& c : cases) {
        QTest::mouseClick(Tree().viewport(), Qt::RightButton, {}, Centre(Item(c.path)));
        // The rename command opens the label editor inside the tree's viewport, where it is found
        // as a line edit.
        auto* editor = Tree().viewport()->findChild<QLineEdit*>();
        ASSERT_NE(editor, nullptr) << c.path;
        editor->setText(c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_NE(Item(std::string("Press.") + c.result), nullptr) << c.typed;
        // The label must show the name the model settled on, not the text typed, and the group
        // must keep its place as first child.
        EXPECT_EQ(Item("Press")->child(0)->text(0), c.result) << c.typed;
    }
    // The items follow the rename: the old ones are now found under the group's new path.
    EXPECT_NE(document->GetData()->FindItemByPath("Press.Pump_1.Int"), nullptr);

    QTreeWidgetItem* root = Tree().topLevelItem(0);
    Tree().collapseItem(root);
    // The collapse is requested through the tree itself and must be undone at once, as the root
    // holds all devices.
    EXPECT_TRUE(root->isExpanded());
}

// What the tree's picture shows: the group clicked is the tree's current one, named in the title,
// and the item view beside it shows that group's items.
TEST_F(DeviceTreeTest, TheGroupClickedInThePicture) {
    frame->resize(900, 560);
    QTest::mouseClick(Tree().viewport(), Qt::LeftButton, {}, Centre(Item("Furnace.Arrays")));
    QApplication::processEvents();
    EXPECT_EQ(Tree().currentItem(), Item("Furnace.Arrays"));
    EXPECT_EQ(frame->windowTitle(), "demo - Furnace.Arrays");
    // The click in the tree must have carried over to the grid, which is asked for its own node
    // rather than the tree for its selection.
    CIdentifier* shown = Grid().GetNode();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetPath(), "Furnace.Arrays");
    // The group must have items, or the comparison of the row count would hold for an empty grid
    // as well.
    EXPECT_GT(shown->GetVarCount(), 0);
    EXPECT_EQ(Grid().GetNumberRows(), shown->GetVarCount());
    const std::string shot = uikit::test::SaveShot(*frame, "device_tree");
    ASSERT_FALSE(shot.empty());
    EXPECT_EQ(QImage(QString::fromStdString(shot)).size(), frame->size());
}

// ---- the item view ----------------------------------------------------------------------------

class ItemViewTest : public DeviceTreeTest {
protected:
    // The server is replaced after the base fixtures have built the window. The window is widened
    // so that the cells clicked by the tests have room.
    ItemViewTest() {
        UseSiemensServer(TARVO_SIEMENS);
        frame->resize(1100, 560);
    }
    CVarView& View() { return ItemView(); }
    // Goes from the column's id to its present position, because the columns shown change between
    // the stopped and the running grid.
    QPoint CellCentre(int id, int row) {
        const GridRect r = Grid().CellRect(Grid().ColumnPosition(id), row);
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    // Chooses the entry of a drop-list cell as the list does.
    void Choose(int id, int row, const std::string& text, int number = -1) {
        const int col = Grid().ColumnPosition(id);
        Grid().GotoCell(col, row);
        const CGridCell cell = Grid().GetCellLook(col, row);
        // The look of the cell names its cell type, and the assertion makes sure that it is a drop
        // list before an entry is taken.
        auto* list = dynamic_cast<CXDropListBase*>(Grid().GetCellType(cell.cellType));
        ASSERT_NE(list, nullptr) << id;
        QTest::keyClick(Grid().CellArea(), Qt::Key_Space);
        // The same label text is split in one of two ways, so the entries must be read the way the
        // list itself reads them.
        const std::vector<DropEntry> entries = dynamic_cast<CXDropListThree*>(list)
                                                   ? ThreeColumnEntries(cell.label)
                                                   : SplitDropLabel(cell.label);
        // A number, if given, decides alone and the text serves only the failure message.
        // Otherwise the position comes from the matching text, and -1 remains when nothing
        // matches.
        int position = number >= 0 ? EntryWithNumber(entries, number) : -1;
        for (size_t i = 0; i < entries.size() && number < 0; ++i)
            if (entries[i].text == text)
                position = static_cast<int>(i);
        ASSERT_GE(position, 0) << text;
        list->TakeEntry(Grid(), position);
        QApplication::processEvents();
    }
    // False when the item table refused the text: the edit then stays open.
    bool Edit(int id, int row, const std::string& text) {
        EXPECT_TRUE(Grid().StartEditById(id, row));
        const bool taken = Grid().FinishEdit(text, false, false, 0, 0);
        // An accepted text must close the edit and a refused one must keep it open; any other
        // combination is a failure.
        EXPECT_EQ(Grid().IsEditing(), !taken);
        return taken;
    }
};

TEST_F(ItemViewTest, ADeviceShowsItsStatusItemGreyAndReadOnly) {
    Show("Press");
    ASSERT_NE(Grid().GetNode(), nullptr);
    EXPECT_EQ(Grid().GetNode()->GetName(), "Press");
    // Six columns belong to the stopped grid; the running one has twelve.
    EXPECT_EQ(Grid().GetNumberCols(), 6);
    const int row = Row("STATUS");
    ASSERT_GE(row, 0);
    EXPECT_EQ(Grid().QuickGetTextById(kColName, row), "STATUS");
    // The whole row is checked, as read-only and grey must hold for every column and not just for
    // the value.
    for (int col = 0; col < Grid().GetNumberCols(); ++col) {
        const CGridCell cell = Grid().GetCellLook(col, row);
        EXPECT_TRUE(cell.readOnly) << col;
        EXPECT_EQ(cell.backColor, Rgb(245, 245, 245)) << col;
    }
    // Its check box keeps its state: the status item is read-only.
    EXPECT_EQ(Grid().QuickGetTextById(kColReadOnly, row), "1");
    Show("Press.Scalars");
    EXPECT_EQ(Grid().GetNumberRows(), Grid().GetNode()->GetVarCount());
    Show("");
    // The root is not a node with items, so the grid lets go of the device shown before.
    EXPECT_EQ(Grid().GetNode(), nullptr);
}

TEST_F(ItemViewTest, EditsReachTheItems) {
    Show("Press.Scalars");
    // A name already in the group is made unique.
    EXPECT_TRUE(Edit(kColName, Row("Byte"), "Bool"));
    // Item 1 is the former "Byte". Since "Bool" is taken by item 0, the new name gets a number and
    // becomes "Bool1".
    EXPECT_EQ(Grid().GetNode()->GetVar(1)->GetName(), "Bool1");
    // The address keeps its access suffix; the server normalises it.
    EXPECT_TRUE(Edit(kColAddress, Row("Word"), "MW30"));
    EXPECT_EQ(ItemAt("Word")->GetAddress(), "MW30,rw");
    // The cell shows the address without the suffix that the item stores, so text read from the
    // cell differs from GetAddress.
    EXPECT_EQ(Grid().QuickGetTextById(kColAddress, Row("Word")), "MW30");
    // One the device refuses: the edit stays open, the status bar says why; cancelled, the
    // cell shows the old one and the status bar no longer speaks of the text thrown away.
    EXPECT_FALSE(Edit(kColAddress, Row("Word"), "XYZ"));
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(),
              "The device 'Press' does not accept the address 'XYZ'.");
    Grid().CancelEdit();
    EXPECT_FALSE(Grid().IsEditing());
    EXPECT_EQ(Grid().QuickGetTextById(kColAddress, Row("Word")), "MW30");
    EXPECT_EQ(ItemAt("Word")->GetAddress(), "MW30,rw");
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), "");
    // The rename and the address taken are undone step by step.
    EXPECT_EQ(Grid().GetNode()->GetHistory().UndoCount(), 2u);
    // Drop lists store at once.
    Choose(kColReadRate, Row("Word"), "1.5 s");
    // The list text "1.5 s" is stored in milliseconds.
    EXPECT_EQ(ItemAt("Word")->GetReadRate(), 1500);
    // This entry is chosen by its number 3, the value that the item must then store.
    Choose(kColConversion, Row("Word"), "BCD", 3);
    EXPECT_EQ(ItemAt("Word")->GetConversion(), 3);
    // The read-only box reaches every selected row.
    const int word = Row("Word"), dword = Row("DWord");
    Grid().SelectRange(Grid().ColumnPosition(kColReadOnly), word,
                       Grid().ColumnPosition(kColReadOnly), dword);
    const GridRect box = Grid().CellRect(Grid().ColumnPosition(kColReadOnly), word);
    // The click lands on the box of the first selected row, near the corner of its cell. The
    // selection has to survive the click, as the change applies to all its rows.
    QTest::mouseClick(Grid().CellArea(), Qt::LeftButton, {}, QPoint(box.left + 8, box.top + 8));
    QApplication::processEvents();
    for (int row = word; row <= dword; ++row)
        EXPECT_EQ(Grid().QuickGetTextById(kColReadOnly, row), "1") << row;
    // Setting read only removes the ",rw" suffix, so "MW30,rw" becomes "MW30".
    EXPECT_EQ(ItemAt("Word")->GetAddress(), "MW30");
    EXPECT_TRUE(document->IsModified());
}

TEST_F(ItemViewTest, FormatChoiceAndEditContinuation) {
    Show("Press.Scalars");
    // The format column shows while running only; its list says what a choice stores.
    const std::vector<DropEntry> formats =
        ThreeColumnEntries(Grid().Presenter().Catalogue().FormatList());
    EXPECT_EQ(formats[static_cast<size_t>(EntryWithNumber(formats, 1))].text, "hexadecimal");
    // Tab in the Address edit goes on into the Read only column: no further edit there.
    ASSERT_TRUE(Grid().StartEditById(kColComment, 0));
    // The last arguments name the cell to go on to. The comment is stored first, then the edit
    // opens in the Address cell of the same row.
    EXPECT_TRUE(Grid().FinishEdit("first", false, true, Grid().ColumnPosition(kColAddress), 0));
    EXPECT_TRUE(Grid().IsEditing());
    EXPECT_EQ(Grid().EditCell(), (GridCellPos{Grid().ColumnPosition(kColAddress), 0}));
    // The text is handed back unchanged, so the step tests only the move: the target is a check
    // box column and no edit may open there.
    EXPECT_TRUE(Grid().FinishEdit(Grid().QuickGetTextById(kColAddress, 0), false, true,
                                  Grid().ColumnPosition(kColReadOnly), 0));
    EXPECT_FALSE(Grid().IsEditing());
    EXPECT_EQ(Grid().GetNode()->GetVar(0)->GetComment(), "first");
    // Typing in the Name column starts an edit with the character.
    Grid().GotoCell(0, 1);
    // The key goes to the cell area, which receives the keyboard input, and not to the grid around
    // it.
    QTest::keyClick(Grid().CellArea(), Qt::Key_X);
    EXPECT_TRUE(Grid().IsEditing());
    EXPECT_TRUE(Grid().FinishEdit("", true, false, 0, 0));
}

TEST_F(ItemViewTest, MenuCommandsAndUndoThroughTheFrame) {
    Show("Press.Scalars");
    CIdentifier* scalars = Grid().GetNode();
    const int count = scalars->GetVarCount();
    Grid().setFocus();
    // The frame sends item commands to the active pane, so the focus must be in the grid before
    // they are executed.
    Grid().CellArea()->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(frame->ActivePane(), frame->View()->PaneAt(1));
    EXPECT_TRUE(frame->Action(kCmdAddItem)->isEnabled());
    EXPECT_TRUE(frame->Execute(kCmdAddItem));
    EXPECT_EQ(scalars->GetVarCount(), count + 1);
    EXPECT_EQ(Grid().GetNumberRows(), count + 1);
    // Adding an item may leave a selection of its own; cleared, only the three rows selected next
    // are deleted.
    Grid().ClearSelections();
    Grid().SelectRange(0, 0, 0, 2);
    EXPECT_TRUE(frame->Execute(kCmdItemDelete));
    // One item was added and rows 0 to 2 are deleted: count + 1 - 3 = count - 2.
    EXPECT_EQ(scalars->GetVarCount(), count - 2);
    EXPECT_TRUE(frame->Execute(kCmdEditUndo));
    // One undo brings back all three items, so the delete counts as a single step, and the item
    // added before it stays.
    EXPECT_EQ(scalars->GetVarCount(), count + 1);
    EXPECT_EQ(scalars->GetVar(0)->GetName(), "Bool");
    EXPECT_TRUE(frame->Execute(kCmdEditRedo));
    EXPECT_EQ(scalars->GetVarCount(), count - 2);
    // A right click on a row heading shows the item menu; on a cell none.
    QWidget* heading = Grid().RowHeading();
    // The point is 8 pixels in and half a row down, so it lies on the heading of the first row.
    QTest::mouseClick(heading, Qt::RightButton, {}, QPoint(8, Grid().GetRowHeight() / 2));
    QApplication::processEvents();
    std::vector<std::string> texts;
    for (QAction* action : Grid().PopupMenu()->actions())
        texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts,
              (std::vector<std::string>{"&Add item\tCtrl+I", "&Insert item", "&Delete items"}));
    // The menu is closed before the next click, which otherwise would go to the open popup.
    Grid().PopupMenu()->hide();
    QTest::mouseClick(Grid().CellArea(), Qt::RightButton, {}, CellCentre(kColName, 0));
    EXPECT_TRUE(Grid().PopupMenu()->actions().isEmpty());
}

TEST_F(ItemViewTest, RunningGridAndTheDesiredValueDialog) {
    Show("Press.Scalars");
    Press(Qt::Key_F5);
    ASSERT_TRUE(document->IsRunning());
    EXPECT_EQ(Grid().GetNumberCols(), 12);
    EXPECT_FALSE(frame->Action(kCmdAddItem)->isEnabled());
    // During the run no cell can be edited in place. Writing goes through the dialog of the
    // Desired column instead.
    for (int col = 0; col < 12; ++col)
        EXPECT_TRUE(Grid().GetCellLook(col, 0).readOnly) << col;
    const int row = Row("Int");
    // The first value has to come from the server, which takes its time; hence the long limit. The
    // wait ends as soon as the cell has a text.
    ASSERT_TRUE(WaitUntil([&] { return !Grid().QuickGetTextById(kColValue, row).empty(); }, 60s));
    EXPECT_EQ(Grid().GetCellLook(Grid().ColumnPosition(kColValue), row).backColor,
              Rgb(176, 224, 230));
    EXPECT_FALSE(uikit::test::SaveShot(*frame, "item_grid").empty());

    // The Desired cell opens the dialog: a number that is none is refused, the dialog stays.
    const std::string shown = Grid().QuickGetTextById(kColValue, row);
    // Filled inside the dialog's callback and checked after it has closed, which is why they are
    // declared outside.
    std::string caption, current;
    bool stayed = false;
    uikit::test::WhenModal([&] {
        auto* dialog = dynamic_cast<CEditDesiredValueDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle().toStdString();
        current = dialog->CurrentValueEdit()->text().toStdString();
        // The new value is selected when the dialog opens, so that typing replaces it.
        EXPECT_EQ(dialog->NewValueEdit()->selectedText(), dialog->NewValueEdit()->text());
        dialog->NewValueEdit()->setText("abc");
        dialog->OkButton()->click();
        // Noted right after the first OK: the dialog must still be open, and the next text is
        // typed into the same one.
        stayed = dialog->isVisible();
        dialog->NewValueEdit()->setText("1e3");
        EXPECT_FALSE(uikit::test::SaveShot(*dialog, "desired_value").empty());
        dialog->OkButton()->click();
    });
    // The click returns after the dialog has been closed, so the results can be checked on the
    // next lines without waiting.
    QTest::mouseClick(Grid().CellArea(), Qt::LeftButton, {}, CellCentre(kColDesiredValue, row));
    EXPECT_EQ(caption, "Desired Value of 'Int'");
    EXPECT_EQ(current, shown);
    EXPECT_TRUE(stayed);
    // The text "1e3" is read as a number and stored as 1000, not as the characters typed.
    EXPECT_EQ(ItemAt("Int")->GetValues().desired.number, 1000);
    // The write reaches the simulated PLC and its value comes back.
    EXPECT_TRUE(WaitUntil([&] { return Grid().QuickGetTextById(kColValue, row) == "1000"; }, 60s));

    EXPECT_TRUE(frame->Execute(kCmdStopOnline));
    // The stop ends in the background, and the columns of the running grid disappear once it is
    // done.
    EXPECT_TRUE(WaitUntil([&] { return Grid().GetNumberCols() == 6; }));
}

// A read-only item takes no desired value: the dialog says so and stays, as XML-DA answers
// E_READONLY for the same write.
TEST_F(ItemViewTest, TheDesiredValueDialogRefusesAReadOnlyItem) {
    Show("Press.Scalars");
    // The flag is set before the run, because the grid takes no edits while it is on.
    ASSERT_TRUE(Grid().GetNode()->SetCellText(Row("Word"), kColReadOnly, "1", &Grid()));
    Press(Qt::Key_F5);
    ASSERT_TRUE(document->IsRunning());
    const struct {
        const char* node;
        const char* item;
    } cases[] = {{"Press.Scalars", "Word"}, {"Press", "STATUS"}};
    // Two ways to be read only are covered: an item that the user has locked, and the status item
    // of the device, which is read only from the start.
    for (const auto& c : cases) {
        Show(c.node);
        CVar* item = ItemAt(c.item);
        ASSERT_NE(item, nullptr) << c.item;
        bool stayed = false;
        uikit::test::WhenModal([&] {
            auto* dialog = dynamic_cast<CEditDesiredValueDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->NewValueEdit()->setText("5");
            dialog->OkButton()->click();
            // Whether OK was refused must be noted before Cancel, since Cancel closes the dialog
            // in either case.
            stayed = dialog->isVisible();
            dialog->CancelButton()->click();
        });
        QTest::mouseClick(Grid().CellArea(), Qt::LeftButton, {},
                          CellCentre(kColDesiredValue, Row(c.item)));
        EXPECT_TRUE(stayed) << c.item;
        // The refusal must leave no trace in the item: no time for a desired value and no mark
        // that a client has written it.
        EXPECT_NE(item->GetValues().desired.time.GetStatus(), xbase::CXDateTime::valid) << c.item;
        EXPECT_FALSE(item->HasFlagsA(kVarClientWritten)) << c.item;
    }
    std::ifstream in(platform::LogFilePath());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    const std::string refusal = "The item is read only and cannot be written.";
    int refusals = 0;
    // Counts the occurrences by searching on from one character past the last match. Each of the
    // two cases must have logged the message once.
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1))
        ++refusals;
    EXPECT_EQ(refusals, 2) << log;
}

TEST_F(ItemViewTest, DesiredValueDialogWithoutItemTextAndCancel) {
    CEditDesiredValueDlg none(frame.get());
    // Without an item the dialog shows question marks for the name, disables the current value and
    // still lets OK close it. The backslashes in the expected text keep the question marks from
    // being read as trigraphs.
    none.SetItem(nullptr, document.get());
    none.OnInitDialog();
    EXPECT_EQ(none.windowTitle().toStdString(), "Desired Value of '?\?\?\?'");
    EXPECT_EQ(none.NewValueLabel()->text().toStdString(), "&New Value:");
    EXPECT_FALSE(none.CurrentValueEdit()->isEnabled());
    EXPECT_TRUE(none.OnOK());

    Show("Press.Scalars");
    CVar* text = ItemAt("Text");
    ASSERT_NE(text, nullptr);
    // Kept as a copy, because the item's own values are to be compared with it after the cancel.
    const CVarValues before = text->GetValues();
    CEditDesiredValueDlg dialog(frame.get());
    dialog.SetItem(text, document.get());
    dialog.OnInitDialog();
    // The blanks at both ends and the double blank in the middle must be stored as typed; a text
    // value is not trimmed.
    dialog.NewValueEdit()->setText(" two  words ");
    dialog.CancelButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(text->GetValues().desired.time.GetStatus(), before.desired.time.GetStatus());
    // The same dialog object is used again after the cancel. It still holds the text, so OK now
    // stores it and the result changes to Accepted.
    dialog.OkButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(text->GetValues().desired.text, " two  words ");
}

}  // namespace

namespace {

// The binding dialog that the frame's command opened.
CRecordsDlg* OpenBindings() {
    // Gives null when no modal window is open or it is of another kind, so the callers assert on
    // the result before they use it.
    return dynamic_cast<CRecordsDlg*>(QApplication::activeModalWidget());
}

}  // namespace

TEST_F(MainFrameTest, DatabaseBindingsEditACopyThatOnlyOkTakesOver) {
    // Sets up the data sources before the dialog opens, because its list of names is expected to
    // contain them.
    odbctest::SqliteDsn dsn;
    InstallRecordsDialogPresenter();
    CRecords* records = document->GetRecords();
    ASSERT_NE(records, nullptr);
    // Starts from an unmodified workbook, so that the flag tells the cancelled dialog from the
    // confirmed one.
    document->SetModifiedFlag(false);
    QAction* command = frame->Action(kCmdDatabaseBindings);
    ASSERT_NE(command, nullptr);
    EXPECT_TRUE(command->isEnabled());

    // Cancel after edits: nothing changes.
    bool seen = false;
    uikit::test::WhenModal([&] {
        CRecordsDlg* dlg = OpenBindings();
        ASSERT_NE(dlg, nullptr);
        seen = true;
        EXPECT_EQ(dlg->Current(), nullptr);
        // With no binding selected there is nothing to edit, so each control that the rule covers
        // must be disabled.
        for (auto [id, on] : RecordControlEnabling(nullptr))
            EXPECT_FALSE(dlg->Control(id)->isEnabled()) << id;
        dlg->OnNew();
        dlg->OnNew();
        dlg->reject();
    });
    command->trigger();
    // Proves that the dialog came up; without it the checks on unchanged bindings would pass with
    // no dialog at all.
    EXPECT_TRUE(seen);
    EXPECT_EQ(records->GetCount(), 0);
    EXPECT_FALSE(document->IsModified());

    // OK: the bindings come back, the workbook is modified.
    seen = false;
    uikit::test::WhenModal([&] {
        CRecordsDlg* dlg = OpenBindings();
        ASSERT_NE(dlg, nullptr);
        seen = true;
        dlg->OnNew();
        auto* list = static_cast<QTreeWidget*>(dlg->Control(kRecList));
        ASSERT_EQ(list->topLevelItemCount(), 1);
        EXPECT_TRUE(dlg->Control(kRecConnectionText)->isEnabled());
        EXPECT_FALSE(dlg->Control(kRecDsn)->isEnabled());
        // The check box switches between two ways to describe the connection. The connection text
        // and the data source are enabled in turn, never both.
        static_cast<QCheckBox*>(dlg->Control(kRecUseFields))->click();
        EXPECT_FALSE(dlg->Control(kRecConnectionText)->isEnabled());
        EXPECT_TRUE(dlg->Control(kRecDsn)->isEnabled());
        auto* dsnBox = static_cast<QComboBox*>(dlg->Control(kRecDsn));
        EXPECT_GE(dsnBox->findText("Plant"), 0);
        EXPECT_GE(dsnBox->findText("Broken"), 0);
        dsnBox->setEditText("Plant");
        static_cast<QLineEdit*>(dlg->Control(kRecUser))->setText("op");
        auto* password = static_cast<QLineEdit*>(dlg->Control(kRecPassword));
        password->setText("secret");
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        // Moves the texts from the controls into the current binding. It comes before FillTables,
        // which needs the data source just typed.
        ASSERT_TRUE(dlg->UpdateData(true));
        dlg->FillTables();
        auto* tables = static_cast<QComboBox*>(dlg->Control(kRecTable));
        ASSERT_EQ(tables->count(), 2);
        EXPECT_EQ(tables->itemText(0), "Alarms");
        EXPECT_EQ(tables->itemText(1), "Values1");
        tables->setCurrentIndex(1);
        dlg->FillDatabases();  // the driver cannot browse: its message
        EXPECT_EQ(static_cast<QComboBox*>(dlg->Control(kRecDatabase))->count(), 1);
        // The message stands in the list as its single entry; the field is emptied so that no
        // database name is stored from it.
        static_cast<QComboBox*>(dlg->Control(kRecDatabase))->setEditText("");
        // Copies the current binding with the edits made so far, which is why data source, table
        // and user are set before it.
        dlg->OnCopy();
        EXPECT_EQ(list->topLevelItemCount(), 2);
        EXPECT_EQ(list->topLevelItem(0)->text(1), "Plant");
        // A click on a binding loads it.
        list->setCurrentItem(list->topLevelItem(0));
        ASSERT_NE(dlg->Current(), nullptr);
        EXPECT_EQ(dlg->Current()->GetName(), "NewRecord");
        EXPECT_EQ(static_cast<QLineEdit*>(dlg->Control(kRecName))->text(), "NewRecord");
        list->setCurrentItem(list->topLevelItem(1));
        EXPECT_EQ(static_cast<QLineEdit*>(dlg->Control(kRecName))->text(), "NewRecord1");
        // A bad interval keeps the dialog open.
        static_cast<QRadioButton*>(dlg->Control(kRecRecordBySlot))->click();
        // From here the edits belong to the second binding, which was made current just above, so
        // the first one keeps its method.
        static_cast<QCheckBox*>(dlg->Control(kRecRecordIntervalOn))->click();
        EXPECT_TRUE(dlg->Control(kRecRecordInterval)->isEnabled());
        static_cast<QLineEdit*>(dlg->Control(kRecRecordInterval))->setText("-3");
        // The answer to the message box is registered from inside the first callback, because
        // accept blocks until the box is closed.
        uikit::test::WhenModal([] {
            if (auto* box = dynamic_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->accept();
        });
        dlg->accept();
        EXPECT_TRUE(dlg->isVisible());
        // A valid interval in the same dialog lets the next accept go through; the refusal must
        // not have lost the other entries.
        static_cast<QLineEdit*>(dlg->Control(kRecRecordInterval))->setText("30");
        dlg->resize(820, 560);
        EXPECT_FALSE(uikit::test::SaveShot(*dlg, "database_bindings").empty());
        dlg->accept();
    });
    command->trigger();
    EXPECT_TRUE(seen);
    ASSERT_EQ(records->GetCount(), 2);
    EXPECT_TRUE(document->IsModified());
    // The bindings are looked up by name in the document's own collection, after the dialog with
    // its copy has gone.
    CRecord* first = records->FindByName("NewRecord");
    CRecord* copy = records->FindByName("NewRecord1");
    ASSERT_TRUE(first && copy);
    EXPECT_EQ(first->m_dsn, "Plant");
    EXPECT_EQ(first->m_password, "secret");
    EXPECT_EQ(first->m_table, "Values1");
    // The copy has taken the later choices, method and interval, and kept the user entered before
    // it was made.
    EXPECT_EQ(copy->m_method, 3);
    EXPECT_EQ(copy->m_recordInterval, 30u);
    EXPECT_EQ(copy->m_user, "op");
    // The bindings taken over must belong to the document's collection and no longer to the copy
    // edited in the dialog.
    EXPECT_EQ(first->GetParent(), records);
    // The presenter is global, so it is removed for the tests that follow.
    SetRecordsDialogPresenter(nullptr);
}
