// The item grid's rules and the item view's presenter on a fake grid, over the demo workbook.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "demo/DemoWorkbook.h"
#include "platform/log/ProgramLog.h"
#include "server/Data.h"
#include "server/DocumentEnvironment.h"
#include "server/History.h"
#include "server/Identifier.h"
#include "server/ItemEnvironment.h"
#include "server/QuorvixDoc.h"
#include "server/Var.h"
#include "server/Vars.h"
#include "server/ViewHint.h"
#include "testkit/TempRoot.h"
#include "ui/ConversionCatalogue.h"
#include "ui/VarViewPresenter.h"
#include "ui/tests/FakeVarGrid.h"

namespace quorvix::ui {
namespace {

using test::FakeGrid;
using test::MemoryWidths;

// ---- layouts, headings, widths ----------------------------------------------------------------

TEST(VarGridLayoutTest, LayoutsMapsAndJoins) {
    // The index is the column and the value is the column id. Id 12 stands fourth, id 4 does not
    // occur, and the running layout begins with the six columns of the other one.
    const std::vector<int> running = {0, 1, 2, 12, 3, 5, 6, 7, 8, 9, 10, 11};
    const std::vector<int> notRunning = {0, 1, 2, 12, 3, 5};
    EXPECT_EQ(VarGridLayout(true), running);
    EXPECT_EQ(VarGridLayout(false), notRunning);

    CVarColumnMaps maps;
    maps.Build(VarGridLayout(true));
    EXPECT_EQ(maps.Count(), 12);
    // The two lookups must undo each other: column 3 gives id 12, and id 12 gives column 3.
    for (int col = 0; col < 12; ++col) {
        EXPECT_EQ(maps.IdOf(col), running[static_cast<size_t>(col)]);
        EXPECT_EQ(maps.ColumnOf(running[static_cast<size_t>(col)]), col);
    }
    // After the change to the shorter layout, id 7 must answer -1 and no longer its former column
    // 7. The same -1 stands for a column past the end, such as column 6 of six.
    maps.Clear();
    maps.Build(VarGridLayout(false));
    EXPECT_EQ(maps.Count(), 6);
    EXPECT_EQ(maps.ColumnOf(7), -1);
    EXPECT_EQ(maps.IdOf(6), -1);
    EXPECT_EQ(maps.ColumnOf(4), -1) << "id 4 is not used";

    // The joined halves directly follow the value columns.
    EXPECT_EQ(maps.ColumnOf(12), 3);
    maps.Clear();
    maps.Build(VarGridLayout(true));
    // A joined heading reaches over the column to its right, so 8 has to follow 7 and 10 has to
    // follow 9.
    EXPECT_EQ(maps.ColumnOf(8), maps.ColumnOf(7) + 1);
    EXPECT_EQ(maps.ColumnOf(10), maps.ColumnOf(9) + 1);

    const struct {
        int id;
        const char* heading;
        // The number of columns to the right that the heading also covers. The covered column has
        // an empty heading and joinedLeft set.
        int joinRight;
        bool joinedLeft;
    } headings[] = {
        {0, "Name", 0, false},       {1, "Comment", 0, false},    {2, "Address", 0, false},
        {12, "Read only", 0, false}, {3, "Conversion", 0, false}, {5, "Readrate", 0, false},
        {6, "Format", 0, false},     {7, "Desired", 1, false},    {8, "", 0, true},
        {9, "Actual", 1, false},     {10, "", 0, true},           {11, "Status", 0, false},
    };
    for (const auto& h : headings) {
        EXPECT_STREQ(VarColumnHeading(h.id), h.heading) << h.id;
        CGridCell cell;
        VarHeadingLook(h.id, VarColumnHeading(h.id), cell);
        EXPECT_EQ(cell.joinRight, h.joinRight) << h.id;
        EXPECT_EQ(cell.joinedLeft, h.joinedLeft) << h.id;
    }
}

// The running layout falls back on the width stored for the other layout and then on the default:
// id 1 has 70 stored only for not running and reads 70 in both. It does not work the other way
// round: id 2 has a width stored only for running, and not running reads the default 100.
TEST(VarGridLayoutTest, WidthsFallBackAndKeepAMinimum) {
    MemoryWidths store;
    store.Write(kWidthsRunning, "ColID 0", 140);
    store.Write(kWidthsNotRunning, "ColID 0", 90);
    store.Write(kWidthsNotRunning, "ColID 1", 70);               // only for the not-running layout
    // Put straight into the map, so that a width below 16 is really there for the read to raise.
    store.values[std::string(kWidthsRunning) + "|ColID 2"] = 3;  // stored below the minimum
    const struct {
        int id;
        bool running;
        int width;
    } cases[] = {
        {0, true, 140},  {0, false, 90}, {1, true, 70},  {1, false, 70}, {2, true, 16},
        {2, false, 100}, {12, true, 50}, {5, false, 50}, {6, true, 30},  {11, true, 100},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadColumnWidth(store, c.id, c.running), c.width)
            << c.id << (c.running ? " running" : " not running");

    // The minimum holds on writing as well: 8 is stored as 16.
    WriteColumnWidth(store, 9, true, 8);
    EXPECT_EQ(store.values[std::string(kWidthsRunning) + "|ColID 9"], 16);
    WriteColumnWidth(store, 3, false, 120);
    EXPECT_EQ(store.values[std::string(kWidthsNotRunning) + "|ColID 3"], 120);
    EXPECT_EQ(ColumnWidthKey(12), "ColID 12");
}

// The online display scrolls no further than it needs to show the values whole beside the
// locked name column; where they cannot all show, it starts at the first of them.
TEST(VarGridLayoutTest, TheValuesAreScrolledIntoViewNoFurtherThanNeeded) {
    // Name (locked), Comment, Address, Read only, Conversion, Readrate, Format, Desired and its
    // time, Actual and its time, Status.
    const std::vector<int> widths = {100, 100, 100, 70, 100, 60, 50, 100, 100, 100, 100, 100};
    // Worked for 640: the locked column takes 100, and columns 5 to 10 take 60 + 50 + 4 * 100 =
    // 510, together 610, which fits. Starting at column 4 would need 710. For 300 even the four
    // value columns with the name need 500, so the view starts at the first of them, column 7.
    const struct {
        int visible, left;
    } cases[] = {
        {1200, 1}, {980, 1}, {950, 2}, {640, 5}, {550, 6}, {540, 7}, {300, 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScrollShowing(widths, 1, c.visible, 7, 10), c.left) << c.visible;
    // Columns that are not in the layout scroll to the first unlocked one.
    EXPECT_EQ(ScrollShowing(widths, 1, 500, -1, -1), 1);
    // The first value column exists here but the last one, 5, lies past the two widths; that also
    // gives the first unlocked column.
    EXPECT_EQ(ScrollShowing({100, 100}, 1, 50, 1, 5), 1);
}

// ---- cell look ------------------------------------------------------------------------------

TEST(VarCellLookTest, ByColumnItemAndState) {
    CConversionCatalogue texts;
    xbase::CXCore translator;
    // The drop lists compared further down come from this call, so it must run before any cell is
    // dressed.
    texts.Build(translator);
    // The two drop-list cell types: the read rate column gets the first, conversion and format the
    // second. The numbers only have to differ from each other and from the built-in types.
    const VarCellTypes types{7, 8};
    const Color unset = kUnsetColor;
    // The rules in the table: a cell is read-only when the server runs or the item itself is
    // read-only. The read-only item's colour wins over the column's colour, even over a valid
    // value. Otherwise the value columns 7 to 10 are white until their value is valid, while
    // comment and status keep their colours.
    const struct {
        int id;
        bool running, itemReadOnly, valid;
        bool readOnly;
        Color back;
        int type;
    } cases[] = {
        {0, false, false, false, false, unset, kCellTypeNormal},
        {0, true, false, false, true, unset, kCellTypeNormal},
        {2, false, true, false, true, kReadOnlyItemBack, kCellTypeNormal},
        {1, false, false, false, false, kCommentBack, kCellTypeNormal},
        {1, true, false, false, true, kCommentBack, kCellTypeNormal},
        {3, false, false, false, false, unset, 8},
        {5, false, false, false, false, unset, 7},
        {6, true, false, false, true, unset, 8},
        {12, false, false, false, false, unset, kCellTypeCheckBox},
        {12, false, true, false, true, kReadOnlyItemBack, kCellTypeCheckBox},
        {7, true, false, true, true, kDesiredBack, kCellTypeNormal},
        {8, true, false, true, true, kDesiredTimeBack, kCellTypeNormal},
        {7, true, false, false, true, kWhite, kCellTypeNormal},
        {9, true, false, true, true, kActualBack, kCellTypeNormal},
        {10, true, false, true, true, kActualTimeBack, kCellTypeNormal},
        {10, true, false, false, true, kWhite, kCellTypeNormal},
        {11, true, false, false, true, kStatusBack, kCellTypeNormal},
        {11, true, true, false, true, kReadOnlyItemBack, kCellTypeNormal},
        {9, true, true, true, true, kReadOnlyItemBack, kCellTypeNormal},
    };
    for (const auto& c : cases) {
        VarRowState row;
        row.readOnly = c.itemReadOnly;
        row.desiredValid = row.actualValid = c.valid;
        row.dataType = 8;
        // A new cell for each case, because an expected kUnsetColor means that the colour was left
        // as the cell had it.
        CGridCell cell;
        VarCellLook(c.id, row, c.running, texts, types, cell);
        EXPECT_EQ(cell.readOnly, c.readOnly) << c.id;
        EXPECT_EQ(cell.backColor, c.back) << c.id;
        EXPECT_EQ(cell.cellType, c.type) << c.id;
    }

    // Drop lists carry their lists; a data type without conversions gets an empty one.
    VarRowState row;
    CGridCell cell;
    row.dataType = 8;
    VarCellLook(3, row, false, texts, types, cell);
    EXPECT_EQ(cell.label, texts.ConversionList(8));
    EXPECT_FALSE(cell.label.empty());
    EXPECT_EQ(cell.cellTypeEx, kCellStyleButtonOnCurrent);
    for (int type : {13, 99}) {
        // Not the cell from above, whose label is already filled and would hide a list that was
        // not emptied.
        CGridCell none;
        row.dataType = type;
        VarCellLook(3, row, false, texts, types, none);
        EXPECT_TRUE(none.label.empty()) << type;
    }
    CGridCell rate;
    // The row still has data type 99 from the loop, which has no conversions. The read rate and
    // format lists come all the same, so they do not depend on the data type.
    VarCellLook(5, row, false, texts, types, rate);
    EXPECT_EQ(rate.label, texts.ReadrateList());
    CGridCell format;
    VarCellLook(6, row, false, texts, types, format);
    EXPECT_EQ(format.label, texts.FormatList());
}

// ---- keys -----------------------------------------------------------------------------------

TEST(VarGridKeyTest, MovesWrapsAndAdds) {
    // Positions are {column, row}, so {5, 2} is the last cell of this grid. A target in row 3 lies
    // one past the present rows: it is the row that the added item will get.
    const int cols = 6, rows = 3;
    const struct {
        VarKey key;
        bool shift;
        GridCellPos from;
        // Whether the item in the current row lacks an address. At the very end only Tab looks at
        // it: with an empty address it returns to {0, 2} and adds nothing, while Enter and Right
        // add an item in either case.
        bool emptyAddress;
        bool handled, add;
        GridCellPos to;
    } cases[] = {
        {VarKey::Tab, false, {2, 0}, false, true, false, {3, 0}},
        {VarKey::Enter, false, {5, 0}, false, true, false, {0, 1}},  // wraps
        {VarKey::Right, false, {5, 1}, false, true, false, {0, 2}},
        {VarKey::Tab, true, {3, 1}, false, true, false, {2, 1}},  // Shift goes back
        {VarKey::Enter, true, {0, 1}, false, true, false, {5, 0}},
        {VarKey::Right, true, {0, 0}, false, true, false, {0, 0}},  // stays in the first cell
        // Past the last cell of the last row.
        {VarKey::Tab, false, {5, 2}, true, true, false, {0, 2}},
        {VarKey::Tab, false, {5, 2}, false, true, true, {0, 3}},
        {VarKey::Enter, false, {5, 2}, true, true, true, {0, 3}},
        {VarKey::Right, false, {5, 2}, true, true, true, {0, 3}},
        // Down adds only in the last row.
        {VarKey::Down, false, {3, 2}, true, true, true, {0, 3}},
        {VarKey::Down, false, {3, 1}, true, false, false, {-1, -1}},
    };
    for (const auto& c : cases) {
        const VarKeyMove move = VarGridKey(c.key, c.shift, c.from, cols, rows, c.emptyAddress);
        const std::string what = std::to_string(static_cast<int>(c.key)) +
                                 (c.shift ? "+shift" : "") + " from " + std::to_string(c.from.col) +
                                 "," + std::to_string(c.from.row);
        EXPECT_EQ(move.handled, c.handled) << what;
        EXPECT_EQ(move.addItem, c.add) << what;
        // A key that is not handled is left to the grid, so its target has no meaning and is not
        // compared.
        if (c.handled) {
            EXPECT_EQ(move.target, c.to) << what;
        }
    }
}

// ---- IEC declarations -------------------------------------------------------------------------

TEST(IecDeclarationTest, LinesOfThePlcTool) {
    // For inputs and outputs the word and bit become one bit number, word * 16 + bit: %ix1.3 gives
    // 1 * 16 + 3 = 19 and %qx2.0 gives 32. A marker bit keeps its point and becomes %mw2.5. The
    // 32-bit types real and udint turn %mw into %md. A number too large to convert leaves the
    // address as it was written.
    const struct {
        const char* line;
        bool accepted;
        const char* name;
        const char* address;
        int type, conversion;
    } cases[] = {
        {"Start at %ix1.3 : bool;", true, "Start", "%ix19", 4, 0},
        {"Out at %qx2.0: bool;", true, "Out", "%qx32", 4, 0},
        {"Flag at %mx2.5: BOOL;", true, "Flag", "%mw2.5", 4, 0},
        {"Level at %mw10: real;", true, "Level", "%md10", 10, 4},
        {"Level at %mw10 : real;", true, "Level", "%md10 ", 10, 4},
        {"Count at %mw10: udint;", true, "Count", "%md10", 10, 1},
        {"Speed at %mw4: word;", true, "Speed", "%mw4", 8, 1},
        {"Big at %IX0.0: bool;", true, "Big", "%IX0.0", 4, 0},  // upper case stays
        {"NoBit at %ix7: bool;", true, "NoBit", "%ix7", 4, 0},  // no point
        {"Huge at %ix999999999999.1: bool;", true, "Huge", "%ix999999999999.1", 4, 0},
        {"A at B at %mw1: word;", false, "", "", 0, 0},
        {"Speed at %mw4 word;", false, "", "", 0, 0},
        {"Speed at %mw4: int;", false, "", "", 0, 0},
        {"", false, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        std::string name, address;
        // Starting at -1 shows that the parser sets the type itself: a refused line must bring it
        // to 0.
        int type = -1, conversion = -1;
        EXPECT_EQ(ParseIecDeclaration(c.line, name, address, type, conversion), c.accepted)
            << c.line;
        if (!c.accepted) {
            EXPECT_EQ(type, 0) << c.line;
            // For a refused line only the result and the type are checked.
            continue;
        }
        EXPECT_EQ(name, c.name) << c.line;
        EXPECT_EQ(address, c.address) << c.line;
        EXPECT_EQ(type, c.type) << c.line;
        EXPECT_EQ(conversion, c.conversion) << c.line;
    }
    // With true the blank lines at the start are dropped, but not those after the first text:
    // "b\n\n" still gives an empty line after b. The last line break does not begin another line,
    // and \r is removed.
    EXPECT_EQ(ClipboardLines("\r\n\r\na\r\nb\n\n", true), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(ClipboardLines("\na", false), (std::vector<std::string>{"", "a"}));
}

// ---- the presenter ----------------------------------------------------------------------------

CViewHint Hint(int code) {
    // For hints that need nothing but their code; those that name a node are filled in by the
    // tests themselves.
    CViewHint hint;
    hint.code = code;
    return hint;
}

// Opens the demo workbook in a real document and puts the presenter between it and a fake grid, so
// the tests can see both the items that changed and what the grid was told.
class VarPresenterTest : public ::testing::Test {
protected:
    VarPresenterTest() {
        // Set before the document is opened, so the environment is in place when its items are
        // made.
        SetItemEnvironment(&environment);
        std::string error;
        const auto path = root.path() / "demo.opc";
        // EXPECT and not ASSERT, because a constructor cannot use the return that a fatal
        // assertion needs.
        EXPECT_TRUE(demo::WriteWorkbook(path, demo::DemoWorkbookText(), error)) << error;
        document = std::make_unique<CQuorvixDoc>(nullptr);
        EXPECT_TRUE(document->OnOpenDocument(path.string()));
        presenter = std::make_unique<CVarViewPresenter>(document.get(), grid);
        grid.presenter = presenter.get();
    }
    ~VarPresenterTest() override {
        // Taken down in the reverse order of use: the grid lets go of the presenter, the presenter
        // goes before the document it was given, and the environment is withdrawn once no document
        // is left.
        grid.presenter = nullptr;
        presenter.reset();
        document.reset();
        SetItemEnvironment(nullptr);
    }
    // Finds a group through one of its items. Null when the path names no item or the parent is
    // not a CIdentifier, so a test that dereferences the result depends on the demo workbook
    // having that path.
    CIdentifier* Group(const std::string& itemPath) {
        CVar* item = document->GetData()->FindItemByPath(itemPath.c_str());
        return item ? dynamic_cast<CIdentifier*>(item->GetParent()) : nullptr;
    }
    // The names in row order, so comparing two such lists also finds items that came back in the
    // wrong place.
    std::vector<std::string> Names(CIdentifier* node) const {
        std::vector<std::string> names;
        for (int i = 0; i < node->GetVarCount(); ++i)
            names.push_back(node->GetVar(i)->GetName());
        return names;
    }

    // Members are destroyed from the last to the first, so the folder that holds the workbook
    // outlives the document opened from it.
    testkit::TempRoot root;
    CDocumentEnvironment environment;
    std::unique_ptr<CQuorvixDoc> document;
    FakeGrid grid;
    std::unique_ptr<CVarViewPresenter> presenter;
};

TEST_F(VarPresenterTest, ShowsANodeAndDressesItsCells) {
    CIdentifier* scalars = Group("Press.Scalars.Int");
    ASSERT_NE(scalars, nullptr);
    presenter->SetNode(scalars);
    EXPECT_EQ(grid.setups, 1);
    EXPECT_EQ(grid.rows, scalars->GetVarCount());
    EXPECT_EQ(grid.plan.ids, VarGridLayout(false));
    // The same object, not a copy: undo belongs to the node on show, and the tests use the node's
    // history directly.
    EXPECT_EQ(presenter->GetHistory(), &scalars->GetHistory());

    CGridCell heading;
    // Row -1 is the heading row and column -1 the row header. The third argument is the current
    // cell.
    presenter->CellLook(2, -1, {0, 0}, heading);
    EXPECT_EQ(heading.text, "Address");
    CGridCell arrow, plain;
    // The current cell {1, 0} lies in row 0, so that row's header gets the arrow and the header of
    // row 1 stays plain.
    presenter->CellLook(-1, 0, {1, 0}, arrow);
    presenter->CellLook(-1, 1, {1, 0}, plain);
    EXPECT_EQ(arrow.cellType, kCellTypeArrow);
    EXPECT_EQ(plain.cellType, kCellTypeNormal);
    CGridCell comment;
    presenter->CellLook(1, 0, {0, 0}, comment);
    EXPECT_EQ(comment.backColor, kCommentBack);
    CGridCell outside;
    // The row count itself is the first row past the items.
    presenter->CellLook(1, scalars->GetVarCount(), {0, 0}, outside);
    EXPECT_EQ(outside.backColor, kUnsetColor) << "rows outside the list get no item look";

    // A device shows its own items, the built-in status item grey and read-only.
    CVar* status = document->GetData()->FindItemByPath("Press.STATUS");
    ASSERT_NE(status, nullptr);
    auto* device = dynamic_cast<CIdentifier*>(status->GetParent());
    presenter->SetNode(device);
    const int row = device->IndexOfVar("STATUS");
    ASSERT_GE(row, 0);
    // The six columns of the layout while not running; each of them must be grey and locked, also
    // those with a colour of their own.
    for (int col = 0; col < 6; ++col) {
        CGridCell cell;
        presenter->CellLook(col, row, {0, 0}, cell);
        EXPECT_TRUE(cell.readOnly) << col;
        EXPECT_EQ(cell.backColor, kReadOnlyItemBack) << col;
    }

    // Without a node nothing is dressed and commands change nothing.
    presenter->SetNode(nullptr);
    EXPECT_EQ(presenter->GetHistory(), nullptr);
    CGridCell none;
    presenter->CellLook(2, -1, {0, 0}, none);
    EXPECT_TRUE(none.text.empty());
    EXPECT_FALSE(presenter->IsCommandEnabled(kCmdAddItem));
    presenter->AddItem();
    // The presenter takes over the command even when there is no history to put it into.
    presenter->AddToHistory(new CHistoryCommand, kEditNew);  // dropped, not leaked
}

TEST_F(VarPresenterTest, DeleteUndoRedoKeepsRowsAndReadOnlyItems) {
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    const std::vector<std::string> before = Names(scalars);
    // Row 5 is used below, so the group needs at least six items.
    ASSERT_GE(before.size(), 6u);
    scalars->GetVar(3)->SetReadOnly(true);
    grid.SelectRows({1, 3, 4, 5});
    grid.current = {2, 5};
    presenter->DeleteItems();

    std::vector<std::string> expected = before;
    // Erased from the back, so the indexes still to come stay right: first rows 4 and 5, then row
    // 1. Row 3 was selected as well but is read-only and stays.
    expected.erase(expected.begin() + 4, expected.begin() + 6);
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(Names(scalars), expected) << "the read-only item stays";
    EXPECT_EQ(grid.rows, scalars->GetVarCount());
    EXPECT_EQ(grid.selected, (std::vector<GridCellPos>{{2, grid.rows - 1}}))
        << "the current row is gone: the new last row's cell is selected";
    EXPECT_TRUE(document->IsModified());

    // Undo and redo show the rows they change at once.
    CHistory& history = scalars->GetHistory();
    // Three items are deleted in one step, so a single undo brings all of them back to their old
    // rows.
    ASSERT_EQ(history.UndoCount(), 1u);
    int redraws = grid.redraws;
    // Called on the history and not through the presenter: the step itself has to reach the grid,
    // which the row and redraw counts show.
    EXPECT_TRUE(history.Undo());
    EXPECT_EQ(Names(scalars), before);
    EXPECT_EQ(grid.rows, static_cast<int>(before.size()));
    EXPECT_GT(grid.redraws, redraws);
    redraws = grid.redraws;
    EXPECT_TRUE(history.Redo());
    EXPECT_EQ(Names(scalars), expected);
    EXPECT_GT(grid.redraws, redraws);
    EXPECT_TRUE(history.Undo());
    EXPECT_EQ(Names(scalars), before);

    // Paths that no longer resolve, of another group, or read-only record nothing, and say so:
    // an undo that finds nothing keeps its step.
    const size_t undo = history.UndoCount();
    EXPECT_FALSE(presenter->DeleteItems({"Press.Scalars.Nothing", "Press.STATUS"}, kEditNew));
    EXPECT_EQ(history.UndoCount(), undo);
    EXPECT_EQ(Names(scalars), before);
}

TEST_F(VarPresenterTest, AddAndInsertItemsWithUndo) {
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    const int count = scalars->GetVarCount();

    EXPECT_TRUE(presenter->OnCommand(kCmdAddItem));
    EXPECT_EQ(scalars->GetVarCount(), count + 1);
    // The first cell of the new last row becomes current, ready for typing the name.
    EXPECT_EQ(grid.current, (GridCellPos{0, count}));
    EXPECT_TRUE(scalars->GetHistory().Undo());
    EXPECT_EQ(scalars->GetVarCount(), count);

    // Two selected rows: two new items above the first, each with its own name.
    grid.SelectRows({4, 2});
    EXPECT_TRUE(presenter->OnCommand(kCmdItemInsert));
    ASSERT_EQ(scalars->GetVarCount(), count + 2);
    const std::string a = scalars->GetVar(2)->GetName(), b = scalars->GetVar(3)->GetName();
    EXPECT_NE(a, b);
    // A new item takes over the device of the group it is put into.
    EXPECT_EQ(scalars->GetVar(2)->GetDeviceName(), "Press");
    EXPECT_EQ(grid.rows, count + 2);
    // Both inserted items are one step.
    EXPECT_TRUE(scalars->GetHistory().Undo());
    EXPECT_EQ(scalars->GetVarCount(), count);

    // Mismatched counts do nothing and record nothing.
    CVars items;
    // No items against one row number: the counts have to agree before anything is inserted.
    EXPECT_FALSE(presenter->InsertItems(&items, {1}, kEditNew));
}

// A new item renamed: undo names it back, and the next undo removes it (its step names it by the
// old name again); redo goes the same way forward.
TEST_F(VarPresenterTest, AnItemRenamedIsNamedBackByUndo) {
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    const int count = scalars->GetVarCount();
    ASSERT_TRUE(presenter->OnCommand(kCmdAddItem));
    CVar* item = scalars->GetVar(count);
    // Copied before the rename, because afterwards the item knows only its new name and
    // ItemRenamed() needs the old one.
    const std::string added = item->GetName();
    // As the grid's Name cell does it.
    ASSERT_TRUE(scalars->SetCellText(count, kColName, "Pump"));
    presenter->ItemRenamed(*item, added);
    CHistory& history = scalars->GetHistory();
    // The steps run in this order on one history, each from where the one before left it: back to
    // the first name, item gone, item there under the first name, then "Pump" again.
    const struct {
        bool undo;
        std::string name;  // of the last item; empty: the item is gone
    } steps[] = {{true, added}, {true, ""}, {false, added}, {false, "Pump"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_TRUE(step.undo ? history.Undo() : history.Redo());
        if (step.name.empty()) {
            EXPECT_EQ(scalars->GetVarCount(), count);
        } else {
            ASSERT_EQ(scalars->GetVarCount(), count + 1);
            EXPECT_EQ(scalars->GetVar(count)->GetName(), step.name);
        }
    }
    // A rename to the same name records nothing.
    presenter->ItemRenamed(*scalars->GetVar(count), "Pump");
    // Everything has been redone, so the two undo steps are the adding and the first rename; a
    // recorded rename to the same name would make three.
    EXPECT_EQ(history.RedoCount(), 0u);
    EXPECT_EQ(history.UndoCount(), 2u);
}

TEST_F(VarPresenterTest, KeysAddItemsAtTheEnd) {
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    const int count = scalars->GetVarCount();
    // Column 5 is the last of the six columns while not running, so this is the very last cell of
    // the grid.
    grid.current = {5, count - 1};
    EXPECT_TRUE(presenter->OnKey(VarKey::Enter, false));
    EXPECT_EQ(scalars->GetVarCount(), count + 1);
    EXPECT_EQ(grid.current, (GridCellPos{0, count}));
    // The new item has no address: Tab past its end goes back to its first cell.
    grid.current = {5, count};
    EXPECT_TRUE(presenter->OnKey(VarKey::Tab, false));
    EXPECT_EQ(scalars->GetVarCount(), count + 1);
    EXPECT_EQ(grid.current, (GridCellPos{0, count}));
    // Down in the last row adds an item although the one above still has no address.
    EXPECT_TRUE(presenter->OnKey(VarKey::Down, false));
    EXPECT_EQ(scalars->GetVarCount(), count + 2);
}

TEST_F(VarPresenterTest, HintsShowNodesAndChangeTheLayout) {
    CData* data = document->GetData();
    CIdentifier* scalars = Group("Press.Scalars.Int");
    int32_t id = -1;
    // Looks the id up backwards by trying the first hundred; the loop ends at the group's own id.
    for (int32_t i = 0; i < 100 && id < 0; ++i)
        if (data->GetIdentifierById(i) == scalars)
            id = i;
    ASSERT_GE(id, 0);

    CViewHint select;
    select.code = kHintSelectionChanged;
    select.node = id;
    presenter->OnUpdate(select);
    EXPECT_EQ(presenter->GetNode(), scalars);
    // An id that belongs to no node empties the view; the former node is not kept.
    select.node = 9999;
    presenter->OnUpdate(select);
    EXPECT_EQ(presenter->GetNode(), nullptr);

    // Item added with no rows shown: shows the group; with rows: moves to the last row.
    grid.rows = 0;
    CViewHint added;
    added.code = kHintItemAdded;
    added.node = id;
    presenter->OnUpdate(added);
    EXPECT_EQ(presenter->GetNode(), scalars);
    EXPECT_EQ(grid.rows, scalars->GetVarCount());
    // Added directly to the group, so the grid learns of the new row only from the hint that
    // follows.
    scalars->CreateNewVar();
    presenter->OnUpdate(added);
    EXPECT_EQ(grid.rows, scalars->GetVarCount());
    EXPECT_EQ(grid.current, (GridCellPos{0, scalars->GetVarCount() - 1}));

    const int setups = grid.setups;
    presenter->OnUpdate(Hint(kHintRunStarted));
    presenter->OnUpdate(Hint(kHintStopRequested));
    presenter->OnUpdate(Hint(kHintRunStarting));
    // The three run hints together set the grid up twice, not three times.
    EXPECT_EQ(grid.setups, setups + 2);
    const int redraws = grid.redraws;
    presenter->OnUpdate(Hint(kHintLanguageChanged));
    presenter->OnUpdate(Hint(kHintTextRenamed));
    EXPECT_EQ(grid.redraws, redraws + 2);
    presenter->OnUpdate(Hint(kHintContentsReplaced));
    // The node belonged to the contents that were replaced, so the view must not hold on to it.
    EXPECT_EQ(presenter->GetNode(), nullptr);
}

TEST_F(VarPresenterTest, RefreshRedrawsOnlyFlaggedVisibleCells) {
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    ASSERT_GE(scalars->GetVarCount(), 6);
    grid.top = 1;
    // bottom is the first row no longer in view, so rows 0 and 5, flagged below, both lie outside.
    grid.bottom = 4;  // rows 1 to 3 in view
    scalars->GetVar(0)->AddFlagsA(kVarValueUpdated);
    scalars->GetVar(1)->AddFlagsA(kVarValueUpdated | kVarStatusUpdated);
    scalars->GetVar(3)->AddFlagsA(kVarDesiredUpdated);
    scalars->GetVar(5)->AddFlagsA(kVarValueUpdated);
    presenter->Refresh();
    // Each entry is first column, row, last column. A value is redrawn together with its time, the
    // status by itself.
    const std::vector<std::array<int, 3>> expected = {{kColValue, 1, kColTime},
                                                      {kColStatus, 1, kColStatus},
                                                      {kColDesiredValue, 3, kColDesiredTime}};
    EXPECT_EQ(grid.ranges, expected);
    // Drawing a cell uses up its flag, which is why the second refresh below has nothing to do.
    EXPECT_FALSE(scalars->GetVar(1)->HasFlagsA(kVarValueUpdated | kVarStatusUpdated));
    EXPECT_FALSE(scalars->GetVar(3)->HasFlagsA(kVarDesiredUpdated));
    EXPECT_TRUE(scalars->GetVar(0)->HasFlagsA(kVarValueUpdated)) << "out of view: kept";
    EXPECT_TRUE(scalars->GetVar(5)->HasFlagsA(kVarValueUpdated));
    grid.ranges.clear();
    presenter->Refresh();
    EXPECT_TRUE(grid.ranges.empty());
}

// The devices' address check as the import meets it: every address is taken but those that
// begin with the refused text.
class AddressCheck : public CDocumentEnvironment {
public:
    // The test for an empty text is needed because every address begins with the empty string, so
    // all of them would be refused.
    bool CheckAddress(CVar&, const std::string&, std::string& address, int32_t& access,
                      int32_t& type) override {
        if (!refused.empty() && address.rfind(refused, 0) == 0)
            return false;
        access = 2;
        // The type is read off the address: an x means a bit, 4; md means 10; anything else is 8.
        // These are the numbers that the declarations above give for bool, real or udint, and
        // word.
        type = address.find('x') != std::string::npos    ? 4
               : address.find("md") != std::string::npos ? 10
                                                         : 8;
        return true;
    }
    std::string refused;
};

TEST_F(VarPresenterTest, ClipboardImportInsertsAtTheFirstSelectedRow) {
    AddressCheck check;
    SetItemEnvironment(&check);
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    const int count = scalars->GetVarCount();

    // Only the first four lines decide whether the command is enabled.
    grid.clipboard = "x\ny\nz\nw\nStart at %ix1.3 : bool;\n";
    EXPECT_FALSE(presenter->CanInsertFromClipboard());
    EXPECT_FALSE(presenter->IsCommandEnabled(kCmdInsertFromClipboard));
    // The blank lines at the start do not count towards the four, so "Start" is the second line
    // looked at.
    grid.clipboard =
        "\r\n\r\nheader\r\nStart at %ix1.3 : bool;\r\nLevel at %mw10: real;\r\n"
        "Speed at %mw4: int;\r\nCount at %mw12: udint;";
    EXPECT_TRUE(presenter->CanInsertFromClipboard());
    std::vector<VarMenuEntry> menu = presenter->MenuEntries();
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[3].id, 0);
    EXPECT_EQ(menu[4].id, kMenuInsertFromClipboard);

    // Row 1 is the lowest of the selected rows, and the order of selection does not matter.
    grid.SelectRows({5, 1, 3});
    EXPECT_TRUE(presenter->OnCommand(kCmdInsertFromClipboard));
    // Of the five lines the header and the int declaration are passed over, which leaves three
    // items in the order of the text.
    ASSERT_EQ(scalars->GetVarCount(), count + 3);
    const struct {
        int row;
        const char* name;
        int conversion;
    } rows[] = {{1, "Start", 0}, {2, "Level", 4}, {3, "Count", 1}};
    for (const auto& r : rows) {
        CVar* item = scalars->GetVar(r.row);
        EXPECT_EQ(item->GetName(), r.name);
        EXPECT_EQ(item->GetConversion(), r.conversion) << r.name;
        EXPECT_EQ(item->GetValueKind(), kVarNumber) << r.name;
    }
    // The whole import is one step.
    EXPECT_TRUE(scalars->GetHistory().Undo());
    EXPECT_EQ(scalars->GetVarCount(), count);

    // A name already in the group is made unique.
    grid.clipboard = "Int at %mw2: word;";
    grid.SelectRows({0});
    presenter->InsertItemsFromClipboard();
    EXPECT_NE(scalars->GetVar(0)->GetName(), "Int");
    EXPECT_TRUE(scalars->GetHistory().Undo());
    // The check is a local object and ends with this test, before the fixture is taken down, so
    // the fixture's own environment has to be back by then.
    SetItemEnvironment(&environment);
}

// An address the device does not take makes no item, and the box says which.
TEST_F(VarPresenterTest, ClipboardImportMakesNoItemWithoutAnAddress) {
    AddressCheck check;
    check.refused = "%ix";
    SetItemEnvironment(&check);
    CIdentifier* scalars = Group("Press.Scalars.Int");
    presenter->SetNode(scalars);
    const std::vector<std::string> before = Names(scalars);
    grid.clipboard = "Start at %ix1.3 : bool;\nLevel at %mw10: real;\nStop at %ix2.0: bool;";
    grid.SelectRows({1});
    presenter->InsertItemsFromClipboard();
    // Start and Stop are refused, so Level alone is inserted, directly at the selected row and
    // without gaps.
    std::vector<std::string> expected = before;
    expected.insert(expected.begin() + 1, "Level");
    EXPECT_EQ(Names(scalars), expected);
    EXPECT_EQ(scalars->GetVar(1)->GetAddress(), "%md10,rw");
    // The text of the message box also goes to the program log, and there the test can read it.
    std::ifstream in(platform::LogFilePath());
    const std::string log((std::istreambuf_iterator<char>(in)), {});
    // The box names the converted addresses that the device refused, not those in the clipboard:
    // %ix1.3 appears as %ix19 and %ix2.0 as %ix32.
    for (const char* said : {"Message box 'Insert items from clipboard': The device 'Press' does "
                             "not accept these addresses; no item was made for them:",
                             "Start: %ix19", "Stop: %ix32"})
        EXPECT_NE(log.find(said), std::string::npos) << said << "\n" << log;

    // Nothing taken: nothing inserted, nothing to undo.
    const size_t undo = scalars->GetHistory().UndoCount();
    grid.clipboard = "Start at %ix1.3 : bool;";
    presenter->InsertItemsFromClipboard();
    EXPECT_EQ(Names(scalars), expected);
    // An import without a single accepted line must not leave an empty step behind.
    EXPECT_EQ(scalars->GetHistory().UndoCount(), undo);

    // A refused address edit is said on the status bar; other refusals are not.
    presenter->EditRefused(kColAddress, 0, "XYZ");
    presenter->EditRefused(kColReadRate, 0, "fast");
    // Exactly one text: the refused read rate added none.
    EXPECT_EQ(grid.status,
              std::vector<std::string>{"The device 'Press' does not accept the address 'XYZ'."});
    SetItemEnvironment(&environment);
}

}  // namespace
}  // namespace quorvix::ui
