/*
 * Fills the program's resource module and a separate language module, and checks which of them
 * answers a lookup. String lookups follow the current module, while custom resources are asked of
 * the program's module directly.
 */
#include "platform/resources/Resources.h"

#include <gtest/gtest.h>

#include <string>

using namespace platform;

TEST(Resources, StringsOfTheCurrentModuleAndResourcesOfTheProgram) {
    ResourceModule& program = ProgramResources();
    // The program's module outlives this test, so it is emptied before and after.
    program.Clear();
    const StringEntry strings[] = {{15000, "program"}, {15001, "only here"}};
    program.AddStrings(strings, 2);
    program.AddResource("PO", "PO_I18N_DE", "part one\n");
    program.AddResource("PO", "PO_I18N_DE", "part two\n");

    std::string s = "unchanged";
    EXPECT_FALSE(LoadResourceString(14999, s));
    // A failed lookup leaves the caller's string as it was.
    EXPECT_EQ(s, "unchanged");
    ASSERT_TRUE(LoadResourceString(15000, s));
    EXPECT_EQ(s, "program");

    // A language module serves the strings; custom resources stay the program's.
    ResourceModule language;
    language.AddString(15000, "Sprache");
    SetCurrentResources(&language);
    ASSERT_TRUE(LoadResourceString(15000, s));
    EXPECT_EQ(s, "Sprache");
    // The current module has no such string, and the program's is not tried in its place.
    EXPECT_FALSE(LoadResourceString(15001, s));
    std::string po;
    ASSERT_TRUE(ProgramResources().FindResource("PO", "PO_I18N_DE", po));
    EXPECT_EQ(po, "part one\npart two\n");  // parts of one resource are joined
    EXPECT_FALSE(ProgramResources().FindResource("PO", "PO_I18N_EN", po));
    SetCurrentResources(nullptr);
    ASSERT_TRUE(LoadResourceString(15000, s));
    EXPECT_EQ(s, "program");
    program.Clear();
}
