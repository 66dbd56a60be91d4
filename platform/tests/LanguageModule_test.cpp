/*
 * Checks loading of text files that hold a number, a tab and a string per line, and that a
 * rejected file leaves no entries in the module.
 */
#include "platform/resources/LanguageModule.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/resources/Resources.h"
#include "testkit/TempRoot.h"

using namespace platform;

TEST(LanguageModule, ReadsEntriesWithEscapes) {
    testkit::TempRoot root;
    auto path = root.path() / "Prog_DE";
    // The doubled backslashes put the escapes themselves into the file, so the loader has to
    // decode them; line ends come both with and without a carriage return.
    std::ofstream(path)
        << "# comment\r\n\n1101\tKommunikation l\xC3\xA4uft\r\n1106\t%s Version %s\\n\\tx\\\\y\n";
    ResourceModule m;
    ASSERT_TRUE(LoadLanguageModule(path, m));
    std::string t;
    ASSERT_TRUE(m.LoadString(1101, t));
    EXPECT_EQ(t, "Kommunikation l\xC3\xA4uft");
    ASSERT_TRUE(m.LoadString(1106, t));
    EXPECT_EQ(t, "%s Version %s\n\tx\\y");
}

TEST(LanguageModule, BadFilesLeaveTheModuleEmpty) {
    testkit::TempRoot root;
    for (const char* text :
         {"12 no tab\n", "\ttext\n", "x1\ttext\n", "1\tok\n99999999999\tbig\n"}) {
        auto path = root.path() / "Prog_EN";
        std::ofstream(path, std::ios::trunc) << text;
        ResourceModule m;
        std::string error, t;
        EXPECT_FALSE(LoadLanguageModule(path, m, &error)) << text;
        EXPECT_FALSE(error.empty());
        // In the last text, entry 1 is valid and the oversized number follows it, so this shows
        // that entries read before the error are dropped too.
        EXPECT_FALSE(m.LoadString(1, t));
    }
    ResourceModule m;
    EXPECT_FALSE(LoadLanguageModule(root.path() / "missing", m));
    EXPECT_TRUE(ExecutablePath().is_absolute());
}
