/*
 * Checks the grid helpers as plain functions and values, without opening a window: column lookup,
 * keyboard jumps, colour blending, resize and hit tests, heading presses, block selection and the
 * font cache. Most tests walk a table of cases through one call, with the case printed on failure.
 * Grid positions are written column first, then row, and count from zero. The selection tests
 * share one pattern: StartBlock opens a block, EndBlock sets its far corner, and the later block
 * is the current one.
 */
#include "ui/GridKit.h"

#include <gtest/gtest.h>

#include "ui/FontCache.h"

using namespace quorvix;

// An id that is not in the table gives 0, the same answer as for the id in the first column. In
// itemLayout the absent id 6 and the present id 0 both yield 0, so a caller cannot tell them apart
// by the result.
TEST(ColumnPosition, FindsTheScreenColumnOfAnId) {
    const std::vector<int> identity{0, 1, 2, 3};
    const std::vector<int> itemLayout{0, 1, 2, 12, 3, 5};  // ids in screen order
    struct Case {
        const std::vector<int>& translation;
        int id;
        int expected;
    } cases[] = {
        {identity, 2, 2},   {identity, 7, 0},   {identity, -1, 0},  {itemLayout, 12, 3},
        {itemLayout, 3, 4}, {itemLayout, 5, 5}, {itemLayout, 6, 0}, {itemLayout, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColumnPosition(c.translation, c.id), c.expected) << "id " << c.id;
}

TEST(KeyTarget, EndHomeAndCtrlArrowsGoToTheEdges) {
    // For a key that is not handled the target is not compared, so the last field of those two
    // rows has no effect.
    struct Case {
        GridKey key;
        bool ctrl;
        GridCellPos from;
        bool handled;
        GridCellPos to;
    } cases[] = {
        {GridKey::Down, true, {2, 1}, true, {2, 4}},
        {GridKey::Up, true, {2, 3}, true, {2, 0}},
        {GridKey::Left, true, {2, 3}, true, {0, 3}},
        {GridKey::Right, true, {2, 3}, true, {5, 3}},
        {GridKey::Home, false, {3, 2}, true, {0, 2}},
        {GridKey::Home, false, {0, 2}, true, {0, 0}},
        {GridKey::End, false, {3, 2}, true, {5, 2}},
        {GridKey::End, false, {5, 2}, true, {5, 4}},
        {GridKey::Down, false, {2, 1}, false, {2, 4}},
        {GridKey::Other, true, {2, 1}, false, {2, 1}},
    };
    for (const Case& c : cases) {
        GridCellPos to;
        // The grid has 6 columns and 5 rows, so the edges are column 5 and row 4. Home in column 0
        // has no further column to go to and jumps to row 0; End in column 5 jumps to row 4 in the
        // same way.
        EXPECT_EQ(KeyTarget(c.key, c.ctrl, c.from, 6, 5, to), c.handled);
        if (c.handled) {
            EXPECT_EQ(to, c.to) << static_cast<int>(c.key) << " from " << c.from.col << ","
                                << c.from.row;
        }
    }
}

TEST(BlendColor, MovesTheSmallerColourTowardsTheLarger) {
    struct Case {
        Color a, b;
        double factor;
        Color expected;
    } cases[] = {
        {Rgb(255, 255, 255), Rgb(162, 192, 248), 0.6, Rgb(217, 229, 252)},
        {Rgb(162, 192, 248), Rgb(255, 255, 255), 0.6, Rgb(217, 229, 252)},
        {Rgb(0, 0, 0), Rgb(255, 255, 255), 0.2, Rgb(51, 51, 51)},
        // Components of the larger colour may be smaller: truncated towards zero.
        {Rgb(0, 0, 1), Rgb(255, 0, 0), 0.5, Rgb(128, 0, 0)},
        {Rgb(10, 20, 30), Rgb(200, 100, 50), 0.0, Rgb(10, 20, 30)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendColor(c.a, c.b, c.factor), c.expected) << std::hex << c.a << " " << c.b;
}

TEST(CanResizeColumn, AZeroWidthColumnNeedsAWiderOneLeftOfIt) {
    // Column 3 has width 0 but column 2 with 50 lies left of it, so it can be resized; columns 0
    // and 1 have nothing but zero widths before them.
    const std::vector<int> widths{0, 0, 50, 0, 30};
    const bool expected[] = {false, false, true, true, true};
    for (int col = 0; col < 5; ++col)
        EXPECT_EQ(CanResizeColumn(widths, col), expected[col]) << col;
    // An index one past the last column is refused rather than read from the vector.
    EXPECT_FALSE(CanResizeColumn(widths, 5));
}

TEST(HeadingIndexAt, WalksLockedThenVisibleSizes) {
    const std::vector<int> rows(10, 20);
    const std::vector<int> cols{100, 75, 75, 75, 75};
    // Locked sizes are used up first, then the walk goes on at firstVisible. With cols, position
    // 120 passes the locked 100 and lies 20 into column 2; 180 lies past 175 and so in column 3.
    // With stopBefore 6, rows 3 to 5 cover 0 to 59, so 70 gives -1.
    struct Case {
        const std::vector<int>& sizes;
        int pos, locked, firstVisible, stopBefore, expected;
    } cases[] = {
        {rows, 0, 0, 3, 10, 3},   {rows, 19, 0, 3, 10, 3},   {rows, 20, 0, 3, 10, 4},
        {rows, 139, 0, 3, 10, 9}, {rows, 140, 0, 3, 10, -1}, {rows, 70, 0, 3, 6, -1},
        {rows, 59, 0, 3, 6, 5},   {cols, 50, 1, 2, 5, 0},    {cols, 120, 1, 2, 5, 2},
        {cols, 180, 1, 2, 5, 3},  {cols, 400, 1, 2, 5, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeadingIndexAt(c.pos, c.sizes, c.locked, c.firstVisible, c.stopBefore),
                  c.expected)
            << "pos " << c.pos;
}

namespace {
struct BlockCase {
    const char* what;
    std::vector<GridBlock> before;  // blocks present, the last is current
    bool rows;
    int index;
    bool shift, ctrl;
    std::vector<GridBlock> after;
    GridCellPos current;
};
GridBlock B(int c1, int r1, int c2, int r2) {
    return GridBlock{{c1, r1}, {c2, r2}};
}
}  // namespace

// 5 columns (last 4), 10 rows (last 9); the current cell starts at (3, 3).
TEST(HeadingPress, ShiftCtrlAndPlainBlockRules) {
    const BlockCase cases[] = {
        {"plain row", {B(1, 1, 2, 2)}, true, 5, false, false, {B(0, 5, 4, 5)}, {0, 5}},
        {"ctrl row", {B(0, 5, 4, 5)}, true, 2, false, true, {B(0, 5, 4, 5), B(0, 2, 4, 2)}, {0, 2}},
        {"shift row restarts at column 0",
         {B(2, 3, 3, 4)},
         true,
         7,
         true,
         false,
         {B(2, 3, 3, 4), B(0, 3, 4, 7)},
         {3, 3}},
        {"shift row extends a full-row block",
         {B(0, 3, 4, 3)},
         true,
         6,
         true,
         false,
         {B(0, 3, 4, 6)},
         {3, 3}},
        {"shift row without a block", {}, true, 7, true, false, {B(0, 7, 4, 7)}, {3, 3}},
        {"plain column", {}, false, 2, false, false, {B(2, 0, 2, 9)}, {2, 0}},
        {"shift column restarts at row 0",
         {B(1, 4, 2, 5)},
         false,
         3,
         true,
         false,
         {B(1, 4, 2, 5), B(1, 0, 3, 9)},
         {3, 3}},
    };
    // Each case gets a fresh selection, since a press changes blocks, current cell and drag
    // position together.
    for (const BlockCase& c : cases) {
        CGridSelection sel;
        // The shift cases expect (3, 3) afterwards although their blocks start elsewhere, so
        // StartBlock must leave the current cell alone.
        sel.current = {3, 3};
        for (const GridBlock& b : c.before) {
            sel.StartBlock(b.start.col, b.start.row);
            sel.EndBlock(b.end.col, b.end.row);
        }
        HeadingPress(sel, c.rows, c.index, 4, 9, c.shift, c.ctrl);
        ASSERT_EQ(sel.Blocks().size(), c.after.size()) << c.what;
        for (size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(sel.Blocks()[i].start, c.after[i].start) << c.what;
            EXPECT_EQ(sel.Blocks()[i].end, c.after[i].end) << c.what;
        }
        EXPECT_EQ(sel.current, c.current) << c.what;
        // The drag corner has to match the end of the last block, from which a following mouse
        // move would go on.
        EXPECT_EQ(sel.drag, c.after.back().end) << c.what;
    }
}

TEST(CGridSelection, EnumeratesEverySelectedCellOnce) {
    CGridSelection sel;
    sel.StartBlock(0, 0);
    sel.EndBlock(1, 1);
    // The second block overlaps the first in (1, 1). That cell is listed once, at its place in the
    // first block, and the second block adds just (2, 1).
    sel.StartBlock(1, 1);
    sel.EndBlock(2, 1);
    const std::vector<GridCellPos> cells = sel.SelectedCells();
    const std::vector<GridCellPos> expected{{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 1}};
    EXPECT_EQ(cells, expected);
    EXPECT_TRUE(sel.IsSelected(2, 1));
    // Cell (2, 0) lies inside the rectangle around both blocks but in neither of them.
    EXPECT_FALSE(sel.IsSelected(2, 0));
}

TEST(CFontCache, EqualDescriptionsShareOneFont) {
    CFontCache cache;
    const QFont* a = cache.GetFont(-11, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    const QFont* b = cache.GetFont(-11, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    const QFont* heading = cache.GetFont(-13, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    // The fields left at their defaults must equal the zeros passed above, or the lookup would
    // create another font.
    LogFont d;
    d.height = -11;
    d.weight = 200;
    d.faceName = "Arial";
    EXPECT_EQ(a, b);
    EXPECT_EQ(cache.GetFontIndirect(d), a);
    EXPECT_NE(heading, a);
    d.faceName = "arial";  // face names compare exactly
    EXPECT_NE(cache.GetFontIndirect(d), a);
    // The three are height -11, height -13 and the lower-case face name.
    EXPECT_EQ(cache.Count(), 3u);
    // The pointer is used after further fonts were added, so growth of the cache must not move
    // fonts already handed out. A height of -11 becomes 11 pixels.
    EXPECT_EQ(a->pixelSize(), 11);
    EXPECT_EQ(heading->pixelSize(), 13);
}
