/*
 * Tests drop-list cells without a window: splitting a label into entries, placing the list's
 * rectangle, and the exchange between a cell type and its grid. The grid is a CRecordingHost,
 * which keeps cell texts, one label and the notifications it receives in memory. PlanList asks the
 * host whether the list may open and fills a DropListPlan; TakeEntry then reports the choice and
 * writes it into the cell. TakeEntry is given no column or row, so it depends on the PlanList call
 * before it.
 */
#include <gtest/gtest.h>

#include "ui/DropListLogic.h"
#include "ui/XDropListBase.h"
#include "ui/tests/MemoryGrid.h"

using namespace quorvix;
using quorvix::test::CRecordingHost;
using quorvix::test::Notification;

namespace {
std::vector<std::string> Texts(const std::vector<DropEntry>& entries) {
    std::vector<std::string> texts;
    for (const DropEntry& e : entries)
        texts.push_back(e.text);
    return texts;
}
// Fixed sizes in place of a real font, so that rectangles can be worked out by hand: an entry is
// 14 high and each byte of text 7 wide, which makes "L1" 14 wide.
DropListMetrics Metrics() {
    DropListMetrics m;
    m.entryHeight = 14;
    m.textWidth = [](const std::string& t) { return static_cast<int>(t.size()) * 7; };
    return m;
}
// Each line holds a number, a short text and a long text. The numbers skip 2, so looking up by
// number and by position give different results.
const char* const kThree = "1\tS1\tL1\n3\tS3\tL3\n";
}  // namespace

