// TarvoVistrel's observer: the first generation's window with the header line above the grid.
// It leaves a picture in gui-shots.

#include <gtest/gtest.h>

#include <QPushButton>

#include "driverkitui/DebugDialog.h"
#include "driverkitui/ObserverModel.h"
#include "drivers/vistrel/VistrelProgram.h"
#include "testkit/TempRoot.h"
#include "uikit/tests/GuiApp.h"

namespace vistrel {
namespace {

TEST(VistrelObserver, HasTheHeaderLine) {
    uikit::test::App();
    testkit::TempRoot root;
    const driverkit::ServerProgram& program = VistrelProgram();
    driverkit::CDebugDialog dlg(nullptr, driverkit::LayoutFor(program.Table(), program.name));
    EXPECT_EQ(dlg.windowTitle(), "TarvoVistrel - Observer");
    ASSERT_NE(dlg.HeaderButton(), nullptr);
    ASSERT_NE(dlg.DeviceLabel(), nullptr);
    EXPECT_EQ(dlg.HeaderButton()->text(), "Kommunikationsmitschnitt von:");
    EXPECT_EQ(dlg.DeviceLabel()->text(), "(unknown)");
    dlg.show();
    dlg.resize(760, 260);
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "observer_vistrel").empty());
    dlg.close();
}

}  // namespace
}  // namespace vistrel
