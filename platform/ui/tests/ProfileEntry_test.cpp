#include "platform/ui/ProfileEntry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/DataRoot.h"
#include "platform/registry/Registry.h"
#include "platform/tests/TempRoot.h"

using namespace platform;

TEST(ProfileEntry, MissingValueTakesDefaultAndWritesItBack) {
    test::TempRoot root;
    SetProfileProgram("TarvoTest");
    CProfileEntry entry("Observer", "RowCount", 30);
    EXPECT_EQ(entry.ReadString(), "30");
    EXPECT_EQ(Registry::GetString(Hive::CurrentUser, "Software\\Quorvix\\TarvoTest\\Observer",
                                  "RowCount"),
              std::optional<std::string>("30"));
    entry.WriteInt(12);
    CProfileEntry again("Observer", "RowCount", 30);
    EXPECT_EQ(again.ReadInt(), 12);
    SetProfileProgram("Quorvix");
}

TEST(ProfileEntry, IniFileKeepsOtherSectionsAndKeys) {
    test::TempRoot root;
    {
        std::ofstream out(DataFolder("profiles") / "tarvo.ini");
        out << "[Other]\r\nx=1\r\n[Observer]\r\nY = 5\r\n";
    }
    CProfileEntry y("Observer", "y", 0);
    y.SetFileName("tarvo.ini");
    EXPECT_EQ(y.ReadInt(), 5);   // keys compare without case
    y.WriteInt(7);
    CProfileEntry cx("Observer", "cx", 400);
    cx.SetFileName("tarvo.ini");
    EXPECT_EQ(cx.ReadInt(), 400);
    EXPECT_EQ(ReadIniString("tarvo.ini", "Other", "x", ""), "1");
    EXPECT_EQ(ReadIniString("tarvo.ini", "observer", "Y", ""), "7");
    EXPECT_EQ(ReadIniString("tarvo.ini", "Observer", "cx", ""), "400");
}

TEST(ProfileEntry, RefusesNamesOutsideTheProfilesFolderAndLineBreaks) {
    test::TempRoot root;
    EXPECT_FALSE(WriteIniString("../evil.ini", "S", "k", "v"));
    EXPECT_FALSE(WriteIniString("/tmp/evil.ini", "S", "k", "v"));
    EXPECT_FALSE(WriteIniString("ok.ini", "S", "k", "v\r\n[S]\r\nk2=x"));
    EXPECT_EQ(ReadIniString("../evil.ini", "S", "k", "none"), "none");
    EXPECT_TRUE(WriteIniString("ok.ini", "S", "k", "v"));
    EXPECT_EQ(ReadIniString("ok.ini", "S", "k", ""), "v");
}
