/*
 * Drives a real grid widget with simulated mouse and key events and checks selection, headings,
 * shading, drop lists and the edit inside a cell. CTestGrid takes its texts from a CMemorySource
 * and chooses cell types and labels in OnGetCell, where row or column -1 means a heading.
 * GridFixture fills the source, shows the grid and works out the points to click. Tests send
 * events through QTest, call Pump where a popup has to open or close, and then read the grid, the
 * source or the recorded notes.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputDevice>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <set>

#include "base/XCore.h"
#include "ui/ConversionCatalogue.h"
#include "ui/GridHeading.h"
#include "ui/XCellEdit.h"
#include "ui/XDropListBase.h"
#include "ui/XGridCtrl.h"
#include "ui/tests/MemoryGrid.h"
#include "uikit/tests/GuiApp.h"

using namespace quorvix;
using quorvix::test::CMemorySource;

namespace {

// The test application is a function-local static, made after the program started. Qt's list
// of input devices must be older than it, or the pointing device that events create is taken
// off a list already gone when the application ends at exit.
const bool kInputDevicesFirst = (QInputDevice::devices(), true);

// A grid of five columns on an in-memory source: column 1 a drop list of plain texts, column
// 2 a three-column list of display formats, column 3 a check box.
class CTestGrid : public CXGridCtrl {
public:
    explicit CTestGrid(CMemorySource& source) {
        xbase::CXCore english;
        // The catalogue supplies the label of column 2, so it is built before any call below can
        // make the grid ask for a cell.
        catalogue.Build(english);
        SetDataSource(&source);
        BaseSetup();
        // The returned index is what OnGetCell later puts into cellType to choose this type.
        listIndex = AddCellType(&list);
        threeIndex = AddCellType(&three);
        SetNumberCols(5, false);
        SetNumberRows(source.GetNumRows(), false);
        // The left edges of the columns are 0, 100, 220, 340 and 400, and the last one ends at
        // 520. The tests rely on this: x = 150 is in column 1, x = 260 in column 2, and x = 220 is
        // the border between them.
        const int widths[] = {100, 120, 120, 60, 120};
        for (int c = 0; c < 5; ++c)
            SetColWidth(c, widths[c]);
        LockColumns(1);
        EnableJoins(true);
        SetSH_Width(30);
        resize(600, 300);
    }

    void OnGetCell(int col, int row, CGridCell& cell) override {
        static const char* const names[] = {"Name", "Choice", "Format", "Check", "Text"};
        if (row == -1 && col >= 0)
            cell.text = names[col];
        if (row == -1 && col == 3)  // "Check" spans the next heading too
            cell.joinRight = 1;
        // The counterpart of joinRight in the heading before it: one cell reaches over its
        // neighbour, and the neighbour is marked as covered.
        if (row == -1 && col == 4)
            cell.joinedLeft = true;
        // The heading of the current row shows an arrow, so its look depends on where the current
        // cell is.
        if (col == -1 && row >= 0)
            cell.cellType = row == GetCurrentRow() ? kCellTypeArrow : kCellTypeNormal;
        if (row >= 0 && col == 1) {
            cell.cellType = listIndex;
            // The label ends with a line feed because text after the last one is no entry.
            cell.label = row == longListRow ? longLabel : "A\nB\nC\n";
        }
        if (row >= 0 && col == 2) {
            cell.cellType = threeIndex;
            // This style shows the button just on the current cell, so a test has to go to the
            // cell first.
            cell.cellTypeEx = kCellStyleButtonOnCurrent;
            cell.label = catalogue.FormatList();
        }
        if (row >= 0 && col == 3)
            cell.cellType = kCellTypeCheckBox;
        if (readOnlyRows.count(row))
            cell.readOnly = true;
        // Called last, so that the base class gets the cell with the type, label and read-only
        // flag chosen above.
        CXGridCtrl::OnGetCell(col, row, cell);
    }

    int OnCellTypeNotify(int typeId, int col, int row, int msg, CellTypeParam& p) override {
        // The text is copied, so the record does not depend on the pointer after the call. A null
        // text is kept as an empty one.
        notes.push_back({typeId, col, row, msg, p.position, p.text ? *p.text : std::string()});
        // With the answer 1 to every notice, lists open and choices are written.
        return 1;
    }

    CConversionCatalogue catalogue;
    CXDropList list;
    CXDropListThree three;
    int listIndex = 0, threeIndex = 0;
    // With -1 no row gets the long list.
    int longListRow = -1;
    std::string longLabel;
    std::set<int> readOnlyRows;
    std::vector<test::Notification> notes;
};

// The application exists before the grid member is made.
struct WithApp : ::testing::Test {
    // A base class is constructed before the members of the class derived from it, so this runs
    // ahead of GridFixture's source and grid.
    WithApp() { uikit::test::App(); }
};

struct GridFixture : WithApp {
    void SetUp() override {
        for (int r = 0; r < source.rows; ++r) {
            source.cells[{0, r}] = "Item" + std::to_string(r);
            // As "1" is not the text of an entry in "A\nB\nC\n", it stands for position 1, "B".
            source.cells[{1, r}] = "1";
            source.cells[{2, r}] = "0";
        }
        // The tests check visibility and positions on screen, so the grid has to be shown, not
        // just constructed.
        grid.show();
        Pump();
    }
    static void Pump() {
        // Several rounds, because handling one event can post others.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        // processEvents leaves deleteLater requests pending when no event loop is running, so they
        // are sent here explicitly. Without this, widgets released that way would still exist when
        // a test looks.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QPoint RowHeadingPoint(int row) const {
        // The row is counted from the first visible one, so the point stays right after scrolling.
        // The 10 lies inside a row as long as rows are higher than that.
        return QPoint(10, (row - grid.FirstVisibleRow()) * grid.GetRowHeight() + 10);
    }
    QPoint ButtonPoint(int col, int row) const {
        const GridRect r = grid.CellRect(col, row);
        // Five pixels inside the right edge at half height, where the drop button is.
        return QPoint(r.right - 5, r.top + r.Height() / 2);
    }
    // Returns a copy taken at the moment of the call, so tests call it again after every event.
    std::vector<GridBlock> Blocks() const { return grid.Selection().Blocks(); }

    // Declared before the grid, which is given its address: members are constructed in this order
    // and destroyed in reverse, so the source outlives the grid.
    CMemorySource source{20};
    CTestGrid grid{source};
};

bool SameBlock(const GridBlock& b, GridCellPos start, GridCellPos end) {
    return b.start == start && b.end == end;
}

}  // namespace

TEST_F(GridFixture, RowHeadingsSelectWholeRowsByDragging) {
    QWidget* heading = grid.RowHeading();
    QTest::mousePress(heading, Qt::LeftButton, {}, RowHeadingPoint(5));
    // One move for every row that is crossed, as in a real drag.
    for (int row = 6; row <= 9; ++row)
        QTest::mouseMove(heading, RowHeadingPoint(row));
    QTest::mouseRelease(heading, Qt::LeftButton, {}, RowHeadingPoint(9));
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, 5}, {4, 9}));
    // The drag cell is the far corner of the block, while the current cell stays where the press
    // was.
    EXPECT_EQ(grid.Selection().drag, (GridCellPos{4, 9}));
    EXPECT_EQ(grid.CurrentCell(), (GridCellPos{0, 5}));
    EXPECT_FALSE(grid.RowHeading()->Selecting());
    // Shift with an arrow key goes on from the drag cell.
    QTest::keyClick(grid.CellArea(), Qt::Key_Down, Qt::ShiftModifier);
    // The drag cell moves from row 9 to row 10 and the start stays, so the block grows by one row
    // instead of a new one starting.
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, 5}, {4, 10}));

    // Ctrl adds a row; a plain press replaces the selection.
    QTest::mouseClick(heading, Qt::LeftButton, Qt::ControlModifier, RowHeadingPoint(12));
    ASSERT_EQ(Blocks().size(), 2u);
    EXPECT_TRUE(SameBlock(Blocks()[1], {0, 12}, {4, 12}));
    // Row 7 belongs to the first block, which a press with Ctrl keeps.
    EXPECT_TRUE(grid.IsSelected(3, 7));
    EXPECT_EQ(grid.CurrentCell(), (GridCellPos{0, 12}));
    QTest::mouseClick(heading, Qt::LeftButton, {}, RowHeadingPoint(3));
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, 3}, {4, 3}));
}

TEST_F(GridFixture, ShiftOnARowHeadingRestartsABlockAtColumnZero) {
    grid.GotoCell(2, 3);
    grid.SelectRange(2, 3, 3, 4);
    // The current cell gives the starting row, 3, but not the column: the new block covers columns
    // 0 to 4 of rows 3 to 7. The earlier block stays in front of it, and the current cell does not
    // move.
    QTest::mouseClick(grid.RowHeading(), Qt::LeftButton, Qt::ShiftModifier, RowHeadingPoint(7));
    ASSERT_EQ(Blocks().size(), 2u);
    EXPECT_TRUE(SameBlock(Blocks()[1], {0, 3}, {4, 7}));
    EXPECT_EQ(grid.CurrentCell(), (GridCellPos{2, 3}));
}

TEST_F(GridFixture, DraggingStopsAtTheLastFullyVisibleRow) {
    const int bottom = grid.BottomRow();  // the first row not fully visible
    // If every row fitted, there would be no cut row to drag over and the test would show nothing.
    ASSERT_LT(bottom, grid.GetNumberRows());
    QWidget* heading = grid.RowHeading();
    QTest::mousePress(heading, Qt::LeftButton, {}, RowHeadingPoint(bottom - 3));
    QTest::mouseMove(heading, RowHeadingPoint(bottom - 1));
    QTest::mouseMove(heading, QPoint(10, heading->height() - 1));  // over the cut row
    // This point lies 40 below the widget. Neither it nor the cut row may extend the block beyond
    // bottom - 1.
    QTest::mouseMove(heading, QPoint(10, heading->height() + 40));
    QTest::mouseRelease(heading, Qt::LeftButton, {}, RowHeadingPoint(bottom - 1));
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, bottom - 3}, {4, bottom - 1}));
}

TEST_F(GridFixture, ColumnHeadingsSelectColumnsAndSizeByTheRule) {
    QWidget* heading = grid.ColumnHeading();
    QTest::mousePress(heading, Qt::LeftButton, {}, QPoint(150, 10));  // column 1
    QTest::mouseMove(heading, QPoint(260, 10));                       // column 2
    QTest::mouseRelease(heading, Qt::LeftButton, {}, QPoint(260, 10));
    ASSERT_EQ(Blocks().size(), 1u);
    // A column block runs over all rows, 0 to 19, whichever are visible.
    EXPECT_TRUE(SameBlock(Blocks()[0], {1, 0}, {2, 19}));
    EXPECT_EQ(grid.Selection().drag, (GridCellPos{2, 19}));

    // A hidden column behind a visible one can be widened from its border.
    grid.SetColWidth(2, 0);
    EXPECT_TRUE(grid.OnCanSizeCol(2));
    // At width 0, the right border of column 2 falls on that of column 1, at 220. The drag has to
    // size the hidden column: 250 - 220 = 30.
    QTest::mousePress(heading, Qt::LeftButton, {}, QPoint(220, 10));
    QTest::mouseMove(heading, QPoint(250, 10));
    QTest::mouseRelease(heading, Qt::LeftButton, {}, QPoint(250, 10));
    EXPECT_EQ(grid.GetColWidth(2), 30);
}

TEST_F(GridFixture, RightPressOnARowHeadingSelectsAndOpensTheMenu) {
    grid.AddMenuItem(1000, "Add item");
    QTest::mousePress(grid.RowHeading(), Qt::RightButton, {}, RowHeadingPoint(4));
    Pump();
    EXPECT_TRUE(grid.PopupMenu()->isVisible());
    // The button has not been released yet, so this shows that a right press starts no drag.
    EXPECT_FALSE(grid.RowHeading()->Selecting());
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, 4}, {4, 4}));
    // An open popup takes mouse and key input, so it is closed before the test ends.
    grid.PopupMenu()->close();
}

TEST_F(GridFixture, WithoutMultipleSelectionHeadingsOnlyClick) {
    grid.SetMultiSelectMode(false);
    QTest::mouseClick(grid.RowHeading(), Qt::LeftButton, {}, RowHeadingPoint(4));
    QTest::mouseClick(grid.ColumnHeading(), Qt::LeftButton, {}, QPoint(150, 10));
    EXPECT_TRUE(Blocks().empty());
}

TEST_F(GridFixture, JoinedHeadingsDrawAsOneCell) {
    const QImage heading = grid.ColumnHeading()->grab().toImage();
    // A heading's border is the last pixel column before its neighbour: 399 between "Check" and
    // "Text", and 339 before "Check".
    const int between = grid.ColLeft(4) - 1;  // the border between "Check" and "Text"
    const int before = grid.ColLeft(3) - 1;   // a border that stays
    EXPECT_NE(heading.pixelColor(between, 5), QColor(157, 157, 161));
    EXPECT_EQ(heading.pixelColor(before, 5), QColor(157, 157, 161));
}

TEST_F(GridFixture, SelectedRowsAndColumnsAreShaded) {
    // The block covers columns 1 and 2 of rows 2 and 3. Below, (1,2) lies inside it, (4,3) shares
    // just a row, (2,9) just a column, and (4,9) neither.
    grid.SelectRange(1, 2, 2, 3);
    const Color heading = Rgb(239, 237, 222), highlight = Rgb(162, 192, 248);
    // Cells in a selected row or column get a lighter highlight; their headings are shaded.
    EXPECT_EQ(grid.GetCellLook(1, 2).hBackColor, BlendColor(kWindow, kHighlight, 0.6));
    EXPECT_EQ(grid.GetCellLook(4, 3).hBackColor, BlendColor(kWindow, kHighlight, 0.6));
    EXPECT_EQ(grid.GetCellLook(4, 3).hTextColor, BlendColor(kWindowText, kHighlightText, 0.2));
    EXPECT_EQ(grid.GetCellLook(2, 9).hBackColor, BlendColor(kWindow, kHighlight, 0.6));
    // The unset colour means that this cell has no highlight of its own.
    EXPECT_EQ(grid.GetCellLook(4, 9).hBackColor, kUnsetColor);
    // Headings are blended from their own two colours, not from the window colours used for cells.
    EXPECT_EQ(grid.GetCellLook(-1, 3).backColor, BlendColor(heading, highlight, 0.6));
    EXPECT_EQ(grid.GetCellLook(2, -1).backColor, BlendColor(heading, highlight, 0.6));
    EXPECT_EQ(grid.GetCellLook(-1, 5).backColor, heading);
    EXPECT_EQ(grid.GetCellLook(4, -1).backColor, heading);
}

TEST_F(GridFixture, KeysAndTheCornerButton) {
    grid.GotoCell(3, 6);
    QTest::keyClick(grid.CellArea(), Qt::Key_Home);
    EXPECT_EQ(grid.CurrentCell(), (GridCellPos{0, 6}));
    // Ctrl with Down goes to the last row, 19, in the same column and leaves a block of that
    // single cell.
    QTest::keyClick(grid.CellArea(), Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(grid.CurrentCell(), (GridCellPos{0, 19}));
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, 19}, {0, 19}));
    // The text is put straight into the source, so that Delete has something to clear.
    source.cells[{4, 19}] = "gone";
    QTest::keyClick(grid.CellArea(), Qt::Key_End);
    QTest::keyClick(grid.CellArea(), Qt::Key_Delete);
    EXPECT_EQ(grid.CurrentCell(), (GridCellPos{4, 19}));
    EXPECT_EQ(source.Text(4, 19), "");

    // The corner button selects the whole grid in one block.
    QTest::mouseClick(grid.Corner(), Qt::LeftButton);
    ASSERT_EQ(Blocks().size(), 1u);
    EXPECT_TRUE(SameBlock(Blocks()[0], {0, 0}, {4, 19}));
}

TEST_F(GridFixture, DropButtonOpensTheListAndAChoiceIsWritten) {
    // Position 2 is "C", so the list has to open with row 2 selected.
    source.cells[{1, 2}] = "2";
    QWidget* area = grid.CellArea();
    // With Ctrl or Shift nothing opens; a read-only cell opens nothing either.
    QTest::mouseClick(area, Qt::LeftButton, Qt::ControlModifier, ButtonPoint(1, 2));
    QTest::mouseClick(area, Qt::LeftButton, Qt::ShiftModifier, ButtonPoint(1, 2));
    // ListBox is null as long as no list is open, which shows that neither click opened one.
    EXPECT_EQ(grid.list.ListBox(), nullptr);
    grid.readOnlyRows.insert(4);
    QTest::mouseClick(area, Qt::LeftButton, {}, ButtonPoint(1, 4));
    EXPECT_EQ(grid.list.ListBox(), nullptr);

    QTest::mouseClick(area, Qt::LeftButton, {}, ButtonPoint(1, 2));
    Pump();
    CXDropListBox* box = grid.list.ListBox();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentRow(), 2);
    // The list starts at the cell's left edge and directly under it; row 2 leaves enough room
    // below for three entries.
    EXPECT_EQ(box->geometry().left(), grid.CellRect(1, 2).left);
    EXPECT_EQ(box->geometry().top(), grid.CellRect(1, 2).bottom);
    EXPECT_FALSE(uikit::test::SaveShot(grid, "grid_kit").empty());

    // Escape closes without a choice; the button opens it again.
    QTest::keyClick(box, Qt::Key_Escape);
    Pump();
    EXPECT_EQ(grid.list.ListBox(), nullptr);
    EXPECT_EQ(source.Text(1, 2), "2");
    QTest::mouseClick(area, Qt::LeftButton, {}, ButtonPoint(1, 2));
    Pump();
    // Fetched again, because ListBox was null in between and the old pointer must not be used.
    box = grid.list.ListBox();
    ASSERT_NE(box, nullptr);

    // Cleared after the list has opened, so the opening notice is not counted and three notes
    // remain instead of four.
    grid.notes.clear();
    const QPoint first = box->visualItemRect(box->item(0)).center();
    // visualItemRect gives viewport coordinates, and an item view takes its mouse events on the
    // viewport, so the click goes there and not to the box.
    QTest::mouseClick(box->viewport(), Qt::LeftButton, {}, first);
    Pump();
    EXPECT_EQ(grid.list.ListBox(), nullptr);
    EXPECT_EQ(source.Text(1, 2), "A");
    ASSERT_EQ(grid.notes.size(), 3u);
    EXPECT_EQ(grid.notes[0].msg, kNotifyChoicePosition);
    EXPECT_EQ(grid.notes[0].position, 0);
    EXPECT_EQ(grid.notes[2].msg, kNotifyCellTextSet);
    EXPECT_EQ(grid.list.ChosenNumber(), 0);
}

TEST_F(GridFixture, ALongListNearTheBottomMovesUpAndScrolls) {
    grid.longListRow = 11;
    // Twenty entries exceed the fifteen that a list shows at most.
    for (int i = 0; i < 20; ++i)
        grid.longLabel += "Entry " + std::to_string(i) + "\n";
    QTest::mouseClick(grid.CellArea(), Qt::LeftButton, {}, ButtonPoint(1, 11));
    Pump();
    CXDropListBox* box = grid.list.ListBox();
    ASSERT_NE(box, nullptr);
    const int entry = EntryHeight(-11, grid.CellArea()->logicalDpiY());
    // Fifteen entries plus 6 for the frame, as in DropListRect, but no higher than the cell area.
    EXPECT_EQ(box->geometry().height(), std::min(15 * entry + 6, grid.CellArea()->height()));
    // QRect::bottom() is top + height - 1, so 1 is added to get the edge itself. The list touches
    // the bottom of the area.
    EXPECT_EQ(box->geometry().bottom() + 1, grid.CellArea()->height());
    // Five of the twenty entries do not fit, so there must be something left to scroll.
    EXPECT_GT(box->verticalScrollBar()->maximum(), 0);
    QTest::keyClick(box, Qt::Key_Escape);
    Pump();
}

TEST_F(GridFixture, ThreeColumnCellsShowTheButtonOnlyWhenCurrent) {
    // The Format cell shows the short name; Space on the current cell opens its list.
    grid.GotoCell(2, 1);
    // The key is used instead of a click, and it works on the current cell, hence the GotoCell
    // before it.
    QTest::keyClick(grid.CellArea(), Qt::Key_Space);
    Pump();
    CXDropListBox* box = grid.three.ListBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->item(1)->text(), "hexadecimal");
    box->setCurrentRow(1);
    QTest::keyClick(box, Qt::Key_Return);
    Pump();
    ASSERT_FALSE(grid.notes.empty());
    EXPECT_EQ(grid.notes.back().msg, kNotifyCellTextSet);
    // The entry's number is delivered, not the name "hexadecimal" that the list shows.
    EXPECT_EQ(grid.notes.back().text, "1");
}

TEST_F(GridFixture, TheEditEndsByItsKeysAndGrowsWithItsText) {
    // The source turns down this character, and the edit has to respect that while typing.
    source.refused = "x";
    ASSERT_TRUE(grid.StartEdit(4, 2));
    CXCellExpandEdit* edit = grid.EditCtrl();
    ASSERT_NE(edit, nullptr);
    QTest::keyClicks(edit, "axb");
    EXPECT_EQ(edit->toPlainText(), "ab");  // the refused character never appears
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_FALSE(grid.IsEditing());
    // Escape drops the typed "ab", so nothing has reached the source.
    EXPECT_EQ(source.Text(4, 2), "");

    // Enter stores the text and goes on in the cell to the right (wrapped to the first).
    ASSERT_TRUE(grid.StartEdit(4, 2));
    QTest::keyClicks(grid.EditCtrl(), "ab");
    QTest::keyClick(grid.EditCtrl(), Qt::Key_Return);
    EXPECT_EQ(source.Text(4, 2), "ab");
    EXPECT_TRUE(grid.IsEditing());
    // Column 4 is the last one, so the next cell is column 0 of the same row. A new edit is open
    // there, which the Escape below ends.
    EXPECT_EQ(grid.EditCell(), (GridCellPos{0, 2}));
    QTest::keyClick(grid.EditCtrl(), Qt::Key_Escape);

    // Typing a long text: the edit widens to the grid's edge, then grows downwards.
    ASSERT_TRUE(grid.StartEdit(0, 3));
    // Fetched again, since the edit that the earlier pointer referred to has ended.
    edit = grid.EditCtrl();
    const int startHeight = edit->height();
    const int areaRight = grid.CellArea()->width() - 1;
    QTest::keyClicks(edit, "a rather long text");
    // QRect::right() is one less than the outer edge, hence the + 1. The text no longer fits into
    // the 100 pixels of column 0, so the edit reaches over the next column while its height stays
    // the same.
    EXPECT_GT(edit->geometry().right() + 1, grid.CellRect(0, 3).right - 1);
    EXPECT_EQ(edit->height(), startHeight);
    // Another 8 * 13 = 104 characters, more than the rest of the width can take. The right edge
    // stops at the end of the area and the text wraps, which makes the edit higher.
    QTest::keyClicks(edit, QString(" that goes on").repeated(8));
    EXPECT_EQ(edit->geometry().right() + 1, areaRight);
    EXPECT_GT(edit->height(), startHeight);
    // The edit grows by whole rows: measured from the top of the cell, its outer bottom edge plus
    // one pixel is a multiple of the row height.
    EXPECT_EQ((edit->geometry().bottom() + 2 - grid.CellRect(0, 3).top) % grid.GetRowHeight(), 0);
    QTest::keyClick(edit, Qt::Key_Escape);
}
