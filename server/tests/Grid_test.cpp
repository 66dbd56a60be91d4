// The item grid's cells as a group serves them, and their edits.

#include <gtest/gtest.h>

#include <array>
#include <set>

#include "server/Identifier.h"
#include "server/ModelEnvironment.h"
#include "server/Var.h"
#include "server/Views.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

// An integer is cut to the bits of its type before it is written: 8 for types 5 and 6, 16 for 7
// and 8, 32 for 9 and 10. Hex then pads to a quarter as many digits and binary to one digit per
// bit, so -2 as type 5 gives FE. Type 4 is a single digit in both forms.
TEST(GridNumberTest, HexAndBinaryByDataType) {
    const struct {
        // A double carries both -1 and 3735928559, which is above the signed 32-bit range; both
        // must come out as 32-bit patterns.
        double number;
        int format;
        int type;
        const char* text;
    } cases[] = {
        {255, 1, 8, "00FF"},
        {0x12345, 1, 8, "2345"},  // low 16 bits
        {-1, 1, 7, "FFFF"},
        {1, 1, 4, "1"},
        {0, 1, 4, "0"},
        {-2, 1, 5, "FE"},  // low 8 bits
        {200, 1, 6, "C8"},
        {3735928559.0, 1, 10, "DEADBEEF"},
        {-1, 1, 9, "FFFFFFFF"},
        {5, 2, 6, "00000101"},
        {1, 2, 4, "1"},
        {0, 2, 4, "0"},
        {0xA5, 2, 7, "0000000010100101"},
        {-1, 2, 10, "11111111111111111111111111111111"},
        {0x1FF, 2, 5, "11111111"},
        {255, 0, 8, "as is"},  // decimal
        {255, 1, 3, "as is"},  // a float has no hex form
        {255, 1, 2, "as is"},
        {255, 3, 8, "as is"},  // unknown format code
        {255, 2, 0, "as is"},
    };
    // The fourth argument is the fallback, returned unchanged when the format or the type has no
    // special form.
    for (const auto& c : cases)
        EXPECT_EQ(FormatGridNumber(c.number, c.format, c.type, "as is"), c.text)
            << c.number << " format " << c.format << " type " << c.type;
}

// A suffix counts only after a comma and only as r, w, rw or wr, in either case. It is handed back
// with its comma and its original case, so address and suffix joined again give the input.
TEST(GridNumberTest, AccessSuffixes) {
    const struct {
        const char* address;
        const char* stripped;
        const char* suffix;
    } cases[] = {
        {"DB1.DBW0,rw", "DB1.DBW0", ",rw"},
        {"DB1.DBW0,WR", "DB1.DBW0", ",WR"},
        {"MW10,w", "MW10", ",w"},
        {"MW10,R", "MW10", ",R"},
        {"MW10", "MW10", ""},
        {",rw", "", ",rw"},
        {"", "", ""},
        {"rw", "rw", ""},
        {"A,x", "A,x", ""},
        {"A,rr", "A,rr", ""},
    };
    for (const auto& c : cases) {
        // Starts as "?" so that a call which leaves the suffix unwritten fails the rows that
        // expect an empty one.
        std::string suffix = "?";
        EXPECT_EQ(StripAccessSuffix(c.address, &suffix), c.stripped) << c.address;
        EXPECT_EQ(suffix, c.suffix) << c.address;
    }
}

class FakeGrid : public IVarGrid {
public:
    // Positions and ids are the same up to 12, so tests can use the kCol ids directly; later
    // positions have no column.
    int ColumnId(int column) const override { return column <= 12 ? column : -1; }
    bool IsCellSelected(int id, int row) const override { return selected.count({id, row}) != 0; }
    int RowCount() const override { return 100; }
    // Records the calls instead of drawing, so a test can check both the range and the number of
    // redraws.
    void RedrawCells(int first, int row, int last) override {
        redrawn.push_back({first, row, last});
    }
    std::set<std::pair<int, int>> selected;  // column id, row
    std::vector<std::array<int, 3>> redrawn;
};

class GridTest : public treetest::TreeTest {
protected:
    // gtest calls only this override, so the base set-up has to be called from here.
    void SetUp() override {
        TreeTest::SetUp();
        group.SetDocument(&doc);
        group.SetName("G");
    }
    // Items get rows in the order of the Add calls. The type is set after the address, so the one
    // passed in is the last to be written.
    CVar* Add(const char* name, const char* address, int type = 8) {
        auto* v = new CVar;
        v->SetDocument(&doc);
        v->SetName(name);
        group.AddVar(v);
        v->SetAddressText(address);
        v->SetDataType(type);
        return v;
    }
    // Drops GetCellText's result; "?" in the return value means the text was never written, as
    // opposed to an empty cell.
    std::string Cell(int row, int column) {
        std::string text = "?";
        group.GetCellText(row, column, text);
        return text;
    }
    // Number and time change within one ModifyValues call. The date is fixed because the time
    // cells checked here show only the time of day.
    static void SetValue(CVar& v, double number, int hour, int minute, int second) {
        v.ModifyValues([&](CVarValues& values) {
            values.current.number = number;
            values.current.time.SetDateTime(2026, 12, 14, hour, minute, second);
        });
    }

