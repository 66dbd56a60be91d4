/*
 * A child widget for the cells forwards painting and input to CXGridCtrl, which offers each event
 * to the cell's type first, then to the overridable On... handlers, and applies its own selection
 * and movement last. Cells are not stored here: GetCellLook builds one on each request from the
 * defaults, the data source and OnGetCell. The scroll bars drive m_topRow and m_leftCol, from
 * which all cell rectangles follow. An edit runs from StartEdit to FinishEdit with m_editing set,
 * and code that changes rows must go through CommitEdit first. Positions below zero mean a heading
 * or no cell.
 */
#include "ui/XGridCtrl.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "ui/GridHeading.h"
#include "ui/XCellEdit.h"

namespace quorvix {

namespace {
QColor Q(Color c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}
QRect Q(const GridRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
// The system colour of the application workspace, behind the cells.
const QColor kWorkspace(171, 171, 171);
const QColor kGridLine(157, 157, 161);
}  // namespace

// The cell area: paints the cells and passes input to the grid.
class CGridArea : public QWidget {
public:
    explicit CGridArea(CXGridCtrl* grid) : QWidget(grid), m_grid(grid) {
        setFocusPolicy(Qt::StrongFocus);
        // Qt does not erase the background of an opaque widget, so DrawCells has to fill the whole
        // area on every paint.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Tracking delivers moves without a button too; MouseMove needs them to end a drag whose
        // release was never seen.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        m_grid->DrawCells(p);
    }
    void keyPressEvent(QKeyEvent* e) override {
        m_grid->KeyPress(e->key(), e->modifiers(), e->text());
    }
    void mousePressEvent(QMouseEvent* e) override {
        m_grid->MousePress(e->position().toPoint().x(), e->position().toPoint().y(), e->button(),
                           e->modifiers());
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        m_grid->MouseMove(e->position().toPoint().x(), e->position().toPoint().y(),
                          e->buttons() & Qt::LeftButton);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        m_grid->MouseRelease(e->position().toPoint().x(), e->position().toPoint().y(), e->button());
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        m_grid->MouseDouble(e->position().toPoint().x(), e->position().toPoint().y(),
                            e->modifiers());
    }
    void wheelEvent(QWheelEvent* e) override {
        // A usual wheel notch of 120 moves three rows; turning away from the user is positive and
        // goes up. ScrollToRow keeps the result in range.
        m_grid->ScrollToRow(m_grid->FirstVisibleRow() - e->angleDelta().y() / 40);
    }
    bool focusNextPrevChild(bool) override { return false; }  // Tab is the grid's key
    void focusInEvent(QFocusEvent* e) override {
        QWidget::focusInEvent(e);
        m_grid->OnSetFocus(e->reason());
    }

private:
    CXGridCtrl* m_grid;
};

// The button in the corner between the headings.
class CGridCorner : public QWidget {
public:
    explicit CGridCorner(CXGridCtrl* grid) : QWidget(grid), m_grid(grid) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Q(ColorOr(m_grid->HeadingDefault().backColor, Rgb(239, 237, 222))));
        p.setPen(kGridLine);
        p.drawLine(width() - 1, 0, width() - 1, height() - 1);
        p.drawLine(0, height() - 1, width() - 1, height() - 1);
    }
    // The button is not checked here because OnCB_LClicked does nothing on a press; the release
    // below is limited to the left button.
    void mousePressEvent(QMouseEvent*) override { m_grid->OnCB_LClicked(true); }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            m_grid->OnCB_LClicked(false);
    }

private:
    CXGridCtrl* m_grid;
};

CXGridCtrl::CXGridCtrl(QWidget* parent) : QWidget(parent) {
    // The index in this list is the number cells carry in cellType, so the order must not change,
    // and entry 0 is also the fallback of GetCellType.
    m_types = {&m_normal, &m_checkBox, &m_arrow};
    for (size_t i = 0; i < m_types.size(); ++i)
        m_types[i]->SetRegistration(static_cast<int>(i));
    m_area = new CGridArea(this);
    m_corner = new CGridCorner(this);
    m_vscroll = new QScrollBar(Qt::Vertical, this);
    m_hscroll = new QScrollBar(Qt::Horizontal, this);
    // The scroll bar leads and m_topRow follows. Code that scrolls calls setValue and relies on
    // this handler having run when the call returns.
    QObject::connect(m_vscroll, &QScrollBar::valueChanged, this, [this](int v) {
        m_topRow = v;
        RedrawAll();
    });
    QObject::connect(m_hscroll, &QScrollBar::valueChanged, this, [this](int v) {
        m_leftCol = v;
        RedrawAll();
    });
    m_menu = new QMenu(this);
    // The menu is shown without waiting for its end, so the command uses the cell and section that
    // StartMenu remembered.
    QObject::connect(m_menu, &QMenu::triggered, this, [this](QAction* a) {
        OnMenuCommand(m_menuCell.col, m_menuCell.row, m_menuSection, a->data().toInt());
    });
    m_rowHeading = new CRowHeading(this);
    m_colHeading = new CColumnHeading(this);
    // This comes last because laying out the grid touches every child created above.
    resize(400, 300);
}

CXGridCtrl::~CXGridCtrl() {
    // The edit goes first, while the grid it reports to is whole.
    m_editing = false;
    delete m_edit;
    m_edit = nullptr;
}

QWidget* CXGridCtrl::CellArea() const {
    return m_area;
}
QWidget* CXGridCtrl::Corner() const {
    return m_corner;
}

// ---- sizes and layout -----------------------------------------------------------------------

