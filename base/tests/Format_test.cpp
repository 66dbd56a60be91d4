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

TEST(CheckedFormat, UsesATranslationOnlyWithTheKeysConversions) {
    const struct {
        const char* translated;
        const char* english;
        const char* used;
    } cases[] = {
        {"%s Fassung %s", "%s Version %s", "%s Fassung %s"},
        {"100%% %s, %s", "%s Version %s", "100%% %s, %s"},
        {"%s", "%s Version %s", "%s Version %s"},             // one too few
        {"%s %s %s", "%s Version %s", "%s Version %s"},       // one too many
        {"%d Version %s", "%s Version %s", "%s Version %s"},  // another type
        {"%s %n %s", "%s Version %s", "%s Version %s"},       // never trusted
        {"%1$s %2$s", "%s Version %s", "%s Version %s"},      // positional
        {"%*s %s", "%s Version %s", "%s Version %s"},         // width from the arguments
        {"%s Version %", "%s Version %s", "%s Version %s"},   // ends inside one
        {"%05d Geräte", "%d devices", "%05d Geräte"},         // flags and width are free
        {"%ld Geräte", "%d devices", "%d devices"},           // another length
        {"Keine Zahl", "No number", "Keine Zahl"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(xbase::CheckedFormat(c.translated, c.english), c.used) << c.translated;
}
