#pragma once
// The item view and its grid without widgets: which group or device the grid shows, its
// set-up plan, the look of every cell, the grid's keys and menu, the commands that add,
// insert and delete items with their undo, the view hints, the refresh of changed values, the
// desired-value click and the import of IEC declarations. It works on a small grid control
// interface; the window binds the grid widget to it, tests a plain fake.
//
// Everything runs on the user-interface thread. The cycle thread stores values and marks of
// the items shown: cells read them only as copies (GetCellText, GetValues) and the refresh
// takes the marks under the node's lock. While the online display runs nothing adds, inserts
// or deletes items: the cycle walks the item lists.

#include <functional>
#include <string>
#include <vector>

#include "base/XCore.h"
#include "server/Views.h"
#include "ui/ConversionCatalogue.h"
#include "ui/GridCell.h"
#include "ui/MainCommands.h"
#include "ui/VarGridLogic.h"

namespace platform {
class Window;
}

namespace quorvix {
class CHistory;
class CHistoryCommand;
class CIdentifier;
class CQuorvixDoc;
class CVar;
struct CViewHint;
}  // namespace quorvix

namespace quorvix::ui {

// What the presenter asks of the grid window.
class IVarGridControl {
public:
    virtual ~IVarGridControl() = default;
    // Rebuilds columns, widths and rows from the presenter (SetupPlan, RowCount).
    virtual void Setup() = 0;
    virtual int RowCount() const = 0;
    virtual void SetRowCount(int rows, bool redraw) = 0;
    virtual void InsertRow(int index) = 0;
    virtual void DeleteRow(int index) = 0;
    // The selected cells; the current cell when nothing is selected.
    virtual std::vector<GridCellPos> SelectedCells() const = 0;
    virtual GridCellPos CurrentCell() const = 0;
    // Clears the selection, starts a block at the cell and makes it current.
    virtual void MoveTo(int col, int row) = 0;
    virtual void ClearSelection() = 0;
    virtual void SelectCell(int col, int row) = 0;
    virtual void SetPaint(bool on) = 0;
    virtual void RedrawAll() = 0;
    // Redraws the cells of one row between two column ids.
    virtual void RedrawRangeById(int firstId, int row, int lastId) = 0;
    // The visible rows: from the top row up to, not including, the bottom row.
    virtual int TopRow() const = 0;
    virtual int BottomRow() const = 0;
    virtual std::string ClipboardText() const = 0;
    // The desired-value dialog for the item; true on OK.
    virtual bool RunDesiredValueDialog(CVar& item) = 0;
    // A line for the main window's status bar.
    virtual void ShowStatus(const std::string& text) = 0;
    // The window that owns the grid's message boxes; null: none.
    virtual platform::Window* OwnerWindow() const { return nullptr; }
};

// The grid's context menu entries: 1000 to 1002, 1006 after a separator.
enum VarMenuCommand : int {
    kMenuAddItem = 1000,
    kMenuInsertItem = 1001,
    kMenuDeleteItems = 1002,
    kMenuInsertFromClipboard = 1006,
};
struct VarMenuEntry {
    int id;  // 0: separator
    std::string text;
};

// One line of an IEC 61131-3 declaration, "name at address : type". True when accepted (one of
// bool, word, udint, real); the outputs count only then.
bool ParseIecDeclaration(const std::string& line, std::string& name, std::string& address,
                         int& dataType, int& conversion);
// The clipboard text's lines: carriage returns as line feeds, runs collapsed, leading line
// feeds removed when asked.
std::vector<std::string> ClipboardLines(std::string text, bool dropLeading);

class CVarViewPresenter : public IVarView {
public:
    CVarViewPresenter(CQuorvixDoc* document, IVarGridControl& grid);
    ~CVarViewPresenter() override;
    CVarViewPresenter(const CVarViewPresenter&) = delete;
    CVarViewPresenter& operator=(const CVarViewPresenter&) = delete;

    CQuorvixDoc* GetDocument() const { return m_document; }
    xbase::CXCore& Core() { return m_core; }
    bool IsRunning() const;

    // The group or device shown (null: none); runs the grid's set-up.
    void SetNode(CIdentifier* node);
    CIdentifier* GetNode() const { return m_node; }
    // The node's own history; null without a node.
    CHistory* GetHistory() const;
    // Hands the command to the node's history; without a node it is dropped.
    void AddToHistory(CHistoryCommand* command, int mode);