void CXGridCtrl::SetNumberCols(int cols, bool redraw) {
    cols = std::max(cols, 0);
    // Existing columns keep their width and new ones get 75 pixels. Columns that are removed and
    // added again start afresh.
    m_colWidths.resize(static_cast<size_t>(cols), 75);
    const int old = static_cast<int>(m_translation.size());
    m_translation.resize(static_cast<size_t>(cols));
    // A new column shows the data column of the same number until SetColTranslation says
    // otherwise.
    for (int c = old; c < cols; ++c)
        m_translation[static_cast<size_t>(c)] = c;
    // The upper bound is never below m_lockedCols, which keeps the clamp valid even with no
    // columns at all.
    m_leftCol = std::clamp(m_leftCol, m_lockedCols, std::max(cols - 1, m_lockedCols));
    UpdateScrollBars();
    if (redraw)
        RedrawAll();
}

void CXGridCtrl::SetNumberRows(int rows, bool redraw) {
    m_rows = std::max(rows, 0);
    // With no rows left the current row becomes -1, which means no current cell. OnCellChange is
    // not called for this.
    if (m_sel.current.row >= m_rows)
        m_sel.current.row = m_rows - 1;
    UpdateScrollBars();
    if (redraw)
        RedrawAll();
}

void CXGridCtrl::SetColWidth(int col, int width) {
    // A width of 0 hides the column: DrawCell skips it, but it keeps its number.
    if (col >= 0 && col < GetNumberCols())
        m_colWidths[static_cast<size_t>(col)] = std::max(width, 0);
    UpdateScrollBars();
    RedrawAll();
}

int CXGridCtrl::GetColWidth(int col) const {
    return col >= 0 && col < GetNumberCols() ? m_colWidths[static_cast<size_t>(col)] : 0;
}

void CXGridCtrl::SetSH_Width(int width) {
    m_sideWidth = std::max(width, 0);
    // A single side column always has the full side width; with several, their own widths are left
    // as they are.
    if (m_sideColWidths.size() == 1)
        m_sideColWidths[0] = m_sideWidth;
    Layout();
}

void CXGridCtrl::SetSH_NumberCols(int cols) {
    // Added side columns are 0 wide. The total side width does not change until SetSH_ColWidth
    // sums them up.
    m_sideColWidths.resize(static_cast<size_t>(std::max(cols, 0)), 0);
}

void CXGridCtrl::SetSH_ColWidth(int sideCol, int width) {
    if (sideCol < 0 || sideCol >= GetSH_NumberCols())
        return;
    m_sideColWidths[static_cast<size_t>(sideCol)] = std::max(width, 0);
    // The side width is the sum of its columns: 40 and 60 give 100. This replaces any value set
    // through SetSH_Width.
    m_sideWidth = 0;
    for (int w : m_sideColWidths)
        m_sideWidth += w;
    Layout();
}

int CXGridCtrl::GetSH_ColWidth(int sideCol) const {
    // -1 tells an unknown side column from one that is 0 wide; GetColumnWidthById depends on the
    // difference.
    if (sideCol < 0 || sideCol >= GetSH_NumberCols())
        return -1;
    return m_sideColWidths[static_cast<size_t>(sideCol)];
}

void CXGridCtrl::SetTH_Height(int height) {
    m_topHeight = std::max(height, 0);
    Layout();
}

void CXGridCtrl::SetColTranslation(int col, int dataCol) {
    if (col >= 0 && col < GetNumberCols())
        m_translation[static_cast<size_t>(col)] = dataCol;
}

int CXGridCtrl::GetColTranslation(int col) const {
    // A column outside the grid is returned unchanged.
    return col >= 0 && col < GetNumberCols() ? m_translation[static_cast<size_t>(col)] : col;
}

void CXGridCtrl::LockColumns(int count) {
    m_lockedCols = std::clamp(count, 0, GetNumberCols());
    // The scrolled part starts after the locked columns; a smaller m_leftCol would show a locked
    // column twice.
    m_leftCol = std::max(m_leftCol, m_lockedCols);
    UpdateScrollBars();
    RedrawAll();
}

void CXGridCtrl::SetMultiSelectMode(bool on) {
    m_multiSelect = on;
    if (!on)
        m_sel.ClearAll();
}

void CXGridCtrl::SetPaintMode(bool on) {
    // While painting is off, RedrawAll does nothing, so many changes can be made in a row;
    // switching it on repaints once for all of them.
    m_paint = on;
    if (on)
        RedrawAll();
}

void CXGridCtrl::resizeEvent(QResizeEvent*) {
    Layout();
}

void CXGridCtrl::Layout() {
    const int sb = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // For a 400 by 300 grid with a side width of 40, a top height of 20 and 17 pixel scroll bars,
    // the cell area is 343 by 263. A grid too small for its headings gets an area of size 0, not a
    // negative one.
    const int w = std::max(width() - m_sideWidth - sb, 0);
    const int h = std::max(height() - m_topHeight - sb, 0);
    m_corner->setGeometry(0, 0, m_sideWidth, m_topHeight);
    m_colHeading->setGeometry(m_sideWidth, 0, w, m_topHeight);
    m_rowHeading->setGeometry(0, m_topHeight, m_sideWidth, h);
    m_area->setGeometry(m_sideWidth, m_topHeight, w, h);
    m_vscroll->setGeometry(m_sideWidth + w, m_topHeight, sb, h);
    m_hscroll->setGeometry(m_sideWidth, m_topHeight + h, w, sb);
    // This has to follow the new geometry, as the scroll range is computed from the area's height.
    UpdateScrollBars();
}

