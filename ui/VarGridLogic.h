#pragma once
// The item grid's plain rules, without widgets: the two column layouts and their maps, the
// headings and their joins, the remembered column widths, the look of an item cell, and where
// the grid's own keys move (or add an item).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/GridCell.h"

namespace quorvix {
class CConversionCatalogue;
}

namespace quorvix::ui {

inline constexpr const char* kWidthsRunning = "ItemView:ColSizes:IsRunning";
inline constexpr const char* kWidthsNotRunning = "ItemView:ColSizes:IsNotRunning";
inline constexpr int kMinColumnWidth = 16;

// The column ids in column order: 12 while the online display runs, else 6.
const std::vector<int>& VarGridLayout(bool running);
// The untranslated heading of an id; empty for the joined halves (8, 10) and unknown ids.
const char* VarColumnHeading(int id);
int DefaultColumnWidth(int id);
// The profile key of a column's width.
std::string ColumnWidthKey(int id);

// Column id <-> grid column, rebuilt at every set-up.
class CVarColumnMaps {
public:
    void Clear();
    // Each id gets the next free column.
    void Build(const std::vector<int>& ids);
    // -1 when not in the layout.
    int ColumnOf(int id) const;
    int IdOf(int column) const;
    int Count() const { return static_cast<int>(m_idToCol.size()); }

private:
    std::map<int, int> m_idToCol;
    std::map<int, int> m_colToId;
};

// Where column widths are remembered (the user's profile).
class IColumnWidthStore {
public:
    virtual ~IColumnWidthStore() = default;
    virtual std::optional<int> Read(const std::string& section, const std::string& key) = 0;
    virtual void Write(const std::string& section, const std::string& key, int width) = 0;
};

// The width of a column: while running the running section, then the not-running one, then
// the default; otherwise the not-running section, then the default. The default is widened to
// `headingWidth` (the heading's text with its margins), so no heading shows cut before the
// user sized its column. Never below 16.
int ReadColumnWidth(IColumnWidthStore& store, int id, bool running, int headingWidth = 0);
void WriteColumnWidth(IColumnWidthStore& store, int id, bool running, int width);

// The first column to scroll to (past the `locked` ones) so that the columns `first` to `last`
// show whole in a cell area `visible` pixels wide, scrolled no further than that needs: the
// columns before them stay in view where there is room. `first` when they cannot all show.
// Columns are grid positions, `widths` their widths.
int ScrollShowing(const std::vector<int>& widths, int locked, int visible, int first, int last);

// A column heading: the translated heading, the Desired and Actual headings joined over their
// time columns.
void VarHeadingLook(int id, const std::string& translatedHeading, CGridCell& cell);

// What the look of an item cell depends on, read from the item as copies.
struct VarRowState {
    bool readOnly = false;  // the item itself (a built-in item)
    bool desiredValid = false;
    bool actualValid = false;
    int dataType = 0;
};

// Cell types the grid registered for its drop lists.
struct VarCellTypes {
    int dropList = -1;
    int dropListThree = -1;
};

// Dresses an item cell of the column id (colours, cell type, read-only state).
void VarCellLook(int id, const VarRowState& row, bool running, const CConversionCatalogue& texts,
                 const VarCellTypes& types, CGridCell& cell);

inline constexpr Color kCommentBack = Rgb(255, 239, 213);
inline constexpr Color kDesiredBack = Rgb(255, 182, 193);
inline constexpr Color kDesiredTimeBack = Rgb(255, 192, 203);
inline constexpr Color kActualBack = Rgb(176, 224, 230);
inline constexpr Color kActualTimeBack = Rgb(175, 238, 238);
inline constexpr Color kStatusBack = Rgb(230, 230, 250);
inline constexpr Color kReadOnlyItemBack = Rgb(245, 245, 245);
inline constexpr Color kWhite = Rgb(255, 255, 255);

enum class VarKey { Tab, Enter, Right, Down };

struct VarKeyMove {
    bool handled = false;  // false: the kit's own handling
    GridCellPos target;    // the cell to move to (in the new row when an item is added)
    bool addItem = false;  // add an item first
};

// The move of Tab, Enter, Right (Shift: backwards) and Down from the current cell, columns
// counted on screen. Past the last cell Tab adds only when the last row's Address is not empty.
VarKeyMove VarGridKey(VarKey key, bool shift, GridCellPos current, int cols, int rows,
                      bool lastAddressEmpty);

// Rows of the selected cells, each once, ascending.
std::vector<int> SelectedRows(const std::vector<GridCellPos>& cells);

}  // namespace quorvix::ui
