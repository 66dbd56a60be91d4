// The first generation's windows on the one shell: tray states and menu, observer, settings
// and About box in German, with their pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <functional>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"
#include "driverkitui/AboutBox.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/DebugPropertiesDlg.h"
#include "driverkitui/ObserverSettings.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/tests/ObservedWorker.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace driverkit;

namespace {

// Built on first use and kept until the program ends, so dialogs may refer to it for their whole
// life.
const ObserverLayout& Layout() {
    static const ObserverLayout layout = LayoutFor(FirstGenerationShell(), "TarvoTest");
    return layout;
}

// Fixed texts in place of MakeShellTexts, so the expected strings depend neither on the string
// resources nor on the machine's system release. The table is the real one of the first
// generation.
ShellTexts FirstGenerationTexts() {
    ShellTexts t;
    t.table = &FirstGenerationShell();
    t.program = "TarvoTest";
    t.tooltip = [](int s) { return std::string("TarvoTest: ") + (s == 3 ? "Standby" : "x"); };
    t.versionText = "TarvoTest Version 10.8.0.34";
    t.legalText = "Copyright (C) Zorvane";
    t.systemText = "Linux 6.1.0";
    return t;
}

// Adds nothing to IXShell's own default methods, so what a test observes comes from CShellWindows
// alone.
struct SilentShell : IXShell {};

// Separators have no text of their own and appear as "-", which lets one list comparison check
// both the items and their grouping.
QStringList MenuTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        texts << (a->isSeparator() ? "-" : a->text());
    return texts;
}

// Records one exchange in the worker's store. The direction is 0 for i = 0 and 3 and 1 for the
// others up to 5. The error text is passed every time, although the grid shows it only for a
// result of -1.
void RecordExchange(CXWorker* w, int i, long result) {
    xbase::CXDateTime t;
    // The time counts in days: .5 is noon, and dividing by 86400 places each record one second
    // after the one before.
    t.SetTime(45000.5 + i / 86400.0);
    w->GetDebugInfo()->Add(i % 3 != 0, t, "%RW" + std::to_string(i * 10), 2, "0001 0002 ",
                           "Error (e.g.Timeout)", result);
}

}  // namespace

TEST(FirstGenerationShell, TrayStartsInStandbyAndItsMenuHasNoExit) {
    uikit::test::App();
    testkit::TempRoot root;
    SilentShell plain;
    CShellWindows shell(plain, FirstGenerationTexts());
    // The constructor has already applied the table's start state; no SetTrayState call is needed.
    EXPECT_EQ(shell.TrayState(), 3);
    EXPECT_EQ(shell.IconId(), 150);
    EXPECT_EQ(shell.FrameMs(), 255);
    struct Case {
        int state, icon, ms;
    } cases[] = {{0, 130, 255}, {1, 163, 255}, {2, 140, 510}, {4, 160, 510},
                 {5, 168, 510}, {7, 150, 255}, {3, 150, 255}};
    // Neighbouring cases differ in state, so each call really restarts the animation at frame 0
    // and IconId equals the state's first icon. State 7 is reported as 7 but gets the standby
    // animation, icon 150 at 255 ms. The longer interval is 30 units of 17 ms.
    for (const Case& c : cases) {
        shell.SetTrayState(c.state);
        QApplication::processEvents();
        EXPECT_EQ(shell.TrayState(), c.state);
        EXPECT_EQ(shell.IconId(), c.icon) << c.state;
        EXPECT_EQ(shell.FrameMs(), c.ms) << c.state;
        EXPECT_FALSE(shell.CurrentIcon().isNull());
    }
    // The program name in the About item comes from the texts handed to the constructor. No
    // separator and no third item appear, as the table has no exit command in the tray.
    EXPECT_EQ(MenuTexts(shell.TrayMenu()->actions()),
              (QStringList{"&Observer...", "Inf&o über TarvoTest..."}));
    EXPECT_EQ(shell.TrayMenu()->defaultAction()->text(), "&Observer...");
}

