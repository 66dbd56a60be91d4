#pragma once
// The grid's in-cell edit. CXCellEdit ends an edit by its keys (Escape cancels; Enter, Tab and
// the arrows name the cell where editing goes on), lets the data source and the grid verify
// every typed character, and hands its text to the grid's end-of-editing operation when it
// loses the focus. CXCellExpandEdit grows over the neighbouring cells as the text gets longer:
// to the right up to the grid's edge, then downwards.

#include <QPlainTextEdit>
#include <string>

#include "ui/CellEditLogic.h"
#include "ui/GridCell.h"

namespace quorvix {

class CXGridCtrl;

class CXCellEdit : public QPlainTextEdit {
public:
    explicit CXCellEdit(CXGridCtrl* grid);

    // Puts the edit over a cell (rectangle in the cell area) with the cell's font, alignment
    // and read-only state.
    void Place(const GridRect& rect, const CGridCell& cell);
    // What receiving the focus does: the whole text selected, the end state cleared.
    virtual void Begin();
    // A typed character: verified, then entered as the verifiers left it.
    void TypeCharacter(int character);
    // Hands the text to the grid; when the grid refuses, editing resumes here.
    void Finish();
    // Ends the edit without its text.
    void Cancel();

    int ContinueCol() const { return m_contCol; }
    int ContinueRow() const { return m_contRow; }
    bool Cancelled() const { return m_cancel; }
    bool Continues() const { return m_continue; }
    int LastKey() const { return m_lastKey; }

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool Verify(std::string& character);
    // The edit ends with the key's result.
    void End(const EditKeyResult& result);

    CXGridCtrl* m_grid;
    int m_contCol = 0, m_contRow = 0;
    bool m_cancel = false;
    bool m_continue = false;
    int m_lastKey = 0;
    bool m_cellReadOnly = false;
    long m_cellStyle = 0;
    bool m_finishing = false;
    // The focus leaves by a click: a refused text keeps the focus, and the click goes nowhere.
    bool m_leavingByClick = false;
    bool m_holdingClick = false;
};

class CXCellExpandEdit : public CXCellEdit {
public:
    explicit CXCellExpandEdit(CXGridCtrl* grid);
    void Begin() override;
    // Grows over the neighbouring cells to show the whole text.
    void Expand();
    void SetMayExpand(bool may) { m_mayExpand = may; }

private:
    bool m_mayExpand = true;
    bool m_expanding = false;
    int m_startHeight = 0;
    int m_currentHeight = 0;
};

}  // namespace quorvix
