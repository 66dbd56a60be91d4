#include "platform/log/ProgramLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/TempRoot.h"

using namespace platform;

namespace {

// "dd.mm.yy HH:MM:SS - " with digits where the pattern has 9.
bool HasStamp(const std::string& line) {
    const std::string pattern = "99.99.99 99:99:99 - ";
    if (line.size() < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        bool ok = pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

std::vector<std::string> ReadLines() {
    std::ifstream in(LogFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ProgramLog, LineFormatOfBothLevels) {
    testkit::TempRoot root;
    EXPECT_EQ(LogInfo("Starting %s...", "CylceThread"), 23);
    LogError("Doc::StartRunning - CreateThread failed");
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(HasStamp(lines[0])) << lines[0];
    EXPECT_TRUE(HasStamp(lines[1])) << lines[1];
    EXPECT_EQ(lines[0].substr(20), "INFO  - Starting CylceThread...");
    EXPECT_EQ(lines[1].substr(20), "ERROR - Doc::StartRunning - CreateThread failed");
}

TEST(ProgramLog, LineBreaksAreRemovedAndEmptyMessagesSkipped) {
    testkit::TempRoot root;
    LogInfo("%s", "");
    EXPECT_FALSE(std::filesystem::exists(LogFilePath()));
    LogInfo("first\r\nsecond\nthird");
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(20), "INFO  - firstsecondthird");
}

TEST(ProgramLog, LongMessagesAreCutAtACharacterBoundary) {
    testkit::TempRoot root;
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
    testkit::TempRoot root;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                LogInfo("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    for (auto& th : threads)
        th.join();
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& l : lines) {
        EXPECT_TRUE(HasStamp(l)) << l;
        EXPECT_EQ(l.compare(20, 15, "INFO  - thread "), 0) << l;
        EXPECT_EQ(l.substr(l.size() - 101), " " + std::string(100, 'x')) << l;
    }
    struct stat st {};
    ASSERT_EQ(::stat(LogFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST(ProgramLog, SymlinkInPlaceOfTheLogIsNotFollowed) {
    testkit::TempRoot root;
    auto target = root.path() / "elsewhere.txt";
    { std::ofstream(target) << ""; }
    std::filesystem::create_symlink(target, LogFilePath());
    LogInfo("must not land elsewhere");
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}
