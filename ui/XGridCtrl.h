#pragma once
// CXGridCtrl: the grid window of Quorvix's item table. A small grid kit of our own on Qt: a cell
// area with locked columns and row-wise scrolling, heading windows on the top and the left, a
// corner button, cells filled by a data source and dressed by a cell-look callback before each
// is drawn, cell types by registration index, the current cell, selection blocks with their
// drag cell, in-cell editing and popup menus. On that kit the grid gives the item grid its
// common look: fonts, colours, the focus frame with its fill handle, selection shading,
// spreadsheet keys, the column resize rule and operations by logical column id.

#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "ui/FontCache.h"
#include "ui/GridCell.h"
#include "ui/GridKit.h"

class QMenu;
class QScrollBar;

namespace quorvix {

class CGridArea;
class CRowHeading;
class CColumnHeading;
class CGridCorner;
class CXCellExpandEdit;

// Sections of the grid for popup menus.
enum class GridSection { Cells = 1, TopHeading = 2, SideHeading = 3, Corner = 4 };

inline constexpr int kColumnHeadingId = 0x39500;
inline constexpr int kRowHeadingId = 0x39501;
inline constexpr int kCellEditId = 2000;

class CXGridCtrl : public QWidget, public CGridHost {
public:
    explicit CXGridCtrl(QWidget* parent = nullptr);
    ~CXGridCtrl() override;

    // ---- the kit ----
    void SetNumberCols(int cols, bool redraw = true);
    int GetNumberCols() const { return static_cast<int>(m_colWidths.size()); }
    void SetNumberRows(int rows, bool redraw = true);
    int GetNumberRows() const { return m_rows; }
    void SetColWidth(int col, int width);
    int GetColWidth(int col) const;
    const std::vector<int>& ColWidths() const { return m_colWidths; }
    std::vector<int> RowHeights() const { return std::vector<int>(m_rows, m_rowHeight); }
    int GetRowHeight() const { return m_rowHeight; }
    // The row-heading area's width and its columns (side heading).
    void SetSH_Width(int width);
    int GetSH_Width() const { return m_sideWidth; }
    void SetSH_NumberCols(int cols);
    int GetSH_NumberCols() const { return static_cast<int>(m_sideColWidths.size()); }
    void SetSH_ColWidth(int sideCol, int width);  // sideCol 0.. counted from the grid
    int GetSH_ColWidth(int sideCol) const;
    void SetTH_Height(int height);
    int GetTH_Height() const { return m_topHeight; }
    // Which data column a screen column shows.
    void SetColTranslation(int col, int dataCol);
    int GetColTranslation(int col) const;
    const std::vector<int>& Translation() const { return m_translation; }
    void LockColumns(int count);
    int GetLockedColumns() const { return m_lockedCols; }
    int GetLockedRows() const { return 0; }
    void SetMultiSelectMode(bool on);
    bool MultiSelect() const override { return m_multiSelect; }
    void SetColumnSwapping(bool on) { m_swapping = on; }
    bool ColumnSwapping() const { return m_swapping; }
    void SetPaintMode(bool on);
    void EnableCellOverlap(bool on) { m_overlap = on; }
    bool CellOverlap() const { return m_overlap; }
    void SetCancelEditOnLeave(bool on) { m_cancelOnLeave = on; }
    bool CancelEditOnLeave() const { return m_cancelOnLeave; }
    void EnableJoins(bool on) { m_joins = on; }
    bool JoinsEnabled() const { return m_joins; }

    // Null: the built-in empty source.
    void SetDataSource(CGridDataSource* source);
    CGridDataSource* DataSource() const { return m_source; }
    // Registers a cell type (not owned); answers its index.
    int AddCellType(CGridCellType* type);
    CGridCellType* GetCellType(int index) const;

    CGridCell& DefaultCell() { return m_default; }
    CGridCell& HeadingDefault() { return m_headingDefault; }

    // Current cell and selection.
    GridCellPos CurrentCell() const override { return m_sel.current; }
    int GetCurrentCol() const { return m_sel.current.col; }
    int GetCurrentRow() const { return m_sel.current.row; }
    // Makes the cell current (cell-change notifications, scrolled into view).
    void GotoCell(int col, int row) override;
    // Sets the current cell without notifications.
    void SetCurrentCellDirect(int col, int row);
    CGridSelection& Selection() { return m_sel; }
    const CGridSelection& Selection() const { return m_sel; }
    void ClearSelections();
    void SelectRange(int startCol, int startRow, int endCol, int endRow);
    bool IsSelected(int col, int row) const;
    // The selected cells (the current cell when nothing is selected), screen positions.
    std::vector<GridCellPos> SelectedCells() const;

