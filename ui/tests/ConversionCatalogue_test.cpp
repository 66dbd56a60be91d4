/*
 * Checks the code lists that CConversionCatalogue builds through a translator, and their use by
 * the drop lists. The tests build a catalogue with a table of translations, which may be empty for
 * English, and then compare all its texts with a golden file, the codes offered for a data type,
 * or the lines made from translated formats. The last test hands the lists to drop lists on a
 * recording host and looks at the text they deliver.
 */
#include "ui/ConversionCatalogue.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/XCore.h"
#include "testkit/Paths.h"
#include "ui/DropListLogic.h"
#include "ui/XDropListBase.h"
#include "ui/tests/MemoryGrid.h"

using namespace quorvix;

namespace {

// Translates through a table of "context::text" keys; untranslated texts stay English.
class TableTranslator : public xbase::CXCore {
public:
    // A null context is looked up as an empty one, because a std::string must not be built from a
    // null pointer.
    std::string Translate(const std::string& text, const char* context) override {
        auto it = table.find(std::string(context ? context : "") + "::" + text);
        return it == table.end() ? text : it->second;
    }
    std::map<std::string, std::string> table;
};

std::string Dump(const CConversionCatalogue& c) {
    // Headings by text index: the order has to follow the catalogue's texts, and there must be at
    // least kTextCount of them, since the loop indexes this array without a check.
    static const char* const names[] = {"Boolean",      "bit array",    "text and byte array",
                                        "16-bit array", "32-bit array", "64-bit array",
                                        "8-bit",        "16-bit",       "32-bit",
                                        "64-bit",       "read rates",   "formats"};
    std::string out;
    for (int i = 0; i < CConversionCatalogue::kTextCount; ++i) {
        out += std::string("## ") + names[i] + "\n" + c.Text(i);
        // Ends the last line so that the next heading starts on its own; an empty text leaves just
        // its heading.
        if (!c.Text(i).empty() && c.Text(i).back() != '\n')
            out += "\n";
    }
    return out;
}

// Keeps the order of the lines, so the tests also fix the order in which codes are offered, such
// as 4 after 7 for data type 2.
std::vector<int> Codes(const std::string& list) {
    std::vector<int> codes;
    for (const DropLine& l : ParseDropLines(list))
        codes.push_back(l.number);
    return codes;
}

}  // namespace

TEST(CConversionCatalogue, EnglishTextsAsTheGoldenFile) {
    TableTranslator english;
    CConversionCatalogue catalogue;
    catalogue.Build(english);
    // Read as binary, so the comparison is byte for byte, line ends included. A changed English
    // text or list order needs a changed golden file.
    std::ifstream in(testkit::SourceDir() / "ui/tests/data/ConversionCatalogue.golden",
                     std::ios::binary);
    ASSERT_TRUE(in);
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(Dump(catalogue), golden.str());
}

TEST(CConversionCatalogue, DataTypeChoosesTheList) {
    TableTranslator english;
    CConversionCatalogue catalogue;
    catalogue.Build(english);
    struct Case {
        int dataType;
        std::vector<int> codes;
        // Tells apart lists with equal codes: data types 4 and 22 both offer just code 0, but as
        // BIT and [BIT].
        const char* firstShort;
    } cases[] = {
        {2, {0, 1, 2, 3, 5, 6, 7, 4}, "[TEXT]"},
        {15, {0, 1, 2, 3, 5, 6, 7, 4}, "[TEXT]"},
        {4, {0}, "BIT"},
        {22, {0}, "[BIT]"},
        {17, {1, 2, 3, 9}, "[WORD]"},
        {20, {1, 2, 3, 4, 8}, "[DWORD]"},
        {21, {2, 3, 4}, "[INT-64]"},
        {12, {2, 3, 4}, "[INT-64]"},
        {6, {1, 2, 3}, "BYTE"},
        {7, {1, 2, 3, 9}, "WORD"},
        {3, {1, 2, 3, 4, 8}, "DWORD"},
        {1, {2, 3, 4}, "INT-64"},
        {11, {2, 3, 4}, "INT-64"},
        {13, {}, ""},
        {0, {}, ""},
        {23, {}, ""},
        {-1, {}, ""},
    };
    for (const Case& c : cases) {
        const std::string& list = catalogue.ConversionList(c.dataType);
        EXPECT_EQ(Codes(list), c.codes) << c.dataType;
        // An empty list has no first code; it is asked for code 0 and must answer with an empty
        // text.
        EXPECT_EQ(ShortTextOf(list, std::to_string(c.codes.empty() ? 0 : c.codes[0])), c.firstShort)
            << c.dataType;
    }
}

TEST(CConversionCatalogue, TranslatedFormatsNeedExactlyOneNumber) {
    TableTranslator german;
    // This one has its single %d and is used, with 8 put in for the 8-bit list. The signed text
    // below has a %s instead, so that line falls back to English.
    german.table["Var:Grid::unsigned %d-Bit"] = "vorzeichenlos %d-Bit";
    german.table["Var:Grid::signed %d-Bit"] = "%s mit Vorzeichen";  // not trusted
    german.table["Var:Grid::BYTE"] = "BYTE%d";                      // short names are text
    german.table["Var:Grid::hexadecimal"] = "hexadezimal";
    CConversionCatalogue catalogue;
    catalogue.Build(german);
    // Each line is code, short name and long text, parted by tabs. The %d in the short name comes
    // out unchanged because short names are never used as a format.
    EXPECT_EQ(catalogue.ConversionList(5),
              "1\tBYTE%d\tvorzeichenlos 8-Bit\n2\tCHAR\tsigned 8-Bit\n3\tBCD\tBCD coded 8-Bit\n");
    EXPECT_EQ(catalogue.FormatList(), "0\tDEC\tdecimal\n1\tHEX\thexadezimal\n2\tBIN\tbinary\n");

    // Built once: a later language does not change it.
    TableTranslator english;
    catalogue.Build(english);
    EXPECT_NE(catalogue.FormatList().find("hexadezimal"), std::string::npos);
}

TEST(CConversionCatalogue, ChoosingAFormatDeliversItsCode) {
    TableTranslator english;
    CConversionCatalogue catalogue;
    catalogue.Build(english);
    // This list shows the short name for the code in the cell and delivers the code: 0 reads as
    // DEC, and taking the second entry sends 1 and not "hexadecimal".
    CXDropListThree type;
    test::CRecordingHost host;
    host.look.label = catalogue.FormatList();
    host.source.cells[{6, 0}] = "0";
    EXPECT_EQ(type.DisplayText(host.GetCellLook(6, 0)), "DEC");
    DropListPlan plan;
    ASSERT_TRUE(type.PlanList(host, 6, 0, DropListMetrics{}, plan));
    ASSERT_EQ(plan.entries.size(), 3u);
    EXPECT_EQ(plan.entries[1].text, "hexadecimal");
    type.TakeEntry(host, 1);
    EXPECT_EQ(host.notes.back().msg, kNotifyCellTextSet);
    EXPECT_EQ(host.notes.back().text, "1");

    // A read rate is delivered as its duration text; the list keeps its last entry.
    CXDropList rates;
    host.notes.clear();
    host.look.label = catalogue.ReadrateList();
    ASSERT_TRUE(rates.PlanList(host, 5, 0, DropListMetrics{}, plan));
    ASSERT_EQ(plan.entries.size(), 19u);
    EXPECT_EQ(plan.entries[7].text, "1.5 s");
    EXPECT_EQ(plan.entries.back().text, "2 h");
    rates.TakeEntry(host, 7);
    EXPECT_EQ(host.notes.back().text, "1.5 s");
}
