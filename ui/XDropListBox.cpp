#include "ui/XDropListBox.h"

#include <QKeyEvent>

#include "ui/GridCell.h"
#include "ui/XDropListBase.h"

namespace quorvix {

CXDropListBox::CXDropListBox(CGridHost& host, CXDropListBase& type, QWidget* parent)
    : QListWidget(parent), m_host(host), m_type(type) {
    setObjectName(QString::number(kDropListBoxId));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

void CXDropListBox::focusInEvent(QFocusEvent* e) {
    QListWidget::focusInEvent(e);
    // The entries' window holds the mouse: the list's own frame passes its mouse events on to
    // the grid below, so a release there would take nothing and the next press close the list.
    viewport()->grabMouse();
    m_open = true;
    m_chosen = false;
}

void CXDropListBox::focusOutEvent(QFocusEvent* e) {
    QListWidget::focusOutEvent(e);
    Close();
}

void CXDropListBox::keyPressEvent(QKeyEvent* e) {
    m_keyCell = m_host.CurrentCell();
    switch (e->key()) {
        case Qt::Key_Escape:
            Close();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            if (currentRow() < 0 || !currentItem()->isSelected()) {
                m_open = false;
                Close();
                return;
            }
            if (e->key() != Qt::Key_Space)
                m_keyCell.col += 1;
            Take();
            return;
        default:
            QListWidget::keyPressEvent(e);
    }
}

void CXDropListBox::mouseReleaseEvent(QMouseEvent* e) {
    QListWidget::mouseReleaseEvent(e);
    viewport()->releaseMouse();
    if (currentRow() >= 0 && currentItem()->isSelected())
        Take();
}

void CXDropListBox::Take() {
    if (m_closed)
        return;
    m_chosen = true;
    m_type.TakeEntry(m_host, currentRow());
}

void CXDropListBox::Close() {
    if (m_closed)
        return;
    m_closed = true;
    m_open = false;
    viewport()->releaseMouse();
    hide();
    m_type.ListClosed(m_chosen);
    if (m_keyCell.col >= 0 && m_keyCell.row >= 0)
        m_host.RedrawCell(m_keyCell.col, m_keyCell.row);
    if (QWidget* area = m_host.CellArea())
        area->update();
    deleteLater();
}

}  // namespace quorvix
