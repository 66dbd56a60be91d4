// Dialog 148 (S7 MPI) on widgets, in both captions: the controls a text starts, the spin
// buttons that step the edits, OK that stays open on a bad address and writes the text
// otherwise. Each caption leaves a picture in gui-shots.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <string>

#include "drivers/siemens/SiemensDlgHook.h"
#include "drivers/siemens/windows/S7MPIDlg.h"
#include "drivers/siemens/windows/SiemensDlgs.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace siemens;

namespace {

// SetUp calls App() before each test body because no widget may be built without an application
// object; the root lives until the test's dialogs are gone.
class S7MPIDlgTest : public ::testing::Test {
protected:
    void SetUp() override { uikit::test::App(); }
    testkit::TempRoot root;  // a refused OK logs its message here
};

TEST_F(S7MPIDlgTest, StartsFromTheTextAndWritesIt) {
    CS7MPIDlg dlg(nullptr, "COM2:,187000,3,1,40,0,offline");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings - Siemens S7 MPI");
    EXPECT_EQ(dlg.PlcTypeCombo()->currentText().toStdString(), "S7 300 / S7 400");
    EXPECT_EQ(dlg.PortCombo()->currentText().toStdString(), "COM2:");
    EXPECT_EQ(dlg.BaudCombo()->currentText().toStdString(), "187.000 Baud");
    EXPECT_EQ(dlg.Edit(S7MPIDlgControl::kPartner)->text().toStdString(), "3");
    EXPECT_EQ(dlg.Edit(S7MPIDlgControl::kOwn)->text().toStdString(), "1");
    EXPECT_EQ(dlg.Edit(S7MPIDlgControl::kInterval)->text().toStdString(), "40");
    // Both addresses may be 0 to 127, but the interval starts at 1, so its spin button cannot step
    // down to 0.
    struct Range {
        S7MPIDlgControl spin;
        int lo, hi;
    } ranges[] = {{S7MPIDlgControl::kPartnerSpin, 0, 127},
                  {S7MPIDlgControl::kOwnSpin, 0, 127},
                  {S7MPIDlgControl::kIntervalSpin, 1, 1000}};
    for (const auto& r : ranges) {
        EXPECT_EQ(dlg.Spin(r.spin)->minimum(), r.lo);
        EXPECT_EQ(dlg.Spin(r.spin)->maximum(), r.hi);
    }
    EXPECT_TRUE(dlg.OfflineBox()->isChecked());
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "S7MPIDlg").empty());

    // Typing into the edit bypasses the spin button's limit of 127, so OK itself has to refuse
    // 128.
    dlg.Edit(S7MPIDlgControl::kPartner)->setText("128");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // Stepping the spin button overwrites the refused 128 in the edit, which lets the next OK
    // pass.
    dlg.Spin(S7MPIDlgControl::kPartnerSpin)->setValue(4);
    EXPECT_EQ(dlg.Edit(S7MPIDlgControl::kPartner)->text().toStdString(), "4");
    dlg.Spin(S7MPIDlgControl::kIntervalSpin)->setValue(25);
    // The text started the box ticked, so this click clears it.
    dlg.OfflineBox()->click();
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // With offline cleared, the interval at 25 and the PLC type at 0, the text ends after the own
    // address. The rate was read as 187000 but is written as 187500.
    EXPECT_EQ(dlg.Connection(), "COM2:,187500,4,1");
}

TEST_F(S7MPIDlgTest, TheLiteCaptionAndPpi) {
    CS7MPIDlg dlg(nullptr, "COM3:,38400,2,0,25,1", true);
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Settings - S7 MPI - PPI Lite");
    EXPECT_EQ(dlg.PlcTypeCombo()->currentText().toStdString(), "S7 200");
    // The sixth field, 1, selects S7 200, and for it the 38400 in the text shows as 19.200 Baud.
    EXPECT_EQ(dlg.BaudCombo()->currentText().toStdString(), "19.200 Baud");
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "S7MPIDlgLite").empty());
    dlg.BaudCombo()->setCurrentIndex(0);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    // The interval of 25 is written here, unlike in the test above, because the PLC type 1 follows
    // it and needs its position.
    EXPECT_EQ(dlg.Connection(), "COM3:,9600,2,0,25,1");
}

TEST_F(S7MPIDlgTest, ThePresenterRunsItWithEitherCaption) {
    InstallSiemensDlgPresenter();
    struct Case {
        std::uint32_t caption;
        std::string title;
    } cases[] = {{0, "Settings - Siemens S7 MPI"}, {3066, "Settings - S7 MPI - PPI Lite"}};
    for (const auto& c : cases) {
        std::string title;
        // Set up before ShowSiemensDlg, which does not return until the dialog is closed; the
        // callback is what closes it.
        uikit::test::WhenModal([&] {
            auto* shown = dynamic_cast<QDialog*>(QApplication::activeModalWidget());
            if (!shown)
                return;
            title = shown->windowTitle().toStdString();
            shown->accept();
        });
        std::string text = "COM1:,19200,2,0";
        EXPECT_TRUE(ShowSiemensDlg(148, c.caption, text));
        EXPECT_EQ(title, c.title);
        // An OK without changes gives back the same text, with no defaults appended.
        EXPECT_EQ(text, "COM1:,19200,2,0");
    }
    SetSiemensDlgPresenter(nullptr);
}

}  // namespace
