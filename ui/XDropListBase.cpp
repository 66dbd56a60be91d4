/*
 * A press or a key on a cell leads to OpenList, which measures the font, lets PlanList choose the
 * entries and ask the grid for leave, and then builds the list window from the plan. The window
 * answers through TakeEntry when an entry is taken and through ListClosed when it goes. One object
 * can serve many cells, so m_listCol and m_listRow say whose list is meant: -1 stands for none, -2
 * for a list closed without a choice. m_open must stay as PlanList left it until TakeEntry has
 * run, because the window reports bare positions in it.
 */
#include "ui/XDropListBase.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPoint>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "base/Format.h"
#include "ui/XDropListBox.h"

namespace quorvix {

namespace {
const QColor kButtonFace(240, 240, 240);
const QColor kShadow(160, 160, 160);
const QColor kDarkShadow(105, 105, 105);

// Left and top belong to the rectangle, right and bottom do not, so two adjoining rectangles never
// both contain a point.
bool Inside(const GridRect& r, const QPoint& pt) {
    return pt.x() >= r.left && pt.x() < r.right && pt.y() >= r.top && pt.y() < r.bottom;
}

// The button's place in a cell: its right part, inside the cell's borders.
GridRect ButtonRect(const GridRect& cell, int width) {
    // With a cell from 0 to 100 and a width of 17 the button spans 82 to 99, which leaves the
    // cell's last pixel column for its border.
    return GridRect{cell.right - 1 - width, cell.top, cell.right - 1, cell.bottom - 1};
}

// A cell type may be created before the application object exists; there is no style to ask then,
// so a fixed width is used.
int VerticalScrollBarWidth() {
    return qApp ? QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 17;
}
}  // namespace

CXDropListBase::CXDropListBase() : m_buttonWidth(VerticalScrollBarWidth()) {}

CXDropListBase::~CXDropListBase() {
    // Detach comes before the delete: losing the focus while it is destroyed would otherwise make
    // the box call ListClosed on this half-destroyed object. The pointer is already null when the
    // box went with its parent widget.
    if (m_box) {
        m_box->Detach();
        delete m_box.data();
    }
}

GridRect CXDropListBase::EditArea(const GridRect& cell) const {
    GridRect r = cell;
    // The one extra pixel is the border that ButtonRect leaves free, so the area ends exactly
    // where the button begins: 82 for a cell that ends at 100 with a 17 pixel button.
    r.right -= m_buttonWidth + 1;
    return r;
}

std::vector<DropEntry> CXDropListBase::Entries(const std::string& label) const {
    return SplitDropLabel(label);
}

bool CXDropListBase::OnLClicked(CGridHost& host, int col, int row, bool down, const GridRect& rect,
                                const QPoint& pt, Qt::KeyboardModifiers mods) {
    // Returning true claims the click, so in multi-select mode a Shift or Ctrl click on such a
    // cell neither opens the list nor reaches the grid's own selection code.
    if (host.MultiSelect() && (mods & (Qt::ShiftModifier | Qt::ControlModifier)))
        return true;
    if (down && pt.x() > rect.right - m_buttonWidth) {
        // The open list lets a press on its own button through without closing itself, so the
        // second press arrives here and acts as a toggle. Closing goes through ListClosed, which
        // then marks the cell with -2.
        if (m_listCol == col && m_listRow == row && m_box) {
            m_listCol = m_listRow = -1;
            CloseList();
            return true;
        }
        // The rectangle is kept for OnMouseMove, which gets no cell rectangle of its own. The
        // pressed state is set before the redraw and before the list opens.
        m_buttonRect = ButtonRect(rect, m_buttonWidth);
        m_buttonDown = true;
        m_listCol = col;
        m_listRow = row;
        host.RedrawCell(col, row);
        OpenList(host, col, row);
        return true;
    }
    if (down) {
        // A press beside the button drops the mark of an unchosen list and is left to the grid,
        // which selects the cell.
        if (m_listCol == -2)
            m_listCol = m_listRow = -1;
        return false;
    }
    // The release that ends a button press is claimed here, wherever the pointer is by then, as
    // long as the button still counts as pressed.
    if (m_buttonDown) {
        m_buttonDown = false;
        host.RedrawCell(col, row);
        return true;
    }
    return false;
}

bool CXDropListBase::OnDClicked(CGridHost& host, int col, int row, const GridRect& rect,
                                const QPoint& pt, Qt::KeyboardModifiers mods) {
    // Qt delivers the second press of a double click as a double click only. Passing it on as a
    // press makes two quick clicks on the button open the list and close it again.
    if (pt.x() <= rect.right - m_buttonWidth)
        return false;
    return OnLClicked(host, col, row, true, rect, pt, mods);
}

bool CXDropListBase::OnKeyDown(CGridHost& host, int col, int row, int key,
                               Qt::KeyboardModifiers mods) {
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    // The result of OpenList is not looked at below: the key counts as handled even when the list
    // stays closed, for example on a read-only cell, so it does not move the current cell instead.
    if (!enter && !(key == Qt::Key_Down && (mods & Qt::ControlModifier)) &&
        !TogglesDropList(key, mods))
        return false;
    m_listCol = col;
    m_listRow = row;
    OpenList(host, col, row);
    return true;
}

bool CXDropListBase::OnCharDown(CGridHost&, int, int, int character) {
    return character == 0x0D || character == 0x28;
}

bool CXDropListBase::OnMouseMove(CGridHost& host, int, int, const QPoint& pt, bool leftDown) {
    if (!leftDown)
        return true;
    // While the left button is held, the drawn button follows the pointer: it pops up when the
    // pointer leaves it and sinks again on return. The redraw happens only when that state
    // changes.
    const bool inside = Inside(m_buttonRect, pt);
    if (inside != m_buttonDown && m_listCol >= 0) {
        m_buttonDown = inside;
        host.RedrawCell(m_listCol, m_listRow);
    }
    return false;
}

int CXDropListBase::BestWidth(const CGridCell& cell) const {
    const int best = CGridCellType::BestWidth(cell);
    // A button shown only on the current cell adds nothing to the width. Otherwise a text needing
    // 60 pixels and a 17 pixel button give 77.
    return cell.cellTypeEx & kCellStyleButtonOnCurrent ? best : best + m_buttonWidth;
}

void CXDropListBase::DrawButton(QPainter& p, const GridRect& b, bool pressed, bool readOnly) {
    // QRect's right() and bottom() are the last pixels inside, so the edge lines below stay within
    // the button.
    const QRect r(b.left, b.top, b.Width(), b.Height());
    p.fillRect(r, kButtonFace);
    // Raised: light top and left, dark bottom and right; sunken the other way round.
    const QColor light = pressed ? kDarkShadow : Qt::white;
    const QColor dark = pressed ? Qt::white : kDarkShadow;
    p.setPen(light);
    p.drawLine(r.left(), r.top(), r.right(), r.top());
    p.drawLine(r.left(), r.top(), r.left(), r.bottom());
    p.setPen(dark);
    p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
    p.drawLine(r.right(), r.top(), r.right(), r.bottom());
    if (!pressed) {
        p.setPen(kShadow);
        p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
        p.drawLine(r.right() - 1, r.top() + 1, r.right() - 1, r.bottom() - 1);
    }
    p.setPen(kButtonFace);
    p.drawLine(r.left() - 1, r.top(), r.left() - 1, r.bottom());
    // The arrow: three lines of 5, 3 and 1 pixels, grey with a white shadow when read-only.
    const int cx = r.left() + r.width() / 2 + (pressed ? 1 : 0);
    // A pressed button moves its arrow one pixel right and down. For a top of 0 and a height of
    // 19, cy is 8 and the arrow fills rows 8 to 10, around the middle row 9.
    const int cy = r.top() + r.height() / 2 - 1 + (pressed ? 1 : 0);
    // The white shadow is the arrow's upper two lines moved one pixel right and down. It is drawn
    // first so that the grey arrow covers the overlap.
    if (readOnly) {
        p.setPen(Qt::white);
        p.drawLine(cx - 1, cy + 1, cx + 3, cy + 1);
        p.drawLine(cx, cy + 2, cx + 2, cy + 2);
    }
    p.setPen(readOnly ? QColor(128, 128, 128) : QColor(Qt::black));
    p.drawLine(cx - 2, cy, cx + 2, cy);
    p.drawLine(cx - 1, cy + 1, cx + 1, cy + 1);
    p.drawPoint(cx, cy + 2);
}

void CXDropListBase::OnDraw(QPainter& p, CGridHost&, int, int, const GridRect& rect,
                            const CGridCell& cell, bool selected, bool current) {
    DrawBackground(p, rect, cell, selected);
    GridRect textRect = rect;
    // Cells that show their button only while current look like text cells otherwise.
    if (!(cell.cellTypeEx & kCellStyleButtonOnCurrent) || current) {
        // m_buttonDown is shared by the cells of this type, so it is combined with `current`;
        // otherwise every such cell would be drawn pressed at once.
        DrawButton(p, ButtonRect(rect, m_buttonWidth), m_buttonDown && current, cell.readOnly);
        textRect.right -= m_buttonWidth + 1;
    }
    DrawCellText(p, textRect, cell, selected, DisplayText(cell));
    DrawBorder(p, rect);
}

bool CXDropListBase::PlanList(CGridHost& host, int col, int row, const DropListMetrics& metrics,
                              DropListPlan& plan) {
    if (m_box)
        return false;
    // The look is copied before the move below, so the entries and the preselection come from the
    // cell as it was before any OnCellChange handler ran.
    const CGridCell cell = host.GetCellLook(col, row);
    if (cell.readOnly)
        return false;
    host.GotoCell(col, row);
    m_listCol = col;
    m_listRow = row;
    std::vector<DropEntry> entries = Entries(cell.label);
    std::vector<std::string> texts;
    for (const DropEntry& e : entries)
        texts.push_back(e.text);
    CellTypeParam param;
    // The handler gets a pointer to the texts and may edit, add or remove them before the list is
    // built. A result of 0 keeps the list closed and leaves no cell marked as its owner.
    param.list = &texts;
    if (OnCellTypeNotify(host, col, row, kNotifyListOpening, param) == 0) {
        m_listCol = m_listRow = -1;
        return false;
    }
    // The grid may have changed the list; numbers stay with their positions.
    const size_t before = entries.size();
    entries.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        // A list that grows from 3 texts to 5 gives the added ones the numbers 3 and 4.
        if (i >= before)
            entries[i].number = static_cast<int>(i);
        entries[i].text = texts[i];
    }
    int minWidth = 0;
    if (m_numbered && metrics.textWidth) {
        int widest = 0;
        for (const DropEntry& e : entries)
            widest = std::max(widest, metrics.textWidth(e.text));
        minWidth = MinListWidth(widest);
    }
    plan.entries = entries;
    plan.selected = Preselected(entries, cell.text);
    plan.rect = DropListRect(host.CellRect(col, row), static_cast<int>(entries.size()),
                             metrics.entryHeight, host.AreaRect(), m_numbered ? 0 : 10, minWidth);
    // The plan keeps its own copy for the caller, while m_open holds the entries that TakeEntry
    // and the number lookup index later.
    m_open = std::move(entries);
    return true;
}

