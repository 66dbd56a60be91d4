// The observer on an EPIS worker: the transfers through the stand-in control, each with its
// first word, count and words, in the first generation's columns. It leaves a picture in
// gui-shots.

#include <gtest/gtest.h>

#include <QTableWidget>

#include "driverkit/XShellTable.h"
#include "driverkitui/DebugDialog.h"
#include "driverkitui/DebugGridWnd.h"
#include "driverkitui/ObserverModel.h"
#include "drivers/epis/tests/EpisFixture.h"
#include "uikit/tests/GuiApp.h"

namespace epis::test {
namespace {

TEST_F(EpisTest, ObserverShowsTheTransfers) {
    uikit::test::App();
    const uint16_t words[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    StandIn::Get().poke(100, words, 4);
    LinkPtr link = NewLink();
    ASSERT_TRUE(OpenAndStart(link.get(), "COM2,10"));
    const XItemRef array = AddItem(link.get(), "%MW100-4,rw");
    XItemValue v{};
    ASSERT_TRUE(ReadValue(link.get(), array.handle, v));
    // The value ReadValue handed out is given back at once; what counts here is the transfer it
    // caused.
    FreeXValue(v.type, v.value);
    const XItemRef word = AddItem(link.get(), "%MW102,rw");
    XValue value{};
    value.u16 = 0xBEEF;
    // Starts at -1, so the 0 expected below can only have come from the write.
    int32_t status = -1;
    ASSERT_TRUE(WriteValue(link.get(), word.handle, XT_UINT16, value, &status));
    EXPECT_EQ(status, 0);

    const driverkit::ObserverLayout layout =
        driverkit::LayoutFor(driverkit::FirstGenerationShell(), "TarvoEPIS");
    driverkit::CDebugDialog dlg(nullptr, layout);
    ASSERT_TRUE(dlg.SetWorker(link->GetWorker()));
    dlg.show();
    ASSERT_TRUE(dlg.Open());
    EXPECT_EQ(dlg.windowTitle(), "TarvoEPIS - Observer");
    dlg.Tick();
    QTableWidget* grid = dlg.Grid();
    bool sawRead = false, sawWrite = false;
    // Looks through all rows instead of fixed ones, so the order of the transfers and rows beside
    // them do not matter.
    for (int r = 0; r < grid->rowCount(); ++r) {
        const QString address = grid->item(r, 2)->text().trimmed();
        const QString data = grid->item(r, 4)->text();
        // Four words from address 100 show as four groups of four hex digits; startsWith leaves
        // room for whatever follows them in the cell.
        if (address == "MW100" && data.startsWith("0102 0304 0506 0708"))
            sawRead = true;
        if (address == "MW102" && data.startsWith("BEEF"))
            sawWrite = true;
    }
    EXPECT_TRUE(sawRead);
    EXPECT_TRUE(sawWrite);
    dlg.resize(760, 260);
    EXPECT_FALSE(uikit::test::SaveShot(dlg, "observer_epis").empty());
    dlg.close();
}

}  // namespace
}  // namespace epis::test
