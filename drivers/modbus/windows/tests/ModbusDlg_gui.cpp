// The Modbus settings dialog on widgets: the controls it starts with, the enabling per mode,
// OK that stays open on a bad value and writes the text otherwise, the modem lines it lists
// (also while a call runs on one), and the presenter that the server class calls. It leaves
// pictures in gui-shots.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <string>

#include "driverkit1/SpsServerClass.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModemLines.h"
#include "drivers/modbus/TapiConnection.h"
#include "drivers/modbus/TapiEntries.h"
#include "drivers/modbus/windows/ModbusDlg.h"
#include "platform/registry/Registry.h"
#include "testkit/PeerProcess.h"
#include "testkit/PtyPair.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "uikit/tests/GuiApp.h"

namespace modbus {
namespace {

using C = ModbusDlgControl;

// The dialog presenter is state of the process, so TearDown clears it after each test and one
// installed by a test does not reach into the next.
class ModbusDlgTest : public ::testing::Test {
protected:
    // Qt needs its application object before the first widget is built, so it is asked for ahead
    // of the test body.
    void SetUp() override { uikit::test::App(); }
    void TearDown() override { driverkit1::SetClassDlgPresenter(nullptr); }
    testkit::TempRoot root;  // a refused OK logs its message here
};

TEST_F(ModbusDlgTest, StartsFromTheTextAndEnablesTheModesControls) {
    // An empty connection text leaves each field at its default, so the values checked below are
    // those defaults.
    CModbusDlg dlg(nullptr, "");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Anschluß für Modbus (TCP/IP, Modem, seriell)");
    EXPECT_EQ(dlg.Edit(C::kSlave)->text().toStdString(), "0");
    EXPECT_EQ(dlg.Combo(C::kProtocol)->currentText().toStdString(), "Modbus RTU");
    EXPECT_EQ(dlg.Combo(C::kRegisterWrite)->currentText().toStdString(),
              "16 (0x10) Write Multiple Registers");
    EXPECT_EQ(dlg.Combo(C::kBaud)->currentText().toStdString(), "9600");
    EXPECT_EQ(dlg.Combo(C::kParity)->currentText().toStdString(), "Keine");
    EXPECT_EQ(dlg.Combo(C::kModemLine)->currentText().toStdString(), "<kein>");
    // No telephony library here: the modem list holds "<kein>" only.
    EXPECT_EQ(dlg.Combo(C::kModemLine)->count(), 1);
    EXPECT_EQ(dlg.Edit(C::kTcpPort)->text().toStdString(), "502");
    EXPECT_EQ(dlg.IpPart(0)->value(), 127);
    EXPECT_EQ(dlg.IpPart(3)->value(), 1);
    EXPECT_TRUE(dlg.ModeButton(kModeOffline)->isChecked());
    // The address syntax is shown in the dialog's own texts.
    bool syntax = false;
    // findChildren searches the whole tree below the dialog, so the box is found however deep the
    // layout nests it.
    for (QGroupBox* box : dlg.findChildren<QGroupBox*>())
        syntax = syntax || box->title() == QStringLiteral("Adressierungssyntax");
    EXPECT_TRUE(syntax);
    bool rw = false;
    for (QLabel* label : dlg.findChildren<QLabel*>())
        rw = rw || label->text() == QStringLiteral("%RW0...%RW32767, %RW7FFF");
    EXPECT_TRUE(rw);

    // The controls that depend on the mode. The slave number is left out because it stays enabled
    // in each of them.
    const C modeControls[] = {C::kModemLine, C::kPort, C::kBaud, C::kDataBits, C::kParity,
                              C::kStopBits,  C::kFlow, C::kIp,   C::kTcpPort};
    struct Case {
        int mode;
        std::vector<C> enabled;
    };
    // A case names only what is enabled; the rest of modeControls must be disabled. For TCP/IP
    // that is two controls on and seven off. Offline comes last because the dialog starts in it:
    // here it is reached by a real change, from the modem mode.
    const Case cases[] = {
        {kModeCom, {C::kPort, C::kBaud, C::kDataBits, C::kParity, C::kStopBits, C::kFlow}},
        {kModeTcp, {C::kIp, C::kTcpPort}},
        {kModeModem, {C::kModemLine}},
        {kModeOffline, {}},
    };
    dlg.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        dlg.ModeButton(c.mode)->click();
        for (C control : modeControls) {
            const bool want =
                std::find(c.enabled.begin(), c.enabled.end(), control) != c.enabled.end();
            EXPECT_EQ(dlg.Control(control)->isEnabled(), want) << static_cast<int>(control);
        }
        EXPECT_TRUE(dlg.Edit(C::kSlave)->isEnabled());
    }
    // The loop ends offline with the mode controls greyed, so TCP/IP is chosen again for the
    // picture.
    dlg.ModeButton(kModeTcp)->click();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "modbus_dialog").empty());
}