void CXGridCtrl::UpdateScrollBars() {
    if (!m_vscroll)
        return;
    // The last top row that still fills the area.
    const int areaH = m_area->height();
    // Rows are counted back from the end while they fit: 50 rows of 20 pixels in a height of 100
    // let 5 fit, so the last top row is 45.
    int top = m_rows, used = 0;
    while (top > 0 && used + m_rowHeight <= areaH) {
        used += m_rowHeight;
        --top;
    }
    m_vscroll->setRange(0, std::max(top, 0));
    m_vscroll->setPageStep(std::max(areaH / std::max(m_rowHeight, 1), 1));
    // Sideways the range goes up to the last column, which can thus be scrolled to the left edge
    // even when room stays empty behind it.
    m_hscroll->setRange(m_lockedCols, std::max(GetNumberCols() - 1, m_lockedCols));
    m_topRow = std::clamp(m_topRow, 0, m_vscroll->maximum());
}

GridRect CXGridCtrl::AreaRect() const {
    return GridRect{0, 0, m_area->width(), m_area->height()};
}

int CXGridCtrl::ColLeft(int col) const {
    // The result is -1 for a column that does not exist or is scrolled off to the left. A column
    // beyond the right edge still gets its position, so callers compare with the area's width.
    if (col < 0 || col >= GetNumberCols())
        return -1;
    int x = 0;
    // Locked columns come first and do not scroll. With widths of 50, one locked column and
    // m_leftCol at 3, column 0 is at 0, column 2 gives -1 and column 3 is at 50.
    for (int c = 0; c < std::min(col, m_lockedCols); ++c)
        x += m_colWidths[static_cast<size_t>(c)];
    if (col < m_lockedCols)
        return x;
    if (col < m_leftCol)
        return -1;
    for (int c = m_leftCol; c < col; ++c)
        x += m_colWidths[static_cast<size_t>(c)];
    return x;
}

int CXGridCtrl::RowTop(int row) const {
    // Rows above the top row give -1; rows below the visible part still get a position past the
    // area's height.
    if (row < m_topRow || row >= m_rows)
        return -1;
    return (row - m_topRow) * m_rowHeight;
}

GridRect CXGridCtrl::CellRect(int col, int row) const {
    // A negative column or row stands for a heading and takes the heading's size at position 0. If
    // the cell is scrolled off, all four edges are -1, which callers recognise by a negative left.
    const int x = col < 0 ? 0 : ColLeft(col);
    const int y = row < 0 ? 0 : RowTop(row);
    const int w = col < 0 ? m_sideWidth : GetColWidth(col);
    const int h = row < 0 ? m_topHeight : m_rowHeight;
    if (x < 0 || y < 0)
        return GridRect{-1, -1, -1, -1};
    return GridRect{x, y, x + w, y + h};
}

int CXGridCtrl::ColAt(int x) const {
    return HeadingIndexAt(x, m_colWidths, m_lockedCols, m_leftCol, GetNumberCols());
}

int CXGridCtrl::RowAt(int y) const {
    if (y < 0)
        return -1;
    // With the top row at 10 and rows of 20 pixels, y = 45 is in row 12. Space below the last row
    // gives -1.
    const int row = m_topRow + y / std::max(m_rowHeight, 1);
    return row < m_rows ? row : -1;
}

GridCellPos CXGridCtrl::CellAt(int x, int y) const {
    return {ColAt(x), RowAt(y)};
}

int CXGridCtrl::BottomRow() const {
    // This is the row after the last one fully visible: a height of 110 with 20 pixel rows and top
    // row 10 gives 15, so rows 10 to 14 are whole and row 15 is cut.
    return std::min(m_topRow + m_area->height() / std::max(m_rowHeight, 1), m_rows);
}

void CXGridCtrl::ScrollToRow(int row) {
    m_vscroll->setValue(std::clamp(row, 0, m_vscroll->maximum()));
}

void CXGridCtrl::ScrollToCol(int col) {
    m_hscroll->setValue(std::clamp(col, m_hscroll->minimum(), m_hscroll->maximum()));
}

void CXGridCtrl::EnsureVisible(int col, int row) {
    // Scrolling down puts the row last among the whole ones: for row 30 and five fitting rows the
    // new top row is 26.
    if (row >= 0 && row < m_topRow)
        ScrollToRow(row);
    else if (row >= 0 && row >= BottomRow())
        ScrollToRow(row - std::max(m_area->height() / std::max(m_rowHeight, 1), 1) + 1);
    // Locked columns are always in view and need no scrolling.
    if (col >= m_lockedCols && col < m_leftCol) {
        m_hscroll->setValue(col);
    } else if (col >= m_lockedCols) {
        // Each setValue updates m_leftCol through its signal, which is what moves this loop
        // forward; blocking that signal would make it endless. It stops at the column itself when
        // that is wider than the area.
        while (m_leftCol < col && ColLeft(col) + GetColWidth(col) > m_area->width())
            m_hscroll->setValue(m_leftCol + 1);
    }
}

// ---- data source, cell types, cells ---------------------------------------------------------

void CXGridCtrl::SetDataSource(CGridDataSource* source) {
    // A null source is replaced by the empty one, so the calls on m_source need no null check. The
    // grid does not delete the source it was given.
    m_source = source ? source : &m_emptySource;
}

int CXGridCtrl::AddCellType(CGridCellType* type) {
    // The number returned is the one to put into a cell's cellType. The grid keeps only the
    // pointer, so the type must live as long as the grid uses it.
    m_types.push_back(type);
    type->SetRegistration(static_cast<int>(m_types.size()) - 1);
    return type->RegistrationId();
}

CGridCellType* CXGridCtrl::GetCellType(int index) const {
    // An unknown number falls back to the normal type instead of failing, so a cell can always be
    // drawn.
    if (index < 0 || index >= static_cast<int>(m_types.size()))
        return m_types[0];
    return m_types[static_cast<size_t>(index)];
}

