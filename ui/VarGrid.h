#pragma once
// CVarGrid: the item grid of the right pane on the grid base. The shown node's item table is
// its data source; the presenter decides layout, cell look, keys, menu and the item commands;
// this window only binds them to the grid kit.

#include <functional>
#include <memory>
#include <optional>

class QLabel;

#include "server/Views.h"
#include "ui/VarViewPresenter.h"
#include "ui/XDropListBase.h"
#include "ui/XGridCtrl.h"

namespace quorvix::ui {

// The node's item table as the grid kit's data source: data columns are column ids.
class CVarTableSource : public CGridDataSource {
public:
    void SetNode(CIdentifier* node, IVarGrid* grid, CVarViewPresenter* presenter) {
        m_node = node;
        m_grid = grid;
        m_presenter = presenter;
    }
    int GetNumRows() override;
    bool GetCell(int col, int row, CGridCell& cell) override;
    // Only the check box stores through here; every other edit ends in OnEditFinish.
    bool SetCell(int col, int row, const CGridCell& cell) override;
    bool OnEditFinish(int col, int row, const std::string& text, bool cancel) override;

private:
    CIdentifier* m_node = nullptr;
    IVarGrid* m_grid = nullptr;
    CVarViewPresenter* m_presenter = nullptr;  // told of refused edits
};

// Column widths in the user's profile.
class CProfileWidthStore : public IColumnWidthStore {
public:
    std::optional<int> Read(const std::string& section, const std::string& key) override;
    void Write(const std::string& section, const std::string& key, int width) override;
};

class CVarGrid : public CXGridCtrl, public IVarGridControl, public IVarGrid {
public:
    explicit CVarGrid(CQuorvixDoc* document, QWidget* parent = nullptr);
    ~CVarGrid() override;

    CVarViewPresenter& Presenter() { return *m_presenter; }
    void SetNode(CIdentifier* node) { m_presenter->SetNode(node); }
    CIdentifier* GetNode() const { return m_presenter->GetNode(); }
    CHistory* GetHistory() const { return m_presenter->GetHistory(); }
    void AddItem() { m_presenter->AddItem(); }
    void InsertItems() { m_presenter->InsertItems(); }
    void DeleteItems() { m_presenter->DeleteItems(); }
    void InsertItemsFromClipboard() { m_presenter->InsertItemsFromClipboard(); }
    bool CanInsertFromClipboard() const { return m_presenter->CanInsertFromClipboard(); }

    // Stands in for the desired-value dialog in tests: true for OK.
    std::function<bool(CVar& item)> runDesiredDialog;
    // Stands in for the clipboard in tests.
    std::function<std::string()> clipboard;
    // The refusal shown at the cell whose edit was refused (hidden when none is): a child of
    // the cell area, never a window of its own, so nothing can give it the keyboard.
    QLabel* RefusalTip() const { return m_refusalTip; }

    // IVarGridControl.
    void Setup() override;
    int RowCount() const override { return GetNumberRows(); }
    void SetRowCount(int rows, bool redraw) override;
    void InsertRow(int index) override;
    void DeleteRow(int index) override;
    std::vector<GridCellPos> SelectedCells() const override { return CXGridCtrl::SelectedCells(); }
    GridCellPos CurrentCell() const override { return CXGridCtrl::CurrentCell(); }
    void MoveTo(int col, int row) override;
    void ClearSelection() override { ClearSelections(); }
    void SelectCell(int col, int row) override;
    void SetPaint(bool on) override { SetPaintMode(on); }
    void RedrawAll() override { CXGridCtrl::RedrawAll(); }
    void RedrawRangeById(int firstId, int row, int lastId) override {
        CXGridCtrl::RedrawRangeById(firstId, row, lastId, row);
    }
    int TopRow() const override { return FirstVisibleRow(); }
    int BottomRow() const override { return CXGridCtrl::BottomRow(); }
    std::string ClipboardText() const override;
    bool RunDesiredValueDialog(CVar& item) override;
    void ShowStatus(const std::string& text) override;
    platform::Window* OwnerWindow() const override;

    // IVarGrid (the item table's view of the grid).
    int ColumnId(int gridColumn) const override { return m_presenter->IdOf(gridColumn); }
    bool IsCellSelected(int columnId, int row) const override { return CellOpById(columnId, row); }
    void RedrawCells(int firstColumnId, int row, int lastColumnId) override {
        RedrawRangeById(firstColumnId, row, lastColumnId);
    }

    // Notifications of the kit.
    void OnGetCell(int col, int row, CGridCell& cell) override;
    int OnCellTypeNotify(int typeId, int col, int row, int msg, CellTypeParam& param) override;
    bool OnEditStart(int col, int row) override;
    bool OnEditContinue(int oldCol, int oldRow, int& newCol, int& newRow) override;
    void OnSetFocus(Qt::FocusReason reason) override;
    void OnColSizing(int col, int& width) override;
    void OnColSized(int col, int width) override;
    bool OnKeyDown(int key, Qt::KeyboardModifiers mods) override;
    void OnCharDown(int character) override;
    void OnLClicked(int col, int row, bool down) override;
    void OnDClicked(int col, int row) override;
    bool OnMenuStart(int col, int row, GridSection section) override;
    void OnMenuCommand(int col, int row, GridSection section, int item) override;
    void OnDrawFocusRect(QPainter& p) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Closes an open drop list: the rows or the node under it change.
    void CloseLists();
    // Scrolls just far enough that the desired and actual values and their times are in view:
    // at the start of the online display, else only when they are not in view.
    void ShowValues(bool start);

    std::unique_ptr<CVarViewPresenter> m_presenter;
    QLabel* m_refusalTip = nullptr;
    CVarTableSource m_source;
    CProfileWidthStore m_widths;
    CXDropList m_dropList;
    CXDropListThree m_dropListThree;
    bool m_typesRegistered = false;
    // The layout of the last set-up: the online display's shows its values when it starts.
    bool m_layoutRunning = false;
    // The node and item an open drop list was opened for: a choice reaches that item or none.
    CIdentifier* m_listNode = nullptr;
    const CVar* m_listItem = nullptr;
};

}  // namespace quorvix::ui
