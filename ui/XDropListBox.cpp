#include "ui/XDropListBox.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/GridCell.h"
#include "ui/XDropListBase.h"

namespace quorvix {

bool TogglesDropList(int key, Qt::KeyboardModifiers mods) {
    if (mods & (Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier))
        return false;
    if (key == Qt::Key_F4)
        return !(mods & Qt::AltModifier);  // Alt+F4 closes windows
    return (key == Qt::Key_Down || key == Qt::Key_Up) && (mods & Qt::AltModifier);
}

namespace {

// The keys that move the selection in a list.
bool MovesInList(int key, Qt::KeyboardModifiers mods) {
    if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Home:
        case Qt::Key_End:
            return true;
        default:
            return false;
    }
}

}  // namespace

CXDropListBox::CXDropListBox(CGridHost& host, CXDropListBase& type, QWidget* parent)
    : QListWidget(parent), m_host(host), m_type(type) {
    setObjectName(QString::number(kDropListBoxId));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    qApp->installEventFilter(this);
    // The focus leaving the grid's cells for anything but this list ends it.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!m_closed && !Mine(now) && now != m_host.CellArea())
            Close();
    });
}

CXDropListBox::~CXDropListBox() {
    if (qApp)
        qApp->removeEventFilter(this);
}

bool CXDropListBox::Mine(const QObject* object) const {
    for (; object; object = object->parent())
        if (object == this)
            return true;
    return false;
}

bool CXDropListBox::OnOwnButton(const QPoint& global) const {
    QWidget* area = m_host.CellArea();
    if (!area || m_type.ListCol() < 0 || m_type.ListRow() < 0)
        return false;
    const QPoint at = area->mapFromGlobal(global);
    const GridRect cell = m_host.CellRect(m_type.ListCol(), m_type.ListRow());
    return area->rect().contains(at) && at.y() >= cell.top && at.y() < cell.bottom &&
           at.x() > cell.right - m_type.ButtonWidth() && at.x() < cell.right;
}

bool CXDropListBox::eventFilter(QObject* watched, QEvent* event) {
    if (m_closed || !watched->isWidgetType())
        return false;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            // A press anywhere else (another cell, a heading, the tree, the tool bar) closes
            // the list before it does what it does there.
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (!Mine(watched) && !OnOwnButton(mouse->globalPosition().toPoint()))
                Close();
            return false;
        }
        case QEvent::Wheel:
            // The wheel over the grid scrolls the rows: the cell the list belongs to moves away.
            if (!Mine(watched))
                Close();
            return false;
        case QEvent::ShortcutOverride: {
            // A command key (Ctrl+Z, F5, ...) may change the rows under the list; the list's
            // own keys are no command.
            const auto* key = static_cast<QKeyEvent*>(event);
            if (TogglesDropList(key->key(), key->modifiers()))
                return false;
            if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier) ||
                (key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35))
                Close();
            return false;
        }
        case QEvent::KeyPress: {
            if (Mine(watched))
                return false;
            // The keys of a list without the focus come to the grid. The arrow and page keys
            // move in the list, which takes the focus; its own keys and Escape close it and go
            // no further; any other key closes it and does what it does there.
            auto* press = static_cast<QKeyEvent*>(event);
            const int key = press->key();
            if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
                key == Qt::Key_Meta)
                return false;
            if (MovesInList(key, press->modifiers())) {
                setFocus(Qt::OtherFocusReason);
                keyPressEvent(press);
                return true;
            }
            Close();
            return key == Qt::Key_Escape || TogglesDropList(key, press->modifiers());
        }
        default:
            return false;
    }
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
    if (TogglesDropList(e->key(), e->modifiers())) {
        Close();
        return;
    }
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

void CXDropListBox::mousePressEvent(QMouseEvent* e) {
    // While it holds the mouse, a press outside the list reaches it here: it closes the list.
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(e->globalPosition().toPoint()))) {
        Close();
        return;
    }
    QListWidget::mousePressEvent(e);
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
    qApp->removeEventFilter(this);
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
