/*
 * Checks the observer's data side without opening a window: its rows, CSV output, window placement
 * and the names of its stored settings. Records enter the rows directly through AddRecord or by
 * way of a CDebugInfo store that Collect empties, and are read back newest first from Rows() or
 * from a saved file. Tests with a first generation layout repeat the main cases for its eight
 * columns. Files and settings are kept under a temporary root, and the test that changes the
 * profile program and the current resources sets them again at its end.
 */
#include "driverkitui/ObserverModel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkitui/ObserverSettings.h"
#include "platform/profile/Profile.h"
#include "platform/resources/Resources.h"
#include "platform/ui/ProfileEntry.h"
#include "testkit/TempRoot.h"

using namespace driverkit;

namespace {

// Builds a time on a fixed day, as whole days plus a fraction. 10:20:30.750 is 37230.75 seconds,
// divided by the 86400 of a day.
xbase::CXDateTime At(int h, int m, int s, int ms) {
    xbase::CXDateTime t;
    t.SetTime(45000.0 + ((h * 60 + m) * 60 + s + ms / 1000.0) / 86400.0);
    return t;
}

// The records differ only in the number in their address, so a cell tells which record a row came
// from. `first` lets a later batch have numbers of its own.
void AddNumbered(CObserverRows& rows, int n, int first = 0) {
    for (int i = first; i < first + n; ++i)
        rows.AddRecord(1, At(10, 0, 0, 0), "DB1.DBW" + std::to_string(i), "0001", 1, 5, "");
}

}  // namespace

TEST(ObserverRows, TheNewestIsOnTopAndTheOldestLeavesAtTheBottom) {
    CObserverRows rows(30);
    // Numbers 0 to 30 are one more than fits, so exactly one row has to go.
    AddNumbered(rows, 31);
    ASSERT_EQ(rows.Rows().size(), 30u);
    EXPECT_EQ(rows.Rows().front().cells[2], "DB1.DBW30");
    EXPECT_EQ(rows.Rows().back().cells[2], "DB1.DBW1");  // DBW0 pushed out
}

TEST(ObserverRows, LoweringTheMaximumRemovesTheNewestRows) {
    CObserverRows rows(30);
    AddNumbered(rows, 30);
    // Rows are cut from the top: of DBW29 to DBW0, DBW19 to DBW0 remain. Adding a record to the
    // full list afterwards drops the bottom row, DBW0, instead.
    rows.SetMaxRecords(20);
    ASSERT_EQ(rows.Rows().size(), 20u);
    EXPECT_EQ(rows.Rows().front().cells[2], "DB1.DBW19");
    EXPECT_EQ(rows.Rows().back().cells[2], "DB1.DBW0");
    AddNumbered(rows, 1, 100);
    EXPECT_EQ(rows.Rows().front().cells[2], "DB1.DBW100");
    EXPECT_EQ(rows.Rows().back().cells[2], "DB1.DBW1");
    EXPECT_EQ(rows.Rows().size(), 20u);
    rows.SetMaxRecords(0);  // at least one row
    EXPECT_EQ(rows.MaxRows(), 1);
    EXPECT_EQ(rows.Rows().size(), 1u);
}

TEST(ObserverRows, CellsAndColours) {
    CObserverRows rows;
    // Two good and two failed transfers, one of each direction. The last has a valid count of 1
    // and fails by its result of -1 alone.
    rows.AddRecord(1, At(9, 5, 7, 42), "DB10.DBW0", "0A0B", 2, 16, "");
    rows.AddRecord(0, At(23, 59, 59, 999), "MW10", "0001", 1, 0, "");
    rows.AddRecord(0, At(0, 0, 1, 0), "MW12", "", -1, -1, "timeout");
    rows.AddRecord(1, At(0, 0, 1, 0), "MW14", "", 1, -1, "timeout");
    const auto& r = rows.Rows();
    // Newest first: failed read, failed write, write, read.
    EXPECT_EQ(r[3].cells, (std::vector<std::string>{"9:05:07.042", "Read", "DB10.DBW0", "2", "0A0B",
                                                    "16", ""}));
    EXPECT_EQ(r[2].cells[0], "23:59:59.999");
    EXPECT_EQ(r[2].cells[1], "Write");
    EXPECT_EQ(r[2].cells[5], "");  // a duration of 0 shows nothing
    // A negative count is shown as it is, not blanked as a duration of 0 is.
    EXPECT_EQ(r[1].cells[3], "-1");
    // The time column's grey alternates from record to record and does not depend on the
    // direction.
    EXPECT_EQ(r[3].timeColour, 0xD0D0D0u);
    EXPECT_EQ(r[2].timeColour, 0xE0E0E0u);
    EXPECT_EQ(r[3].rowColour, 0xFFFF40u);  // read
    EXPECT_EQ(r[2].rowColour, 0xB0B0FFu);  // write
    // Failed transfers take the error colours whatever their direction.
    EXPECT_EQ(r[1].rowColour, 0x0000FFu);
    EXPECT_EQ(r[0].rowColour, 0x4040FFu);
}

