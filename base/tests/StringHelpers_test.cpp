/*
 * Pins down the string helpers mostly through tables of inputs and expected results: splitting,
 * token access, padding, hex output, word search, sorting and durations. Outputs are filled with a
 * marker such as "stale", "kept" or 77 before a call, which shows whether a helper overwrites or
 * leaves its result. The duration tests tie the formatter, the parser and the read-rate list
 * together, since what one writes the other must read back. The last test repeats the caseless
 * comparisons under a Turkish locale.
 */
#include "base/StringHelpers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "base/CoreSeams.h"
#include "testkit/TempRoot.h"
#include "testkit/TurkishCtype.h"

using namespace xbase;

namespace {

// One split: the expected list also gives the expected return value, its size.
struct SplitCase {
    std::string text, separator;
    CStringArray expected;
};

// n separators give n + 1 fields, so "a," ends with an empty one, but an empty text gives none. An
// empty separator leaves the text whole. Matches are taken from the left: "a---b" is cut at the
// first two dashes and keeps "-b".
TEST(SplitByString, CutsAtEverySeparator) {
    const SplitCase cases[] = {
        {"a,b", ",", {"a", "b"}},
        {"a,", ",", {"a", ""}},
        {"", ",", {}},
        {",", ",", {"", ""}},
        {"a--b--", "--", {"a", "b", ""}},
        {"abc", "--", {"abc"}},
        {"a---b", "--", {"a", "-b"}},
        {"abc", "", {"abc"}},
    };
    for (const auto& c : cases) {
        // The old content must be gone afterwards, even when the text has no fields.
        CStringArray out = {"stale"};
        EXPECT_EQ(SplitByString(c.text, out, c.separator), static_cast<int>(c.expected.size()))
            << c.text;
        EXPECT_EQ(out, c.expected) << c.text;
    }
    CStringArray out;
    EXPECT_EQ(SplitByChar("a,,b", out, ','), 3);
    EXPECT_EQ(out, (CStringArray{"a", "", "b"}));
}

// A field that does not exist, or a negative index, returns false and empties the result. An empty
// text still has an empty field 0, unlike in SplitByString, where it has no fields.
TEST(GetToken, FieldsAndMissingFields) {
    struct Case {
        const char* text;
        int index;
        bool ok;
        std::string result;
    } cases[] = {
        {"a,b,c", 0, true, "a"}, {"a,b,c", 2, true, "c"}, {"a,b,c", 3, false, ""},
        {"a,,c", 1, true, ""},   {"", 0, true, ""},       {"abc", 1, false, ""},
        {"a,b", -1, false, ""},
    };
    for (const auto& c : cases) {
        std::string result = "stale";
        EXPECT_EQ(GetToken(result, c.text, c.index, ','), c.ok) << c.text << " " << c.index;
        EXPECT_EQ(result, c.result) << c.text << " " << c.index;
    }
    std::string result = "kept";
    // A null text returns false before the result is touched, so the old value stays.
    EXPECT_FALSE(GetToken(result, nullptr, 0, ','));
    EXPECT_EQ(result, "kept");
}

// Loader with one known id, whose string holds two fields parted by a line feed. For another id it
// returns false and leaves the text as it was.
bool TestStrings(unsigned id, std::string& text) {
    static const std::map<unsigned, std::string> strings = {{28020, "Var\nVariable"}};
    auto it = strings.find(id);
    if (it == strings.end())
        return false;
    text = it->second;
    return true;
}

TEST(GetResourceToken, ReadsTheStringTable) {
    SetResourceStringLoader(&TestStrings);
    std::string result = "kept";
    EXPECT_TRUE(GetResourceToken(result, 28020, 0, '\n'));
    EXPECT_EQ(result, "Var");
    EXPECT_TRUE(GetResourceToken(result, 28020, 1, '\n'));
    EXPECT_EQ(result, "Variable");
    result = "kept";
    // An id without a string leaves the result alone, whereas a missing field in a GetToken text
    // empties it.
    EXPECT_FALSE(GetResourceToken(result, 1, 0, '\n'));
    EXPECT_EQ(result, "kept");
    // Takes the loader out again, so that tests running later do not read this table.
    SetResourceStringLoader(nullptr);
}

TEST(CollapseAndPad, ChangeInPlace) {
    std::string s = "a   b  c d";
    EXPECT_EQ(CollapseChar(s, ' '), "a b c d");
    s = "xx--y";
    // Only runs of the given character shrink; the double dash stays because a blank was asked
    // for.
    EXPECT_EQ(CollapseChar(s, ' '), "xx--y");
    s = "ab";
    EXPECT_EQ(PadRight(s, 5, '.'), "ab...");
    // The text already has 5 characters, and a smaller width does not cut it.
    EXPECT_EQ(PadRight(s, 3, '.'), "ab...");
}

// The digit count is a minimum: 0x7 with 2 digits gives "07", and 0x10000 with 2 digits still
// gives "10000". The snprintf result is the reference.
TEST(AppendHex, WritesWhatPrintfWrites) {
    // Padded, exact width, wider than asked, zero, the top bit, onto a text already there.
    for (std::uint32_t value :
         {0u, 0x7u, 0xABu, 0xFFFFu, 0x1234u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
        for (int digits : {2, 4, 8}) {
            std::string text = "x ";
            AppendHex(text, value, digits);
            char expected[32];
            std::snprintf(expected, sizeof expected, "x %0*X", digits, value);
            EXPECT_EQ(text, expected) << value << "/" << digits;
        }
    }
}

// The result is a byte offset, 7 for the text after "CData::", or -1. With wholeWord a letter or
// digit on either side rules a hit out: "Store" fails before "XML", while the colons in "::Data"
// are a border. An empty word is not found.
TEST(FindWord, PlainAndWholeWord) {
    struct Case {
        std::string text, word;
        bool matchCase, wholeWord;
        int expected;
    } cases[] = {
        {"CData::StoreXML", "StoreXML", true, true, 7},
        {"CData::StoreXML", "Store", true, true, -1},
        {"CData::StoreXML", "Store", true, false, 7},
        {"CData::StoreXML", "storexml", true, true, -1},
        {"CData::StoreXML", "storexml", false, true, 7},
        {"CData::StoreXML", "store", false, false, 7},
        {"CData::StoreXML", "Data", true, true, -1},  // inside a word
        {"Data", "Data", true, true, 0},
        {"::Data", "Data", true, true, 2},
        {"Datum Data", "Data", true, true, 6},
        {"Dat", "Data", true, true, -1},
        {"abc", "", true, false, -1},
        {"", "a", false, true, -1},
        {"x_y y", "y", true, true, 2},  // "_" is neither letter nor digit
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindWord(c.text, c.word, c.matchCase, c.wholeWord), c.expected)
            << c.text << " / " << c.word << " " << c.matchCase << c.wholeWord;
}

// Upper case sorts before lower case, and the UTF-8 lead byte 0xC3 comes after "b". Compared as
// signed char it would be negative and come first.
TEST(CSortStringArray, SortsByUnsignedBytes) {
    CSortStringArray a = {"b", "\xc3\xa9t\xc3\xa9", "Z", "a", "ab", ""};
    a.Sort();
    EXPECT_EQ(a, (CSortStringArray{"", "Z", "a", "ab", "b", "\xc3\xa9t\xc3\xa9"}));
}

// The return value is the time the text really shows, with the dropped rest taken off: 61001 gives
// "1 min 1 s" and 61000. The units shown are neighbours, so 3601000 gives just "1 h", because its
// minutes are 0. Seconds and milliseconds share one figure with a fraction.
TEST(FormatDuration, ShowsTheTwoLargestUnits) {
    struct Case {
        uint32_t ms;
        std::string text;
        uint32_t shown;
    } cases[] = {
        {0, "0 ms", 0},
        {999, "999 ms", 999},
        {1000, "1 s", 1000},
        {1050, "1.05 s", 1050},
        {1500, "1.5 s", 1500},
        {1001, "1.001 s", 1001},
        {59999, "59.999 s", 59999},
        {60000, "1 min", 60000},
        {61001, "1 min 1 s", 61000},
        {3599999, "59 min 59 s", 3599000},
        {3600000, "1 h", 3600000},
        {3601000, "1 h", 3600000},
        {5400000, "1 h 30 min", 5400000},
        {4294967295u, "1193 h 2 min", 4294920000u},
    };
    for (const auto& c : cases) {
        std::string text;
        EXPECT_EQ(FormatDuration(text, c.ms), c.shown) << c.ms;
        EXPECT_EQ(text, c.text) << c.ms;
    }
}

// A fraction is read as up to three digits of milliseconds whatever the unit: "1.05 s" is 1000 +
// 50, "1.5 MIN" is 60000 + 500, and "1.2345 s" drops the last digit. An empty or blank text is
// accepted as 0, but a number without a unit is refused.
TEST(ParseDuration, ReadsWhatUsersType) {
    struct Case {
        std::string text;
        bool ok;
        uint32_t ms;
    } cases[] = {
        {"1 h 30 min", true, 5400000},
        {"1.05 s", true, 1050},
        {"1,9 s", true, 1900},
        {"0 ms", true, 0},
        {"", true, 0},
        {"   ", true, 0},
        {"1.5 s 3 min", true, 1500},  // parsing ends after a fraction
        {"1.5 MIN", true, 60500},     // a fraction counts as milliseconds
        {"2sec", true, 2000},
        {"2 S", true, 2000},
        {"1h1h", true, 3600000},  // a later unit of a kind replaces the earlier
        {"1. s", true, 1000},
        {"1.2345 s", true, 1234},
        {"250ms", true, 250},
        {"65535 ms", true, 65535},
        {"1193 h 2 min 47 s 295 ms", true, 4294967295u},
        // Refused inputs.
        {"12", false, 0},
        {"abc", false, 0},
        {"s", false, 0},
        {".5 s", false, 0},
        {"-1 s", false, 0},
        {"1 x", false, 0},
        {"1 s x", false, 0},
        {"65536 ms", false, 0},                  // beyond the 16-bit millisecond figure
        {"3000000000 ms", false, 0},             // reads as negative
        {"1193 h 2 min 47 s 296 ms", false, 0},  // beyond 32 bits
        {"4294968 s", false, 0},
        {"2000 h", false, 0},
        {"99999999999999999999 s", false, 0},
    };
    for (const auto& c : cases) {
        // 77 occurs in no case, so the check below also proves that a refused text sets the result
        // to 0.
        uint32_t ms = 77;
        EXPECT_EQ(ParseDuration(c.text, ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
}

TEST(FormatReadrateList, ListsTheReadRates) {
    EXPECT_EQ(FormatReadrateList(),
              "10 ms\n25 ms\n50 ms\n100 ms\n250 ms\n500 ms\n1 s\n1.5 s\n2 s\n5 s\n10 s\n30 s\n"
              "1 min\n5 min\n10 min\n15 min\n30 min\n1 h\n2 h");
}

// Guards the pair against drifting apart: a change to the unit names or the fraction in one helper
// has to be made in the other.
TEST(Duration, EveryReadRateAndFormattedTextReadsBack) {
    CStringArray lines;
    SplitByChar(FormatReadrateList(), lines, '\n');
    const uint32_t rates[] = {10,     25,     50,      100,     250,    500,   1000,
                              1500,   2000,   5000,    10000,   30000,  60000, 300000,
                              600000, 900000, 1800000, 3600000, 7200000};
    // Must stop the test on a mismatch, as the loop uses one index for both lists.
    ASSERT_EQ(lines.size(), std::size(rates));
    for (size_t i = 0; i < lines.size(); ++i) {
        uint32_t ms = 0;
        EXPECT_TRUE(ParseDuration(lines[i], ms)) << lines[i];
        EXPECT_EQ(ms, rates[i]) << lines[i];
    }
    // Whatever FormatDuration writes reads back to the value it answered.
    for (uint64_t v = 0; v <= 0xFFFFFFFFull; v = v * 3 + 7) {
        // v runs 0, 7, 28, 91 and so on. Being 64 bits wide, it can pass the 32-bit maximum and
        // end the loop instead of wrapping.
        std::string text;
        uint32_t shown = FormatDuration(text, static_cast<uint32_t>(v));
        uint32_t ms = 0;
        EXPECT_TRUE(ParseDuration(text, ms)) << text;
        // Compared with the shown value and not with v, because the text may have lost a rest.
        EXPECT_EQ(ms, shown) << text;
    }
}

}  // namespace

// Under the user's locale (Qt sets it in a program with windows) words and units still match:
// a Turkish locale upper-cases 'i' to a dotted capital.
TEST(CaseRules, FindWordAndDurationsIgnoreTheLocale) {
    // Declared before the locale object so that the directory is removed after it.
    testkit::TempRoot root;
    testkit::TurkishCtype turkish(root.path());
    ASSERT_TRUE(turkish.Active()) << "localedef of tr_TR failed (package locales)";
    EXPECT_EQ(FindWord("the LINE ends", "line", false, false), 4);
    EXPECT_EQ(FindWord("the LINE ends", "line", false, true), 4);
    EXPECT_EQ(FindWord("main Inlet", "INLET", false, true), 5);
    uint32_t ms = 0;
    // "min" contains the critical letter: 2 * 60000 ms.
    ASSERT_TRUE(ParseDuration("2 min", ms));
    EXPECT_EQ(ms, 120000u);
}
