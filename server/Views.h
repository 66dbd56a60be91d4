#pragma once
// What the model asks of the configuration window: the tree view's and the item view's edits
// (each records its own reverse in a history) and the enabling of a menu command. The windows
// implement these; the model and its tests never see a widget.

#include <cstdint>
#include <string>
#include <vector>

namespace xbase {
class CXObject;
}

namespace quorvix {

class CVars;

// Modes of an edit, passed on to the history with the reverse command.
enum HistoryMode : int {
    kEditNew = 0,
    kEditUndo = 2,
    kEditRedo = 3,
};

class IDataTreeView {
public:
    virtual ~IDataTreeView() = default;
    // Removes the object at the dotted path with its tree item; true when done.
    virtual bool RemoveObject(const std::string& path, int mode) = 0;
    // Inserts the object under the node at the parent path; on true the view owns the object,
    // on false the caller keeps it.
    virtual bool InsertObject(const std::string& parentPath, const std::string& name,
                              xbase::CXObject* object, int mode) = 0;
    virtual bool RenameObject(const std::string& path, const std::string& newName, int mode) = 0;
};

class IVarView {
public:
    virtual ~IVarView() = default;
    // Deletes the items at the dotted paths from their group; true when done.
    virtual bool DeleteItems(const std::vector<std::string>& paths, int mode) = 0;
    // Inserts the items back at their indices; on true the view owns them, on false the
    // caller keeps them.
    virtual bool InsertItems(CVars* items, const std::vector<int32_t>& indices, int mode) = 0;
};

// The item grid of the configuration window, as a group's grid data source sees it. Calls run on
// the user-interface thread; rows and columns outside the grid are ignored.
class IVarGrid {
public:
    virtual ~IVarGrid() = default;
    // The column id (0 to 12) of a grid column; -1 for an unknown column.
    virtual int ColumnId(int gridColumn) const = 0;
    // Whether the cell of the column id in the row is selected.
    virtual bool IsCellSelected(int columnId, int row) const = 0;
    virtual int RowCount() const = 0;
    // Redraws the cells of one row from the first to the last column id.
    virtual void RedrawCells(int firstColumnId, int row, int lastColumnId) = 0;
};

// A menu or toolbar command's state.
class ICommandUI {
public:
    virtual ~ICommandUI() = default;
    virtual void Enable(bool enable) = 0;
};

}  // namespace quorvix
