// TarvoISYGLT's windows: the settings dialog 206, the tray without an exit, and the observer
// with a frame's meaning and the devices that record, with their pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <atomic>
#include <chrono>

#include "IsygltFixture.h"
#include "driverkit/MainDialog.h"
#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkitui/AboutBox.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/DebugPropertiesDlg.h"
#include "driverkitui/ShellWindows.h"
#include "drivers/isyglt/IsygltProgram.h"
#include "drivers/isyglt/IsygltSettings.h"
#include "drivers/isyglt/SpsWorker.h"
#include "drivers/isyglt/windows/ConfigDlg.h"
#include "platform/registry/Registry.h"
#include "sim/isyglt/IsygltBus.h"
#include "testkit/DeviceText.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "uikit/tests/GuiApp.h"
#include "xtarvo/ServerModule.h"

using namespace driverkit;
using namespace std::chrono_literals;

namespace isyglt {
namespace {

using test::MapPort;

// The text names only the port and the baud rate, so the other widgets must show the defaults: 20,
// 500 and 2000 ms and the observer switched on.
TEST(IsygltDialog, ShowsTheTextWithItsListsAndRanges) {
    uikit::test::App();
    testkit::TempRoot root;
    CConfigDlg dlg(nullptr, "COM2,38400");
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Anschluß für ISYGLT"));
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    // "keine" and COM1 to COM16 make 17 entries, so the index of an entry is its COM number.
    ASSERT_EQ(dlg.PortList()->count(), 17);
    EXPECT_EQ(dlg.PortList()->itemText(0), "keine");
    EXPECT_EQ(dlg.PortList()->itemText(16), "COM16:");
    EXPECT_EQ(dlg.PortList()->currentText(), "COM2:");
    ASSERT_EQ(dlg.BaudList()->count(), 3);
    EXPECT_EQ(dlg.BaudList()->itemText(0), "9.600 Baud");
    EXPECT_EQ(dlg.BaudList()->itemText(1), "19.200 Baud");
    EXPECT_EQ(dlg.BaudList()->itemText(2), "38.400 Baud");
    EXPECT_EQ(dlg.BaudList()->currentIndex(), 2);
    // Each row holds an edit, its spin, the upper limit of the range and the default expected in
    // the edit.
    const struct {
        QLineEdit* edit;
        QSpinBox* spin;
        int hi;
        const char* value;
    } numbers[] = {{dlg.PauseEdit(), dlg.PauseSpin(), 1000, "20"},
                   {dlg.AckEdit(), dlg.AckSpin(), 5000, "500"},
                   {dlg.ValueEdit(), dlg.ValueSpin(), 10000, "2000"}};
    for (const auto& n : numbers) {
        EXPECT_EQ(n.edit->text(), n.value);
        EXPECT_EQ(n.spin->minimum(), 1);
        EXPECT_EQ(n.spin->maximum(), n.hi);
        // The spin steps the edit's number.
        n.spin->stepUp();
        EXPECT_EQ(n.edit->text().toInt(), QString(n.value).toInt() + 1);
        n.spin->stepDown();
        EXPECT_EQ(n.edit->text(), n.value);
    }
    EXPECT_TRUE(dlg.ObserverBox()->isChecked());
    EXPECT_EQ(dlg.ObserverBox()->text(), "Protokoll&anzeige zulassen");
    EXPECT_EQ(dlg.DefaultsButton()->text(), "Standard&werte laden");
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "isyglt_dialog206").empty());
    // Nothing was edited, yet the text changes: the port gains its colon. The four fields behind
    // the baud rate hold their defaults and are left out.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "COM2:,38400");
}