TEST(ObserverRows, TimeIsRoundedToTheMillisecondAndInvalidShowsMinusOne) {
    xbase::CXDateTime t;
    // 0.9996 seconds round up to a full second, and the carry must reach the seconds field:
    // 1:00:01.000, not 1:00:00 with 1000 milliseconds.
    t.SetTime(45000.0 + (3600.0 + 0.9996) / 86400.0);
    EXPECT_EQ(FormatObserverTime(t), "1:00:01.000");
    t.SetStatus(platform::COleDateTime::invalid);
    // An invalid time gives -1 in each field; the milliseconds are padded to three characters,
    // hence "-01".
    EXPECT_EQ(FormatObserverTime(t), "-1:-1:-1.-01");
}

// A semicolon, a quotation mark or a line break calls for quotes, and inner quotation marks are
// doubled. Commas and spaces do not, as the separator is the semicolon.
TEST(ObserverCsv, FieldsAreQuotedOnlyWhenTheyWouldBreakTheLine) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"DB1.DBW0", "DB1.DBW0"},
                 {"", ""},
                 {"a;b", "\"a;b\""},
                 {"say \"hi\"", "\"say \"\"hi\"\"\""},
                 {"two\r\nlines", "\"two\r\nlines\""},
                 {"x\ny", "\"x\ny\""},
                 {"0A 0B,0C", "0A 0B,0C"}};
    for (const Case& c : cases)
        EXPECT_EQ(CsvField(c.in), c.out) << c.in;
    // Seven fields give six separators; empty ones at the end keep theirs so that the columns stay
    // aligned.
    EXPECT_EQ(CsvLine({"1", "Read", "a;b", "2", "", "", ""}), "1;Read;\"a;b\";2;;;\r\n");
}

TEST(ObserverCsv, ThirtyRecordsGiveThirtyOneLinesNewestFirst) {
    testkit::TempRoot root;
    CObserverRows rows(30);
    AddNumbered(rows, 30);
    rows.AddRecord(0, At(1, 2, 3, 4), "DB1.DBW99", "x;y", 1, 5, "");
    std::string path = (root.path() / "dump.csv").string();
    ASSERT_TRUE(rows.SaveAsCsv(path));
    // Opened as binary so that the line ends arrive as written and "\r\n" can be tested on every
    // platform.
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    std::vector<std::string> lines;
    // Collects only lines that are closed by "\r\n"; a remainder without it would be missing from
    // the count.
    for (size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 31u);
    EXPECT_EQ(lines[0], "Zeitpunkt;Aktion;ab Adresse;Anzahl;;;Status");
    EXPECT_EQ(lines[1], "1:02:03.004;Write;DB1.DBW99;1;\"x;y\";5;");
    EXPECT_EQ(lines[30], "10:00:00.000;Read;DB1.DBW1;1;0001;5;");
    // Saving does not create missing directories but reports the failure.
    EXPECT_FALSE(rows.SaveAsCsv((root.path() / "no/such/dir/x.csv").string()));
}

TEST(ObserverPlacement, SavedPlacesOffScreenOrTooSmallFallBack) {
    const ObserverRect d{0, 0, 1920, 1080};
    const int w = 640, h = 300;
    // The default place is the lower right corner with a margin of 32: x is 1920 - 640 - 32 = 1248
    // and y is 1080 - 300 - 32 = 748.
    const ObserverPlace def{1920 - 640 - 32, 1080 - 300 - 32, 640, 300};
    EXPECT_EQ(DefaultObserverPlace(d, w, h), def);
    struct Case {
        ObserverPlace saved, expected;
    } cases[] = {
        {{100, 100, 800, 400}, {100, 100, 800, 400}},               // fits: kept
        {{5000, 100, 800, 400}, {def.x, 100, 800, 400}},            // far right
        {{100, 3000, 800, 400}, {100, def.y, 800, 400}},            // below the screen
        {{100, 100, 40, 400}, {100, 100, 640, 400}},                // too narrow
        {{100, 100, 800, 1050}, {100, 100, 800, 300}},              // too tall
        {{-900, 100, 800, 400}, {1920 - 800 - 32, 100, 800, 400}},  // off to the left
        {{100, -500, 800, 400}, {100, 1080 - 400 - 32, 800, 400}},  // above
    };
    // Position and size are judged separately for each direction, so one bad value leaves the
    // other three as saved. A window off to the left or above is moved using its saved size: 1920
    // - 800 - 32 gives x = 1088.
    for (const Case& c : cases) {
        ObserverPlace p = PlaceObserver(d, w, h, c.saved);
        EXPECT_EQ(p, c.expected) << c.saved.x << "," << c.saved.y << " " << c.saved.cx << "x"
                                 << c.saved.cy;
    }
}