    // Declared before group, which holds a pointer to it: members are destroyed in reverse order,
    // so the document outlives the group.
    treetest::TreeDocument doc;
    CIdentifier group;
};

TEST_F(GridTest, CellsOfARow) {
    CVar* v = Add("Temp", "DB1.DBW0,rw");
    v->SetComment("c");
    v->SetConversion(3);
    v->SetReadRate(1500);
    v->SetFormat(1);
    EXPECT_EQ(Cell(0, kColName), "Temp");
    EXPECT_EQ(Cell(0, kColComment), "c");
    EXPECT_EQ(Cell(0, kColAddress), "DB1.DBW0");
    EXPECT_EQ(Cell(0, kColConversion), "3");
    EXPECT_EQ(Cell(0, kColReadRate), "1.5 s");
    EXPECT_EQ(Cell(0, kColFormat), "1");
    EXPECT_EQ(Cell(0, kColReadOnly), "0");
    // No value yet: value and time cells stay empty.
    EXPECT_EQ(Cell(0, kColValue), "");
    EXPECT_EQ(Cell(0, kColTime), "");
    EXPECT_EQ(Cell(0, kColDesiredValue), "");
    EXPECT_EQ(Cell(0, kColDesiredTime), "");
    // 4660 is 0x1234, so one number tests hex, 16-digit binary and decimal as the format changes
    // below.
    SetValue(*v, 4660, 9, 5, 7);
    EXPECT_EQ(Cell(0, kColValue), "1234");
    EXPECT_EQ(Cell(0, kColTime), "09:05:07");
    v->SetFormat(2);
    EXPECT_EQ(Cell(0, kColValue), "0001001000110100");
    v->SetFormat(0);
    EXPECT_EQ(Cell(0, kColValue), "4660");
    // Unknown columns and rows.
    std::string text = "x";
    // The text starts as "x" to show that a refused cell also clears what the caller passed in.
    EXPECT_FALSE(group.GetCellText(0, 4, text));  // no column 4
    EXPECT_EQ(text, "");
    text = "x";
    EXPECT_FALSE(group.GetCellText(0, 13, text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(group.GetCellText(5, kColName, text));
}

// Reading a value cell has a side effect: it sets kVarDue on an item of read mode 0. The Cell
// calls are made for that alone, and the item of read mode 1 must stay unmarked.
TEST_F(GridTest, ShowingTheValueMarksAnItemOfReadModeZeroDue) {
    CVar* v = Add("A", "MW0");
    CVar* w = Add("B", "MW2");
    w->SetReadMode(1);
    Cell(0, kColValue);
    Cell(1, kColValue);
    EXPECT_TRUE(v->HasFlagsB(kVarDue));
    EXPECT_FALSE(w->HasFlagsB(kVarDue));
}

// The read-only cell is "0" only if the suffix contains a w; no suffix counts as read-only. The
// status depends on the part before the suffix, so ",rw" is not connected although it has an
// access.
TEST_F(GridTest, StatusAndReadOnlyColumns) {
    const struct {
        const char* address;
        const char* readOnly;
        bool notConnected;
    } cases[] = {
        {"", "1", true},        {",rw", "0", true},     {",r", "1", true},
        {"MW0,RW", "0", false}, {"MW0,wr", "0", false}, {"MW0,W", "0", false},
        {"MW0,r", "1", false},  {"MW0", "1", false},
    };
    // Every case appends to the same group, so the row moves along with the loop.
    int row = 0;
    for (const auto& c : cases) {
        Add("I", c.address);
        EXPECT_EQ(Cell(row, kColReadOnly), c.readOnly) << c.address;
        EXPECT_EQ(Cell(row, kColStatus) == "<not connected>", c.notConnected) << c.address;
        ++row;
    }
    // A built-in item shows its own status.
    CVar* builtIn = Add("STATUS", ",r");
    // The same address ",r" gave "<not connected>" in the table; here the name and the read-only
    // flag make the difference.
    builtIn->SetReadOnly(true);
    EXPECT_NE(Cell(row, kColStatus), "<not connected>");
}

// The substitute goes through the same formatting as a read value: 255 as type 7 in hex is 00FF.
// The read value 1 is kept meanwhile and shows again once the state is connected.
TEST_F(GridTest, SubstituteValueShowsWhileTheDeviceIsNotConnected) {
    CVar* v = Add("A", "MW0", 7);
    v->AddFlagsA(kVarHasSubstitute);
    v->SetSubstituteNumber(255);
    v->SetFormat(1);
    SetValue(*v, 1, 12, 0, 0);
    v->SetState(kStateDisconnected);
    EXPECT_EQ(Cell(0, kColValue), "00FF");
    v->SetState(kStateConnected);
    EXPECT_EQ(Cell(0, kColValue), "0001");
}

TEST_F(GridTest, EditsChangeTheItemAndMarkTheDocument) {
    CVar* v = Add("A", "MW10,rw");
    FakeGrid grid;

    EXPECT_TRUE(group.SetCellText(0, kColAddress, "MW12", &grid));
    EXPECT_EQ(v->GetAddress(), "MW12,rw");  // the access suffix stays
    EXPECT_TRUE(doc.modified);

    // Cleared before an edit so that the next check speaks for that edit alone.
    doc.modified = false;
    // Both the dot and the slash are replaced by underscores, one for one.
    EXPECT_TRUE(group.SetCellText(0, kColName, "a.b/c", &grid));
    EXPECT_EQ(v->GetName(), "a_b_c");
    EXPECT_TRUE(doc.modified);

    EXPECT_TRUE(group.SetCellText(0, kColConversion, "4", &grid));
    EXPECT_EQ(v->GetConversion(), 4);

    doc.modified = false;
    EXPECT_TRUE(group.SetCellText(0, kColReadRate, "250 ms", &grid));
    EXPECT_EQ(v->GetReadRate(), 250);
    EXPECT_TRUE(doc.modified);
    doc.modified = false;
    // The space before the unit is optional, so this parses to the rate already set: the edit
    // succeeds but changes nothing.
    EXPECT_TRUE(group.SetCellText(0, kColReadRate, "250ms", &grid));
    EXPECT_FALSE(doc.modified);  // unchanged
    // Text that is no rate is refused and the old rate stays.
    EXPECT_FALSE(group.SetCellText(0, kColReadRate, "fast", &grid));
    EXPECT_EQ(v->GetReadRate(), 250);

    EXPECT_TRUE(group.SetCellText(0, kColFormat, "2", &grid));
    ASSERT_EQ(grid.redrawn.size(), 1u);
    // A new format redraws one row, from the desired value's column to the time column.
    EXPECT_EQ(grid.redrawn[0], (std::array<int, 3>{kColDesiredValue, 0, kColTime}));
    EXPECT_TRUE(group.SetCellText(0, kColFormat, "2", &grid));
    EXPECT_EQ(grid.redrawn.size(), 1u);  // no change, no redraw

    // The value cell takes no edit here, and row 3 does not exist, as the group has one item.
    EXPECT_FALSE(group.SetCellText(0, kColValue, "5", &grid));
    EXPECT_FALSE(group.SetCellText(3, kColName, "x", &grid));
}

// Ticking removes the whole suffix and clearing writes ",rw", so B's ",W" does not come back as it
// was. C's box is not selected, so C keeps its address.
TEST_F(GridTest, TheReadOnlyBoxReachesEverySelectedRow) {
    CVar* a = Add("A", "MW0,rw");
    CVar* b = Add("B", "MW2,W");
    CVar* c = Add("C", "MW4,rw");
    FakeGrid grid;
    grid.selected = {{kColReadOnly, 0}, {kColReadOnly, 1}};
    EXPECT_TRUE(group.SetCellText(0, kColReadOnly, "1", &grid));
    EXPECT_EQ(a->GetAddress(), "MW0");
    EXPECT_EQ(b->GetAddress(), "MW2");
    EXPECT_EQ(c->GetAddress(), "MW4,rw");
    EXPECT_TRUE(group.SetCellText(1, kColReadOnly, "0", &grid));
    EXPECT_EQ(a->GetAddress(), "MW0,rw");
    EXPECT_EQ(b->GetAddress(), "MW2,rw");
}

// A server whose normal form drops the type suffix that gave the type, as the Siemens one does:
// "MB2,CHAR,rw" is a signed byte, its normal form "MB2,rw" an unsigned one.
class TypeSuffixServer : public CModelEnvironment {
public:
    // Type and access are read from the full text before the address is shortened, since the cut
    // at the first comma drops both. "MB2,CHAR,rw" gives type 5, access 2 and "MB2,rw"; passing
    // that result in again would give type 6.
    bool CheckAddress(CVar&, const std::string&, std::string& address, int32_t& access,
                      int32_t& type) override {
        if (address.find("BAD") != std::string::npos)
            return false;
        const bool isSigned =
            address.find(",CHAR") != std::string::npos || address.find(",INT") != std::string::npos;
        type = address.rfind("MB", 0) == 0 ? (isSigned ? 5 : 6) : (isSigned ? 7 : 8);
        // The length test keeps size() - 3, which is unsigned, from wrapping around on short
        // addresses.
        access = address.size() > 3 && address.compare(address.size() - 3, 3, ",rw") == 0 ? 2 : 1;
        address = address.substr(0, address.find(',')) + (access == 2 ? ",rw" : "");
        return true;
    }
};

// Ticking one row's box changes that row and the rows whose box is selected, nothing else; an
// access change keeps the item's address text, data type and conversion.
TEST_F(GridTest, TheReadOnlyBoxChangesTheAccessOfTheRowsMeantAlone) {
    TypeSuffixServer server;
    SetItemEnvironment(&server);
    struct Row {
        const char* name;
        const char* address;
        int type, conversion;
    } rows[] = {{"Char", "MB2,CHAR,rw", 5, 2},
                {"Int", "MW6,INT,rw", 7, 2},
                {"Word", "MW4,rw", 8, 1},
                {"Bad", "BAD,rw", 8, 1}};
    std::vector<CVar*> items;
    for (const Row& r : rows) {
        items.push_back(Add(r.name, r.address, r.type));
        items.back()->SetDeviceName("D");
        items.back()->SetConversion(r.conversion);
    }
    FakeGrid grid;
    // The steps build on each other: each starts from the addresses the one before it left. The
    // addresses are listed in the order of the rows above.
    const struct Step {
        const char* what;
        std::set<std::pair<int, int>> selected;
        int row;
        const char* text;
        bool done;
        std::vector<const char*> addresses;
    } steps[] = {
        {"a selection in another column leaves other rows alone",
         {{kColName, 0}, {kColName, 1}, {kColAddress, 3}},
         2,
         "1",
         true,
         {"MB2,CHAR,rw", "MW6,INT,rw", "MW4", "BAD,rw"}},
        {"selected boxes follow the one ticked",
         {{kColReadOnly, 0}, {kColReadOnly, 1}, {kColReadOnly, 2}},
         0,
         "1",
         true,
         {"MB2,CHAR", "MW6,INT", "MW4", "BAD,rw"}},
        {"and back",
         {{kColReadOnly, 0}, {kColReadOnly, 1}, {kColReadOnly, 2}},
         1,
         "0",
         true,
         {"MB2,CHAR,rw", "MW6,INT,rw", "MW4,rw", "BAD,rw"}},
        {"an address the server refuses stays",
         {},
         3,
         "1",
         false,
         {"MB2,CHAR,rw", "MW6,INT,rw", "MW4,rw", "BAD,rw"}},
    };
    for (const Step& step : steps) {
        grid.selected = step.selected;
        EXPECT_EQ(group.SetCellText(step.row, kColReadOnly, step.text, &grid), step.done)
            << step.what;
        // Checks every item after every step, so a change that spills over to another row is
        // caught.
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->GetAddress(), step.addresses[i])
                << step.what << " " << rows[i].name;
            // Types are compared with the starting table: "MB2,CHAR" must stay 5, although the
            // server's normal form "MB2" alone would mean 6.
            EXPECT_EQ(items[i]->GetDataType(), rows[i].type) << step.what << " " << rows[i].name;
            EXPECT_EQ(items[i]->GetConversion(), rows[i].conversion)
                << step.what << " " << rows[i].name;
        }
    }
    EXPECT_EQ(items[0]->GetAccess(), 2);
    // The server is a local of this test, so the environment is switched back before it goes out
    // of scope. EXPECT failures do not end the test, so they cannot skip this line.
    SetItemEnvironment(&environment);
}