CGridCell CXGridCtrl::GetCellLook(int col, int row) {
    // The layers are applied in this order: the defaults, then what the source sets, then
    // OnGetCell. A later layer wins. The source is asked by data column, while OnGetCell receives
    // the displayed column; headings have no translation.
    CGridCell cell = (col < 0 || row < 0) ? m_headingDefault : m_default;
    m_source->GetCell(col < 0 ? col : GetColTranslation(col), row, cell);
    OnGetCell(col, row, cell);
    return cell;
}

void CXGridCtrl::SetCellText(int col, int row, const std::string& text) {
    // The source receives the complete look with the new text, including what the defaults and
    // OnGetCell put into it, and not the text alone.
    CGridCell cell = GetCellLook(col, row);
    cell.text = text;
    StoreCell(col, row, cell);
}

bool CXGridCtrl::StoreCell(int col, int row, const CGridCell& cell) {
    return m_source->SetCell(GetColTranslation(col), row, cell);
}

std::string CXGridCtrl::QuickGetText(int col, int row) {
    return GetCellLook(col, row).text;
}

bool CXGridCtrl::ClearCell(int col, int row) {
    return m_source->DeleteCell(GetColTranslation(col), row);
}

// ---- current cell and selection -------------------------------------------------------------

void CXGridCtrl::GotoCell(int col, int row) {
    if (col < 0 || col >= GetNumberCols() || row < 0 || row >= m_rows)
        return;
    const GridCellPos old = m_sel.current;
    // The new position is set before scrolling and before OnCellChange, so handlers already see
    // it. The selected blocks are not touched; MoveTo does both.
    m_sel.current = {col, row};
    EnsureVisible(col, row);
    if (!(old == m_sel.current))
        OnCellChange(old, m_sel.current);
    RedrawAll();
}

void CXGridCtrl::SetCurrentCellDirect(int col, int row) {
    // No range check, scrolling, notification or redraw takes place; those are the caller's
    // business.
    m_sel.current = {col, row};
}

void CXGridCtrl::ClearSelections() {
    m_sel.ClearAll();
    RedrawAll();
}

void CXGridCtrl::SelectRange(int startCol, int startRow, int endCol, int endRow) {
    // The current cell stays where it is.
    m_sel.StartBlock(startCol, startRow);
    m_sel.EndBlock(endCol, endRow);
    RedrawAll();
}

bool CXGridCtrl::IsSelected(int col, int row) const {
    return m_sel.IsSelected(col, row);
}

std::vector<GridCellPos> CXGridCtrl::SelectedCells() const {
    // With no block selected the current cell counts as the selection, and without a current cell
    // the list is empty.
    if (m_sel.Empty())
        return m_sel.current.col >= 0 ? std::vector<GridCellPos>{m_sel.current}
                                      : std::vector<GridCellPos>{};
    return m_sel.SelectedCells();
}

void CXGridCtrl::MoveTo(GridCellPos target) {
    // A move to the same cell leaves an existing selection as it is.
    if (target == m_sel.current)
        return;
    // The old blocks are replaced by one that starts at the target. This happens before GotoCell,
    // so an OnCellChange handler finds the new selection.
    m_sel.ClearAll();
    m_sel.StartBlock(target.col, target.row);
    GotoCell(target.col, target.row);
}

void CXGridCtrl::RedrawCell(int, int) {
    // The whole area is repainted because the shading of other cells and headings depends on the
    // selection. Qt joins several update() calls into one paint, so repeated calls cost little.
    RedrawAll();
}
void CXGridCtrl::RedrawRange(int, int, int, int) {
    RedrawAll();
}
void CXGridCtrl::RedrawCol(int) {
    RedrawAll();
}

void CXGridCtrl::RedrawAll() {
    if (!m_paint)
        return;
    m_area->update();
    InvalidateHeadings();
}

void CXGridCtrl::InvalidateHeadings() {
    m_rowHeading->update();
    m_colHeading->update();
}

void CXGridCtrl::FocusCells() {
    // When an open edit has the focus, taking it away here makes the edit finish, and a refused
    // text may take the focus back.
    if (!m_area->hasFocus())
        m_area->setFocus(Qt::OtherFocusReason);
}

// ---- drawing --------------------------------------------------------------------------------

void CXGridCtrl::DrawCells(QPainter& p) {
    // The fill happens even while painting is off, since nothing else clears this opaque widget.
    p.fillRect(m_area->rect(), kWorkspace);
    if (!m_paint)
        return;
    // One more than BottomRow, so that a row cut off by the lower edge is drawn too.
    const int bottom = std::min(BottomRow() + 1, m_rows);
    for (int row = m_topRow; row < bottom; ++row) {
        for (int c = 0; c < m_lockedCols; ++c)
            DrawCell(p, c, row);
        for (int c = m_leftCol; c < GetNumberCols(); ++c) {
            if (ColLeft(c) >= m_area->width())
                break;
            DrawCell(p, c, row);
        }
    }
    p.save();
    // The frame is drawn after the cells because it lies over several of them. Saving the painter
    // shields later drawing from what an override changes in it.
    OnDrawFocusRect(p);
    p.restore();
}

void CXGridCtrl::DrawCell(QPainter& p, int col, int row) {
    const GridRect r = CellRect(col, row);
    if (r.left < 0 || r.Width() <= 0)
        return;
    CGridCell cell = GetCellLook(col, row);
    p.save();
    // The clipping keeps a cell type from painting into neighbouring cells, for instance with a
    // long text.
    p.setClipRect(Q(r));
    p.setFont(cell.font ? *cell.font : font());
    GetCellType(cell.cellType)
        ->OnDraw(p, *this, col, row, r, cell, IsSelected(col, row),
                 m_sel.current == GridCellPos{col, row});
    p.restore();
}

