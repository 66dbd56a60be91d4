#pragma once
// CXDropListBox: the list a drop-list cell opens below itself. It holds the mouse while it has
// the focus, so a release anywhere takes the selected entry; Escape closes it, Enter or Space
// takes the selected entry. Losing the focus closes it.

#include <QListWidget>

#include "ui/GridKit.h"

namespace quorvix {

class CGridHost;
class CXDropListBase;

inline constexpr int kDropListBoxId = 123;

class CXDropListBox : public QListWidget {
public:
    CXDropListBox(CGridHost& host, CXDropListBase& type, QWidget* parent);

    bool IsOpen() const { return m_open; }
    bool Chosen() const { return m_chosen; }
    // Closes the list (its window goes); tells the cell type whether an entry was taken.
    void Close();
    // Takes the selected entry.
    void Take();
    // Its cell type goes: the list closes without telling it.
    void Detach() { m_closed = true; }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    CGridHost& m_host;
    CXDropListBase& m_type;
    bool m_open = false;
    bool m_chosen = false;
    bool m_closed = false;
    GridCellPos m_keyCell;  // the grid's current cell at the last key
};

}  // namespace quorvix
