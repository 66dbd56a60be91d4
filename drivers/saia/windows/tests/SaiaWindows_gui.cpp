// TarvoSAIA's windows on widgets: dialog 148 (its controls, OK that stays open on a bad pause
// and never takes the typed text, the S-Comm button with the stand-in dialog) and the observer
// with this server's seven cells.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <string>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/MainDialog.h"
#include "driverkit/XCollector.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/ObserverModel.h"
#include "driverkitui/ShellWindows.h"
#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SaiaProgram.h"
#include "drivers/saia/SaiaStrings.h"
#include "drivers/saia/windows/SCOMMDlg.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/Registry.h"
#include "testkit/DeviceText.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace saia;

namespace {

// Starts as three leading numbers, carries "old" in the middle and ends in the pause (40) and the
// mode (ONLINE). The tests look for these pieces in what the dialog shows and in what OK writes.
const std::string kText = "1,2,3,,,,,,,,,,,,old,,,,,,,,,,,,,,,,,,,,40,ONLINE";

class SaiaWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        uikit::test::App();
        platform::Registry::SetString(platform::Hive::LocalMachine, kSettingsKey, kUiLibraryValue,
                                      SCOMMUSR_STAND_IN);
    }
    testkit::TempRoot root;  // a refused OK logs its message here
};

TEST_F(SaiaWindowsTest, SettingsDialogShowsTheTextAndOkFormatsFromTheRecord) {
    CSCOMMDlg dlg(nullptr, kText);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Anschluß für SAIA PLC via S-Comm");
    EXPECT_EQ(dlg.ConnectionEdit()->text().toStdString(), kText);
    EXPECT_EQ(dlg.PauseEdit()->text(), "40");
    EXPECT_FALSE(dlg.SimulationBox()->isChecked());
    EXPECT_EQ(dlg.ChannelButton()->text(), "S-Comm Anschluss...");
    dlg.show();
    uikit::test::SaveShot(dlg, "SCOMMDlg");

    // A pause of 0 is refused: accept() returns with the dialog still visible and its result not
    // Accepted. The typed text stays in the edit for the next try.
    dlg.ConnectionEdit()->setText("typed");
    dlg.PauseEdit()->setText("0");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    // With a pause of 1000 the same dialog accepts. The text comes from the record: the third
    // field, 3 in kText, is written as 1, "old" survives, and "typed" does not replace the leading
    // fields.
    dlg.PauseEdit()->setText("1000");
    dlg.SimulationBox()->setChecked(true);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_TRUE(dlg.Connection().starts_with("1,2,1,")) << dlg.Connection();
    EXPECT_TRUE(dlg.Connection().ends_with(",1000,OFFLINE")) << dlg.Connection();
    EXPECT_NE(dlg.Connection().find(",old,"), std::string::npos);
}

TEST_F(SaiaWindowsTest, TheChannelButtonTakesTheStandInsFields) {
    // This must be the path SetUp put in the registry: the loader gives one module per path, so
    // the values set here are the ones the dialog's button meets.
    void* lib = platform::LoadSharedLibrary(SCOMMUSR_STAND_IN);
    ASSERT_NE(lib, nullptr);
    auto setBytes = reinterpret_cast<int32_t (*)(int32_t, const uint8_t*, int32_t)>(
        platform::FindSymbol(lib, "SCommUiTestSetBytes"));
    auto setResult =
        reinterpret_cast<void (*)(int32_t)>(platform::FindSymbol(lib, "SCommUiTestSetResult"));
    ASSERT_TRUE(setBytes && setResult);
    // Length 4 leaves out the closing zero of the literal.
    setBytes(56, reinterpret_cast<const uint8_t*>("PCD9"), 4);
    setResult(1);
    CSCOMMDlg dlg(nullptr, kText);
    dlg.ChannelButton()->click();
    // The click alone already rewrites the shown text, before OK, and leaves the pause as it was.
    EXPECT_NE(dlg.ConnectionEdit()->text().toStdString().find(",PCD9,"), std::string::npos)
        << dlg.ConnectionEdit()->text().toStdString();
    EXPECT_EQ(dlg.PauseEdit()->text(), "40");
    dlg.accept();
    EXPECT_NE(dlg.Connection().find(",PCD9,"), std::string::npos);
}

// Adds nothing to the interface, so the tray is tested with IXShell's own default behaviour.
struct PlainShell : driverkit::IXShell {};