// ---- input ----------------------------------------------------------------------------------

void CXGridCtrl::KeyPress(int key, Qt::KeyboardModifiers mods, const QString& text) {
    const GridCellPos cur = m_sel.current;
    if (cur.col >= 0 && cur.row >= 0) {
        CGridCell cell = GetCellLook(cur.col, cur.row);
        CGridCellType* type = GetCellType(cell.cellType);
        // The cell type sees the key first and can keep it from everything below; this is how a
        // drop-list cell takes Alt+Down before it moves the current cell.
        if (type->OnKeyDown(*this, cur.col, cur.row, key, mods))
            return;
        if (!text.isEmpty() && text[0].unicode() >= 0x20 &&
            type->OnCharDown(*this, cur.col, cur.row, text[0].unicode()))
            return;
    }
    // This handler covers the navigation keys that KeyTarget knows; the moves below serve the keys
    // it leaves.
    if (OnKeyDown(key, mods))
        return;
    GridCellPos target = cur;
    // A page is one row less than fits, so a row of context stays: with five visible rows it moves
    // by four.
    const int page = std::max(m_area->height() / std::max(m_rowHeight, 1) - 1, 1);
    switch (key) {
        case Qt::Key_Left:
            target.col = std::max(cur.col - 1, 0);
            break;
        case Qt::Key_Right:
            target.col = std::min(cur.col + 1, GetNumberCols() - 1);
            break;
        case Qt::Key_Up:
            target.row = std::max(cur.row - 1, 0);
            break;
        case Qt::Key_Down:
            target.row = std::min(cur.row + 1, m_rows - 1);
            break;
        case Qt::Key_PageUp:
            target.row = std::max(cur.row - page, 0);
            break;
        case Qt::Key_PageDown:
            target.row = std::min(cur.row + page, m_rows - 1);
            break;
        default:
            // Control characters are held back except the carriage return, which lets OnCharDown
            // react to Enter.
            if (!text.isEmpty() && (text[0].unicode() >= 0x20 || text[0] == '\r'))
                OnCharDown(text[0].unicode());
            return;
    }
    // Without a current cell an arrow yields at least one negative index, and nothing moves.
    if (target.col < 0 || target.row < 0)
        return;
    if (mods & Qt::ShiftModifier && m_multiSelect) {
        // Extension goes on from the drag cell.
        GridCellPos from = m_sel.drag.col >= 0 ? m_sel.drag : cur;
        // The step is worked out from the current cell but applied to the end of the block: with
        // the current cell at column 2, the drag cell at column 4 and Shift+Right, the block now
        // reaches column 5. The current cell stays.
        GridCellPos to = from;
        to.col += target.col - cur.col;
        to.row += target.row - cur.row;
        to.col = std::clamp(to.col, 0, GetNumberCols() - 1);
        to.row = std::clamp(to.row, 0, m_rows - 1);
        if (m_sel.Empty())
            m_sel.StartBlock(cur.col, cur.row);
        m_sel.EndBlock(to.col, to.row);
        EnsureVisible(to.col, to.row);
        RedrawAll();
        return;
    }
    MoveTo(target);
}

void CXGridCtrl::MousePress(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
    // Moving the focus makes the open edit hand in its text. The cell is looked up only
    // afterwards, because finishing may have scrolled or changed the grid.
    if (m_editing)
        FocusCells();
    if (m_editing)
        return;  // its text was refused: the edit keeps the focus
    const GridCellPos at = CellAt(x, y);
    if (at.col < 0 || at.row < 0)
        return;
    // The right button leaves both the selection and the current cell alone.
    if (button == Qt::RightButton) {
        StartMenu(at.col, at.row, GridSection::Cells, m_area->mapToGlobal(QPoint(x, y)));
        return;
    }
    if (button != Qt::LeftButton)
        return;
    m_area->setFocus(Qt::MouseFocusReason);
    CGridCell cell = GetCellLook(at.col, at.row);
    // A type that returns true has used the press itself; no selection or drag starts then, so
    // pulling the mouse off a drop-list button selects nothing.
    if (GetCellType(cell.cellType)
            ->OnLClicked(*this, at.col, at.row, true, CellRect(at.col, at.row), QPoint(x, y), mods))
        return;
    m_pressCell = at;
    if (m_multiSelect && (mods & Qt::ShiftModifier)) {
        if (m_sel.Empty())
            m_sel.StartBlock(m_sel.current.col, m_sel.current.row);
        m_sel.EndBlock(at.col, at.row);
    } else {
        // Ctrl keeps the earlier blocks and adds a new one; a plain click starts over.
        if (!(m_multiSelect && (mods & Qt::ControlModifier)))
            m_sel.ClearAll();
        if (m_multiSelect)
            m_sel.StartBlock(at.col, at.row);
        GotoCell(at.col, at.row);
    }
    // Only a press that came this far may turn into a selecting drag.
    m_dragSelecting = m_multiSelect;
    OnLClicked(at.col, at.row, true);
    RedrawAll();
}

void CXGridCtrl::MouseMove(int x, int y, bool leftDown) {
    const GridCellPos at = CellAt(x, y);
    if (at.col >= 0 && at.row >= 0) {
        CGridCell cell = GetCellLook(at.col, at.row);
        GetCellType(cell.cellType)->OnMouseMove(*this, at.col, at.row, QPoint(x, y), leftDown);
    }
    if (!leftDown) {
        // The left button is up, so a drag still marked as running is over even if its release
        // went to another widget.
        m_dragSelecting = false;
        return;
    }
    // The comparison with the last drag cell avoids a repaint for moves within the same cell.
    if (m_dragSelecting && at.col >= 0 && at.row >= 0 && !(at == m_sel.drag)) {
        m_sel.EndBlock(at.col, at.row);
        RedrawAll();
    }
    OnMouseDragged();
}

