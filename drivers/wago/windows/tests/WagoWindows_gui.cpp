// TarvoWAGO's windows: the settings dialog of a coupler, the tray with its four states and its
// exit, the About box's version line and the observer's result column, with their pictures.

#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/MainDialog.h"
#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"
#include "driverkitui/AboutBox.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/DebugPropertiesDlg.h"
#include "driverkitui/ShellWindows.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "drivers/wago/windows/WAGODlg.h"
#include "platform/ui/MessageBoxHook.h"
#include "testkit/DeviceText.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "uikit/tests/GuiApp.h"
#include "xtarvo/ServerModule.h"

using namespace driverkit;
using namespace std::chrono_literals;

namespace wago {
namespace {

// Records the message boxes the dialog shows (the program's own presenter would need a user).
std::vector<std::string> g_boxes;
// Answers OK at once, so accept() returns without a user and the test can compare the texts
// collected in g_boxes.
int RecordBox(const platform::MessageBoxRequest& request) {
    g_boxes.push_back(request.text);
    return platform::IDOK;
}

// Joins the fields as they stand, without filling in blanks: 10, blank, 0, 1 would read "10..0.1".
std::string AddressShown(const CWAGODlg& dlg) {
    std::string a;
    for (int i = 0; i < 4; ++i)
        a += (i ? "." : "") + dlg.AddressField(i)->text().toStdString();
    return a;
}

// Without an edit, OK must give back the same text, including OFFLINE, which travels through the
// check box.
TEST(WagoDialog, ShowsTheTextAndGivesItBack) {
    uikit::test::App();
    testkit::TempRoot root;
    CWAGODlg dlg(nullptr, "192.168.1.20,500,20,OFFLINE");
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8("Anschluß für WAGO-Ethernet TCP/IP FPC"));
    EXPECT_EQ(AddressShown(dlg), "192.168.1.20");
    EXPECT_EQ(dlg.TimeoutEdit()->text(), "500");
    EXPECT_EQ(dlg.PauseEdit()->text(), "20");
    EXPECT_TRUE(dlg.SimulationBox()->isChecked());
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "wago_dialog").empty());
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "192.168.1.20,500,20,OFFLINE");
}

// The address control can only show numbers, so a host name appears as 127.0.0.1. Whether OK
// writes the name or the four fields depends on m_addressEdited alone, and the two dialogs here
// cover both cases.
TEST(WagoDialog, AHostNameIsShownAs127001YetKeptUntilTheAddressIsEdited) {
    uikit::test::App();
    testkit::TempRoot root;
    {
        CWAGODlg dlg(nullptr, "plc.local,700,30");
        EXPECT_EQ(AddressShown(dlg), "127.0.0.1");
        dlg.accept();
        EXPECT_EQ(dlg.Connection(), "plc.local,700,30");
    }
    CWAGODlg dlg(nullptr, "plc.local,700,30");
    dlg.show();
    // The user types into the control, leaving its second field blank: it is written as 0.
    dlg.AddressField(0)->setText("10");
    // setText does not emit textEdited, so the signal is sent by hand to set m_addressEdited.
    // Without it the dialog would keep plc.local.
    emit dlg.AddressField(0)->textEdited("10");
    // The flag is already set, so no further signal is needed. The fields now hold 10, blank, 0
    // and 1, which gives 10.0.0.1.
    dlg.AddressField(1)->clear();
    dlg.accept();
    EXPECT_EQ(dlg.Connection(), "10.0.0.1,700,30");
}

