#pragma once
// The grid's heading windows: CColumnHeading on the top and CRowHeading on the left. Besides
// the kit's heading behaviour (click notifications, column sizing on a border) they select
// whole rows or columns by pressing and dragging, with Shift and Ctrl as usual, and open the
// grid's popup menu on a right press on a row heading.

#include <QWidget>

namespace quorvix {

class CXGridCtrl;

class CGridHeading : public QWidget {
public:
    CGridHeading(CXGridCtrl* grid, bool rows, int id);
    int Id() const { return m_id; }
    bool Selecting() const { return m_selecting; }
    int LastIndex() const { return m_last; }

protected:
    // The row (column) under a coordinate: on a press over all, while dragging rows only
    // over the fully visible ones.
    int IndexAt(int pos, bool dragging) const;
    // The block rules of a press; `drag` starts a drag selection.
    void SelectByPress(int index, Qt::KeyboardModifiers mods);
    void EndSelecting(int pos);

    CXGridCtrl* m_grid;
    const bool m_rows;
    const int m_id;
    bool m_selecting = false;
    int m_last = -1;
};

class CRowHeading : public CGridHeading {
public:
    explicit CRowHeading(CXGridCtrl* grid);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
};

class CColumnHeading : public CGridHeading {
public:
    explicit CColumnHeading(CXGridCtrl* grid);
    bool Resizing() const { return m_sizing >= 0; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    // The column whose right border lies under x (within 3 pixels); -1 when none.
    int BorderAt(int x) const;
    int m_sizing = -1;
    int m_sizeStart = 0;
    int m_sizeWidth = 0;
};

}  // namespace quorvix