void CXGridCtrl::MouseRelease(int x, int y, Qt::MouseButton button) {
    if (button != Qt::LeftButton)
        return;
    m_dragSelecting = false;
    // The release belongs to the cell under the pointer, which need not be the one pressed.
    // Outside the cells the handler below is still called, with a negative index.
    const GridCellPos at = CellAt(x, y);
    if (at.col >= 0 && at.row >= 0) {
        CGridCell cell = GetCellLook(at.col, at.row);
        if (GetCellType(cell.cellType)
                ->OnLClicked(*this, at.col, at.row, false, CellRect(at.col, at.row), QPoint(x, y),
                             Qt::NoModifier))
            return;
    }
    OnLClicked(at.col, at.row, false);
}

void CXGridCtrl::MouseDouble(int x, int y, Qt::KeyboardModifiers mods) {
    const GridCellPos at = CellAt(x, y);
    if (at.col < 0 || at.row < 0)
        return;
    CGridCell cell = GetCellLook(at.col, at.row);
    if (GetCellType(cell.cellType)
            ->OnDClicked(*this, at.col, at.row, CellRect(at.col, at.row), QPoint(x, y), mods))
        return;
    OnDClicked(at.col, at.row);
}

// ---- menu -----------------------------------------------------------------------------------

void CXGridCtrl::AddMenuItem(int id, const std::string& text) {
    QAction* a = m_menu->addAction(QString::fromStdString(text));
    // The id travels with the action and is read again when the menu reports a choice.
    a->setData(id);
}

void CXGridCtrl::AddMenuSeparator() {
    m_menu->addSeparator();
}

void CXGridCtrl::EmptyMenu() {
    m_menu->clear();
}

void CXGridCtrl::StartMenu(int col, int row, GridSection section, const QPoint& global) {
    // The menu's commands change rows: an open edit is applied first.
    if (!CommitEdit() || !m_menuOn || !OnMenuStart(col, row, section) || m_menu->isEmpty())
        return;
    m_menuCell = {col, row};
    m_menuSection = section;
    m_menu->popup(global);
}

// ---- editing --------------------------------------------------------------------------------

bool CXGridCtrl::StartEdit(int col, int row, int firstChar) {
    if (col < 0 || col >= GetNumberCols() || row < 0 || row >= m_rows)
        return false;
    CGridCell cell = GetCellLook(col, row);
    // Only cells of the normal type are edited with the text field; other types handle their input
    // themselves.
    if (cell.cellType != kCellTypeNormal)
        return false;
    // Both the source, by data column, and the grid, by displayed column, must agree.
    if (!m_source->OnEditStart(GetColTranslation(col), row) || !OnEditStart(col, row))
        return false;
    // The cell has to be in view before CellRect is asked, because a cell scrolled off has no
    // usable rectangle.
    EnsureVisible(col, row);
    if (!m_edit)
        m_edit = new CXCellExpandEdit(this);
    // Flag and cell are set before the edit gets the focus, since the focus events may call back
    // into the grid.
    m_editing = true;
    m_editCell = {col, row};
    const GridRect r = GetCellType(cell.cellType)->EditArea(CellRect(col, row));
    // The edit is one pixel smaller at the right and bottom, which leaves the cell's border lines
    // visible.
    m_edit->Place(GridRect{r.left, r.top, r.right - 1, r.bottom - 1}, cell);
    m_edit->setPlainText(QString::fromStdString(cell.text));
    m_edit->show();
    m_edit->setFocus(Qt::OtherFocusReason);
    // Begin selects the whole text, so the first character typed replaces it. A firstChar of 0
    // starts with the old text selected.
    m_edit->Begin();
    if (firstChar)
        m_edit->TypeCharacter(firstChar);
    return true;
}

bool CXGridCtrl::FinishEdit(const std::string& text, bool cancel, bool cont, int contCol,
                            int contRow) {
    // Copied because editing may go on in another cell, which overwrites m_editCell.
    const GridCellPos c = m_editCell;
    cancel = cancel || !m_editing;
    if (!m_source->OnEditFinish(GetColTranslation(c.col), c.row, text, cancel) ||
        !OnEditFinish(c.col, c.row, text, cancel)) {
        // A refusal returns false and leaves the edit open with m_editing still set, also for a
        // cancel. If no edit was running there is nothing to resume, and the call counts as done.
        if (m_editing)
            return false;
        RedrawCell(c.col, c.row);
        return true;
    }
    if (m_edit)
        m_edit->hide();
    // The text is stored before editing continues, so the next cell already sees it.
    if (!cancel)
        SetCellText(c.col, c.row, text);
    m_editing = false;
    if (cont) {
        // Into the grid: past either end wraps to the other.
        const int cols = GetNumberCols();
        // With 5 columns, 5 becomes 0 and -1 becomes 4; the row is not advanced along with it. The
        // handlers below thus receive positions inside the grid.
        if (contCol < 0)
            contCol = cols - 1;
        else if (contCol >= cols)
            contCol = 0;
        if (contRow < 0)
            contRow = m_rows - 1;
        else if (contRow >= m_rows)
            contRow = 0;
        if (m_source->OnEditContinue(GetColTranslation(c.col), c.row, contCol, contRow) &&
            OnEditContinue(c.col, c.row, contCol, contRow)) {
            MoveTo({contCol, contRow});
            // The cells take the focus before the next edit is tried, so the keyboard stays in the
            // grid when that cell cannot be edited.
            FocusCells();
            StartEdit(contCol, contRow);
            return true;
        }
    }
    FocusCells();
    RedrawCell(c.col, c.row);
    return true;
}

