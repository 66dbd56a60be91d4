#include "base/Format.h"

#include <gtest/gtest.h>

using xbase::FormatOneInt;

TEST(FormatOneInt, TakesATranslationOnlyWithExactlyOneNumber) {
    const char* english = "unsigned %d-Bit";
    struct Case {
        const char* translated;
        const char* expected;
    } cases[] = {
        {"vorzeichenlos %d-Bit", "vorzeichenlos 8-Bit"},
        {"%d%% Bit", "8% Bit"},
        {"ohne Zahl", "unsigned 8-Bit"},
        {"%d und %d", "unsigned 8-Bit"},
        {"%s-Bit", "unsigned 8-Bit"},
        {"%d %n", "unsigned 8-Bit"},
        {"trailing %", "unsigned 8-Bit"},
        {"", "unsigned 8-Bit"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatOneInt(c.translated, english, 8), c.expected) << c.translated;
    // An English text that is no such format stays as it is.
    EXPECT_EQ(FormatOneInt("x", "Boolean", 0), "Boolean");
}