TEST_F(GridTest, ItemListOperations) {
    CVar* a = Add("A", "");
    CVar* b = Add("B", "");
    EXPECT_EQ(group.FindVar("B"), b);
    // An empty name finds nothing, and the lookup below is case-sensitive.
    EXPECT_EQ(group.FindVar(""), nullptr);
    EXPECT_EQ(group.IndexOfVar("A"), 0);
    EXPECT_EQ(group.IndexOfVar("a"), -1);
    // Index 2 is past the end, so nothing is removed. Both results equal the last index left: 1
    // with two items, 0 once A is gone.
    EXPECT_EQ(group.RemoveVarAt(2), 1);
    EXPECT_EQ(group.RemoveVarAt(0), 0);
    EXPECT_EQ(group.GetVar(0), b);
    // Removal only detaches the item; the same pointer goes back in at the front.
    EXPECT_TRUE(group.InsertVar(0, a));
    EXPECT_EQ(group.GetVar(0), a);
    // The new item is appended after A and B, with its parent already set.
    CVar* fresh = group.CreateNewVar();
    EXPECT_EQ(fresh->GetName(), "NewItem");
    EXPECT_EQ(group.GetVar(2), fresh);
    EXPECT_EQ(fresh->GetParent(), &group);
}

}  // namespace
