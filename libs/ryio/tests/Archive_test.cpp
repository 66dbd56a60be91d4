// The archive projects of the configuration: their project, point and day files.
#include "libs/ryio/Archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "libs/ryio/tests/RyIo_fixture.h"

namespace ryio::test {
namespace {

class ArchiveTest : public RyIoTest {};

TEST_F(ArchiveTest, ProjectsNeedAProjectFileAndListOnlyValidDayFiles) {
    const std::string work = project_ + "/Work";
    for (const char* folder : {"/anlage1", "/nofile", "/bproj"})
        std::filesystem::create_directories(work + folder);
    WriteFile(work + "/anlage1/anlage1.apr", "[Projekt]\n");
    WriteFile(work + "/anlage1/anlage1.lzc",
              "; points\n[LZDat]/15/0/0\n/0/5/3/0/0/0/0/0/0/0/0/0/0/0/0/0/Kessel\n"
              "/0/64/1/0/0/0/0/0/0/0/0/0/0/0/0/0/no station\n/0/69/2/0/0/0/0/0/0/0/0/0/0/0/0/0/"
              "Pumpe\n");
    WriteFile(work + "/bproj/bproj.bpr", "\n");
    WriteFile(work + "/nofile/nofile.lzc", "[LZDat]/15/0/0\n");
    for (const char* day :
         {"20260101.lzb", "19991231.lzb", "19971231.lzb", "20260230.lzb", "20240229.lzb",
          "20230229.lzb", "2026010.lzb", "abcdefgh.lzb", "20261301.lzb", "20260100.lzb"})
        WriteFile(work + "/anlage1/" + day, "");
    std::filesystem::create_directories(work + "/anlage1/20250505.lzb");
    WriteFile(project_ + "/RY-IoDll.cfg",
              "[Projekt]=2/Anlage1/0/D=101\n[Projekt]=2/NoFile/4\n[Projekt]=3/BProj/0\n"
              "[Projekt]=17/Anlage1/0\n");
    Load();
    std::lock_guard lock(Lib().lock);
    const ArchiveProjectInfo* a = ArchiveProjectAt(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "anlage1");
    EXPECT_EQ(a->busType, 1);
    EXPECT_EQ(a->dayFiles,
              (std::vector<std::string>{"19991231.lzb", "20240229.lzb", "20260101.lzb"}));
    EXPECT_EQ(a->interval, 15);
    EXPECT_EQ(a->pointCount, 2);
    EXPECT_EQ(a->categories, 5);
    const ArchiveProjectInfo* b = ArchiveProjectAt(2);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->name, "bproj");
    EXPECT_EQ(b->busType, 2);
    EXPECT_EQ(b->pointCount, -1);
    EXPECT_TRUE(b->dayFiles.empty());
    // No project file, or a port out of range: no project.
    EXPECT_EQ(ArchiveProjectAt(3), nullptr);
    EXPECT_EQ(ArchiveProjectOfDialJob(4), 0);
}

TEST_F(ArchiveTest, DayFileNamesGiveDatesOnlyWhenPossible) {
    struct Case {
        const char* name;
        bool valid;
    };
    for (const Case& c :
         {Case{"19980101.lzb", true}, Case{"19971231.lzb", false}, Case{"20000229.lzb", true},
          Case{"21000229.lzb", false}, Case{"20260431.lzb", false}, Case{"20261231.lzb", true},
          Case{"20260101.lzp", false}, Case{"2026-1-1.lzb", false}, Case{"20260101.lzb.lzb", false},
          Case{"../20260101.lzb", false}}) {
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(DayFileDate(c.name, &y, &m, &d), c.valid) << c.name;
    }
}

}  // namespace
}  // namespace ryio::test
