/*
 * Cell text sits in a map keyed by column, then row, and the host reads and writes it through its
 * own source. A test can preset cells and replies, drive code against the host, then compare the
 * stored text and the ordered log of notifications. Geometry is fixed arithmetic, so expected
 * positions can be computed by hand.
 */
#pragma once
// Grids for tests: a data source that keeps its cells in memory, and a grid host without
// windows that records the cell-type notifications it receives.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/GridCell.h"

namespace quorvix::test {

class CMemorySource : public CGridDataSource {
public:
    explicit CMemorySource(int rows = 0) : rows(rows) {}
    int GetNumRows() override { return rows; }
    bool GetCell(int col, int row, CGridCell& cell) override {
        auto it = cells.find({col, row});
        if (it == cells.end())
            return false;
        cell.text = it->second;
        return true;
    }
    // Keeps only the text and leaves `rows` alone: writing row 5 of a source made with 0 rows
    // succeeds, yet GetNumRows still returns 0.
    bool SetCell(int col, int row, const CGridCell& cell) override {
        cells[{col, row}] = cell.text;
        return true;
    }
    bool DeleteCell(int col, int row) override {
        cells.erase({col, row});
        return true;
    }
    bool OnEditVerify(int, int, std::string& character) override {
        return refused.find(character) == std::string::npos;
    }
    std::string Text(int col, int row) const {
        auto it = cells.find({col, row});
        return it == cells.end() ? std::string() : it->second;
    }

    int rows;
    std::map<std::pair<int, int>, std::string> cells;
    std::string refused;  // characters that verification refuses
};

struct Notification {
    int typeId, col, row, msg;
    long position;
    std::string text;
    bool operator==(const Notification&) const = default;
};

class CRecordingHost : public CGridHost {
public:
    int OnCellType(int typeId, int col, int row, int msg, CellTypeParam& p) override {
        // The text is copied because `p.text` is a pointer; null is logged as an empty string.
        notes.push_back({typeId, col, row, msg, p.position, p.text ? *p.text : std::string()});
        return msg == kNotifyChoiceText ? answer101 : msg == kNotifyListOpening ? answer100 : 1;
    }
    CGridCell GetCellLook(int col, int row) override {
        CGridCell cell = look;
        // A cell absent from the source leaves the copy of `look` unchanged, its text included; a
        // stored one replaces just the text.
        source.GetCell(col, row, cell);
        return cell;
    }
    void SetCellText(int col, int row, const std::string& text) override {
        CGridCell cell;
        cell.text = text;
        source.SetCell(col, row, cell);
    }
    void RedrawCell(int, int) override {}
    bool MultiSelect() const override { return true; }
    GridCellPos CurrentCell() const override { return current; }
    void GotoCell(int col, int row) override { current = {col, row}; }
    GridRect CellRect(int col, int row) const override {
        // Each cell is 100 wide and 20 high with no scrolling: column 2, row 3 gives {200, 60,
        // 300, 80}.
        return {col * 100, row * 20, col * 100 + 100, row * 20 + 20};
    }
    GridRect AreaRect() const override { return area; }
    const QFont* DefaultFont() const override { return nullptr; }
    QWidget* CellArea() const override { return nullptr; }
    void FocusCells() override {}

    CMemorySource source;
    CGridCell look;  // label, type and read-only state of every cell
    GridCellPos current;
    GridRect area{0, 0, 400, 300};
    int answer100 = 1;
    int answer101 = 1;
    std::vector<Notification> notes;
};

}  // namespace quorvix::test