TEST_F(ModbusDlgTest, OkStaysOpenOnABadValueAndWritesTheText) {
    // The text stops after its twelfth field, the TCP port, and has a host name where the spin
    // boxes can only show numbers.
    CModbusDlg dlg(nullptr, "3,RTU,TCP/IP,,,9600,8,Keine,1,Keine,plc.local,1502");
    dlg.show();
    // A timeout of 0 is the bad value: accept() must return with the dialog still open and its
    // result unset.
    dlg.Edit(C::kTimeout)->setText("0");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.Edit(C::kTimeout)->setText("5");
    dlg.ModeButton(kModeCom)->click();
    dlg.Combo(C::kPort)->setCurrentText("COM4:");
    // The entry is taken by position; index 2 is "2", which comes out as the ninth field.
    dlg.Combo(C::kStopBits)->setCurrentIndex(2);
    // Fields of the modes not chosen are written too: 1502 survives the change to COM. The eight
    // fields the text lacked are filled in, with the timeout of 5 as the second of them.
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The host name stays: its address was not changed.
    EXPECT_EQ(dlg.Connection(),
              "3,RTU,COM,,COM4:,9600,8,Keine,2,Keine,plc.local,1502,25,5,1,1,1,0,0,64");
}

TEST_F(ModbusDlgTest, TheServerClassShowsItThroughThePresenter) {
    InstallModbusDlgPresenter();
    std::string text = "1,RTU,OFFLINE";
    // Arranged before the dialog is shown, because ShowClassDlg returns only once the dialog is
    // closed.
    uikit::test::WhenModal([] {
        auto* dlg = dynamic_cast<CModbusDlg*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves only this lambda, not the test around it.
        ASSERT_NE(dlg, nullptr);
        dlg->IpPart(3)->setValue(9);
        dlg->accept();
    });
    ASSERT_TRUE(driverkit1::ShowClassDlg(kModbusDialogId, text));
    // The port list shows its first entry for an empty port, which stays empty: none was picked.
    EXPECT_EQ(text, "1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,127.0.0.9,502,25,10,1,1,1,0,0,64");
    std::string other = "x";
    // An id other than the Modbus dialog's is answered with false, also with the presenter
    // installed.
    EXPECT_FALSE(driverkit1::ShowClassDlg(7001, other));
}

