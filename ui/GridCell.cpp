/*
 * Supplies the default behaviour of data sources and cell types, and draws ordinary cells, check
 * boxes and arrows. Drawing runs from background through text or mark to border, since the
 * background fills the whole rectangle. Check box clicks and the space key share one path, which
 * reads the cell from the host and writes the toggled text back through it.
 */
#include "ui/GridCell.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPoint>

namespace quorvix {

namespace {
QColor Q(Color c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}
QRect Q(const GridRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
const QColor kGridLine(157, 157, 161);
constexpr int kTextMargin = 4;
}  // namespace

// Lets each cell leave a colour unset and take the system's instead.
Color ColorOr(Color c, Color system) {
    return c == kUnsetColor ? system : c;
}

// The defaults hold no data but permit editing: the cell calls answer false, the edit calls true.
// A source that overrides only the edit hooks therefore still stores nothing.
bool CGridDataSource::GetCell(int, int, CGridCell&) {
    return false;
}
bool CGridDataSource::SetCell(int, int, const CGridCell&) {
    return false;
}
bool CGridDataSource::DeleteCell(int, int) {
    return false;
}
bool CGridDataSource::OnEditStart(int, int) {
    return true;
}
bool CGridDataSource::OnEditVerify(int, int, std::string&) {
    return true;
}
bool CGridDataSource::OnEditFinish(int, int, const std::string&, bool) {
    return true;
}
bool CGridDataSource::OnEditContinue(int, int, int&, int&) {
    return true;
}

// Only the right and bottom edges are drawn, so neighbouring cells share one line. The lines lie
// inside the rectangle: a cell from 0 to 80 gets its right line at 79.
void CGridCellType::DrawBorder(QPainter& p, const GridRect& r) {
    p.setPen(kGridLine);
    p.drawLine(r.right - 1, r.top, r.right - 1, r.bottom - 1);
    p.drawLine(r.left, r.bottom - 1, r.right - 1, r.bottom - 1);
}

void CGridCellType::DrawBackground(QPainter& p, const GridRect& r, const CGridCell& cell,
                                   bool selected) {
    const Color back =
        selected ? ColorOr(cell.hBackColor, kHighlight) : ColorOr(cell.backColor, kWindow);
    p.fillRect(Q(r), Q(back));
}

void CGridCellType::DrawCellText(QPainter& p, const GridRect& r, const CGridCell& cell,
                                 bool selected, const std::string& text) {
    if (text.empty())
        return;
    if (cell.font)
        p.setFont(*cell.font);
    p.setPen(Q(selected ? ColorOr(cell.hTextColor, kHighlightText)
                        : ColorOr(cell.textColor, kWindowText)));
    const int h = cell.align == CellAlign::Right    ? Qt::AlignRight
                  : cell.align == CellAlign::Center ? Qt::AlignHCenter
                                                    : Qt::AlignLeft;
    // The text keeps 4 pixels free on each side, leaving 72 of an 80 pixel cell, and the last
    // pixel row is left to the border.
    QRect box = Q(r).adjusted(kTextMargin, 0, -kTextMargin, -1);
    // setClipRect replaces the clip a caller may have set, so the painter is saved first and
    // restored after.
    p.save();
    p.setClipRect(box);
    p.drawText(box, h | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(text));
    p.restore();
}

void CGridCellType::DrawPlain(QPainter& p, const GridRect& r, const CGridCell& cell, bool selected,
                              const std::string& text) {
    DrawBackground(p, r, cell, selected);
    DrawCellText(p, r, cell, selected, text);
    DrawBorder(p, r);
}

void CGridCellType::OnDraw(QPainter& p, CGridHost&, int, int, const GridRect& rect,
                           const CGridCell& cell, bool selected, bool) {
    DrawPlain(p, rect, cell, selected, cell.text);
}

// Adds the same two margins DrawCellText takes off, so a column of this width shows the text
// whole.
int CGridCellType::BestWidth(const CGridCell& cell) const {
    QFontMetrics fm(cell.font ? *cell.font : QFont());
    return fm.horizontalAdvance(QString::fromStdString(cell.text)) + 2 * kTextMargin;
}

bool CGridCheckBox::OnLClicked(CGridHost& host, int col, int row, bool down, const GridRect& r,
                               const QPoint& pt, Qt::KeyboardModifiers) {
    // The active strip runs to 18 pixels from the left, a little beyond the box, which ends near
    // 15. A press further right returns false and is left to the grid.
    if (!down || pt.x() > r.left + 18)
        return false;
    return OnCharDown(host, col, row, ' ');
}

bool CGridCheckBox::OnCharDown(CGridHost& host, int col, int row, int character) {
    if (character != ' ')
        return false;
    CGridCell cell = host.GetCellLook(col, row);
    // The key counts as handled although nothing changes, so the grid does nothing more with it.
    if (cell.readOnly)
        return true;
    // Any text other than "1", the empty one included, counts as unchecked and becomes "1".
    host.SetCellText(col, row, cell.text == "1" ? "0" : "1");
    host.RedrawCell(col, row);
    return true;
}

void CGridCheckBox::OnDraw(QPainter& p, CGridHost&, int, int, const GridRect& r,
                           const CGridCell& cell, bool selected, bool) {
    DrawBackground(p, r, cell, selected);
    const int size = 11;
    QRect box(r.left + 4, r.top + (r.Height() - size) / 2, size, size);
    p.setPen(QColor(cell.readOnly ? 128 : 0, cell.readOnly ? 128 : 0, cell.readOnly ? 128 : 0));
    p.setBrush(Qt::white);
    p.drawRect(box);
    if (cell.text == "1") {
        p.drawLine(box.left() + 2, box.center().y(), box.center().x(), box.bottom() - 2);
        p.drawLine(box.center().x(), box.bottom() - 2, box.right() - 2, box.top() + 2);
    }
    // The white brush would otherwise stay on the painter and fill shapes drawn later.
    p.setBrush(Qt::NoBrush);
    DrawBorder(p, r);
}

void CGridArrow::OnDraw(QPainter& p, CGridHost&, int, int, const GridRect& r, const CGridCell& cell,
                        bool selected, bool) {
    DrawBackground(p, r, cell, selected);
    const int cx = r.left + r.Width() / 2 - 1, cy = r.top + r.Height() / 2;
    p.setPen(Qt::black);
    // Four vertical lines shrink from 7 pixels to 1 as they step right: from cy - 3 to cy + 3 at
    // first, only cy at the last. Together they form the triangle.
    for (int i = 0; i < 4; ++i)
        p.drawLine(cx - 2 + i, cy - 3 + i, cx - 2 + i, cy + 3 - i);
    DrawBorder(p, r);
}

}  // namespace quorvix
