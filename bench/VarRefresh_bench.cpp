// The item view's refresh (every 100 ms while the online display runs) of a group of 1,000 and
// of 10,000 items: it looks at the visible rows only, so both should cost the same.

#include <benchmark/benchmark.h>

#include "server/Identifier.h"
#include "server/ItemEnvironment.h"
#include "server/Var.h"
#include "ui/VarViewPresenter.h"
#include "ui/tests/FakeVarGrid.h"

namespace {

using namespace quorvix;

void BM_Refresh(benchmark::State& state) {
    IItemEnvironment environment;
    SetItemEnvironment(&environment);
    CIdentifier group;
    group.SetKind(xbase::kKindGroup);
    group.SetName("G");
    for (int64_t i = 0; i < state.range(0); ++i)
        group.AddVar(new CVar);
    ui::test::FakeGrid grid;
    ui::CVarViewPresenter presenter(nullptr, grid);
    grid.presenter = &presenter;
    presenter.SetNode(&group);
    grid.top = 0;
    grid.bottom = 30;  // a pane's worth of rows
    for (auto _ : state) {
        // A third of the visible items changed since the last refresh.
        for (int row = 0; row < grid.bottom; row += 3)
            group.GetVar(row)->AddFlagsA(kVarValueUpdated);
        presenter.Refresh();
        grid.ranges.clear();
    }
    SetItemEnvironment(nullptr);
}
BENCHMARK(BM_Refresh)->Arg(1000)->Arg(10000);

}  // namespace