    // Set-up: the layout of the current state, the column maps and widths.
    struct SetupPlan {
        bool running = false;
        std::vector<int> ids;  // in column order
        std::vector<int> widths;
        int rows = -1;  // -1: left as it was (no node)
    };
    // `headingWidth` measures a heading's text with its margins (none: the plain defaults).
    SetupPlan PlanSetup(IColumnWidthStore& widths,
                        const std::function<int(const std::string&)>& headingWidth = {});
    const CVarColumnMaps& Maps() const { return m_maps; }
    int IdOf(int column) const { return m_maps.IdOf(column); }
    int ColumnOf(int id) const { return m_maps.ColumnOf(id); }
    void SetCellTypes(const VarCellTypes& types) { m_types = types; }
    const CConversionCatalogue& Catalogue() const { return m_catalogue; }

    // The cell look of a grid column (-1: row heading) and row (-1: column heading). The data
    // source filled the text before.
    void CellLook(int col, int row, GridCellPos current, CGridCell& cell);
    // Keys; true when the move (and any added item) was made here.
    bool OnKey(VarKey key, bool shift);
    // A left press on an item cell: the Desired cells open the dialog while running.
    void OnLeftPress(int col, int row);
    bool DialogOpen() const { return m_dialogOpen; }
    // The grid's context menu on a row heading; empty while running or elsewhere.
    std::vector<VarMenuEntry> MenuEntries();
    void OnMenuCommand(int id);
    // Continuing an edit stays in the Name, Comment and Address columns.
    bool CanContinueEdit(int column) const;
    // The item table refused an edit of the column id: an address the device does not take is
    // said on the status bar (the cell shows the old one again).
    void EditRefused(int id, int row, const std::string& text);
    // The item table took an edit: a refusal or a note said before leaves the status bar.
    void EditAccepted();
    // An edit was cancelled (Escape): the refusal of its text leaves the status bar with it.
    void EditCancelled();
    // A new address gave the item's type another conversion (the old one did not fit it): said
    // on the status bar with the conversion taken.
    void ConversionReset(int row);

    // The grid's operations.
    void AddItem();
    void InsertItems();
    void DeleteItems();
    bool CanInsertFromClipboard() const;
    void InsertItemsFromClipboard();

    // The view's.
    bool OnCommand(unsigned id);
    bool IsCommandEnabled(unsigned id) const;
    static bool HandlesCommand(unsigned id);
    void OnUpdate(const CViewHint& hint);
    // Hint 2: redraws the changed value cells of the visible rows and clears their marks.
    void Refresh();

    bool DeleteItems(const std::vector<std::string>& paths, int mode) override;
    bool InsertItems(CVars* items, const std::vector<int32_t>& indices, int mode) override;
    // The item at the dotted path gets the name; its old name goes to the history with the
    // mode. False when no item has that path.
    bool RenameItem(const std::string& path, const std::string& name, int mode);
    // The engineer renamed an item of the node shown: undo gives it its old name back (the
    // older steps of the history name it by that name).
    void ItemRenamed(const CVar& item, const std::string& oldName);
    // The item at the dotted path gets the comment or address text (as its cell shows it) and,
    // with an address, the conversion; the texts it had go to the history with the mode. False
    // when no item has that path or the item refuses the text.
    bool RestoreItemText(const std::string& path, int id, const std::string& text,
                         int32_t conversion, int mode);
    // The engineer changed an item's comment or address in its cell: undo gives back the text
    // it had (an address with its conversion).
    void ItemTextChanged(const CVar& item, int id, const std::string& oldText,
                         int32_t oldConversion);

private:
    bool CanEdit() const;
    CVar* NewItem(const std::string& name);
    void InsertNewItems(CVars* items, const std::vector<int32_t>& indices);
    void MarkModified();

    CQuorvixDoc* m_document;
    IVarGridControl& m_grid;
    xbase::CXCore m_core;
    CIdentifier* m_node = nullptr;
    CVarColumnMaps m_maps;
    VarCellTypes m_types;
    CConversionCatalogue m_catalogue;
    bool m_running = false;  // the layout's state at the last set-up
    bool m_dialogOpen = false;
    bool m_refusalShown = false;  // the status bar says why an edit was refused
    bool m_noteShown = false;     // the status bar says what an edit changed besides
};

}  // namespace quorvix::ui