// A stored value out of range is displayed as it is and only refused on OK; stepping then brings
// it into the range, and the last OK succeeds.
TEST(WagoDialog, ATimeoutOf0IsShownAndRefusedUntilItIsInRange) {
    uikit::test::App();
    testkit::TempRoot root;
    CWAGODlg dlg(nullptr, "10.0.0.5,0,20");
    dlg.show();
    EXPECT_EQ(dlg.TimeoutEdit()->text(), "0");
    platform::SetMessageBoxPresenter(&RecordBox);
    // One value below the range, one above it and one that is no number; all three must give the
    // same message.
    for (const char* value : {"0", "100001", ""}) {
        // Emptied in each round, so the comparison below also proves that exactly one box came up
        // per refusal.
        g_boxes.clear();
        dlg.TimeoutEdit()->setText(value);
        dlg.accept();
        EXPECT_EQ(g_boxes,
                  std::vector<std::string>{"Geben Sie eine ganze Zahl zwischen 1 und 100000 ein."})
            << value;
        EXPECT_TRUE(dlg.isVisible()) << value;
        EXPECT_NE(dlg.result(), QDialog::Accepted) << value;
    }
    platform::SetMessageBoxPresenter(nullptr);
    // The up-down controls step within 1 to 100000 and 1 to 10000.
    dlg.TimeoutEdit()->setText("0");
    // 0 - 1 = -1 is clamped to the lower end, so even the down arrow leads from 0 to 1.
    dlg.TimeoutArrow(false)->click();
    EXPECT_EQ(dlg.TimeoutEdit()->text(), "1");
    dlg.TimeoutArrow(true)->click();
    EXPECT_EQ(dlg.TimeoutEdit()->text(), "2");
    dlg.PauseEdit()->setText("10000");
    // 10001 is clamped back to 10000, so a step at the upper end changes nothing.
    dlg.PauseArrow(true)->click();
    EXPECT_EQ(dlg.PauseEdit()->text(), "10000");
    dlg.PauseArrow(false)->click();
    EXPECT_EQ(dlg.PauseEdit()->text(), "9999");
    dlg.TimeoutEdit()->setText("100000");
    dlg.TimeoutArrow(true)->click();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "10.0.0.5,100000,9999");
}

// A separator is written as "-", so one list comparison checks texts, order and grouping together.
QStringList MenuTexts(const QList<QAction*>& actions) {
    QStringList texts;
    for (QAction* a : actions)
        texts << (a->isSeparator() ? "-" : a->text());
    return texts;
}

// Sets each state through the shell windows and checks icon, animation and tooltip there, and the
// state itself in the main dialog behind them. Afterwards the exit entry of the menu must end the
// server.
TEST(WagoShell, TrayHasFourStatesStartsInStandbyAndEndsTheServerFromItsMenu) {
    uikit::test::App();
    testkit::TempRoot root;
    AddWagoProgramStrings();
    AddShellStrings(WagoShell());
    xtarvo::CServerModule module;
    // Atomic, so that the callback may set it from another thread while the test waits below.
    std::atomic<bool> quit{false};
    ASSERT_TRUE(module.StartMonitor([&] { quit = true; }));
    CMainDialog plain(module, WagoShell());
    plain.OnCreate();
    EXPECT_EQ(plain.GetTrayState(), 2);
    EXPECT_EQ(plain.GetTooltip(), "TarvoWAGO: Standby");
    {
        CShellWindows shell(plain, MakeShellTexts(WagoProgram().version, WagoShell()));
        EXPECT_EQ(shell.IconId(), 150);
        EXPECT_EQ(shell.Tooltip(), "TarvoWAGO: Standby");
        // State 5 looks the same as standby, state 2, which comes last and returns the tray to
        // where it began. Both frame rates give the same cycle: 4 x 255 ms and 2 x 510 ms are each
        // 1020 ms.
        const struct {
            int state, icon, frames, ms;
            const char* tooltip;
        } cases[] = {
            {0, 130, 4, 255, "TarvoWAGO: Kommunikation läuft"},
            {1, 140, 2, 510, "TarvoWAGO: Kommunikationsfehler"},
            {3, 160, 2, 510, "TarvoWAGO: Verbindungsaufbau"},
            {5, 150, 4, 255, "TarvoWAGO: Standby"},
            {2, 150, 4, 255, "TarvoWAGO: Standby"},
        };
        for (const auto& c : cases) {
            shell.SetTrayState(c.state);
            // Lets pending events run before the icon and tooltip are read.
            QApplication::processEvents();
            EXPECT_EQ(shell.IconId(), c.icon) << c.state;
            EXPECT_EQ(TrayFramesFor(c.state, WagoShell()).frames, c.frames) << c.state;
            EXPECT_EQ(shell.FrameMs(), c.ms) << c.state;
            EXPECT_EQ(shell.Tooltip(), c.tooltip) << c.state;
            EXPECT_EQ(plain.GetTrayState(), c.state);
        }
        EXPECT_EQ(MenuTexts(shell.TrayMenu()->actions()),
                  (QStringList{"&Observer...", QString::fromUtf8("Inf&o über TarvoWAGO..."), "-",
                               "&Beenden"}));

        // "&Beenden" ends the server while a client still holds an object.
        module.Lock();
        // Takes the last action, which the comparison above has shown to be "&Beenden"; a new
        // entry below it would break this step.
        shell.TrayMenu()->actions().back()->trigger();
        EXPECT_TRUE(testkit::WaitFor([&] { return quit.load(); }, 30s));
    }
    // Comes after the inner scope, so the shell windows are gone before the monitor stops.
    module.StopMonitor();
}