    void RedrawCell(int col, int row) override;
    void RedrawRange(int startCol, int startRow, int endCol, int endRow);
    void RedrawCol(int col);
    void RedrawAll();

    // Cells.
    CGridCell GetCellLook(int col, int row) override;
    void SetCellText(int col, int row, const std::string& text) override;
    bool StoreCell(int col, int row, const CGridCell& cell);
    std::string QuickGetText(int col, int row);
    bool ClearCell(int col, int row);
    int OnCellType(int typeId, int col, int row, int msg, CellTypeParam& param) override {
        return OnCellTypeNotify(typeId, col, row, msg, param);
    }

    // Editing with the grid's one edit control.
    bool StartEdit(int col, int row, int firstChar = 0);
    bool IsEditing() const { return m_editing; }
    GridCellPos EditCell() const { return m_editCell; }
    CXCellExpandEdit* EditCtrl() const { return m_edit; }
    // Applies an open edit's text; false when the text was refused and the edit stays open
    // (it has the focus and its cell says why).
    bool CommitEdit();
    // Ends an open edit without its text.
    void CancelEdit();
    // The end-of-editing operation the edit calls; false refuses the text.
    virtual bool FinishEdit(const std::string& text, bool cancel, bool cont, int contCol,
                            int contRow);
    // The edit lost the focus to a window outside the grid.
    virtual void OnKillFocus(QWidget* newFocus);

    // Popup menu of the grid.
    void EnableMenu(bool on) { m_menuOn = on; }
    bool MenuEnabled() const { return m_menuOn; }
    void AddMenuItem(int id, const std::string& text);
    void AddMenuSeparator();
    void EmptyMenu();
    QMenu* PopupMenu() const { return m_menu; }
    // Opens the menu for the section at a global position when OnMenuStart agrees.
    void StartMenu(int col, int row, GridSection section, const QPoint& global);

    // Geometry, in the cell area's coordinates.
    GridRect CellRect(int col, int row) const override;
    int ColLeft(int col) const;
    int RowTop(int row) const;
    GridCellPos CellAt(int x, int y) const;
    int ColAt(int x) const;
    int RowAt(int y) const;
    int FirstVisibleRow() const { return m_topRow; }
    int FirstVisibleCol() const { return m_leftCol; }
    // The first row that is not fully visible.
    int BottomRow() const;
    GridRect AreaRect() const override;
    const QFont* DefaultFont() const override { return m_default.font; }

    QWidget* CellArea() const override;
    CRowHeading* RowHeading() const { return m_rowHeading; }
    CColumnHeading* ColumnHeading() const { return m_colHeading; }
    QWidget* Corner() const;
    void FocusCells() override;
    void InvalidateHeadings();
    void ScrollToRow(int row);
    // Makes the column the first one shown right of the locked columns.
    void ScrollToCol(int col);

    // ---- the base ----
    // Set-up of look and behaviour; once per grid.
    void BaseSetup();
    bool BaseSetupDone() const { return m_baseSetupDone; }
    const QFont* GetFont(int height, int width, int escapement, int orientation, int weight,
                         uint8_t italic, uint8_t underline, uint8_t strikeOut, uint8_t charSet,
                         uint8_t outPrecision, uint8_t clipPrecision, uint8_t quality,
                         uint8_t pitchAndFamily, const std::string& faceName);
    const QFont* GetFontIndirect(const LogFont& description);
    static Color BlendColor(Color a, Color b, double factor) {
        return quorvix::BlendColor(a, b, factor);
    }

    int ColumnPosition(int id) const { return quorvix::ColumnPosition(m_translation, id); }
    int CurrentColumnPosition() const { return m_sel.current.col; }
    void GotoCellById(int id, int row) { GotoCell(ColumnPosition(id), row); }
    void SelectCellById(int id, int row);
    bool CellOpById(int id, int row) const { return IsSelected(ColumnPosition(id), row); }
    void RedrawCellById(int id, int row) { RedrawCell(ColumnPosition(id), row); }
    void RedrawRangeById(int startId, int startRow, int endId, int endRow) {
        RedrawRange(ColumnPosition(startId), startRow, ColumnPosition(endId), endRow);
    }
    bool StartEditById(int id, int row, int firstChar = 0) {
        return StartEdit(ColumnPosition(id), row, firstChar);
    }
    std::string QuickGetTextById(int id, int row) { return QuickGetText(ColumnPosition(id), row); }
    bool ClearCellById(int id, int row) { return ClearCell(ColumnPosition(id), row); }
    void RedrawColById(int id) { RedrawCol(ColumnPosition(id)); }
    void SelectRangeById(int startId, int startRow, int endId, int endRow) {
        SelectRange(ColumnPosition(startId), startRow, ColumnPosition(endId), endRow);
    }
    void SetColumnWidthById(int id, int width);
    int GetColumnWidthById(int id) const;