bool CXDropListBase::OpenList(CGridHost& host, int col, int row) {
    QWidget* area = host.CellArea();
    if (m_box || !area)
        return false;
    // This look supplies the font only; PlanList reads the cell again for its contents.
    const CGridCell cell = host.GetCellLook(col, row);
    const QFont* font = cell.font ? cell.font : host.DefaultFont();
    const QFont f = font ? *font : area->font();
    DropListMetrics metrics;
    // The font's height counts as points when given as a character height.
    metrics.entryHeight =
        font ? EntryHeight(font->pixelSize() > 0 ? -font->pixelSize() : QFontMetrics(f).height(),
                           area->logicalDpiY())
             : 12;
    const QFontMetrics fm(f);
    // The metrics object is captured by value, so the function does not depend on the local
    // variable.
    metrics.textWidth = [fm](const std::string& text) {
        return fm.horizontalAdvance(QString::fromStdString(text));
    };
    DropListPlan plan;
    if (!PlanList(host, col, row, metrics, plan))
        return false;
    // The area is the box's parent and the rectangles are in cell area coordinates, so the plan's
    // rectangle can be used as the geometry unchanged.
    auto* box = new CXDropListBox(host, *this, area);
    m_box = box;
    box->setFont(f);
    for (const DropEntry& e : plan.entries) {
        auto* item = new QListWidgetItem(QString::fromStdString(e.text), box);
        item->setData(Qt::UserRole, e.number);
        item->setSizeHint(QSize(0, metrics.entryHeight));
    }
    // More entries than fit bring a vertical scroll bar. A numbered list is sized to its widest
    // text, so the bar's width is added to keep that text uncovered.
    GridRect r = plan.rect;
    if (m_numbered && plan.entries.size() > static_cast<size_t>(kMaxVisibleEntries))
        r.right =
            std::max(r.right, r.left + r.Width() + box->verticalScrollBar()->sizeHint().width());
    box->setGeometry(r.left, r.top, r.Width(), r.Height());
    if (plan.selected >= 0) {
        box->setCurrentRow(plan.selected);
        box->scrollToItem(box->item(plan.selected));
    } else {
        box->setCurrentRow(-1);
        box->clearSelection();
    }
    box->show();
    box->raise();
    // The focus is given after show(), since a hidden widget cannot take it at once. A numbered
    // list is left without it here; CXDropList::OnKeyDown adds it for lists opened by key.
    if (!m_numbered)
        box->setFocus(Qt::OtherFocusReason);
    host.RedrawCell(col, row);
    return true;
}