TEST(ObserverRows, CollectTakesTheStoreOfTheWorkerAndItsLimitOf200) {
    CDebugInfo store;
    // Of R0 to R249 the store keeps the last 201, R49 to R249, since it drops a record only when
    // it already holds more than 200.
    for (int i = 0; i < 250; ++i)
        ASSERT_TRUE(store.Add(1, At(10, 0, 0, 0), "R" + std::to_string(i), 1, "", "", 3));
    EXPECT_EQ(store.GetCount(), 201u);  // the oldest go once more than 200 were held
    // The row limit is far above the store's, so the rows themselves cut nothing.
    CObserverRows rows(1000);
    EXPECT_EQ(rows.Collect(store), 201);
    EXPECT_EQ(store.GetCount(), 0u);
    EXPECT_EQ(rows.Rows().front().cells[2], "R249");
    EXPECT_EQ(rows.Rows().back().cells[2], "R49");
    // The first Collect has emptied the store, so nothing is taken twice.
    EXPECT_EQ(rows.Collect(store), 0);
}

namespace {

CObserverRows FirstGenerationRows(int max) {
    return CObserverRows(max, LayoutFor(FirstGenerationShell(), "TarvoTest"));
}

}  // namespace

// The sixth column shows the result: the error text for -1, nothing for 0, otherwise the low 16
// bits as an unsigned number, so -34 becomes 65536 - 34 = 65502. Neither a count nor a result of
// -1 brings in an error colour; a read with result 0 has a paler one.
TEST(FirstGenerationObserver, ColumnsShowTheResultAndNoFailureColour) {
    CObserverRows rows = FirstGenerationRows(30);
    struct Case {
        int direction;
        int16_t count, result;
        const char* column6;
        ObserverColour colour;
    } cases[] = {
        {1, 4, -1, "Timeout", 0xFFFF40},  // the error text, no failure colour
        {1, 4, 0, "", 0xFFFFC8},
        {1, -1, 15, "15", 0xFFFF40},
        {0, 2, -34, "65502", 0xB0B0FF},  // the low 16 bits, unsigned
    };
    for (const Case& c : cases)
        rows.AddRecord(c.direction, At(10, 20, 30, 750), "%RW10", "0001 0002", c.count, c.result,
                       "Timeout");
    ASSERT_EQ(rows.Rows().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        // The cases were added in order, so case 0 is the bottom row, index 3.
        const ObserverRow& row = rows.Rows()[3 - i];  // newest first
        const Case& c = cases[i];
        ASSERT_EQ(row.cells.size(), 8u);
        EXPECT_EQ(row.cells[0], "10:20:30.750");
        EXPECT_EQ(row.cells[1], c.direction ? "Read" : "Write");
        EXPECT_EQ(row.cells[3], std::to_string(c.count));
        EXPECT_EQ(row.cells[5], c.column6) << c.result;
        EXPECT_EQ(row.cells[6], "");
        EXPECT_EQ(row.cells[7], "");
        EXPECT_EQ(row.rowColour, c.colour) << c.result;
        EXPECT_EQ(row.timeColour, i % 2 == 0 ? 0xD0D0D0u : 0xE0E0E0u);
    }
}

TEST(FirstGenerationObserver, TwelveRecordsWithAMaximumOfTenShowTheNewestTen) {
    CDebugInfo store;
    for (int i = 0; i < 12; ++i)
        store.Add(1, At(10, 0, i, 0), "%RW" + std::to_string(i), 1, "0001", "", 5);
    CObserverRows rows = FirstGenerationRows(10);
    // Collect returns the number of records taken from the store, not the number of rows kept:
    // twelve here, although two have already been pushed out.
    EXPECT_EQ(rows.Collect(store), 12);
    ASSERT_EQ(rows.Rows().size(), 10u);
    EXPECT_EQ(rows.Rows().front().cells[2], "%RW11");
    EXPECT_EQ(rows.Rows().back().cells[2], "%RW2");
    EXPECT_EQ(store.GetCount(), 0u);
}