    // ---- notifications ----
    // The cell-look callback, after the data source filled the cell; the base shades the
    // selection.
    virtual void OnGetCell(int col, int row, CGridCell& cell);
    virtual int OnCellTypeNotify(int typeId, int col, int row, int msg, CellTypeParam& param);
    virtual bool OnEditStart(int col, int row);
    virtual bool OnEditVerify(int col, int row, std::string& character);
    virtual bool OnEditFinish(int col, int row, const std::string& text, bool cancel);
    // May change the cell where editing goes on (screen positions).
    virtual bool OnEditContinue(int oldCol, int oldRow, int& newCol, int& newRow);
    virtual bool OnCanSizeCol(int col);
    // While a column is sized (the width may be changed) and when sizing has ended.
    virtual void OnColSizing(int col, int& width);
    virtual void OnColSized(int col, int width);
    // Keys before the kit's own handling; true when handled.
    virtual bool OnKeyDown(int key, Qt::KeyboardModifiers mods);
    virtual void OnCharDown(int character);
    virtual void OnLClicked(int col, int row, bool down);
    virtual void OnDClicked(int col, int row);
    virtual void OnSH_LClicked(int row, bool down);
    virtual void OnTH_LClicked(int col, bool down);
    virtual void OnSH_RClicked(int row);
    virtual void OnCB_LClicked(bool down);
    virtual void OnCellChange(GridCellPos oldCell, GridCellPos newCell);
    virtual bool OnMenuStart(int col, int row, GridSection section);
    virtual void OnMenuCommand(int col, int row, GridSection section, int item);
    virtual void OnMouseDragged();
    // Draws the focus frame over the cells.
    virtual void OnDrawFocusRect(QPainter& p);
    // The cell area got the keyboard focus.
    virtual void OnSetFocus(Qt::FocusReason reason);
    // The grid answers every hint request with "show", without a text of its own.
    virtual bool OnHint(int col, int row, std::string& text);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class CGridArea;
    friend class CGridCorner;
    void Layout();
    void UpdateScrollBars();
    void EnsureVisible(int col, int row);
    // Clears the selection, starts a block at the target and makes it current (when it differs).
    void MoveTo(GridCellPos target);
    void KeyPress(int key, Qt::KeyboardModifiers mods, const QString& text);
    void DrawCells(QPainter& p);
    void DrawCell(QPainter& p, int col, int row);
    void MousePress(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers mods);
    void MouseMove(int x, int y, bool leftDown);
    void MouseRelease(int x, int y, Qt::MouseButton button);
    void MouseDouble(int x, int y, Qt::KeyboardModifiers mods);

    CGridDataSource m_emptySource;
    CGridDataSource* m_source = &m_emptySource;
    CGridCellType m_normal;
    CGridCheckBox m_checkBox;
    CGridArrow m_arrow;
    std::vector<CGridCellType*> m_types;
    CGridCell m_default;
    CGridCell m_headingDefault;

    std::vector<int> m_colWidths;
    std::vector<int> m_translation;
    std::vector<int> m_sideColWidths{40};
    int m_rows = 0;
    int m_rowHeight = 20;
    int m_sideWidth = 40;
    int m_topHeight = 20;
    int m_lockedCols = 0;
    int m_topRow = 0;
    int m_leftCol = 0;
    bool m_multiSelect = false;
    bool m_swapping = false;
    bool m_paint = true;
    bool m_overlap = true;
    bool m_cancelOnLeave = true;
    bool m_joins = false;
    bool m_menuOn = false;
    CGridSelection m_sel;
    bool m_dragSelecting = false;
    GridCellPos m_pressCell;

    bool m_editing = false;
    GridCellPos m_editCell;
    CXCellExpandEdit* m_edit = nullptr;  // made at the first edit, a child of the cell area

    QMenu* m_menu = nullptr;
    GridCellPos m_menuCell;
    GridSection m_menuSection = GridSection::Cells;

    CGridArea* m_area = nullptr;
    CRowHeading* m_rowHeading = nullptr;
    CColumnHeading* m_colHeading = nullptr;
    CGridCorner* m_corner = nullptr;
    QScrollBar* m_vscroll = nullptr;
    QScrollBar* m_hscroll = nullptr;

    // The base.
    bool m_baseSetupDone = false;
    CFontCache m_fonts;
};

}  // namespace quorvix