void CXDropListBase::TakeEntry(CGridHost& host, int position) {
    // Cell and text are copied first because the handlers called below may close the list or
    // change the members. The read-only state is asked again, as it may have changed since the
    // list opened.
    const int col = m_listCol, row = m_listRow;
    if (col >= 0 && row >= 0 && position >= 0 && position < static_cast<int>(m_open.size()) &&
        !host.GetCellLook(col, row).readOnly) {
        std::string text = m_open[static_cast<size_t>(position)].text;
        CellTypeParam chosen;
        chosen.position = position;
        // The position goes out before the text: CXDropList derives m_chosen from it, and the
        // later text message relies on that number.
        OnCellTypeNotify(host, col, row, kNotifyChoicePosition, chosen);
        CellTypeParam choice;
        choice.text = &text;
        // The handler may edit the text through the pointer or return 0 to keep the cell as it
        // was.
        if (OnCellTypeNotify(host, col, row, kNotifyChoiceText, choice) != 0) {
            host.SetCellText(col, row, text);
            // The last message gets a separate copy, and it is sent only after the cell was
            // written, so its handler has the final word.
            std::string written = text;
            CellTypeParam set;
            set.text = &written;
            OnCellTypeNotify(host, col, row, kNotifyCellTextSet, set);
            host.RedrawCell(col, row);
        }
    }
    // The cell is forgotten before the focus moves, since that move may already close a focused
    // list. CloseList then finds no box and does nothing; an unfocused list is closed by it.
    m_listCol = m_listRow = -1;
    host.FocusCells();
    CloseList();
}

