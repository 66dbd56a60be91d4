// Dialog 203 on widgets: the fields it starts with, OK that stays open on a port that is no
// number or a pause out of range and writes the text otherwise. It leaves a picture in gui-shots.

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
    // A pause out of range shows as the text holds it.
    EXPECT_EQ(dlg.Edit(C::kPause)->text().toStdString(), "20000");
    EXPECT_EQ(dlg.PauseSpin()->minimum(), 1);
    EXPECT_EQ(dlg.PauseSpin()->maximum(), 10000);
    dlg.show();
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "VistrelDlg").empty());

    dlg.Edit(C::kPort)->setText("22oo");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);

    // ... and OK refuses it, with the focus in its edit.
    dlg.Edit(C::kPort)->setText("2200");
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.focusWidget(), dlg.Edit(C::kPause));

    dlg.Edit(C::kApplication)->setText("");
    dlg.PauseSpin()->setValue(50);
    dlg.accept();
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(dlg.Connection(), "SCADA1,2200,,50");
}

}  // namespace
}  // namespace vistrel
