/*
 * Draws the row and column headings and turns mouse input on them into selections, column sizing
 * or click calls on the grid. A press first applies any open edit and then settles the mode; moves
 * continue that mode and the left button's release ends it. m_selecting and m_sizing hold the
 * mode, m_last the heading handled last. The selection itself belongs to the grid, so changes to
 * it are followed by a redraw of the whole grid.
 */
#include "ui/GridHeading.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/GridKit.h"
#include "ui/XGridCtrl.h"

namespace quorvix {

namespace {
QPoint At(QMouseEvent* e) {
    return e->position().toPoint();
}
}  // namespace

CGridHeading::CGridHeading(CXGridCtrl* grid, bool rows, int id)
    : QWidget(grid), m_grid(grid), m_rows(rows), m_id(id) {
    setObjectName(QString::number(id));
    // Tracking delivers moves with no button held; the column heading needs them to change the
    // cursor over a border.
    setMouseTracking(true);
}

// While dragging over rows the search stops at the grid's bottom row instead of the row count; for
// columns the flag makes no difference. Callers take a negative result as no heading hit.
int CGridHeading::IndexAt(int pos, bool dragging) const {
    if (m_rows) {
        const int stop = dragging ? m_grid->BottomRow() : m_grid->GetNumberRows();
        return HeadingIndexAt(pos, m_grid->RowHeights(), m_grid->GetLockedRows(),
                              m_grid->FirstVisibleRow(), stop);
    }
    return HeadingIndexAt(pos, m_grid->ColWidths(), m_grid->GetLockedColumns(),
                          m_grid->FirstVisibleCol(), m_grid->GetNumberCols());
}

void CGridHeading::SelectByPress(int index, Qt::KeyboardModifiers mods) {
    CGridSelection& sel = m_grid->Selection();
    // A copy, because HeadingPress works on the selection itself and may move the current cell;
    // the old position is needed for the comparison and for OnCellChange.
    const GridCellPos old = sel.current;
    const bool shift = mods & Qt::ShiftModifier, ctrl = mods & Qt::ControlModifier;
    HeadingPress(sel, m_rows, index, m_grid->GetNumberCols() - 1, m_grid->GetNumberRows() - 1,
                 shift, ctrl);
    m_last = index;
    // A plain press moves the current cell as the grid does; Ctrl sets it directly.
    if (!shift && !ctrl && !(old == sel.current))
        m_grid->OnCellChange(old, sel.current);
    m_grid->RedrawAll();
}

// The drag corner goes to the far end of the heading released on: with 5 columns, releasing on row
// 2 gives column 4, row 2. A release that hits no heading leaves the corner where it was.
void CGridHeading::EndSelecting(int pos) {
    m_selecting = false;
    m_last = -1;
    const int index = IndexAt(pos, false);
    if (index >= 0) {
        CGridSelection& sel = m_grid->Selection();
        sel.drag = m_rows ? GridCellPos{m_grid->GetNumberCols() - 1, index}
                          : GridCellPos{index, m_grid->GetNumberRows() - 1};
    }
    m_grid->RedrawAll();
}

// ---- row heading ----------------------------------------------------------------------------

CRowHeading::CRowHeading(CXGridCtrl* grid) : CGridHeading(grid, true, kRowHeadingId) {}

void CRowHeading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(171, 171, 171));
    const int h = m_grid->GetRowHeight();
    const int current = m_grid->GetCurrentRow();
    for (int row = m_grid->FirstVisibleRow(), y = 0; row < m_grid->GetNumberRows() && y < height();
         ++row, y += h) {
        const GridRect r{0, y, width(), y + h};
        CGridCell cell = m_grid->GetCellLook(-1, row);
        // Cell types change pen, font and brush freely; saving around each one keeps those
        // settings and the clip from reaching the next heading.
        p.save();
        p.setClipRect(QRect(r.left, r.top, r.Width(), r.Height()));
        // The current row is passed as selected, which gives its heading the highlight colours;
        // the last argument, current, stays false.
        m_grid->GetCellType(cell.cellType)
            ->OnDraw(p, *m_grid, -1, row, r, cell, row == current, false);
        p.restore();
    }
}