// The command channel's call runs on the main thread of a single-threaded server: it only
// posts, and the window opens once the call has returned.
TEST(FirstGenerationShell, ShowObserverOnTheMainThreadOpensTheWindowAfterTheCall) {
    uikit::test::App();
    testkit::TempRoot root;
    SilentShell plain;
    CShellWindows shell(plain, FirstGenerationTexts());
    CXCollector collector(QUORVIX_CLASS(test::CObservedWorker));
    CXWorker* w = collector.GetWorker(nullptr, "1,COM2", nullptr);
    ASSERT_NE(w, nullptr);
    shell.ShowObserver(w);
    // The null pointer is the point of the test: the request is only in the queue until events are
    // processed.
    EXPECT_EQ(shell.Observer(), nullptr);
    // The number of rounds is limited so that a window that never opens fails the assertion below
    // instead of hanging the test.
    for (int i = 0; i < 10 && !shell.Observer(); ++i)
        QApplication::processEvents();
    ASSERT_NE(shell.Observer(), nullptr);
    EXPECT_EQ(shell.Observer()->Worker(), w);
    EXPECT_EQ(shell.Observer()->windowTitle(), "TarvoTest - Observer");
    EXPECT_EQ(shell.Observer()->Grid()->columnCount(), 8);
    // The window is still open, so the shell has to drop the worker before the collector releases
    // it. The observer itself is deleted by the shell's destructor.
    shell.WorkerClosing(w);
    collector.ReleaseWorker(nullptr, w);
}

TEST(FirstGenerationShell, ObserverShowsTheWorkersTrafficInItsColumns) {
    uikit::test::App();
    testkit::TempRoot root;
    CXCollector collector(QUORVIX_CLASS(test::CObservedWorker));
    CXWorker* w = collector.GetWorker(nullptr, "1,COM1,9600", nullptr);
    ASSERT_NE(w, nullptr);
    // The last result lands in the top row of the grid. So row 0 shows 31, row 3 the -1 as its
    // error text, and row 4 the 0 as an empty cell.
    const long results[] = {12, 0, -1, 15, 8, 31};
    for (int i = 0; i < 6; ++i)
        RecordExchange(w, i, results[i]);
    ObserverEntry(ColumnKey(3), 0).WriteInt(1);  // a stored width of 1: the grid's own

    {
        // The dialog is on the stack and is not set to delete itself, unlike the one CShellWindows
        // opens, so close() merely hides it.
        CDebugDialog dlg(nullptr, Layout());
        dlg.show();
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.windowTitle(), "TarvoTest - Observer");
        // This generation's layout has no header line, and both accessors return null for it.
        EXPECT_EQ(dlg.DeviceLabel(), nullptr);
        EXPECT_EQ(dlg.HeaderButton(), nullptr);
        QStringList menus;
        for (QAction* a : dlg.Menu()->actions())
            menus << a->text();
        EXPECT_EQ(menus, (QStringList{"&Observer", "&Aufzeichnen", "&?"}));
        EXPECT_EQ(MenuTexts(dlg.Menu()->actions()[0]->menu()->actions()),
                  (QStringList{"&Einstellungen...", "&Rücksetzen", "-", "Speichern &unter...", "-",
                               "&Schliessen"}));
        // Recording runs from the moment the window opens, so the command offers to stop it.
        EXPECT_EQ(dlg.RecordAction()->text(), "&Stop");
        EXPECT_EQ(MenuTexts(dlg.Menu()->actions()[2]->menu()->actions()),
                  (QStringList{"Inf&o über TarvoTest..."}));
        QStringList headers;
        for (int c = 0; c < dlg.Grid()->columnCount(); ++c)
            headers << dlg.Grid()->horizontalHeaderItem(c)->text();
        EXPECT_EQ(headers, (QStringList{"Zeitpunkt", " Aktion", " ab Adresse ", "Anzahl", "Daten",
                                        "Dauer", "Anschluss", "Job"}));
        // Opening has replaced the stored width of 1 with a wider one.
        EXPECT_GT(ObserverEntry(ColumnKey(3), 0).ReadInt(), 1);

        // Fetches the records at once, so the test need not wait for the dialog's timer.
        dlg.Tick();
        ASSERT_EQ(dlg.Grid()->rowCount(), 6);
        EXPECT_EQ(dlg.Grid()->item(0, 5)->text(), "31");
        EXPECT_EQ(dlg.Grid()->item(3, 5)->text(), "Error (e.g.Timeout)");
        EXPECT_EQ(dlg.Grid()->item(4, 5)->text(), "");
        // A fixed size keeps the picture the same from run to run.
        dlg.resize(760, 260);
        EXPECT_FALSE(uikit::test::SaveShot(dlg, "observer_fw1").empty());
        dlg.RecordAction()->trigger();
        EXPECT_EQ(dlg.RecordAction()->text(), "&Start");
        dlg.close();
    }
    collector.ReleaseWorker(nullptr, w);
}

