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