// Four tray states: running, error, standby (also the start) and connecting, no modem states.
TEST_F(SaiaWindowsTest, TrayStatesTheirIconsAndTips) {
    AddSaiaStrings();
    driverkit::AddShellStrings(SaiaShell());
    PlainShell plain;
    driverkit::CShellWindows shell(plain,
                                   driverkit::MakeShellTexts(SaiaProgram().version, SaiaShell()));
    EXPECT_EQ(shell.TrayState(), 2);
    EXPECT_EQ(shell.IconId(), 150);
    // Standby comes after the other states, so its icon 150 has to replace 160 and is not merely
    // the one from the start. State 5 is none of the four and shows as standby.
    struct Case {
        int state, icon;
        const char* tip;
    } cases[] = {{0, 130, "TarvoSAIA: Kommunikation läuft"},
                 {1, 140, "TarvoSAIA: Kommunikationsfehler"},
                 {3, 160, "TarvoSAIA: Verbindungsaufbau"},
                 {2, 150, "TarvoSAIA: Standby"},
                 {5, 150, "TarvoSAIA: Standby"}};
    for (const Case& c : cases) {
        shell.SetTrayState(c.state);
        // Lets posted events run before the icon and the tip are compared.
        QApplication::processEvents();
        EXPECT_EQ(shell.IconId(), c.icon) << c.state;
        EXPECT_EQ(shell.Tooltip(), c.tip) << c.state;
    }
    QStringList menu;
    for (QAction* a : shell.TrayMenu()->actions())
        menu << a->text();
    EXPECT_EQ(menu, (QStringList{"&Observer...", "Inf&o über TarvoSAIA..."}));
}

TEST_F(SaiaWindowsTest, ObserverShowsSevenCellsWithTheDeviceResult) {
    driverkit::CXCollector collector(QUORVIX_CLASS(CSCOMMWorker));
    // 35 commas make 36 fields, all empty but the last, which switches the device to simulation.
    const std::string offline = std::string(35, ',') + "OFFLINE";
    driverkit::CXWorker* w =
        collector.GetWorker(nullptr, offline, testkit::TextSettings(saia::ReadSaiaText, offline));
    ASSERT_NE(w, nullptr);
    // The records as the cycle files them: a read, a write, a read that failed with a result.
    for (int i = 0; i < 3; ++i) {
        // The time counts in days, so i / 86400.0 sets the records one second apart and gives them
        // a definite order.
        xbase::CXDateTime t;
        t.SetTime(45000.5 + i / 86400.0);
        w->GetDebugInfo()->Add(i != 1, t, "R" + std::to_string(i * 10), 2, "00000001 00000002 ",
                               i == 2 ? "Error = -1" : "", i == 2 ? -1 : 3, i == 2 ? 14 : 0);
    }
    {
        // The inner block destroys the dialog before the worker whose records it shows is
        // released.
        driverkit::CDebugDialog dlg(nullptr, driverkit::LayoutFor(SaiaShell(), "TarvoSAIA"));
        dlg.show();
        ASSERT_TRUE(dlg.Open());
        EXPECT_EQ(dlg.windowTitle(), "TarvoSAIA - Observer");
        QStringList headers;
        for (int c = 0; c < dlg.Grid()->columnCount(); ++c)
            headers << dlg.Grid()->horizontalHeaderItem(c)->text();
        EXPECT_EQ(headers,
                  (QStringList{"Zeitpunkt", "Aktion", "ab Adresse", "Anzahl", "", "", "Result"}));
        // The rows are checked only after a Tick has brought the records into the grid.
        dlg.Tick();
        ASSERT_EQ(dlg.Grid()->rowCount(), 3);
        // Newest first.
        EXPECT_EQ(dlg.Grid()->item(0, 1)->text(), "Read");
        EXPECT_EQ(dlg.Grid()->item(0, 2)->text(), "R20");
        EXPECT_EQ(dlg.Grid()->item(0, 6)->text(), "14");
        // Row 1 is the record with i = 1, the only write: no error text, so the sixth cell shows
        // its 3 and the result is 0.
        EXPECT_EQ(dlg.Grid()->item(1, 1)->text(), "Write");
        EXPECT_EQ(dlg.Grid()->item(1, 4)->text(), "00000001 00000002 ");
        EXPECT_EQ(dlg.Grid()->item(1, 5)->text(), "3");
        EXPECT_EQ(dlg.Grid()->item(1, 6)->text(), "0");
        dlg.resize(760, 260);
        EXPECT_FALSE(uikit::test::SaveShot(dlg, "observer_saia").empty());
        dlg.close();
    }
    collector.ReleaseWorker(nullptr, w);
}

}  // namespace
