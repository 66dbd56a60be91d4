// The item view's refresh and the grid's cell texts read items while the cycle thread stores
// values, states and marks: every read sees whole values and no mark set during a refresh is
// lost.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "server/Identifier.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"
#include "ui/VarViewPresenter.h"
#include "ui/tests/FakeVarGrid.h"

namespace quorvix::ui {
namespace {

TEST(VarGridRace, RefreshAndCellTextsWhileTheCycleStoresValues) {
    IItemEnvironment environment;
    SetItemEnvironment(&environment);
    CIdentifier group;
    group.SetKind(xbase::kKindGroup);
    group.SetName("G");
    for (int i = 0; i < 20; ++i) {
        CVar* item = group.CreateNewVar();
        item->SetValueKind(i % 2 ? kVarNumber : kVarText);
    }
    test::FakeGrid grid;
    CVarViewPresenter presenter(nullptr, grid);
    grid.presenter = &presenter;
    presenter.SetNode(&group);
    grid.bottom = 20;

    std::atomic<bool> stop{false};
    std::atomic<int> marked{0};
    std::thread cycle([&] {
        for (int round = 0; !stop; ++round) {
            for (int i = 0; i < group.GetVarCount(); ++i) {
                CVar* item = group.GetVar(i);
                if (item->GetValueKind() == kVarText)
                    item->SetCurrentText(std::string(static_cast<size_t>(round % 50), 'x'));
                else
                    item->SetCurrentNumber(round);
                item->SetStatus(round % 3 ? 0 : -45);
                item->AddFlagsA(kVarStatusUpdated);
            }
            marked.fetch_add(1);
        }
        // One last round after the refreshes stopped: its marks must all be found.
        for (int i = 0; i < group.GetVarCount(); ++i) {
            group.GetVar(i)->SetCurrentNumber(-1);
            group.GetVar(i)->SetCurrentText("end");
            group.GetVar(i)->AddFlagsA(kVarStatusUpdated);
        }
    });

    int refreshes = 0;
    std::string text;
    while (marked.load() < 200 || refreshes < 200) {
        presenter.Refresh();
        ++refreshes;
        for (int row = 0; row < group.GetVarCount(); ++row) {
            for (int id : {kColValue, kColTime, kColStatus}) {
                group.GetCellText(row, id, text);
                CGridCell cell;
                presenter.CellLook(presenter.ColumnOf(kColName), row, {0, 0}, cell);
            }
        }
    }
    stop = true;
    cycle.join();

    grid.ranges.clear();
    presenter.Refresh();
    EXPECT_EQ(grid.ranges.size(), 2u * static_cast<size_t>(group.GetVarCount()));
    for (int i = 0; i < group.GetVarCount(); ++i)
        EXPECT_FALSE(group.GetVar(i)->HasFlagsA(kVarValueUpdated | kVarStatusUpdated));
    SetItemEnvironment(nullptr);
}

}  // namespace
}  // namespace quorvix::ui
