// Dialog 201 on widgets: the fields it opens with, OK that stays open on a pause out of range and
// writes the text otherwise, and Cancel. It leaves a picture in gui-shots.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <string>

#include "drivers/epis/windows/ConfigDlgWindow.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

using namespace epis;

namespace {

class EpisConfigDlgWindowTest : public ::testing::Test {
protected:
    void SetUp() override { uikit::test::App(); }
    testkit::TempRoot root;  // a refused OK logs its message here
};

TEST_F(EpisConfigDlgWindowTest, OpensOnTheTextAndWritesTheChoice) {
    CConfigDlgWindow dlg(nullptr, "COM2,100");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "EPIS EMD-ActiveX");
    ASSERT_EQ(dlg.PortBox()->count(), 5);
    EXPECT_EQ(dlg.PortBox()->itemText(0).toStdString(), "keine");
    EXPECT_EQ(dlg.PortBox()->itemText(4).toStdString(), "COM4:");
    EXPECT_EQ(dlg.PortBox()->currentIndex(), 2);
    EXPECT_EQ(dlg.PauseEdit()->text().toStdString(), "100");
    EXPECT_EQ(dlg.PauseSpin()->minimum(), 10);
    EXPECT_EQ(dlg.PauseSpin()->maximum(), 500);
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "EpisConfigDlg").empty());

    dlg.PortBox()->setCurrentIndex(3);
    dlg.PauseEdit()->setText("5");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.PauseSpin()->setValue(50);
    EXPECT_EQ(dlg.PauseEdit()->text().toStdString(), "50");
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "COM3,50");
}

TEST_F(EpisConfigDlgWindowTest, CancelKeepsTheTextAndGarbageOpensOnKeine) {
    CConfigDlgWindow dlg(nullptr, "COM2,100");
    dlg.PortBox()->setCurrentIndex(1);
    dlg.reject();
    EXPECT_EQ(dlg.Connection(), "COM2,100");

    CConfigDlgWindow garbage(nullptr, "garbage");
    EXPECT_EQ(garbage.PortBox()->currentIndex(), 0);
    EXPECT_EQ(garbage.PauseEdit()->text().toStdString(), "25");
    garbage.accept();
    EXPECT_EQ(garbage.result(), QDialog::Accepted);
    EXPECT_EQ(garbage.Connection(), "");
}

}  // namespace
