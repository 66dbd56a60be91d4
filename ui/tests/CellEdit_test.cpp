/*
 * Runs the decisions behind the cell editor as tables of plain values, with no window or grid. The
 * first test copies each row into an EditKeyState and checks what EditKeyAction does with the key
 * and which cell it names. The second gives ExpandEditRect a measured text extent and two
 * callbacks that describe a regular grid, and checks how far the rectangle grows.
 */
#include <gtest/gtest.h>

#include "ui/CellEditLogic.h"

using namespace quorvix;

// Cells are {column, row}: Enter and Tab go right, from {2, 3} to {3, 3}, and Down goes to {2, 4}.
// Shift+Tab in column 0 names column -1 of the row above, so the taker of the result has to turn
// that into a real column.
TEST(EditKeyAction, KeysEndTheEditAndNameTheNextCell) {
    using K = EditKeyResult::Kind;
    struct Case {
        const char* what;
        EditKey key;
        GridCellPos cell;
        bool shift, ctrl;
        // Equal values are a caret. Left ends the edit only with the caret at 0. Right ends it
        // with the caret at the end or with the whole text selected: 0 to 3 of 3 leaves, 1 to 3 of
        // 3 stays in the text.
        int selStart, selEnd, length;
        bool ctrlEnterKeeps;
        K kind;
        GridCellPos next;
    } cases[] = {
        {"Escape", EditKey::Escape, {2, 3}, false, false, 1, 1, 3, false, K::Cancel, {}},
        {"Enter", EditKey::Enter, {2, 3}, false, false, 1, 1, 3, false, K::Continue, {3, 3}},
        {"Ctrl+Enter kept", EditKey::Enter, {2, 3}, false, true, 1, 1, 3, true, K::Consume, {}},
        {"Ctrl+Enter", EditKey::Enter, {2, 3}, false, true, 1, 1, 3, false, K::Continue, {3, 3}},
        {"Tab", EditKey::Tab, {2, 3}, false, false, 1, 1, 3, false, K::Continue, {3, 3}},
        {"Shift+Tab", EditKey::Tab, {2, 3}, true, false, 1, 1, 3, false, K::Continue, {1, 3}},
        {"Shift+Tab col 0",
         EditKey::Tab,
         {0, 3},
         true,
         false,
         1,
         1,
         3,
         false,
         K::Continue,
         {-1, 2}},
        {"Left at 0", EditKey::Left, {2, 3}, false, false, 0, 0, 3, false, K::Continue, {1, 3}},
        {"Left mid-text", EditKey::Left, {2, 3}, false, false, 2, 2, 3, false, K::Pass, {}},
        {"Left with selection", EditKey::Left, {2, 3}, false, false, 0, 3, 3, false, K::Pass, {}},
        {"Right mid-text", EditKey::Right, {2, 3}, false, false, 1, 1, 3, false, K::Pass, {}},
        {"Right at end", EditKey::Right, {2, 3}, false, false, 3, 3, 3, false, K::Continue, {3, 3}},
        {"Right all selected",
         EditKey::Right,
         {2, 3},
         false,
         false,
         0,
         3,
         3,
         false,
         K::Continue,
         {3, 3}},
        {"Right part selected", EditKey::Right, {2, 3}, false, false, 1, 3, 3, false, K::Pass, {}},
        {"Up", EditKey::Up, {2, 3}, false, false, 1, 1, 3, false, K::Continue, {2, 2}},
        {"Down", EditKey::Down, {2, 3}, false, false, 1, 1, 3, false, K::Continue, {2, 4}},
        {"Delete", EditKey::Delete, {2, 3}, false, false, 1, 1, 3, false, K::VerifyDelete, {}},
        {"other", EditKey::Other, {2, 3}, false, false, 1, 1, 3, false, K::Pass, {}},
    };
    for (const Case& c : cases) {
        EditKeyState s;
        s.cell = c.cell;
        s.shift = c.shift;
        s.ctrl = c.ctrl;
        s.selStart = c.selStart;
        s.selEnd = c.selEnd;
        s.length = c.length;
        s.ctrlEnterKeeps = c.ctrlEnterKeeps;
        const EditKeyResult r = EditKeyAction(c.key, s);
        EXPECT_EQ(r.kind, c.kind) << c.what;
        // Other kinds name no next cell, so their {} is not compared.
        if (c.kind == K::Continue) {
            EXPECT_EQ(r.cell, c.next) << c.what;
        }
    }
}

TEST(ExpandEditRect, GrowsCellByCellToTheRightThenDown) {
    // Columns 100 wide, rows 20 high, the cell area 400 x 200.
    const GridRect area{0, 0, 400, 200};
    // Gives the first x behind the column: 230 lies in column 2 and yields 300, which becomes the
    // inclusive right edge 299.
    auto right = [](int x) { return (x / 100 + 1) * 100; };
    auto bottom = [](int y) { return (y / 20 + 1) * 20; };
    // Column 1, row 2. Its right and bottom are inclusive, while the area's 400 and 200 are the
    // first values outside.
    const GridRect edit{100, 40, 199, 59};
    struct Case {
        const char* what;
        int measuredRight, measuredBottom;
        GridRect expected;
    } cases[] = {
        {"fits", 150, 55, edit},
        {"one cell more", 230, 55, {100, 40, 299, 59}},
        {"to the edge", 399, 55, {100, 40, 399, 59}},
        {"wraps down", 399, 75, {100, 40, 399, 79}},
        {"kept inside the area", 399, 500, {100, 40, 399, 199}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandEditRect(edit, c.measuredRight, c.measuredBottom, area, right, bottom),
                  c.expected)
            << c.what;
    // Never narrower or lower than it is.
    const GridRect wide{100, 40, 399, 79};
    EXPECT_EQ(ExpandEditRect(wide, 150, 55, area, right, bottom), wide);
}