// Runs each text through a fresh dialog with at most one change, then compares the composed text.
TEST(IsygltDialog, OkDropsTrailingDefaultsAndCancelKeepsTheText) {
    uikit::test::App();
    testkit::TempRoot root;
    // A -1 leaves that widget alone. Fields are known by their position, so an ACK time-out of 800
    // forces the defaults 19200, 20 and 1 to be written before it, while the value time-out behind
    // it is dropped. "LPT1" is not in the port list and therefore ends as "keine".
    const struct {
        const char* text;
        int port, baud, ack;
        bool defaults;
        const char* after;
    } cases[] = {
        {"COM3:", -1, -1, -1, false, "COM3:"},
        {"COM3:", -1, -1, 800, false, "COM3:,19200,20,1,800"},
        {"COM3:", -1, 2, -1, false, "COM3:,38400"},
        {"COM3,9600,7,0,10,20", -1, -1, -1, true, "COM3:"},
        {"LPT1", -1, -1, -1, false, "keine"},
        {"COM1", 12, -1, -1, false, "COM12:"},
    };
    for (const auto& k : cases) {
        CConfigDlg dlg(nullptr, k.text);
        if (k.defaults)
            dlg.DefaultsButton()->click();
        // The test is for 0 or more, since index 0 is a real entry in both lists.
        if (k.port >= 0)
            dlg.PortList()->setCurrentIndex(k.port);
        if (k.baud >= 0)
            dlg.BaudList()->setCurrentIndex(k.baud);
        // Set through the spin on purpose: OK reads the edit, so the row passes only if the spin
        // carries its number over.
        if (k.ack >= 0)
            dlg.AckSpin()->setValue(k.ack);
        // Called directly on a dialog that was never shown; no event loop is needed for the result
        // or the text.
        dlg.accept();
        EXPECT_EQ(dlg.Connection(), k.after) << k.text;
    }
    // The baud list is moved to 38400 before the cancel, yet the text comes back exactly as given,
    // without even the colon, because only accept() composes a new one.
    CConfigDlg cancelled(nullptr, "COM4,9600");
    cancelled.BaudList()->setCurrentIndex(2);
    cancelled.reject();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_EQ(cancelled.Connection(), "COM4,9600");
}

// A stored number out of the dialog's range or a baud rate it does not offer shows as stored,
// and OK refuses it with the focus on it rather than writing another value.
TEST(IsygltDialog, OkRefusesAStoredValueTheDialogDoesNotOffer) {
    uikit::test::App();
    testkit::TempRoot root;  // a refused OK logs its message here
    // 2000 lies above the pause's limit of 1000, while the port and the baud rate are valid, so
    // the pause alone causes the refusal.
    CConfigDlg pause(nullptr, "COM3,19200,2000");
    EXPECT_EQ(pause.PauseEdit()->text(), "2000");
    // The dialog has to be shown first: a hidden one would report itself as not visible after the
    // refusal too.
    pause.show();
    pause.accept();
    EXPECT_TRUE(pause.isVisible());
    EXPECT_NE(pause.result(), QDialog::Accepted);
    // focusWidget() names the child that last took the focus within this window, so the check does
    // not depend on the window being active on the desktop.
    EXPECT_EQ(pause.focusWidget(), pause.PauseEdit());
    EXPECT_EQ(pause.Connection(), "COM3,19200,2000");
    // Stepped into range, it is written.
    pause.PauseSpin()->stepDown();
    EXPECT_EQ(pause.PauseEdit()->text(), "999");
    pause.accept();
    EXPECT_EQ(pause.result(), QDialog::Accepted);
    // 19200 is a default but is still written, because the pause behind it is not one.
    EXPECT_EQ(pause.Connection(), "COM3:,19200,999");

    // 4711 matches none of the three rates, so nothing is selected, and OK must not replace it
    // silently with a listed rate.
    CConfigDlg baud(nullptr, "COM2,4711");
    EXPECT_EQ(baud.BaudList()->currentIndex(), -1);
    baud.show();
    baud.accept();
    EXPECT_TRUE(baud.isVisible());
    EXPECT_NE(baud.result(), QDialog::Accepted);
    EXPECT_EQ(baud.focusWidget(), baud.BaudList());
    // The same dialog accepts after the correction; a refusal leaves nothing behind that blocks
    // the next OK.
    baud.BaudList()->setCurrentIndex(0);
    baud.accept();
    EXPECT_EQ(baud.Connection(), "COM2:,9600");
}

// Separators become "-", so comparing the list also checks where they stand.
QStringList MenuTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        texts << (a->isSeparator() ? "-" : a->text());
    return texts;
}

