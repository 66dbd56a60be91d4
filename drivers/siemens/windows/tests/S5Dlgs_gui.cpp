// Dialogs 128 (S5 TCP/IP), 134 (S5 LAN), 147 (S5 H1), 201 (AS511) and 122 (3964R) on widgets:
// the controls they start with, OK that stays open on a bad value and writes the text otherwise,
// and the presenter that runs them by their ids. Each leaves a picture in gui-shots.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <string>

#include "drivers/siemens/SiemensDlgHook.h"
#include "drivers/siemens/windows/AS511Dlg.h"
#include "drivers/siemens/windows/RK512_3964RDlg.h"
#include "drivers/siemens/windows/S5H1Dlg.h"
#include "drivers/siemens/windows/S5LanDlg.h"
#include "drivers/siemens/windows/S5TCPIPDlg.h"
#include "drivers/siemens/windows/SiemensDlgs.h"
#include "platform/ui/MessageBoxHook.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace siemens;

namespace {

// Qt needs its application object before the first widget, so SetUp asks for it ahead of each test
// body.
class S5DlgsTest : public ::testing::Test {
protected:
    void SetUp() override { uikit::test::App(); }
    testkit::TempRoot root;  // a refused OK logs its message here
};

// The start text gives address, module kind 1, the first TSAP pair, an empty write pair and
// time-out 30. The swap box is on although the text says nothing about it.
TEST_F(S5DlgsTest, S5TCPIPDlgStartsFromTheTextAndWritesIt) {
    using C = S5TCPIPDlgControl;
    CS5TCPIPDlg dlg(nullptr, "10.0.0.9,1,AB,CD,,,30");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings - Siemens S5 H1 over TCP/IP");
    EXPECT_EQ(dlg.Edit(C::kIp)->text().toStdString(), "10.0.0.9");
    EXPECT_EQ(dlg.Edit(C::kOwnTsap)->text().toStdString(), "AB");
    EXPECT_EQ(dlg.Edit(C::kOwnTsap)->maxLength(), 8);
    EXPECT_TRUE(dlg.ModuleButton(1)->isChecked());
    EXPECT_TRUE(dlg.SwapBox()->isChecked());
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "S5TCPIPDlg").empty());

    // A time-out of 0 is refused: the dialog stays visible and its result is not Accepted, so the
    // same object can be corrected and confirmed below.
    dlg.Edit(C::kTimeout)->setText("0");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.Edit(C::kTimeout)->setText("10");
    dlg.Edit(C::kWriteOwnTsap)->setText("EF");
    dlg.Edit(C::kWritePartnerTsap)->setText("GH");
    dlg.OfflineBox()->click();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // EF and GH fill the pair that was empty, 10 replaces 30, and the click adds OFFLINE. The 25
    // was neither in the start text nor entered here, so it is the value the dialog supplies
    // itself.
    EXPECT_EQ(dlg.Connection(), "10.0.0.9,1,AB,CD,EF,GH,10,25,OFFLINE");
}

// Three fields are given: address, port 3000 and time-out 20. The connect time-out of 10 is
// supplied by the dialog.
TEST_F(S5DlgsTest, S5LanDlgStartsFromTheTextAndWritesIt) {
    using C = S5LanDlgControl;
    CS5LanDlg dlg(nullptr, "10.0.0.7,3000,20");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings - S5-Lan (S5-LanLink)  Lite");
    EXPECT_EQ(dlg.Edit(C::kPort)->text().toStdString(), "3000");
    EXPECT_EQ(dlg.Edit(C::kTimeout)->text().toStdString(), "20");
    EXPECT_EQ(dlg.Edit(C::kConnectTimeout)->text().toStdString(), "10");
    EXPECT_TRUE(dlg.SwapBox()->isChecked());
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "S5LanDlg").empty());

    // 70000 is above 65535, the highest TCP port, so OK must refuse it.
    dlg.Edit(C::kPort)->setText("70000");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.Edit(C::kPort)->setText("2002");
    dlg.SwapBox()->click();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The port is the new 2002, 20 and 10 are unchanged, and 25 is again supplied. The click
    // turned the swap box off, which shows as the closing 0; ONLINE is written out before it.
    EXPECT_EQ(dlg.Connection(), "10.0.0.7,2002,20,10,25,ONLINE,0");
}

// The third field of the start text is left empty on purpose: the written text must carry R1
// there, the same as the field before it.
TEST_F(S5DlgsTest, S5H1DlgStartsFromTheTextAndWritesIt) {
    using C = S5H1DlgControl;
    CS5H1Dlg dlg(nullptr, "0800060100AB,R1,,F1,F2,30");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings -  SINEC H1 Protocoll");
    EXPECT_EQ(dlg.Edit(C::kAddress)->text().toStdString(), "0800060100AB");
    EXPECT_EQ(dlg.Edit(C::kAddress)->maxLength(), 12);
    EXPECT_EQ(dlg.Edit(C::kReceivePartnerTsap)->text().toStdString(), "R1");
    EXPECT_EQ(dlg.Edit(C::kFetchOwnTsap)->maxLength(), 8);
    // Both PC addresses are for display, so they must be read-only and start as twelve zeros.
    for (C pc : {C::kReceivePcAddress, C::kFetchPcAddress}) {
        EXPECT_EQ(dlg.Edit(pc)->text().toStdString(), "000000000000");
        EXPECT_TRUE(dlg.Edit(pc)->isReadOnly());
    }
    EXPECT_EQ(dlg.TimeoutSpin()->value(), 30);
    EXPECT_EQ(dlg.TimeoutSpin()->maximum(), 120);
    EXPECT_EQ(dlg.IntervalSpin()->value(), 25);
    EXPECT_EQ(dlg.IntervalSpin()->maximum(), 1000);
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "S5H1Dlg").empty());

    // An address that is not 12 characters keeps the dialog open with its text selected.
    dlg.Edit(C::kAddress)->setText("0800");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // The selection shows that the refusal led the user back to the faulty edit, ready for
    // overtyping.
    EXPECT_EQ(dlg.Edit(C::kAddress)->selectedText().toStdString(), "0800");

    dlg.Edit(C::kAddress)->setText("080006010000");
    dlg.TimeoutSpin()->setValue(10);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The start text had 30 as its sixth field. With the time-out at 10 and the interval still at
    // 25, neither number is written and the text ends after F2.
    EXPECT_EQ(dlg.Connection(), "080006010000,R1,R1,F1,F2");
}