TEST_F(ModbusDlgTest, TheModemListHoldsTheDataModemLinesAlsoWhileACallRuns) {
    using platform::Hive;
    using platform::Registry;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.Error();
    testkit::PeerProcess modem;
    ASSERT_TRUE(modem.Start(FAKE_MODEM, {"1=connect"}, pty.master()));
    ASSERT_EQ(modem.ReadLine(std::chrono::seconds(30)), "ready");
    // The modem process got the master end when it was started, so this process can give up its
    // own copy only after that.
    pty.CloseMaster();
    const std::string telephony = "SOFTWARE\\Quorvix\\Telephony";
    Registry::SetString(Hive::LocalMachine, telephony, "Library", TAPI32_PATH);
    Registry::SetString(Hive::LocalMachine, telephony + "\\Lines\\0", "Name", "Fake modem");
    Registry::SetString(Hive::LocalMachine, telephony + "\\Lines\\0", "Port", pty.DevicePath());
    // The second line's port does not exist, yet the line is expected in the list: being listed
    // does not depend on a port that opens.
    Registry::SetString(Hive::LocalMachine, telephony + "\\Lines\\1", "Name", "Modem im Schrank");
    Registry::SetString(Hive::LocalMachine, telephony + "\\Lines\\1", "Port",
                        (root.path() / "no-such-tty").string());
    // Stands between the registry entries and Startup, so that nothing kept from an earlier test's
    // dialog, when no library was entered, hides this one.
    ResetTapiBindingForTest();

    // A call runs on the first line, as a worker's would.
    CTapiConnection& tapi = TheTapiConnection();
    ASSERT_EQ(tapi.Startup(kModemAppName, nullptr, nullptr, nullptr, nullptr, kModemApiVersion), 0);
    CTapiLine* line = tapi.FindLineNamed("Fake modem");
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->OpenLine(tapi::kCallPrivilegeNone, tapi::kMediaModeDataModem), 0);
    // The structure starts zeroed and states its own size, as TAPI asks of its callers.
    LINECALLPARAMS params{};
    params.dwTotalSize = sizeof params;
    params.dwMediaMode = tapi::kMediaModeDataModem;
    CTapiCall* call = nullptr;
    // The number "1" matches the rule "1=connect" given to the fake modem. The connected state
    // comes later than the return, hence the wait.
    ASSERT_EQ(line->PlaceCall(&call, "1", 0, &params), 0);
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(testkit::WaitFor([&] { return call->CurrentState() == tapi::kCallConnected; }));
    // A second Startup is refused while the first holds. The dialogs below open in just this state
    // and must still list the lines.
    EXPECT_EQ(tapi.Startup(kModemAppName), tapi::kLineErrNoMultipleInstance);

    struct Case {
        const char* connection;
        const char* shown;
    } cases[] = {
        {"1,RTU,MODEM,Fake modem", "Fake modem"},
        {"1,RTU,MODEM", "<kein>"},
        // A line that is not there now stays in the edit field.
        {"1,RTU,MODEM,Modem im Keller", "Modem im Keller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection);
        CModbusDlg dlg(nullptr, c.connection);
        QComboBox* list = dlg.Combo(C::kModemLine);
        std::vector<std::string> entries;
        // The whole list is compared, so order and duplicates count, and "Modem im Keller" must
        // not have become an entry.
        for (int i = 0; i < list->count(); ++i)
            entries.push_back(list->itemText(i).toStdString());
        EXPECT_EQ(entries, (std::vector<std::string>{"<kein>", "Fake modem", "Modem im Schrank"}));
        EXPECT_EQ(list->currentText().toStdString(), c.shown);
        EXPECT_TRUE(list->isEnabled());
        // c.shown is a char pointer; the std::string makes this compare the characters and not the
        // addresses.
        if (c.shown == std::string("Fake modem")) {
            dlg.show();
            EXPECT_FALSE(uikit::test::SaveShot(dlg, "modbus_dialog_modem").empty());
        }
        // The round trip: "<kein>" is written as an empty field, while a line missing from the
        // list keeps its name.
        dlg.accept();
        EXPECT_EQ(ParseModbusConnection(dlg.Connection()).modemLine,
                  c.shown == std::string("<kein>") ? "" : c.shown);
    }
    // The call has lasted through all three dialogs; its line is closed before Stop ends what
    // Startup began.
    EXPECT_EQ(line->CloseLine(), 0);
    tapi.Stop();
}

}  // namespace
}  // namespace modbus
