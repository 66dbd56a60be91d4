/*
 * Works out colours, cell selections and heading hits from plain numbers. HeadingIndexAt turns a
 * coordinate into an index; HeadingPress picks or starts a block for such an index and hands over
 * to HeadingExtend, which moves the block's far corner. The last element of m_blocks is the
 * current block, so EndBlock and GetCurrentBlock work on the back of that vector.
 */
#include "ui/GridKit.h"

#include <algorithm>
#include <set>
#include <utility>

namespace quorvix {

// The colours are ordered as whole numbers, so blue, the highest byte, decides first and a single
// component of `lo` may exceed that of `hi`. With 10 against 5 and factor 0.5 the step is -2.5,
// cut to -2, which gives 8.
Color BlendColor(Color a, Color b, double factor) {
    const Color lo = std::min(a, b), hi = std::max(a, b);
    auto mix = [factor](int l, int h) {
        int v = l + static_cast<int>(factor * (h - l));  // the cast truncates towards zero
        // A factor outside 0 to 1 can leave the byte range; adding 256 before the second modulo
        // lifts a negative remainder, so -10 becomes 246.
        return ((v % 256) + 256) % 256;
    };
    return Rgb(mix(RedOf(lo), RedOf(hi)), mix(GreenOf(lo), GreenOf(hi)),
               mix(BlueOf(lo), BlueOf(hi)));
}

void CGridSelection::ClearAll() {
    m_blocks.clear();
}

void CGridSelection::StartBlock(int col, int row) {
    m_blocks.push_back(GridBlock{{col, row}, {col, row}});
    drag = {col, row};
}

void CGridSelection::EndBlock(int col, int row) {
    if (m_blocks.empty()) {
        StartBlock(col, row);
        return;
    }
    m_blocks.back().end = {col, row};
    drag = {col, row};
}

bool CGridSelection::GetCurrentBlock(GridBlock& block) const {
    if (m_blocks.empty())
        return false;
    block = m_blocks.back();
    return true;
}

bool CGridSelection::IsSelected(int col, int row) const {
    return std::any_of(m_blocks.begin(), m_blocks.end(),
                       [&](const GridBlock& b) { return b.Contains(col, row); });
}

std::vector<GridCellPos> CGridSelection::SelectedCells() const {
    std::vector<GridCellPos> cells;
    // Blocks may overlap: the set drops a cell already met, while the vector keeps the order of
    // first appearance.
    std::set<std::pair<int, int>> seen;
    for (const GridBlock& b : m_blocks)
        for (int row = b.Top(); row <= b.Bottom(); ++row)
            for (int col = b.Left(); col <= b.Right(); ++col)
                if (seen.insert({col, row}).second)
                    cells.push_back({col, row});
    return cells;
}

int ColumnPosition(const std::vector<int>& translation, int id) {
    const int count = static_cast<int>(translation.size());
    if (id < 0)
        return 0;
    // An id may be larger than the number of columns (the item grid shows id 12 in its fourth
    // column), so only the shortcut depends on the id being a position.
    if (id < count && translation[static_cast<size_t>(id)] == id)
        return id;
    auto it = std::find(translation.begin(), translation.end(), id);
    return it == translation.end() ? 0 : static_cast<int>(it - translation.begin());
}

// `target` is written for the arrows even when the result is false, so it counts only after true.
// With no columns or rows the last index is taken as 0, not -1.
bool KeyTarget(GridKey key, bool ctrl, GridCellPos current, int cols, int rows,
               GridCellPos& target) {
    const int lastCol = std::max(cols - 1, 0), lastRow = std::max(rows - 1, 0);
    target = current;
    switch (key) {
        case GridKey::End:
            if (current.col == lastCol)
                target.row = lastRow;
            else
                target.col = lastCol;
            return true;
        case GridKey::Home:
            if (current.col == 0)
                target.row = 0;
            else
                target.col = 0;
            return true;
        case GridKey::Left:
            target.col = 0;
            return ctrl;
        case GridKey::Right:
            target.col = lastCol;
            return ctrl;
        case GridKey::Up:
            target.row = 0;
            return ctrl;
        case GridKey::Down:
            target.row = lastRow;
            return ctrl;
        case GridKey::Other:
            break;
    }
    return false;
}

bool CanResizeColumn(const std::vector<int>& widths, int col) {
    if (col < 0 || col >= static_cast<int>(widths.size()))
        return false;
    if (widths[static_cast<size_t>(col)] != 0)
        return true;
    return std::any_of(widths.begin(), widths.begin() + col, [](int w) { return w > 0; });
}

// Example: sizes 10, 10, 10, 10 with one locked and firstVisible 2. For pos 25 the sum goes 10,
// 20, 30 and the result is 3, since column 1 is scrolled out and adds nothing.
int HeadingIndexAt(int pos, const std::vector<int>& sizes, int locked, int firstVisible,
                   int stopBefore) {
    const int count = static_cast<int>(sizes.size());
    stopBefore = std::min(stopBefore, count);
    int sum = 0;
    for (int i = 0; i < std::min(locked, stopBefore); ++i) {
        sum += sizes[static_cast<size_t>(i)];
        if (sum > pos)
            return i;
    }
    for (int i = std::max(firstVisible, locked); i < stopBefore; ++i) {
        sum += sizes[static_cast<size_t>(i)];
        if (sum > pos)
            return i;
    }
    return -1;
}

// Only a press without Shift moves the current cell. With Shift, a block that does not begin at
// the heading's edge stays and a new one starts at that edge: after a block over rows 3 to 5 and
// columns 2 to 4, Shift on row 7 adds rows 3 to 7 over all columns.
void HeadingPress(CGridSelection& selection, bool rows, int index, int lastCol, int lastRow,
                  bool shift, bool ctrl) {
    const GridCellPos first = rows ? GridCellPos{0, index} : GridCellPos{index, 0};
    GridBlock block;
    if (shift) {
        if (!selection.GetCurrentBlock(block))
            selection.StartBlock(first.col, first.row);
        else if (rows && block.Left() != 0)
            selection.StartBlock(0, block.Top());
        else if (!rows && block.Top() != 0)
            selection.StartBlock(block.Left(), 0);
    } else {
        selection.current = first;
        if (!ctrl)
            selection.ClearAll();
        selection.StartBlock(first.col, first.row);
    }
    HeadingExtend(selection, rows, index, lastCol, lastRow);
}

void HeadingExtend(CGridSelection& selection, bool rows, int index, int lastCol, int lastRow) {
    if (rows)
        selection.EndBlock(lastCol, index);
    else
        selection.EndBlock(index, lastRow);
}

}  // namespace quorvix