void CXDropListBase::ListClosed(bool chosen) {
    m_box = nullptr;  // its window is gone; the object goes with the next event loop pass
    if (!chosen)
        m_listCol = m_listRow = -2;
    // The release of the opening press may go to the list and not to the cell, so the pressed
    // state is ended here too.
    m_buttonDown = false;
}

void CXDropListBase::CloseList() {
    // Close() calls back into ListClosed, which already clears the pointer.
    if (m_box)
        m_box->Close();
    m_box = nullptr;
}

// ---- numbered lists -------------------------------------------------------------------------

bool CXDropList::OnKeyDown(CGridHost& host, int col, int row, int key, Qt::KeyboardModifiers mods) {
    // Space opens a numbered list where the base uses Enter. Enter is therefore not claimed and
    // goes on to the grid's own handling.
    if (key != Qt::Key_Space && !(key == Qt::Key_Down && (mods & Qt::ControlModifier)) &&
        !TogglesDropList(key, mods))
        return false;
    m_listCol = col;
    m_listRow = row;
    // With the focus the list receives the following keys directly and takes hold of the mouse.
    if (OpenList(host, col, row) && m_box)
        m_box->setFocus(Qt::OtherFocusReason);
    return true;
}

bool CXDropList::OnCharDown(CGridHost&, int, int, int character) {
    return character == 0x20 || character == 0x28;
}

int CXDropList::OnCellTypeNotify(CGridHost& host, int col, int row, int msg, CellTypeParam& p) {
    // A position outside m_open leaves the number of the previous choice in place.
    if (msg == kNotifyChoicePosition && p.position >= 0 &&
        p.position < static_cast<long>(m_open.size()))
        m_chosen = m_open[static_cast<size_t>(p.position)].number;
    return CXDropListBase::OnCellTypeNotify(host, col, row, msg, p);
}

std::vector<DropEntry> CXDropListThree::Entries(const std::string& label) const {
    return ThreeColumnEntries(label);
}

std::string CXDropListThree::DisplayText(const CGridCell& cell) const {
    // With this style the whole label is shown; without it the label is searched for the short
    // text that fits the cell's stored number.
    if (cell.cellTypeEx & kCellStyleDrawLabel)
        return cell.label;
    return ShortTextOf(cell.label, cell.text);
}

int CXDropListThree::OnCellTypeNotify(CGridHost& host, int col, int row, int msg,
                                      CellTypeParam& p) {
    // Declared outside the branch so that it lives through the base call. p.text points to it only
    // until this method returns and must not be read afterwards.
    std::string number;
    if (msg == kNotifyCellTextSet && p.text) {
        // The grid gets the chosen line's number, not the text the list showed.
        number = xbase::Format("%d", m_chosen);
        p.text = &number;
    }
    return CXDropList::OnCellTypeNotify(host, col, row, msg, p);
}

}  // namespace quorvix