// Builds the main dialog and the tray without a window for the former, then opens the observer
// through its menu command as a user would.
TEST(IsygltShell, TrayHasNoExitAndOpensOneObserverOnceAllowed) {
    uikit::test::App();
    testkit::TempRoot root;
    AddIsygltProgramStrings();
    AddShellStrings(IsygltShell());
    xtarvo::CServerModule module;
    CMainDialog plain(module, IsygltShell());
    plain.OnCreate();
    EXPECT_EQ(plain.GetTooltip(), "TarvoISYGLT: Standby");
    ShellTexts texts = MakeShellTexts(IsygltProgram().version, IsygltShell());
    EXPECT_EQ(texts.versionText, "TarvoISYGLT Version 1.0.0.1");
    CShellWindows shell(plain, texts);
    EXPECT_EQ(MenuTexts(shell.TrayMenu()->actions()),
              (QStringList{"&Protokollanzeige...", QString::fromUtf8("Inf&o über...")}));
    // The shutdown command is refused as well as absent from the menu, so sending it directly does
    // not end the program either.
    EXPECT_FALSE(plain.OnCommand(ID_SHUTDOWN));

    // A worker with its observer switch on allows the observer for good.
    MapPort(9, "/dev/quorvix-no-such-port");
    CXCollector collector(QUORVIX_CLASS(CSpsWorker));
    // The fourth field of the text is the observer switch, here 1. The worker is needed just for
    // the effect of that switch on IsObserverAllowed().
    CXWorker* w =
        collector.GetWorker(nullptr, "COM10,19200,20,1",
                            testkit::TextSettings(isyglt::ReadIsygltText, "COM10,19200,20,1"));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(CSpsWorker::IsObserverAllowed());
    QAction* command = shell.TrayMenu()->actions().front();
    command->trigger();
    ASSERT_NE(shell.Observer(), nullptr);
    CDebugDialog* observer = shell.Observer();
    EXPECT_EQ(observer->windowTitle(), "TarvoISYGLT - Protokollanzeige");
    // A second trigger while the observer is open must give the same window, hence the comparison
    // of pointers.
    command->trigger();
    EXPECT_EQ(shell.Observer(), observer);
    observer->close();
    QApplication::processEvents();
    // The shell may let go of the closed window only in a later turn of the event loop, so the
    // events are pumped until the pointer is null.
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            QApplication::processEvents();
            return shell.Observer() == nullptr;
        },
        30s));
    collector.ReleaseWorker(nullptr, w);
}