void CRowHeading::mousePressEvent(QMouseEvent* e) {
    // Rows are selected, inserted and deleted here: an open edit is applied first.
    if (!m_grid->CommitEdit())
        return;
    m_grid->FocusCells();
    const int y = At(e).y();
    if (e->button() == Qt::LeftButton) {
        if (!m_selecting && m_grid->MultiSelect()) {
            // Set even when the press hits no row, so a drag begun on empty space starts selecting
            // once it reaches one.
            m_selecting = true;  // the mouse stays with the heading until the release
            const int row = IndexAt(y, false);
            if (row >= 0)
                SelectByPress(row, e->modifiers());
            return;
        }
        // Without multiple selection the grid is told of the press here and of the release in
        // mouseReleaseEvent, told apart by the last argument.
        m_grid->OnSH_LClicked(IndexAt(y, false), true);
        return;
    }
    if (e->button() != Qt::RightButton)
        return;
    const int row = IndexAt(y, false);
    if (!m_selecting && m_grid->MultiSelect() && row >= 0) {
        SelectByPress(row, e->modifiers());
        // A right press selects but starts no drag, so the index SelectByPress stored is cleared
        // again.
        m_last = -1;
        if (m_grid->MenuEnabled())
            m_grid->StartMenu(-1, row, GridSection::SideHeading, mapToGlobal(At(e)));
        return;
    }
    m_grid->OnSH_RClicked(row);
}

void CRowHeading::mouseMoveEvent(QMouseEvent* e) {
    if (!m_selecting)
        return;
    const int row = IndexAt(At(e).y(), true);
    // Moves within the same row are ignored, which saves a full redraw for each pixel.
    if (row < 0 || row == m_last)
        return;
    HeadingExtend(m_grid->Selection(), true, row, m_grid->GetNumberCols() - 1,
                  m_grid->GetNumberRows() - 1);
    m_last = row;
    m_grid->RedrawAll();
}

void CRowHeading::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    if (m_selecting) {
        EndSelecting(At(e).y());
        return;
    }
    m_grid->OnSH_LClicked(IndexAt(At(e).y(), false), false);
}

// ---- column heading -------------------------------------------------------------------------

CColumnHeading::CColumnHeading(CXGridCtrl* grid) : CGridHeading(grid, false, kColumnHeadingId) {}

void CColumnHeading::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(171, 171, 171));
    const int current = m_grid->GetCurrentCol();
    // Columns are laid out with the locked ones first, then those from the first visible on;
    // BorderAt must walk them in the same order for borders to be found where they are drawn.
    std::vector<int> cols;
    for (int c = 0; c < m_grid->GetLockedColumns(); ++c)
        cols.push_back(c);
    for (int c = m_grid->FirstVisibleCol(); c < m_grid->GetNumberCols(); ++c)
        cols.push_back(c);
    int x = 0;
    for (size_t i = 0; i < cols.size() && x < width(); ++i) {
        const int c = cols[i];
        CGridCell cell = m_grid->GetCellLook(c, -1);
        if (!m_grid->JoinsEnabled()) {
            cell.joinRight = 0;
            cell.joinedLeft = false;
        }
        int w = m_grid->GetColWidth(c);
        // A joined column is skipped only if its left neighbour comes just before it in this
        // layout. When that neighbour is scrolled out of view, the column draws its own heading,
        // as nothing else would cover its space.
        if (cell.joinedLeft && i > 0 && cols[i - 1] == c - 1) {
            x += w;  // drawn with the cell to its left
            continue;
        }
        // With widths 50, 60 and 70 and joinRight 2 the heading is drawn 180 wide, but x advances
        // by 50 only; the two joined columns then add their own widths as they are skipped.
        for (int j = 1; j <= cell.joinRight && c + j < m_grid->GetNumberCols(); ++j)
            w += m_grid->GetColWidth(c + j);
        // Columns of width 0 are hidden and draw nothing.
        if (w > 0) {
            const GridRect r{x, 0, x + w, height()};
            p.save();
            p.setClipRect(QRect(r.left, r.top, r.Width(), r.Height()));
            m_grid->GetCellType(cell.cellType)
                ->OnDraw(p, *m_grid, c, -1, r, cell, c == current, false);
            p.restore();
        }
        x += m_grid->GetColWidth(c);
    }
}

