#pragma once
// The grid kit's plain rules, without widgets: colours in the stored 0x00BBGGRR form, cell
// positions and rectangles, the selection (blocks, current cell, drag cell), the translation
// of screen columns to data columns, key targets, the resize rule, the heading hit-test walk
// and the block rules of a heading press. The windows in XGridCtrl and GridHeading apply them.

#include <cstdint>
#include <functional>
#include <vector>

namespace quorvix {

using Color = uint32_t;  // 0x00BBGGRR, as the system stored colours
constexpr Color Rgb(int r, int g, int b) {
    return static_cast<Color>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(Color c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(Color c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(Color c) {
    return static_cast<int>((c >> 16) & 0xFF);
}
inline constexpr Color kUnsetColor = 0xFFFFFFFF;

// Mixes two colours: the numerically smaller one moved towards the larger by `factor`, per
// component, truncated and taken modulo 256.
Color BlendColor(Color a, Color b, double factor);

struct GridRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const GridRect&) const = default;
};

struct GridCellPos {
    int col = -1;
    int row = -1;
    bool operator==(const GridCellPos&) const = default;
};

// One selection block from its start to its end cell (either corner may be the larger).
struct GridBlock {
    GridCellPos start, end;
    int Left() const { return start.col < end.col ? start.col : end.col; }
    int Right() const { return start.col < end.col ? end.col : start.col; }
    int Top() const { return start.row < end.row ? start.row : end.row; }
    int Bottom() const { return start.row < end.row ? end.row : start.row; }
    bool Contains(int col, int row) const {
        return col >= Left() && col <= Right() && row >= Top() && row <= Bottom();
    }
};

// The kit's multiple selection: blocks in the order they were started, the current cell and
// the drag cell (the moving corner that keyboard extension continues from).
class CGridSelection {
public:
    void ClearAll();
    // A new block at the cell, added to the others; the drag cell goes there.
    void StartBlock(int col, int row);
    // The newest block ends at the cell (a block is started there when there is none).
    void EndBlock(int col, int row);
    // The newest block; false when there is none.
    bool GetCurrentBlock(GridBlock& block) const;
    bool IsSelected(int col, int row) const;
    bool Empty() const { return m_blocks.empty(); }
    const std::vector<GridBlock>& Blocks() const { return m_blocks; }
    // Every selected cell once, block by block, row by row.
    std::vector<GridCellPos> SelectedCells() const;

    GridCellPos current;
    GridCellPos drag;

private:
    std::vector<GridBlock> m_blocks;
};

// The screen position that shows data column `id` (translation: screen column -> data
// column): the id itself when its position shows it; else the first position that does; 0
// when none does or the id is negative.
int ColumnPosition(const std::vector<int>& translation, int id);

enum class GridKey { End, Home, Left, Right, Up, Down, Other };

// The cell the base's keys move to: End in the last column to the last row, elsewhere to the
// last column; Home in the first column to the first row, elsewhere to the first column;
// Ctrl+arrows to the first or last column or row. False for any other key.
bool KeyTarget(GridKey key, bool ctrl, GridCellPos current, int cols, int rows,
               GridCellPos& target);

// A column may be sized when it has a width or a column left of it has one.
bool CanResizeColumn(const std::vector<int>& widths, int col);

// The row (column) under `pos`: sizes added in display order, the locked ones first, then
// from `firstVisible` on, up to (not including) `stopBefore`; -1 when the sum never exceeds
// `pos`.
int HeadingIndexAt(int pos, const std::vector<int>& sizes, int locked, int firstVisible,
                   int stopBefore);

// A press on the heading of row (rows true) or column `index`: the block rules of Shift, Ctrl
// and a plain press; the current block then ends at the last column of the row (last row of
// the column). A Shift press without a block starts one at the first cell of the pressed row
// (column), keeping the selection.
void HeadingPress(CGridSelection& selection, bool rows, int index, int lastCol, int lastRow,
                  bool shift, bool ctrl);
// Dragging over the heading reached `index`: the current block ends there.
void HeadingExtend(CGridSelection& selection, bool rows, int index, int lastCol, int lastRow);

}  // namespace quorvix