TEST(FirstGenerationObserver, ShrinkingThirtyRowsToTenLosesTheTopTwenty) {
    CObserverRows rows = FirstGenerationRows(30);
    for (int i = 0; i < 30; ++i)
        rows.AddRecord(1, At(10, 0, 0, 0), "%RW" + std::to_string(i), "", 1, 5, "");
    // RW29 down to RW10 go and the oldest ten stay, the same rule as in the standard layout.
    rows.SetMaxRecords(10);
    ASSERT_EQ(rows.Rows().size(), 10u);
    EXPECT_EQ(rows.Rows().front().cells[2], "%RW9");
    EXPECT_EQ(rows.Rows().back().cells[2], "%RW0");
}

TEST(FirstGenerationObserver, ACsvOfThreeRecordsHasFourLinesOfEightFields) {
    testkit::TempRoot root;
    CObserverRows rows = FirstGenerationRows(30);
    // One record for each form of the result column: a plain value of 5, an empty field for 0 and
    // the error text for -1. The middle one also has data that must be quoted.
    rows.AddRecord(1, At(1, 2, 3, 4), "%RW1", "0001", 1, 5, "");
    rows.AddRecord(0, At(1, 2, 3, 5), "%RW2", "a;b", 1, 0, "");
    rows.AddRecord(1, At(1, 2, 3, 6), "%RW3", "", 1, -1, "Error (e.g.Timeout)");
    std::string path = (root.path() / "fw1.csv").string();
    ASSERT_TRUE(rows.SaveAsCsv(path));
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    // The header keeps the spaces inside the column titles. The last two columns, Anschluss and
    // Job, stay empty in each record.
    EXPECT_EQ(all.str(),
              "Zeitpunkt; Aktion; ab Adresse ;Anzahl;Daten;Dauer;Anschluss;Job\r\n"
              "1:02:03.006;Read;%RW3;1;;Error (e.g.Timeout);;\r\n"
              "1:02:03.005;Write;%RW2;1;\"a;b\";;;\r\n"
              "1:02:03.004;Read;%RW1;1;0001;5;;\r\n");
}

// The section's and keys' names are the string table's (a language module's where one is
// chosen); a column text is data, so it is used only with exactly one number in it.
TEST(ObserverSettings, NamesComeFromTheStringTable) {
    testkit::TempRoot root;
    // A guard, so that the program name and resources are set again even when an assertion ends
    // the test early.
    struct Restore {
        Restore() { platform::SetProfileProgram("TarvoEPIS", false); }
        ~Restore() {
            platform::SetCurrentResources(nullptr);
            platform::SetProfileProgram("Quorvix", true);
        }
    } restore;
    platform::ResourceModule language;
    platform::SetCurrentResources(&language);
    // Only a single %d is accepted, with %% allowed beside it as a literal percent sign. Formats
    // such as %s or %n, or two numbers, fall back to the built-in "cy(3)", since formatting with
    // them would read arguments that are not there.
    struct Case {
        const char* text;  // null: the module has none
        const char* key;   // of column 3
    } cases[] = {
        {nullptr, "cy(3)"}, {"Breite(%d)", "Breite(3)"}, {"cy(%s)", "cy(3)"},
        {"%d-%d", "cy(3)"}, {"cy(%n)", "cy(3)"},         {"", "cy(3)"},
        {"%%(%d)", "%(3)"},
    };
    for (const Case& c : cases) {
        // Cleared in each round, or the text of the case before would still be found.
        language.Clear();
        if (c.text)
            language.AddString(IDS_OBSERVER_COLUMN, c.text);
        EXPECT_EQ(ColumnKey(3), c.key) << (c.text ? c.text : "(none)");
    }

    language.Clear();
    // Only the section and the row count get names from the module. The x position has none there,
    // so its key keeps the built-in name inside the renamed section.
    language.AddString(IDS_OBSERVER_SECTION, "Beobachter");
    language.AddString(IDS_OBSERVER_ROWCOUNT, "Zeilen");
    ObserverEntry(kKeyRowCount, CObserverRows::kDefaultMaxRows).WriteInt(25);
    ObserverEntry(kKeyX, 0).WriteInt(7);
    EXPECT_EQ(platform::GetProfileString("TarvoEPIS.ini", "Beobachter", "Zeilen", ""), "25");
    EXPECT_EQ(platform::GetProfileString("TarvoEPIS.ini", "Beobachter", "x", ""), "7");
    // Nothing may be written under the built-in names as well, or two copies of the setting could
    // drift apart.
    EXPECT_EQ(platform::GetProfileString("TarvoEPIS.ini", "Observer", "RowCount", ""), "");
    // Reading goes through the same name lookup as writing and returns the stored 25 rather than
    // the default.
    EXPECT_EQ(ObserverEntry(kKeyRowCount, CObserverRows::kDefaultMaxRows).ReadInt(), 25);
}