// A shell with the header line: its button runs the settings as the menu command does, and
// the text names the device chosen there; both it and the grid grow with the window.
TEST(FirstGenerationShell, HeaderLineOpensTheSettingsAndNamesTheChosenDevice) {
    uikit::test::App();
    testkit::TempRoot root;
    // The table is copied, so switching the header line on does not reach the other tests. The
    // copy lives longer than the dialog built from it.
    ShellTable table = FirstGenerationShell();
    table.observerHeader = true;
    CXCollector collector(QUORVIX_CLASS(test::CObservedWorker));
    CXWorker* a = collector.GetWorker(nullptr, "A", nullptr);
    CXWorker* b = collector.GetWorker(nullptr, "B", nullptr);
    ASSERT_TRUE(a && b);
    {
        CDebugDialog dlg(nullptr, LayoutFor(table, "TarvoTest"));
        ASSERT_NE(dlg.HeaderButton(), nullptr);
        ASSERT_NE(dlg.DeviceLabel(), nullptr);
        EXPECT_EQ(dlg.HeaderButton()->text(), "Kommunikationsmitschnitt von:");
        // No worker has been set and Open was not called, so there is no device to name yet.
        EXPECT_EQ(dlg.DeviceLabel()->text(), "(unknown)");
        dlg.show();
        QApplication::processEvents();

        // The button and the menu's "&Einstellungen..." each open the settings; the choice
        // made there is shown.
        QAction* settings = dlg.Menu()->actions()[0]->menu()->actions()[0];
        // Index 1 is B and index 0 is A in the sorted list. The second step goes back to A, so
        // each step has to change the device and cannot pass on the previous choice.
        struct Step {
            std::function<void()> open;
            int index;
            CXWorker* chosen;
        } steps[] = {{[&] { dlg.HeaderButton()->click(); }, 1, b},
                     {[&] { settings->trigger(); }, 0, a}};
        for (const Step& step : steps) {
            bool opened = false;
            // The handler must be set before the settings open, because open() does not return
            // until the modal dialog closes. A failed ASSERT leaves only the handler, which is why
            // the flag is checked afterwards.
            uikit::test::WhenModal([&] {
                auto* s = dynamic_cast<CDebugPropertiesDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(s, nullptr);
                opened = true;
                s->DeviceBox()->setCurrentIndex(step.index);
                s->accept();
            });
            step.open();
            EXPECT_TRUE(opened);
            EXPECT_EQ(dlg.Worker(), step.chosen);
            EXPECT_EQ(dlg.DeviceLabel()->text().toStdString(), step.chosen->GetTitle());
        }

        // The sizes are taken after the window was shown and its events processed, when the layout
        // is settled. The extra 200 by 100 pixels must go to the grid in full, and the label takes
        // the extra width.
        const int labelWidth = dlg.DeviceLabel()->width();
        const int gridWidth = dlg.Grid()->width();
        const int gridHeight = dlg.Grid()->height();
        dlg.resize(dlg.width() + 200, dlg.height() + 100);
        QApplication::processEvents();
        EXPECT_EQ(dlg.DeviceLabel()->width(), labelWidth + 200);
        EXPECT_EQ(dlg.Grid()->width(), gridWidth + 200);
        EXPECT_EQ(dlg.Grid()->height(), gridHeight + 100);
        dlg.close();
    }
    collector.ReleaseWorker(nullptr, a);
    collector.ReleaseWorker(nullptr, b);
}