// A border can be grabbed within 3 pixels on either side. If one column ends at 200 and the next
// has width 0, both borders lie at 200, and x = 199 returns the hidden one, so it can be pulled
// open again.
int CColumnHeading::BorderAt(int x) const {
    int found = -1, right = 0;
    auto check = [&](int c) {
        right += m_grid->GetColWidth(c);
        if (x >= right - 3 && x <= right + 3)
            found = c;  // the last one wins, so a hidden column behind a border is reached
    };
    for (int c = 0; c < m_grid->GetLockedColumns(); ++c)
        check(c);
    for (int c = m_grid->FirstVisibleCol(); c < m_grid->GetNumberCols() && right <= width(); ++c)
        check(c);
    return found;
}

void CColumnHeading::mousePressEvent(QMouseEvent* e) {
    if (!m_grid->CommitEdit())
        return;
    m_grid->FocusCells();
    if (e->button() != Qt::LeftButton)
        return;
    const int x = At(e).x();
    const int border = BorderAt(x);
    // Sizing is tested before selecting, so a press near a border does not select the column. If
    // the grid refuses to size it, the press is treated as one on the heading.
    if (border >= 0 && m_grid->OnCanSizeCol(border)) {
        m_sizing = border;
        // The starting position and width are kept so each move is reckoned from the press, not
        // from the move before.
        m_sizeStart = x;
        m_sizeWidth = m_grid->GetColWidth(border);
        return;
    }
    // With column swapping on, the press goes to the grid as a click and no selection starts.
    if (!m_selecting && m_grid->MultiSelect() && !m_grid->ColumnSwapping()) {
        m_selecting = true;
        const int col = IndexAt(x, false);
        if (col >= 0)
            SelectByPress(col, e->modifiers());
        return;
    }
    m_grid->OnTH_LClicked(IndexAt(x, false), true);
}

void CColumnHeading::mouseMoveEvent(QMouseEvent* e) {
    const int x = At(e).x();
    if (m_sizing >= 0) {
        // A width of 80 pressed at 200 becomes 50 at 170. At 100 it would be -20 and is held at 0,
        // which hides the column.
        int w = std::max(m_sizeWidth + x - m_sizeStart, 0);
        m_grid->OnColSizing(m_sizing, w);
        m_grid->SetColWidth(m_sizing, w);  // redrawn while dragging
        return;
    }
    if (m_selecting) {
        const int col = IndexAt(x, false);
        // Off the headings the selection stays as it is, and only the cursor below is updated.
        if (col >= 0) {
            if (col != m_last) {
                HeadingExtend(m_grid->Selection(), false, col, m_grid->GetNumberCols() - 1,
                              m_grid->GetNumberRows() - 1);
                m_last = col;
                m_grid->RedrawAll();
            }
            return;
        }
    }
    const int border = BorderAt(x);
    setCursor(border >= 0 && m_grid->OnCanSizeCol(border) ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void CColumnHeading::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    const int x = At(e).x();
    if (m_selecting) {
        EndSelecting(x);
        return;
    }
    if (m_sizing >= 0) {
        // The final width is read back from the grid, and m_sizing is cleared only after the call
        // that still needs it as the column. From then on moves only select or set the cursor.
        m_grid->OnColSized(m_sizing, m_grid->GetColWidth(m_sizing));
        m_sizing = -1;
        return;
    }
    m_grid->OnTH_LClicked(IndexAt(x, false), false);
}

}  // namespace quorvix