TEST(DropLabel, EntriesAreTheLinesEndedByALineFeed) {
    // What follows the last line feed is dropped: "A\nB\nC" has two entries and "only" has none,
    // while a lone line feed ends one empty entry.
    struct Case {
        const char* label;
        std::vector<std::string> entries;
    } cases[] = {
        {"A\nB\nC", {"A", "B"}},
        {"A\nB\nC\n", {"A", "B", "C"}},
        {"", {}},
        {"\n", {""}},
        {"only", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Texts(SplitDropLabel(c.label)), c.entries) << c.label;
    // Lines of a plain label carry no number of their own; an entry's number is its position
    // counted from 0.
    EXPECT_EQ(SplitDropLabel("A\nB\n")[1].number, 1);
}

TEST(DropLabel, ThreeColumnLinesNeedTwoTabsAndALineFeed) {
    // "x\ty" has one tab and the last line no line feed, so both are skipped. A blank before the 7
    // does no harm, and a third tab belongs to the long text.
    const auto lines = ParseDropLines("1\tS1\tL1\nx\ty\n 7\tS7\tL7\twith tab\n9\tS9\tL9");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].number, 1);
    EXPECT_EQ(lines[0].shortText, "S1");
    EXPECT_EQ(lines[0].longText, "L1");
    EXPECT_EQ(lines[1].number, 7);
    EXPECT_EQ(lines[1].longText, "L7\twith tab");

    // No line of kThree has the number 2, and neither "" nor "x" is a number, so these cells show
    // nothing.
    struct Case {
        const char* cellText;
        const char* shown;
    } cases[] = {{"3", "S3"}, {" 3", "S3"}, {"1", "S1"}, {"2", ""}, {"", ""}, {"x", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(ShortTextOf(kThree, c.cellText), c.shown) << c.cellText;
    EXPECT_EQ(ShortTextOf("", "0"), "");
}

TEST(DropListRect, ShowsAtMostFifteenEntriesAndMovesIntoTheGrid) {
    // A list is 14 per entry plus 6 high. Three entries take 48, from 40 to 88. Twenty count as
    // fifteen and take 216; from 220 they would pass the bottom at 300, so the top moves up to 300
    // - 216 = 84.
    const GridRect client{0, 0, 400, 300};
    struct Case {
        const char* what;
        GridRect cell;
        // The shift moves the left edge: 350 + 10 with a width of 100 would end at 460, so the
        // list is pushed back to 300..400. A minWidth above the cell's width widens the list, here
        // from 100 to 160.
        int entries, shift, minWidth;
        GridRect expected;
    } cases[] = {
        {"below the cell", {0, 20, 100, 40}, 3, 0, 0, {0, 40, 100, 88}},
        {"base shifts right", {0, 20, 100, 40}, 3, 10, 0, {10, 40, 110, 88}},
        {"20 entries near the bottom move up", {0, 200, 100, 220}, 20, 0, 0, {0, 84, 100, 300}},
        {"right edge", {350, 20, 450, 40}, 3, 10, 0, {300, 40, 400, 88}},
        {"widened to its widest entry", {0, 20, 100, 40}, 3, 0, 160, {0, 40, 160, 88}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DropListRect(c.cell, c.entries, 14, client, c.shift, c.minWidth), c.expected)
            << c.what;
    // A grid lower than the list: never above 0.
    EXPECT_EQ(DropListRect({0, 20, 100, 40}, 20, 14, {0, 0, 400, 150}, 0, 0),
              (GridRect{0, 0, 100, 150}));
    EXPECT_EQ(EntryHeight(0, 96), 12);
    // -9 gives 9 * 96 / 72 = 12, the pixel height of 9 points at 96 dpi. The positive height below
    // comes back unchanged.
    EXPECT_EQ(EntryHeight(-9, 96), 12);
    EXPECT_EQ(EntryHeight(16, 96), 16);
    EXPECT_EQ(MinListWidth(152), 160);
}

TEST(CXDropList, OpensOnTheCellsNumberAndWritesTheChoice) {
    CXDropList type;
    // The registration is the type id that comes first in the notifications expected below.
    type.SetRegistration(5);
    CRecordingHost host;
    host.look.label = "A\nB\nC\n";
    // Cells are keyed by column, then row.
    host.source.cells[{1, 2}] = "2";
    DropListPlan plan;
    ASSERT_TRUE(type.PlanList(host, 1, 2, Metrics(), plan));
    EXPECT_EQ(Texts(plan.entries), (std::vector<std::string>{"A", "B", "C"}));
    // "2" is not the text of an entry, so it counts as a position and selects "C".
    EXPECT_EQ(plan.selected, 2);
    EXPECT_EQ(host.current, (GridCellPos{1, 2}));
    EXPECT_EQ(plan.rect.left, 100);  // at the cell's left edge
    EXPECT_EQ(plan.rect.Width(), 100);

    type.TakeEntry(host, 0);
    // The first notice comes from PlanList, the other three from TakeEntry. A position of -1 marks
    // a notice that carries none.
    const std::vector<Notification> expected{
        {5, 1, 2, kNotifyListOpening, -1, ""},
        {5, 1, 2, kNotifyChoicePosition, 0, ""},
        {5, 1, 2, kNotifyChoiceText, -1, "A"},
        {5, 1, 2, kNotifyCellTextSet, -1, "A"},
    };
    EXPECT_EQ(host.notes, expected);
    EXPECT_EQ(type.ChosenNumber(), 0);
    EXPECT_EQ(host.source.Text(1, 2), "A");
    // Taking an entry ends the list, and ListCol goes back to -1.
    EXPECT_EQ(type.ListCol(), -1);
}

// A cell that shows a duration opens on that duration; only a plain number picks by position.
TEST(CXDropList, OpensOnTheCellsOwnEntry) {
    const char* const rates = "10 ms\n25 ms\n50 ms\n1 s\n2 h\n";
    // "1 s" equals entry 3 and selects it, not position 1. "1.5 s" and "300 ms" equal no entry and
    // are not cut down to a leading number. "7" is a plain number but lies past the last position,
    // 4.
    struct Case {
        const char* cellText;
        int selected;
    } cases[] = {{"1 s", 3}, {"2 h", 4}, {"10 ms", 0}, {"1.5 s", -1}, {"300 ms", -1},
                 {"", -1},   {"1", 1},   {" 2 ", 2},   {"7", -1}};
    for (const Case& c : cases) {
        CXDropList type;
        CRecordingHost host;
        host.look.label = rates;
        host.source.cells[{5, 0}] = c.cellText;
        DropListPlan plan;
        // A cell that matches no entry still opens its list, just without a selected row.
        ASSERT_TRUE(type.PlanList(host, 5, 0, Metrics(), plan)) << c.cellText;
        EXPECT_EQ(plan.entries.size(), 5u) << c.cellText;
        EXPECT_EQ(plan.selected, c.selected) << c.cellText;
    }
}

TEST(CXDropListThree, ShowsTheShortTextListsTheLongOnesAndDeliversTheNumber) {
    CXDropListThree type;
    type.SetRegistration(6);
    EXPECT_EQ(type.GetName(), "XDropListThree");
    // The class id does not tell the two types apart, since both return the same one.
    EXPECT_EQ(type.GetId(), CXDropList().GetId());
    CRecordingHost host;
    host.look.label = kThree;
    host.source.cells[{4, 0}] = "3";
    EXPECT_EQ(type.DisplayText(host.GetCellLook(4, 0)), "S3");

    DropListPlan plan;
    ASSERT_TRUE(type.PlanList(host, 4, 0, Metrics(), plan));
    EXPECT_EQ(Texts(plan.entries), (std::vector<std::string>{"L1", "L3"}));
    // The cell's 3 is the number of the second line, which stands at position 1.
    EXPECT_EQ(plan.selected, 1);
    type.TakeEntry(host, 0);
    ASSERT_EQ(host.notes.size(), 4u);
    // The position notice carries the row in the list, 0, while the text written to the cell is
    // that line's number, 1.
    EXPECT_EQ(host.notes[1].position, 0);
    EXPECT_EQ(host.notes[3], (Notification{6, 4, 0, kNotifyCellTextSet, -1, "1"}));
    EXPECT_EQ(type.ChosenNumber(), 1);
}

TEST(CXDropList, TheGridCanRefuseTheListOrTheChoice) {
    CXDropList type;
    CRecordingHost host;
    host.look.label = "A\nB\n";
    host.source.cells[{0, 0}] = "old";
    DropListPlan plan;

    host.answer100 = 0;  // the list stays closed
    EXPECT_FALSE(type.PlanList(host, 0, 0, Metrics(), plan));
    EXPECT_EQ(type.ListCol(), -1);

    host.answer100 = 1;
    host.answer101 = 0;  // the choice is discarded
    ASSERT_TRUE(type.PlanList(host, 0, 0, Metrics(), plan));
    type.TakeEntry(host, 1);
    EXPECT_EQ(host.source.Text(0, 0), "old");
    // The refusal ends the sequence at the text notice: kNotifyCellTextSet would report a text
    // that was not written.
    EXPECT_EQ(host.notes.back().msg, kNotifyChoiceText);

    host.notes.clear();
    host.look.readOnly = true;  // a read-only cell opens nothing
    EXPECT_FALSE(type.PlanList(host, 0, 0, Metrics(), plan));
    // The read-only state is checked before the host is asked, so not even the opening notice is
    // sent.
    EXPECT_TRUE(host.notes.empty());
}

TEST(CXDropListBase, ListsAtTheRightWithoutPreselection) {
    CXDropListBase type;
    EXPECT_EQ(type.GetName(), "DropList");
    EXPECT_EQ(type.GetId(), "{1667A6A0-F746-11D0-9C7F-0080C83F712F}");
    CRecordingHost host;
    host.look.label = "A\nB\nC";
    host.source.cells[{0, 1}] = "1";
    DropListPlan plan;
    ASSERT_TRUE(type.PlanList(host, 0, 1, Metrics(), plan));
    EXPECT_EQ(Texts(plan.entries), (std::vector<std::string>{"A", "B"}));
    // The cell's 1 would be a valid position, yet the base type selects nothing.
    EXPECT_EQ(plan.selected, -1);
    // Two entries need 2 * 14 + 6 = 34, from the cell's bottom at 40 to 74. The left edge lies 10
    // to the right of the cell's.
    EXPECT_EQ(plan.rect, (GridRect{10, 40, 110, 74}));
    EXPECT_EQ(type.EditArea({0, 0, 100, 20}).right, 100 - type.ButtonWidth() - 1);
}
