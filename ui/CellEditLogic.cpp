/*
 * Decides what a key does during an in-cell edit and how far the edit rectangle grows, from the
 * passed values alone and without touching a control. Target cells are not checked against the
 * grid's size: column -1 or a column past the last one goes to the caller as it is.
 */
#include "ui/CellEditLogic.h"

#include <algorithm>

namespace quorvix {

EditKeyResult EditKeyAction(EditKey key, const EditKeyState& s) {
    const GridCellPos c = s.cell;
    auto go = [](int col, int row) { return EditKeyResult{EditKeyResult::Continue, {col, row}}; };
    const bool nothingSelected = s.selStart == s.selEnd;
    switch (key) {
        case EditKey::Tab:
            if (!s.shift)
                return go(c.col + 1, c.row);
            return c.col == 0 ? go(-1, c.row - 1) : go(c.col - 1, c.row);
        case EditKey::Enter:
            if (s.ctrl && s.ctrlEnterKeeps)
                return {EditKeyResult::Consume, {}};
            return go(c.col + 1, c.row);
        case EditKey::Escape:
            return {EditKeyResult::Cancel, {}};
        case EditKey::Left:
            if (nothingSelected && s.selEnd == 0)
                return go(c.col - 1, c.row);
            break;
        case EditKey::Right:
            // Right leaves the cell with the caret at the end or with the whole text selected; min
            // and max allow for a selection made backwards.
            if ((nothingSelected && s.selEnd == s.length) ||
                (std::min(s.selStart, s.selEnd) == 0 && std::max(s.selStart, s.selEnd) == s.length))
                return go(c.col + 1, c.row);
            break;
        case EditKey::Up:
            return go(c.col, c.row - 1);
        case EditKey::Down:
            return go(c.col, c.row + 1);
        case EditKey::Delete:
            return {EditKeyResult::VerifyDelete, {}};
        case EditKey::Other:
            break;
    }
    return {EditKeyResult::Pass, {}};
}

GridRect ExpandEditRect(const GridRect& edit, int measuredRight, int measuredBottom,
                        const GridRect& area, const std::function<int(int)>& cellRightAt,
                        const std::function<int(int)>& cellBottomAt) {
    GridRect r = edit;
    measuredBottom = std::min(measuredBottom, area.bottom - 1);
    if (measuredRight > edit.right)
        r.right = std::min(cellRightAt(measuredRight), area.right) - 1;
    if (measuredBottom > edit.bottom) {
        // Growing downwards also takes the full width. With an area of 300 by 200 and a row edge
        // at 120, right becomes 299 and bottom 119.
        r.right = area.right - 1;
        r.bottom = std::min(cellBottomAt(measuredBottom), area.bottom) - 1;
    }
    r.right = std::max(r.right, edit.right);
    r.bottom = std::max(r.bottom, edit.bottom);
    return r;
}

}  // namespace quorvix
