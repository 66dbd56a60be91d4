/*
 * Writes and reads settings of an ini file below a temporary root, checking the answers as well as
 * the exact text on disk. The root has to exist before the first call, since the tests pass a bare
 * file name and expect the file there.
 */
#include "platform/profile/Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/DataRoot.h"
#include "testkit/TempRoot.h"

using namespace platform;

TEST(Profile, ValuesRoundTripWithoutRegardToCase) {
    testkit::TempRoot root;
    // There is no file yet, so both readers answer the caller's default.
    EXPECT_EQ(GetProfileString("P.ini", "Settings", "Language", "dflt"), "dflt");
    EXPECT_EQ(GetProfileInt("P.ini", "Settings", "Language", 3), 3);
    ASSERT_TRUE(WriteProfileString("P.ini", "Settings", "Language", "2"));
    ASSERT_TRUE(WriteProfileString("P.ini", "Observer", "Width", "640"));
    // Replaces the first value in place: the section keeps its old spelling, while the key's line
    // takes the new one.
    ASSERT_TRUE(WriteProfileString("P.ini", "settings", "LANGUAGE", "4"));
    EXPECT_EQ(GetProfileInt("P.ini", "SETTINGS", "language", 0), 4);
    EXPECT_EQ(GetProfileString("P.ini", "Observer", "Width", ""), "640");
    std::ifstream in(root.path() / "P.ini");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "[Settings]\nLANGUAGE=4\n[Observer]\nWidth=640\n");
    struct stat st {};
    ASSERT_EQ(::stat((root.path() / "P.ini").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Profile, TextsThatWouldBreakTheFileAreRefused) {
    testkit::TempRoot root;
    EXPECT_FALSE(WriteProfileString("P.ini", "A]", "k", "v"));
    EXPECT_FALSE(WriteProfileString("P.ini", "A", "k=x", "v"));
    // Written as it stands, this value would start a new line that reads as a section header.
    EXPECT_FALSE(WriteProfileString("P.ini", "A", "k", "v\n[B]"));
    EXPECT_FALSE(WriteProfileString("../P.ini", "A", "k", "v"));
    EXPECT_FALSE(WriteProfileString("P.ini", "", "k", "v"));
    EXPECT_EQ(GetProfileString("P.ini", "B", "k", "none"), "none");
}

TEST(Profile, ALinkInPlaceOfTheFileIsNotFollowed) {
    testkit::TempRoot root;
    std::ofstream(root.path() / "target") << "[A]\nk=secret\n";
    std::filesystem::create_symlink(root.path() / "target", root.path() / "P.ini");
    // The target has this very section and key, so the default shows that the link was not read
    // through.
    EXPECT_EQ(GetProfileString("P.ini", "A", "k", "none"), "none");
}
