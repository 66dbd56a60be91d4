/*
 * Replaces the grid and the store of column widths that the item view's presenter works with.
 * Setup asks the attached presenter for a plan and takes its row count from it; most other calls
 * change a plain field or append to a list that the test reads afterwards. Cells are given as
 * column, then row. Rows have no contents here, just a number.
 */
#pragma once
// The item grid for tests: a grid control without windows that records what the presenter asks,
// and column widths kept in memory.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/Var.h"
#include "ui/VarViewPresenter.h"

namespace quorvix::ui::test {

class MemoryWidths : public IColumnWidthStore {
public:
    std::optional<int> Read(const std::string& section, const std::string& key) override {
        auto it = values.find(section + "|" + key);
        // An empty optional keeps a width that was never written apart from a stored 0.
        if (it == values.end())
            return std::nullopt;
        return it->second;
    }
    void Write(const std::string& section, const std::string& key, int width) override {
        values[section + "|" + key] = width;
    }
    std::map<std::string, int> values;
};

class FakeGrid : public IVarGridControl {
public:
    void Setup() override {
        ++setups;
        if (presenter) {
            // The store is new on each call, so the plan finds no stored widths, and whatever is
            // written to it is gone after this block.
            MemoryWidths widths;
            plan = presenter->PlanSetup(widths);
            // A negative count in the plan leaves the present number of rows alone.
            if (plan.rows >= 0)
                rows = plan.rows;
        }
    }
    int RowCount() const override { return rows; }
    void SetRowCount(int n, bool) override { rows = n; }
    void InsertRow(int) override { ++rows; }
    void DeleteRow(int) override { --rows; }
    std::vector<GridCellPos> SelectedCells() const override {
        // The result is never empty: without a selection, the current cell stands in for it.
        if (selected.empty())
            return {current};
        return selected;
    }
    GridCellPos CurrentCell() const override { return current; }
    void MoveTo(int col, int row) override {
        selected.clear();
        current = {col, row};
    }
    void ClearSelection() override { selected.clear(); }
    void SelectCell(int col, int row) override {
        // Selects the cell as well as moving to it, whereas MoveTo leaves the selection empty.
        selected = {{col, row}};
        current = {col, row};
    }
    void SetPaint(bool) override {}
    void RedrawAll() override { ++redraws; }
    void RedrawRangeById(int first, int row, int last) override {
        // Kept in the order of the arguments, with the row between the two column ids.
        ranges.push_back({first, row, last});
    }
    int TopRow() const override { return top; }
    int BottomRow() const override { return bottom; }
    std::string ClipboardText() const override { return clipboard; }
    bool RunDesiredValueDialog(CVar& item) override {
        // Answers true at once and leaves the item unchanged; the record holds the item's name.
        dialogs.push_back(item.GetName());
        return true;
    }
    void ShowStatus(const std::string& text) override { status.push_back(text); }
    // A row is represented by its cell in column 0. The current cell does not move.
    void SelectRows(const std::vector<int>& list) {
        selected.clear();
        for (int r : list)
            selected.push_back({0, r});
    }

    CVarViewPresenter* presenter = nullptr;
    CVarViewPresenter::SetupPlan plan;
    // From 0 to 1000, the visible range takes in any short list unless a test narrows it.
    int setups = 0, rows = 0, redraws = 0, top = 0, bottom = 1000;
    GridCellPos current;
    std::vector<GridCellPos> selected;
    std::vector<std::array<int, 3>> ranges;
    std::string clipboard;
    std::vector<std::string> dialogs;
    std::vector<std::string> status;
};

}  // namespace quorvix::ui::test