bool CXGridCtrl::CommitEdit() {
    if (m_editing && m_edit)
        m_edit->Finish();
    // True when no edit was open or its text was accepted; callers must stop on false, because the
    // user is still editing.
    return !m_editing;
}

void CXGridCtrl::CancelEdit() {
    if (m_editing && m_edit)
        m_edit->Cancel();
}

void CXGridCtrl::OnKillFocus(QWidget*) {}

// ---- the base -------------------------------------------------------------------------------

void CXGridCtrl::BaseSetup() {
    // A second call returns at once and so does not overwrite defaults that were changed after the
    // first.
    if (m_baseSetupDone)
        return;
    m_baseSetupDone = true;
    m_colHeading->setVisible(true);
    m_rowHeading->setVisible(true);
    m_headingDefault.backColor = Rgb(239, 237, 222);
    m_headingDefault.hBackColor = Rgb(162, 192, 248);
    m_headingDefault.align = CellAlign::Center;
    m_default.font = GetFont(-11, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    m_headingDefault.font = GetFont(-13, 0, 0, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    EnableMenu(true);
    SetMultiSelectMode(true);
}

const QFont* CXGridCtrl::GetFont(int height, int width, int escapement, int orientation, int weight,
                                 uint8_t italic, uint8_t underline, uint8_t strikeOut,
                                 uint8_t charSet, uint8_t outPrecision, uint8_t clipPrecision,
                                 uint8_t quality, uint8_t pitchAndFamily,
                                 const std::string& faceName) {
    return m_fonts.GetFont(height, width, escapement, orientation, weight, italic, underline,
                           strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily,
                           faceName);
}

const QFont* CXGridCtrl::GetFontIndirect(const LogFont& description) {
    return m_fonts.GetFontIndirect(description);
}

void CXGridCtrl::SelectCellById(int id, int row) {
    const int col = ColumnPosition(id);
    // A block of one cell is started without clearing the earlier ones, and the current cell does
    // not move.
    m_sel.StartBlock(col, row);
    m_sel.EndBlock(col, row);
    RedrawCell(col, row);
}

void CXGridCtrl::SetColumnWidthById(int id, int width) {
    if (id < 0) {
        // Negative ids name side columns: -1 is side column 0 and -2 is side column 1.
        SetSH_ColWidth(-id - 1, width);
        return;
    }
    SetColWidth(ColumnPosition(id), width);
}

int CXGridCtrl::GetColumnWidthById(int id) const {
    if (id < 0) {
        const int w = GetSH_ColWidth(-id - 1);
        // An unknown side column yields the width of the whole side heading.
        return w < 0 ? m_sideWidth : w;
    }
    return GetColWidth(ColumnPosition(id));
}

void CXGridCtrl::OnGetCell(int col, int row, CGridCell& cell) {
    // A cell in the row or column of a selected cell (the current one when nothing is
    // selected) is shaded. A block covers that row or column exactly when one of its cells
    // does, so the blocks answer without walking their cells.
    auto inRow = [](const GridBlock& b, int r) { return r >= b.Top() && r <= b.Bottom(); };
    auto inCol = [](const GridBlock& b, int c) { return c >= b.Left() && c <= b.Right(); };
    // The list is a copy, so the current cell can be added to it below without selecting it.
    std::vector<GridBlock> blocks = m_sel.Blocks();
    if (blocks.empty()) {
        if (m_sel.current.col < 0 || m_sel.current.row < 0)
            return;
        blocks.push_back({m_sel.current, m_sel.current});
    }
    for (const GridBlock& b : blocks) {
        const bool heading = col == -1 || row == -1;
        // A block over columns 1 to 2 and rows 3 to 4 shades cell (7, 3) by its row and (2, 9) by
        // its column, but not (7, 9). Body cells change only in their highlight colours, headings
        // in their normal background.
        if (!heading && (inRow(b, row) || inCol(b, col))) {
            cell.hBackColor = BlendColor(ColorOr(cell.backColor, kWindow),
                                         ColorOr(cell.hBackColor, kHighlight), 0.6);
            cell.hTextColor = BlendColor(ColorOr(cell.textColor, kWindowText),
                                         ColorOr(cell.hTextColor, kHighlightText), 0.2);
            // Leaving at the first match keeps a cell touched by two blocks from being blended
            // twice.
            return;
        }
        if (heading && ((col == -1 && inRow(b, row)) || (row == -1 && inCol(b, col)))) {
            cell.backColor = BlendColor(ColorOr(cell.backColor, kWindow),
                                        ColorOr(cell.hBackColor, kHighlight), 0.6);
            return;
        }
    }
}

int CXGridCtrl::OnCellTypeNotify(int, int, int, int, CellTypeParam&) {
    // Any value but 0 lets the cell type go on; 0 would stop a list from opening or a choice from
    // being written.
    return 1;
}
bool CXGridCtrl::OnEditStart(int, int) {
    return true;
}
bool CXGridCtrl::OnEditVerify(int, int, std::string&) {
    return true;
}
bool CXGridCtrl::OnEditFinish(int, int, const std::string&, bool) {
    return true;
}
bool CXGridCtrl::OnEditContinue(int, int, int&, int&) {
    return true;
}

bool CXGridCtrl::OnCanSizeCol(int col) {
    return CanResizeColumn(m_colWidths, col);
}
void CXGridCtrl::OnColSizing(int, int&) {}
void CXGridCtrl::OnColSized(int, int) {}

bool CXGridCtrl::OnKeyDown(int key, Qt::KeyboardModifiers mods) {
    // Delete clears the current cell alone, not the selected blocks, and is claimed even when
    // there is no current cell.
    if (key == Qt::Key_Delete) {
        const GridCellPos c = m_sel.current;
        if (c.col >= 0 && c.row >= 0) {
            ClearCell(c.col, c.row);
            RedrawCell(c.col, c.row);
        }
        return true;
    }
    GridKey k = key == Qt::Key_End     ? GridKey::End
                : key == Qt::Key_Home  ? GridKey::Home
                : key == Qt::Key_Left  ? GridKey::Left
                : key == Qt::Key_Right ? GridKey::Right
                : key == Qt::Key_Up    ? GridKey::Up
                : key == Qt::Key_Down  ? GridKey::Down
                                       : GridKey::Other;
    GridCellPos target;
    // False hands the key back to KeyPress for its own movement.
    if (!KeyTarget(k, mods & Qt::ControlModifier, m_sel.current, GetNumberCols(), m_rows, target))
        return false;
    MoveTo(target);
    return true;
}

void CXGridCtrl::OnCharDown(int) {}
void CXGridCtrl::OnLClicked(int, int, bool) {}
void CXGridCtrl::OnDClicked(int, int) {}
void CXGridCtrl::OnSH_LClicked(int, bool) {}
void CXGridCtrl::OnTH_LClicked(int, bool) {}
void CXGridCtrl::OnSH_RClicked(int) {}

void CXGridCtrl::OnCB_LClicked(bool down) {
    // The corner acts on release only, and an empty grid has no range to select.
    if (down || GetNumberCols() == 0 || m_rows == 0)
        return;
    m_sel.ClearAll();
    SelectRange(0, 0, GetNumberCols() - 1, m_rows - 1);
    InvalidateHeadings();
}

void CXGridCtrl::OnCellChange(GridCellPos, GridCellPos) {
    // Heading shading follows the current cell, so the headings are repainted with each change.
    InvalidateHeadings();
}
bool CXGridCtrl::OnMenuStart(int, int, GridSection) {
    return true;
}
void CXGridCtrl::OnMenuCommand(int, int, GridSection, int) {}
void CXGridCtrl::OnMouseDragged() {
    InvalidateHeadings();
}
void CXGridCtrl::OnSetFocus(Qt::FocusReason) {}

bool CXGridCtrl::OnHint(int, int, std::string&) {
    return true;
}

void CXGridCtrl::OnDrawFocusRect(QPainter& p) {
    GridRect r;
    const size_t blocks = m_sel.Blocks().size();
    // One or two blocks get a common frame; with none, with more, or outside multi-select mode the
    // frame goes round the current cell.
    const bool frameSelection = m_multiSelect && blocks > 0 && blocks <= 2;
    if (frameSelection) {
        // The start values lie outside the grid, so the first block replaces them. Blocks at
        // columns 1 to 2 in row 1 and at column 4 in row 3 give a frame over columns 1 to 4 and
        // rows 1 to 3.
        int left = GetNumberCols(), top = m_rows, right = -1, bottom = -1;
        for (const GridBlock& b : m_sel.Blocks()) {
            left = std::min(left, b.Left());
            top = std::min(top, b.Top());
            right = std::max(right, b.Right());
            bottom = std::max(bottom, b.Bottom());
        }
        // Clipped to the visible, unlocked part; nothing when it lies wholly outside.
        const int firstCol = std::max(left, m_leftCol), firstRow = std::max(top, m_topRow);
        // BottomRow is one past the last whole row, so a row cut off below does not carry the
        // frame's lower edge.
        const int lastRow = std::min(bottom, BottomRow() - 1);
        if (firstCol > right || firstRow > lastRow || ColLeft(firstCol) < 0 ||
            ColLeft(firstCol) >= m_area->width())
            return;
        int lastCol = right;
        // This walks back to the last column that begins inside the area; that column may still be
        // cut at the right edge.
        while (lastCol > firstCol && ColLeft(lastCol) >= m_area->width())
            --lastCol;
        const GridRect a = CellRect(firstCol, firstRow), b = CellRect(lastCol, lastRow);
        r = GridRect{a.left, a.top, b.right, b.bottom};
    } else {
        r = CellRect(m_sel.current.col, m_sel.current.row);
        if (m_sel.current.col < 0 || m_sel.current.row < 0 || r.left < 0)
            return;
    }
    // Black just inside the borders, white inside that.
    QRect inner(r.left, r.top, r.Width() - 2, r.Height() - 2);
    // A one pixel pen makes drawRect cover one pixel more than the width. With a right edge of 50
    // the inner frame's line falls on 48 and the outer one on 49.
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.drawRect(inner);
    p.setPen(Qt::white);
    p.drawRect(inner.adjusted(1, 1, -1, -1));
    // Three or more blocks show only the inner frame round the current cell, without the handle.
    if (blocks > 2)
        return;
    // The outer frame with the fill handle at its bottom-right corner.
    p.setPen(Qt::black);
    p.drawRect(inner.adjusted(-1, -1, 1, 1));
    // The square reaches one pixel past the corner, and the white lines above and left of it set
    // it off from the black frame.
    const QRect handle(r.right - 4, r.bottom - 4, 5, 5);
    p.fillRect(handle, Qt::black);
    p.setPen(Qt::white);
    p.drawLine(handle.left() - 1, handle.top() - 1, handle.right(), handle.top() - 1);
    p.drawLine(handle.left() - 1, handle.top() - 1, handle.left() - 1, handle.bottom());
    p.setPen(QColor(120, 120, 120));
    p.drawLine(handle.left(), handle.bottom(), handle.right(), handle.bottom());
}

}  // namespace quorvix
