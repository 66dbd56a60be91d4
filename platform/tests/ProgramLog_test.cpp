#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "platform/log/ProgramLog.h"
#include "platform/tests/TempRoot.h"

using namespace platform;

namespace {

std::vector<std::string> ReadLines() {
    std::ifstream in(LogFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ProgramLog, LineFormatOfBothLevels) {
    test::TempRoot root;
    EXPECT_EQ(LogInfo("Starting %s...", "CylceThread"), 23);
    LogError("Doc::StartRunning - CreateThread failed");
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 2u);
    std::regex stamp(R"(^\d\d\.\d\d\.\d\d \d\d:\d\d:\d\d - )");
    EXPECT_TRUE(std::regex_search(lines[0], stamp)) << lines[0];
    EXPECT_EQ(lines[0].substr(20), "INFO  - Starting CylceThread...");
    EXPECT_EQ(lines[1].substr(20), "ERROR - Doc::StartRunning - CreateThread failed");
}

TEST(ProgramLog, LineBreaksAreRemovedAndEmptyMessagesSkipped) {
    test::TempRoot root;
    LogInfo("%s", "");
    EXPECT_FALSE(std::filesystem::exists(LogFilePath()));
    LogInfo("first\r\nsecond\nthird");
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "INFO  - firstsecondthird");
}

TEST(ProgramLog, LongMessagesAreCutAtACharacterBoundary) {
    test::TempRoot root;
    std::string ascii(600, 'a');
    EXPECT_EQ(LogInfo("%s", ascii.c_str()), 511);
    // 510 ASCII bytes, then a two-byte character that would straddle the cut at 511.
    std::string mixed = std::string(510, 'b') + "\xC3\xA4" + "tail";
    EXPECT_EQ(LogInfo("%s", mixed.c_str()), 510);
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(28), ascii.substr(0, 511));
    EXPECT_EQ(lines[1].substr(28), std::string(510, 'b'));
}

TEST(ProgramLog, FileIsPrivateAndLinesOfManyThreadsStayWhole) {
    test::TempRoot root;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                LogInfo("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    for (auto& th : threads) th.join();
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 200u);
    std::regex whole(R"(^.{20}INFO  - thread \d line \d+ x{100}$)");
    for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, whole)) << l;
    struct stat st {};
    ASSERT_EQ(::stat(LogFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(ProgramLog, SymlinkInPlaceOfTheLogIsNotFollowed) {
    test::TempRoot root;
    auto target = root.path() / "elsewhere.txt";
    { std::ofstream(target) << ""; }
    std::filesystem::create_symlink(target, LogFilePath());
    LogInfo("must not land elsewhere");
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}
