#pragma once
// CXDropListBox: the list a drop-list cell opens below itself. It holds the mouse while it has
// the focus, so a release inside it takes the selected entry; Escape closes it, Enter or Space
// takes the selected entry, F4 and Alt+Down or Alt+Up close it unchanged. Losing the focus
// closes it. A list opened with the mouse has no focus yet: the arrow and page keys move in it
// (it takes the focus), Escape, a press outside it, a command key or the grid losing the focus
// close it all the same, so it never outlives the cell it was opened for.

#include <QListWidget>

#include "ui/GridKit.h"

namespace quorvix {

class CGridHost;
class CXDropListBase;

inline constexpr int kDropListBoxId = 123;

// The keys of a drop-down list box: F4, and Alt with Down or Up, open a cell's list and close
// it again (the list's own keys: an open list takes them, the row stays where it is).
bool TogglesDropList(int key, Qt::KeyboardModifiers mods);

class CXDropListBox : public QListWidget {
public:
    CXDropListBox(CGridHost& host, CXDropListBase& type, QWidget* parent);
    ~CXDropListBox() override;

    bool IsOpen() const { return m_open; }
    bool Chosen() const { return m_chosen; }
    // Closes the list (its window goes); tells the cell type whether an entry was taken.
    void Close();
    // Takes the selected entry.
    void Take();
    // Its cell type goes: the list closes without telling it.
    void Detach() { m_closed = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // Whether the widget is this list or lies in it.
    bool Mine(const QObject* object) const;
    // A press at a global point on the button of the list's own cell: that press closes the
    // list itself (the cell type toggles it).
    bool OnOwnButton(const QPoint& global) const;

    CGridHost& m_host;
    CXDropListBase& m_type;
    bool m_open = false;
    bool m_chosen = false;
    bool m_closed = false;
    GridCellPos m_keyCell;  // the grid's current cell at the last key
};

}  // namespace quorvix
