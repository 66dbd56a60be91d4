// Dialog 203 on widgets: the fields it starts with, OK that stays open on a port that is no
// number and writes the text otherwise. It leaves a picture in gui-shots.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSpinBox>
#include <string>

#include "drivers/vistrel/windows/VistrelDlg.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

namespace vistrel {
namespace {

using C = VistrelDlgControl;

TEST(VistrelDlg, StartsFromTheTextAndWritesIt) {
    uikit::test::App();
    testkit::TempRoot root;  // a refused OK logs its message here
    CVistrelDlg dlg(nullptr, "scada1,2300,plant,20000");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Vistrel-Netzwerk Client");
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.Edit(C::kServer)->text().toStdString(), "SCADA1");
    EXPECT_EQ(dlg.Edit(C::kPort)->text().toStdString(), "2300");
    EXPECT_EQ(dlg.Edit(C::kApplication)->text().toStdString(), "PLANT");
    EXPECT_EQ(dlg.PauseSpin()->value(), 10000);
    EXPECT_EQ(dlg.PauseSpin()->minimum(), 1);
    EXPECT_EQ(dlg.PauseSpin()->maximum(), 10000);
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "VistrelDlg").empty());

    dlg.Edit(C::kPort)->setText("22oo");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    dlg.Edit(C::kPort)->setText("2200");
    dlg.Edit(C::kApplication)->setText("");
    dlg.PauseSpin()->setValue(50);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "SCADA1,2200,,50");
}

}  // namespace
}  // namespace vistrel
