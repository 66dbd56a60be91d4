/*
 * Works out what the item grid shows and where its keys lead, without touching a widget: results
 * are returned or written into the cell passed in. The layout depends on whether the display runs,
 * and CVarColumnMaps turns it into a two-way lookup between ids and grid columns. Looks, headings
 * and widths go by column id, while scrolling and key moves go by grid position. Remembered widths
 * pass through the store the caller supplies.
 */
#include "ui/VarGridLogic.h"

#include <algorithm>
#include <set>

#include "base/Format.h"
#include "server/Identifier.h"
#include "ui/ConversionCatalogue.h"

namespace quorvix::ui {

const std::vector<int>& VarGridLayout(bool running) {
    static const std::vector<int> kRunning = {
        kColName,   kColComment,      kColAddress,     kColReadOnly, kColConversion, kColReadRate,
        kColFormat, kColDesiredValue, kColDesiredTime, kColValue,    kColTime,       kColStatus};
    // These ids open the running layout in the same order, so grid columns 0 to 5 hold the same
    // ids in both states.
    static const std::vector<int> kNotRunning = {kColName,     kColComment,    kColAddress,
                                                 kColReadOnly, kColConversion, kColReadRate};
    return running ? kRunning : kNotRunning;
}

const char* VarColumnHeading(int id) {
    switch (id) {
        case kColName:
            return "Name";
        case kColComment:
            return "Comment";
        case kColAddress:
            return "Address";
        case kColReadOnly:
            return "Read only";
        case kColConversion:
            return "Conversion";
        case kColReadRate:
            return "Readrate";
        case kColFormat:
            return "Format";
        case kColDesiredValue:
            return "Desired";
        case kColValue:
            return "Actual";
        case kColStatus:
            return "Status";
        default:
            return "";
    }
}

int DefaultColumnWidth(int id) {
    switch (id) {
        case kColReadOnly:
        case kColReadRate:
            return 50;
        case kColFormat:
            return 30;
        default:
            return 100;
    }
}

// Keyed by id and not by grid position: id 3 gives "ColID 3" wherever the column stands.
std::string ColumnWidthKey(int id) {
    return xbase::Format("ColID %d", id);
}

void CVarColumnMaps::Clear() {
    m_idToCol.clear();
    m_colToId.clear();
}

// Numbering goes on from the size of the map, so Clear must come first for a new layout. The ids
// must differ: a repeated id would not grow the map, and the next id would take the same column.
void CVarColumnMaps::Build(const std::vector<int>& ids) {
    for (int id : ids) {
        const int col = static_cast<int>(m_idToCol.size());
        m_idToCol[id] = col;
        m_colToId[col] = id;
    }
}

int CVarColumnMaps::ColumnOf(int id) const {
    auto it = m_idToCol.find(id);
    return it == m_idToCol.end() ? -1 : it->second;
}

int CVarColumnMaps::IdOf(int column) const {
    auto it = m_colToId.find(column);
    return it == m_colToId.end() ? -1 : it->second;
}

int ReadColumnWidth(IColumnWidthStore& store, int id, bool running, int headingWidth) {
    const std::string key = ColumnWidthKey(id);
    std::optional<int> width;
    if (running)
        width = store.Read(kWidthsRunning, key);
    if (!width)
        width = store.Read(kWidthsNotRunning, key);
    // The heading widens only the default. With a default of 50 and a heading of 64 the column
    // gets 64, but a remembered 40 stays 40 and a remembered 5 becomes 16.
    return std::max(width.value_or(std::max(DefaultColumnWidth(id), headingWidth)),
                    kMinColumnWidth);
}

void WriteColumnWidth(IColumnWidthStore& store, int id, bool running, int width) {
    // Only the section of the current state is written, so a column sized while running keeps its
    // other width for the stopped layout.
    store.Write(running ? kWidthsRunning : kWidthsNotRunning, ColumnWidthKey(id),
                std::max(width, kMinColumnWidth));
}

int ScrollShowing(const std::vector<int>& widths, int locked, int visible, int first, int last) {
    const int count = static_cast<int>(widths.size());
    locked = std::clamp(locked, 0, count);
    // A range that starts in the locked columns, runs backwards or ends past the last column asks
    // for no scrolling.
    if (first < locked || last < first || last >= count)
        return locked;
    auto sum = [&widths](int from, int to) {
        int total = 0;
        for (int c = from; c <= to; ++c)
            total += widths[static_cast<size_t>(c)];
        return total;
    };
    const int lockedWidth = sum(0, locked - 1);
    int left = locked;
    // With widths 50, 100, 100, 100, one locked column, 260 visible and column 3 wanted, left 1
    // needs 350 and left 2 needs 250, so 2 is returned. The loop ends at `first` at the latest.
    while (left < first && lockedWidth + sum(left, last) > visible)
        ++left;
    return left;
}

void VarHeadingLook(int id, const std::string& translatedHeading, CGridCell& cell) {
    cell.text = translatedHeading;
    // Both join fields are set for every id, so the cell may still hold those of another heading.
    // The join needs each time column directly right of its value column, as the layout has it.
    cell.joinRight = 0;
    cell.joinedLeft = false;
    if (id == kColDesiredValue || id == kColValue)
        cell.joinRight = 1;
    else if (id == kColDesiredTime || id == kColTime)
        cell.joinedLeft = true;
}

void VarCellLook(int id, const VarRowState& row, bool running, const CConversionCatalogue& texts,
                 const VarCellTypes& types, CGridCell& cell) {
    // Name, comment, address and the other settings can be edited only while stopped, and never on
    // a read-only item.
    const bool editRule = running || row.readOnly;
    switch (id) {
        case kColName:
        case kColAddress:
            cell.readOnly = editRule;
            break;
        case kColComment:
            cell.backColor = kCommentBack;
            cell.readOnly = editRule;
            break;
        case kColConversion:
            cell.readOnly = editRule;
            cell.cellType = types.dropListThree;
            cell.cellTypeEx = kCellStyleButtonOnCurrent;
            cell.label = texts.ConversionList(row.dataType);
            break;
        case kColReadRate:
            cell.readOnly = editRule;
            cell.cellType = types.dropList;
            cell.cellTypeEx = kCellStyleButtonOnCurrent;
            cell.label = texts.ReadrateList();
            break;
        case kColFormat:
            cell.readOnly = editRule;
            cell.cellType = types.dropListThree;
            cell.cellTypeEx = kCellStyleButtonOnCurrent;
            cell.label = texts.FormatList();
            break;
        case kColReadOnly:
            cell.readOnly = editRule;
            cell.cellType = kCellTypeCheckBox;
            break;
        case kColDesiredValue:
        case kColDesiredTime:
            cell.readOnly = true;
            cell.backColor = !row.desiredValid        ? kWhite
                             : id == kColDesiredValue ? kDesiredBack
                                                      : kDesiredTimeBack;
            break;
        case kColValue:
        case kColTime:
            cell.readOnly = true;
            cell.backColor = !row.actualValid  ? kWhite
                             : id == kColValue ? kActualBack
                                               : kActualTimeBack;
            break;
        case kColStatus:
            cell.readOnly = true;
            cell.backColor = kStatusBack;
            break;
        default:
            break;
    }
    // Comes last because it replaces the background chosen above, the desired and actual colours
    // included.
    if (row.readOnly)
        cell.backColor = kReadOnlyItemBack;
}

VarKeyMove VarGridKey(VarKey key, bool shift, GridCellPos current, int cols, int rows,
                      bool lastAddressEmpty) {
    VarKeyMove move;
    if (cols <= 0)
        return move;
    const int newRow = rows;  // where an added item goes
    if (key == VarKey::Down) {
        // Down is taken over only on the last row, or in a grid without rows; elsewhere the kit
        // moves the cell itself.
        if (shift || current.row < rows - 1)
            return move;
        move.handled = true;
        move.addItem = true;
        move.target = {0, newRow};
        return move;
    }
    move.handled = true;
    GridCellPos t = current;
    // Backwards wraps to the end of the row above: from column 0 of row 3 with 12 columns to
    // column 11 of row 2. The first cell stays where it is, yet the key counts as handled.
    if (shift) {
        if (t.col > 0) {
            --t.col;
        } else if (t.row > 0) {
            t.col = cols - 1;
            --t.row;
        }
        move.target = t;
        return move;
    }
    // A current cell in the heading row (row -1) skips this branch and enters the list at its
    // first cell.
    if (t.col < cols - 1 && t.row >= 0) {
        ++t.col;
    } else if (t.row < rows - 1) {
        t.col = 0;
        ++t.row;
    } else if (key == VarKey::Tab && lastAddressEmpty) {
        // Tab returns to the start of the last row while its address is empty; Enter and Right add
        // an item all the same.
        t = {0, rows - 1};
    } else {
        move.addItem = true;
        t = {0, newRow};
    }
    move.target = t;
    return move;
}

std::vector<int> SelectedRows(const std::vector<GridCellPos>& cells) {
    // The set sorts and drops repeats, and heading cells are left out: rows 3, 1, 3, -1 give 1, 3.
    std::set<int> rows;
    for (const GridCellPos& c : cells)
        if (c.row >= 0)
            rows.insert(c.row);
    return std::vector<int>(rows.begin(), rows.end());
}

}  // namespace quorvix::ui