TEST(FirstGenerationShell, SettingsListTheDevicesSortedAndRefuseAMaximumOutOfRange) {
    uikit::test::App();
    testkit::TempRoot root;
    CXCollector collector(QUORVIX_CLASS(test::CObservedWorker));
    // The workers are created out of order on purpose: only sorting can give A, B, C.
    CXWorker* b = collector.GetWorker(nullptr, "B", nullptr);
    CXWorker* c = collector.GetWorker(nullptr, "C", nullptr);
    CXWorker* a = collector.GetWorker(nullptr, "A", nullptr);
    ASSERT_TRUE(a && b && c);

    // The findings are kept outside the block, so they are checked once the dialog is gone.
    QStringList listed;
    int selected = -1;
    std::string shot;
    {
        CDebugPropertiesDlg dlg(nullptr, 30, c, false, Layout());
        EXPECT_EQ(dlg.windowTitle(), "TarvoTest-Observer Einstellungen");
        for (int i = 0; i < dlg.DeviceBox()->count(); ++i)
            listed << dlg.DeviceBox()->itemText(i);
        // C was passed as the current worker and stands third in the sorted list, hence index 2.
        selected = dlg.DeviceBox()->currentIndex();
        dlg.show();
        shot = uikit::test::SaveShot(dlg, "observer_settings_fw1");
        // Another device and a maximum within the range.
        dlg.DeviceBox()->setCurrentIndex(1);
        dlg.RecordsEdit()->setText("250");
        dlg.accept();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(dlg.Worker(), b);
        EXPECT_EQ(dlg.MaxRecords(), 250);
    }
    EXPECT_EQ(listed, (QStringList{" - A", " - B", " - C"}));
    EXPECT_EQ(selected, 2);
    EXPECT_FALSE(shot.empty());

    // Opened with the maximum 5: OK is refused with the range message, the dialog stays open.
    for (const char* value : {"5", "10001", "zehn"}) {
        // The starting maximum of 5 is itself below the range, so even an unchanged value is
        // refused. 10001 lies just above the range, and "zehn" is no number at all.
        CDebugPropertiesDlg dlg(nullptr, 5, a, false, Layout());
        dlg.RecordsEdit()->setText(value);
        std::string message;
        // accept() blocks in the message box, so the handler that reads and closes it has to be in
        // place first.
        uikit::test::WhenModal([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            message = box->text().toStdString();
            box->accept();
        });
        // The dialog must be visible beforehand, as an accepted dialog would hide and that is how
        // a wrong acceptance would show.
        dlg.show();
        dlg.accept();
        EXPECT_EQ(message, "Geben Sie eine ganze Zahl zwischen 10 und 10000 ein.") << value;
        EXPECT_TRUE(dlg.isVisible()) << value;
        EXPECT_EQ(dlg.MaxRecords(), 5) << value;
    }

    // Without a worker the list offers none, and the observer closes.
    collector.ReleaseWorker(nullptr, a);
    collector.ReleaseWorker(nullptr, b);
    collector.ReleaseWorker(nullptr, c);
    // With all three workers released, the list holds a placeholder text as its first entry.
    CDebugPropertiesDlg none(nullptr, 30, nullptr, true, Layout());
    EXPECT_EQ(none.DeviceBox()->itemText(0), "<keine Baugruppe aktiv>");
}

TEST(FirstGenerationShell, AboutBoxInGerman) {
    uikit::test::App();
    testkit::TempRoot root;
    CAboutBox box(nullptr, "TarvoTest", "TarvoTest Version 10.8.0.34", "Copyright (C) Zorvane",
                  "Linux 6.1.0", ShellStyle::FirstGeneration);
    EXPECT_EQ(box.windowTitle(), "Info über TarvoTest");
    QStringList texts;
    // The fixed German lines have no accessor, so they are looked up among all labels of the box.
    for (QLabel* l : box.findChildren<QLabel*>())
        texts << l->text();
    EXPECT_TRUE(texts.contains("Alle Rechte vorbehalten."));
    EXPECT_TRUE(texts.contains("Betriebssystem:"));
    EXPECT_EQ(box.VersionLabel()->text(), "TarvoTest Version 10.8.0.34");
    EXPECT_EQ(box.SystemLabel()->text(), "Linux 6.1.0");
    box.show();
    EXPECT_FALSE(uikit::test::SaveShot(box, "about_fw1").empty());
}