// Follows the version from the program's data through MakeShellTexts into the label of the box, so
// a break at either step shows up.
TEST(WagoShell, AboutBoxShowsTheReleaseLine) {
    uikit::test::App();
    testkit::TempRoot root;
    AddWagoProgramStrings();
    AddShellStrings(WagoShell());
    ShellTexts texts = MakeShellTexts(WagoProgram().version, WagoShell());
    EXPECT_EQ(texts.versionText, "TarvoWAGO Release 10.8.0.56");
    CAboutBox box(nullptr, texts.program, texts.versionText, texts.legalText, texts.systemText,
                  ShellStyle::FirstGeneration);
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Info über TarvoWAGO"));
    EXPECT_EQ(box.VersionLabel()->text(), "TarvoWAGO Release 10.8.0.56");
    EXPECT_STREQ(WagoProgram().version.fileDescription, "TarvoWAGO Communication Server");
}

// Feeds records that all carry an error text and checks that neither the grid nor the saved file
// shows it, only the numeric result.
TEST(WagoObserver, TheResultColumnShowsNumbersAndNoErrorText) {
    uikit::test::App();
    testkit::TempRoot root;
    ObserverLayout layout = LayoutFor(WagoShell(), "TarvoWAGO");
    CXCollector collector(QUORVIX_CLASS(CEthernetFPCWorker));
    CXWorker* w =
        collector.GetWorker(nullptr, "10.9.9.9,2000,10,OFFLINE",
                            testkit::TextSettings(wago::ReadWagoText, "10.9.9.9,2000,10,OFFLINE"));
    // Stops the test here, as the pointer is used without a check from now on.
    ASSERT_NE(w, nullptr);
    // The column shows the low 16 bits as an unsigned number and leaves zero blank: -1 ends in
    // 0xFFFF and reads 65535, 0x10000 has only zeros there and stays empty, and 0x1FFFF reads
    // 65535 again.
    const struct {
        long result;
        const char* shown;
    } cases[] = {{25, "25"}, {0, ""}, {-1, "65535"}, {0x10000, ""}, {0x1FFFF, "65535"}};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        xbase::CXDateTime t;
        // A day has 86400 seconds, so each record is one second later than the one before, which
        // gives the order by time a clear meaning.
        t.SetTime(45000.5 + static_cast<double>(i) / 86400.0);
        w->GetDebugInfo()->Add(i % 2 == 0, t, "%MW" + std::to_string(i * 10), 2, "0001 0002 ",
                               "Error (e.g.Timeout)", cases[i].result);
    }
    {
        CDebugDialog dlg(nullptr, layout);
        dlg.setWindowTitle("TarvoWAGO - Observer");
        ASSERT_TRUE(dlg.SetWorker(w));
        dlg.show();
        ASSERT_TRUE(dlg.Open());
        dlg.Tick();
        // An assertion that ends the test, as the loop below reads cells from these rows.
        ASSERT_EQ(dlg.Grid()->rowCount(), static_cast<int>(std::size(cases)));
        // Newest first.
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            // Reverses the index: of five records, the first added (i = 0) is in row 4 and the
            // last (i = 4) in row 0.
            int row = static_cast<int>(std::size(cases) - 1 - i);
            EXPECT_EQ(dlg.Grid()->item(row, 5)->text().toStdString(), cases[i].shown) << i;
            for (int c = 0; c < dlg.Grid()->columnCount(); ++c)
                EXPECT_EQ(dlg.Grid()->item(row, c)->text().indexOf("Error"), -1) << i;
        }
        std::string csv = (root.path() / "observer.csv").string();
        ASSERT_TRUE(dlg.SaveAs(csv));
        std::ifstream in(csv);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // 65535 proves that the results reached the file, so the missing error text is not just
        // due to an empty file.
        EXPECT_NE(text.find("65535"), std::string::npos);
        EXPECT_EQ(text.find("Error"), std::string::npos);
        dlg.resize(760, 260);
        EXPECT_FALSE(uikit::test::SaveShot(dlg, "observer_wago").empty());
        dlg.close();
    }
    // Its settings: dialog 205 without an up-down control.
    CDebugPropertiesDlg settings(nullptr, 30, w, false, layout);
    EXPECT_EQ(settings.windowTitle(), "TarvoWAGO-Observer Einstellungen");
    EXPECT_EQ(settings.RecordsBox(), nullptr);
    EXPECT_NE(settings.RecordsEdit(), nullptr);
    // Gives the worker back with the same null first argument that GetWorker was called with.
    collector.ReleaseWorker(nullptr, w);
}

}  // namespace
}  // namespace wago
