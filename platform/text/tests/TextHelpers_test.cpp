#include <gtest/gtest.h>

#include "platform/text/Hex.h"
#include "platform/text/NoCase.h"

using namespace platform::text;

TEST(TextHelpers, HexValue) {
    struct Case {
        char c;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},  {'F', 15},   {'g', -1},
                 {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\0', -1}, {'\xC3', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(HexValue(c.c), c.value) << static_cast<int>(c.c);
}

// Only ASCII letters fold: bytes of UTF-8 sequences compare as they are, whatever the locale.
TEST(TextHelpers, EqualsNoCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {{"True", "true", true}, {"TRUE", "tRuE", true}, {"", "", true},
                 {"True", "Tru", false}, {"[a]", "[A]", true},   {"@", "`", false},
                 {"Ä", "ä", false},      {"Ä", "Ä", true},       {"Z", "z", true}};
    for (const auto& c : cases)
        EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// Prefixes, suffixes and the ordering fold ASCII letters only, under any locale of the process.
TEST(TextHelpers, PrefixSuffixAndOrderNoCase) {
    struct Case {
        const char* a;
        const char* b;
        bool starts, ends;
        int order;  // sign of CompareNoCase(a, b)
    } cases[] = {
        {"DB1.DBW0,RW", ",rw", false, true, 1},
        {"COM12", "com", true, false, 1},
        {"xml version", "XML", true, false, 1},
        {"abc", "ABC", true, true, 0},
        {"ab", "abc", false, false, -1},
        {"", "", true, true, 0},
        {"x", "", true, true, 1},
        {"Äx", "äx", false, false, -1},      // 0xC3 0x84 before 0xC3 0xA4
        {"\xC4", "\xE4", false, false, -1},  // Latin-1 bytes never fold
        {"I", "i", true, true, 0},           // ASCII, not the Turkish dotless i
        {"_", "a", false, false, -1},        // '_' sorts before letters of either case
        {"Zeta", "alpha", false, false, 1},
    };
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(StartsWithNoCase(c.a, c.b), c.starts);
        EXPECT_EQ(EndsWithNoCase(c.a, c.b), c.ends);
        EXPECT_EQ(sign(CompareNoCase(c.a, c.b)), c.order);
        EXPECT_EQ(sign(CompareNoCase(c.b, c.a)), -c.order);
        EXPECT_EQ(LessNoCase()(c.a, c.b), c.order < 0);
    }
    EXPECT_EQ(ToUpperAscii("com1:ä,rw"), "COM1:ä,RW");
    EXPECT_EQ(ToLowerAscii("HKEY\\Tarvo\xC4"), "hkey\\tarvo\xC4");
    static_assert(EndsWithNoCase("a,RW", ",rw") && !StartsWithNoCase("a", "ab"));
}