TEST_F(S5DlgsTest, AS511DlgStartsFromTheTextAndWritesIt) {
    CAS511Dlg dlg(nullptr, "COM3:,offline");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings - Siemens S5 AS511");
    ASSERT_EQ(dlg.PortCombo()->count(), 17);
    EXPECT_EQ(dlg.PortCombo()->itemText(0).toStdString(), "<none>");
    EXPECT_EQ(dlg.PortCombo()->itemText(16).toStdString(), "COM16:");
    EXPECT_EQ(dlg.PortCombo()->currentText().toStdString(), "COM3:");
    EXPECT_TRUE(dlg.OfflineBox()->isChecked());
    EXPECT_EQ(dlg.OfflineBox()->text().toStdString(), "Simualtionmode (without PLC)");
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "AS511Dlg").empty());

    // Index 2 is COM2:. With the offline box clicked off, the written text is the port alone,
    // without a word for the online state.
    dlg.PortCombo()->setCurrentIndex(2);
    dlg.OfflineBox()->click();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "COM2:");
}

// Covers a dialog with both combo boxes and an edit paired with a spin. The baud rate is 38400 in
// the text but "38.400 Baud" in the list, so both forms are checked.
TEST_F(S5DlgsTest, RK512_3964RDlgStartsFromTheTextAndWritesIt) {
    CRK512_3964RDlg dlg(nullptr, "COM4:,38400,2,40,offline");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings -  Siemens 3964R protocl");
    EXPECT_EQ(dlg.PortCombo()->currentText().toStdString(), "COM4:");
    EXPECT_EQ(dlg.BaudCombo()->currentText().toStdString(), "38.400 Baud");
    EXPECT_EQ(dlg.CpuCombo()->currentText().toStdString(), "2");
    EXPECT_EQ(dlg.IntervalEdit()->text().toStdString(), "40");
    EXPECT_EQ(dlg.IntervalSpin()->minimum(), 1);
    EXPECT_EQ(dlg.IntervalSpin()->maximum(), 1000);
    EXPECT_TRUE(dlg.OfflineBox()->isChecked());
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "RK512_3964RDlg").empty());

    // One above the spin's maximum of 1000. The edit accepts the typing, and it is OK that refuses
    // it.
    dlg.IntervalEdit()->setText("1001");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Setting the spin must carry its number into the edit, replacing the refused 1001.
    dlg.IntervalSpin()->setValue(25);
    EXPECT_EQ(dlg.IntervalEdit()->text().toStdString(), "25");
    dlg.OfflineBox()->click();
    dlg.CpuCombo()->setCurrentIndex(0);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // With interval 25, the first CPU entry and the offline box off, the three trailing fields
    // vanish and just port and baud rate remain.
    EXPECT_EQ(dlg.Connection(), "COM4:,38400");
}

// The test body runs on the Qt thread, so the presenter opens the dialogs directly and the path
// that waits for another thread is not taken.
TEST_F(S5DlgsTest, ThePresenterRunsTheDialogsByTheirIds) {
    InstallSiemensDlgPresenter();
    struct Case {
        int dialog;
        std::string title;
    };
    const Case cases[] = {{128, "Settings - Siemens S5 H1 over TCP/IP"},
                          {134, "Settings - S5-Lan (S5-LanLink)  Lite"},
                          {147, "Settings -  SINEC H1 Protocoll"},
                          {118, "Settings -  S7 TCP/IP"},
                          {201, "Settings - Siemens S5 AS511"},
                          {122, "Settings -  Siemens 3964R protocl"}};
    for (const auto& c : cases) {
        std::string title;
        // Registered before ShowSiemensDlg, because that call does not return until the dialog
        // closes. The callback notes the title and cancels; if no dialog appears, title stays
        // empty and the comparison below fails.
        uikit::test::WhenModal([&] {
            auto* shown = dynamic_cast<QDialog*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            title = shown->windowTitle().toStdString();
            shown->reject();
        });
        std::string text = "10.0.0.1";
        // Caption id 0 matches neither special caption, so 118 shows its S7 TCP/IP title. Cancel
        // must return false and leave the text as it was.
        EXPECT_FALSE(ShowSiemensDlg(c.dialog, 0, text)) << c.dialog;
        EXPECT_EQ(title, c.title) << c.dialog;
        EXPECT_EQ(text, "10.0.0.1");
    }
    // An id without a dialog answers Cancel at once.
    std::string text = "COM1:";
    // No callback is needed here: the default branch of RunDialog returns false without opening a
    // window.
    EXPECT_FALSE(ShowSiemensDlg(999, 0, text));
    // The presenter is set for the whole process, so it is replaced here and does not carry over
    // into other tests.
    SetSiemensDlgPresenter(nullptr);
}

}  // namespace