// Sends a real read over a pseudo terminal to the simulated bus and follows it into the observer's
// grid, then checks which workers the settings dialog offers.
TEST(IsygltObserver, ASentOrderShowsItsMeaningAndOnlyRecordingDevicesAreListed) {
    uikit::test::App();
    testkit::TempRoot root;
    AddIsygltProgramStrings();
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    sim::IsygltBus bus(pty.master());
    MapPort(6, pty.DevicePath());
    // Two items read in one turn: one REQUEST DATA order of two addresses, 18 bytes.
    test::LinkPtr link = test::StartedLink("COM7,19200,1,1");
    ASSERT_NE(link, nullptr);
    const xtarvo::XItemRef a = test::AddItem(link.get(), "E3");
    const xtarvo::XItemRef b = test::AddItem(link.get(), "E5");
    ASSERT_NE(a.handle, 0);
    ASSERT_NE(b.handle, 0);

    ObserverLayout layout = LayoutFor(IsygltShell(), "TarvoISYGLT");
    CDebugDialog dlg(nullptr, layout);
    ASSERT_TRUE(dlg.SetWorker(link->GetWorker()));
    dlg.show();
    // The observer is opened before the read is issued, so that the order falls into its
    // recording.
    ASSERT_TRUE(dlg.Open());
    // Both items go into a single QueryRead(); two separate calls could produce two orders, and
    // the expected frame would not appear.
    const xtarvo::XReadRequest reads[] = {{a.handle, 0, 1, 0}, {b.handle, 0, 1, 0}};
    int32_t* errors = nullptr;
    ASSERT_EQ(link->QueryRead(2, reads, &errors), platform::S_OK);
    // The error array was allocated for the caller, who has to free it with the COM allocator.
    platform::CoTaskMemFree(errors);
    ASSERT_TRUE(bus.WaitForOrders(1));

    // No "save as" in its menu.
    QMenu* observerMenu = dlg.Menu()->actions().front()->menu();
    ASSERT_NE(observerMenu, nullptr);
    EXPECT_EQ(MenuTexts(observerMenu->actions()),
              (QStringList{"Einstellungen...", QString::fromUtf8("&Rücksetzen"), "&Schliessen"}));

    CDebugGridWnd* grid = dlg.Grid();
    ASSERT_EQ(grid->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c)
        headers << grid->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, (QStringList{" Zeitpunkt", " Aktion", " Bedeutung", "Anzahl", " Daten",
                                    "Anschluss"}));
    // Finds the topmost row with this meaning and byte count, or -1. The count is compared as the
    // text shown in the grid.
    auto rowOf = [&](const QString& meaning, const QString& count) {
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->item(r, 2)->text() == meaning && grid->item(r, 3)->text() == count)
                return r;
        return -1;
    };
    int sentRow = -1, ackRow = -1;
    // Each pass calls Tick() itself and looks up both rows again. New rows go in at the top, so an
    // index kept from an earlier pass could point to another row by now.
    ASSERT_TRUE(testkit::WaitFor(
        [&] {
            dlg.Tick();
            sentRow = rowOf("REQUEST DATA", "18");
            ackRow = rowOf("OK", "7");
            return sentRow >= 0 && ackRow >= 0;
        },
        30s));
    // Newest first: the acknowledgement above its order.
    EXPECT_LT(ackRow, sentRow);
    EXPECT_EQ(grid->item(ackRow, 1)->text(), "Read");
    // The expected cells of columns 1 to 5; the time in column 0 varies and is left out, which is
    // why the loop reads sent[c - 1]. The data cell lists 18 bytes, matching the count beside it.
    const QStringList sent{"Write", "REQUEST DATA", "18",
                           "24 24 24 4F 52 44 45 52 5F 06 07 02 06 03 06 05 00 1D", ""};
    for (int c = 1; c < 6; ++c)
        EXPECT_EQ(grid->item(sentRow, c)->text(), sent[c - 1]) << c;
    EXPECT_EQ(grid->item(sentRow, 1)->background().color(), QColor(0xFF, 0xB0, 0xB0));
    const QColor read = grid->item(ackRow, 1)->background().color();
    // Either of the two shades is accepted for a read row, whereas the write row above has one
    // fixed colour.
    EXPECT_TRUE(read == QColor(0x40, 0xFF, 0xFF) || read == QColor(0xC8, 0xFF, 0xFF));
    dlg.resize(760, 260);
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "isyglt_observer").empty());
    dlg.close();

    // The link's worker has its switch on and would show up in the settings list below, so it has
    // to go first.
    link.reset();

    // The settings list only the workers whose switch is on.
    MapPort(10, "/dev/quorvix-no-such-port");
    CXCollector collector(QUORVIX_CLASS(CSpsWorker));
    // The fourth field is 0 here, so this worker exists but must not be offered.
    CXWorker* off =
        collector.GetWorker(nullptr, "COM11,19200,20,0",
                            testkit::TextSettings(isyglt::ReadIsygltText, "COM11,19200,20,0"));
    ASSERT_NE(off, nullptr);
    {
        CDebugPropertiesDlg settings(nullptr, 200, nullptr, false, layout);
        EXPECT_EQ(settings.windowTitle(), "TarvoISYGLT - Protokollanzeige Einstellungen");
        // The one entry is the placeholder for an empty list, not a device.
        ASSERT_EQ(settings.DeviceBox()->count(), 1);
        EXPECT_EQ(settings.DeviceBox()->itemText(0), "<keine Baugruppe aktiv>");
    }
    CXWorker* on =
        collector.GetWorker(nullptr, "COM11,19200,20,1",
                            testkit::TextSettings(isyglt::ReadIsygltText, "COM11,19200,20,1"));
    ASSERT_NE(on, nullptr);
    {
        // A second dialog is built now that a recording worker exists; its title has to take the
        // placeholder's place.
        CDebugPropertiesDlg settings(nullptr, 200, nullptr, false, layout);
        ASSERT_EQ(settings.DeviceBox()->count(), 1);
        EXPECT_EQ(settings.DeviceBox()->itemText(0).toStdString(), on->GetTitle());
    }
    // Each GetWorker() above is paired with one release, before the collector leaves the scope.
    collector.ReleaseWorker(nullptr, on);
    collector.ReleaseWorker(nullptr, off);
}

}  // namespace
}  // namespace isyglt
