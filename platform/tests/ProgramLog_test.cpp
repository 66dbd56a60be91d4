/*
 * Logs through the public calls into a temporary root and reads the file back line by line, so the
 * tests see what a reader of the log would see. They cover the line layout, the cutting of long
 * messages, writers on several threads, and lines lost while the file cannot be written. Losses
 * are counted across calls, and the next line that gets through is followed by a line stating the
 * count.
 */
#include "platform/log/ProgramLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testkit/SmallDisk.h"
#include "testkit/TempRoot.h"

using namespace platform;

namespace {

// "dd.mm.yy HH:MM:SS - " with digits where the pattern has 9.
bool HasStamp(const std::string& line) {
    // The pattern is 20 characters long, hence the substr(20) by which the tests skip the stamp.
    const std::string pattern = "99.99.99 99:99:99 - ";
    if (line.size() < pattern.size())
        return false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // isdigit is undefined for negative values, which a plain char can hold, so the byte is
        // made unsigned first.
        bool ok = pattern[i] == '9' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                    : line[i] == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

std::vector<std::string> ReadLines() {
    // A log that does not exist gives an empty list, because getline fails at once on the unopened
    // stream.
    std::ifstream in(LogFilePath());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

TEST(ProgramLog, LineFormatOfBothLevels) {
    testkit::TempRoot root;
    // The result counts the message alone, without stamp and level: 9 + 11 + 3 = 23.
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
    // The format is not empty but the formatted message is, and that decides: not even the file is
    // created.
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
    // A message keeps at most 511 bytes.
    EXPECT_EQ(LogInfo("%s", ascii.c_str()), 511);
    // 510 ASCII bytes, then a two-byte character that would straddle the cut at 511.
    std::string mixed = std::string(510, 'b') + "\xC3\xA4" + "tail";
    // The two-byte character would end at byte 512, so it is dropped whole and 510 bytes remain.
    EXPECT_EQ(LogInfo("%s", mixed.c_str()), 510);
    auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 2u);
    // The message starts at 28: 20 characters of stamp and 8 of "INFO  - ".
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
    // Four threads with 50 lines each; a lost or split line would change the count.
    ASSERT_EQ(lines.size(), 200u);
    for (const auto& l : lines) {
        EXPECT_TRUE(HasStamp(l)) << l;
        EXPECT_EQ(l.compare(20, 15, "INFO  - thread "), 0) << l;
        // The last 101 characters are the blank and the 100 x's, so text mixed in from another
        // thread would show here.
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
    // The line was lost, and the next one written says so.
    std::filesystem::remove(LogFilePath());
    LogInfo("written");
    const auto lines = ReadLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(20),
              "ERROR - 1 line(s) of the log were lost while it could not be written");
}

// On a full disk a line is written whole or not at all; standard error says once that lines
// are lost, and once there is room the log goes on and says how many were lost. Needs a small
// filesystem of its own (root may mount one).
TEST(ProgramLog, AFullDiskIsSaidOnceAndTheLogGoesOnWhenThereIsRoom) {
    testkit::TempRoot root;
    // Declared after the root, so it is destroyed first, while the root still stands.
    testkit::SmallDisk disk(root.path() / "disk");
    if (!disk.Mounted())
        GTEST_SKIP() << "no small filesystem can be mounted here (not root)";
    ::setenv("QUORVIX_ROOT", (root.path() / "disk").c_str(), 1);
    // A streak left by another test ends here, in lines of its own.
    LogInfo("before the disk is full");
    // The baseline for counting: the file already holds the line above and perhaps a note about
    // earlier losses.
    const std::size_t before = ReadLines().size();
    ASSERT_TRUE(disk.Fill());
    constexpr int kLines = 200;  // 20 KB: past whatever room the fill left
    const std::string padding(80, 'x');
    testing::internal::CaptureStderr();
    for (int i = 0; i < kLines; ++i)
        LogInfo("line %d %s end", i, padding.c_str());
    const std::string full = testing::internal::GetCapturedStderr();
    // Read before room is made, so that it holds just the lines that fitted on the full disk.
    const auto kept = ReadLines();
    disk.MakeRoom();
    testing::internal::CaptureStderr();
    LogInfo("after the disk has room");
    const std::string again = testing::internal::GetCapturedStderr();
    const auto lines = ReadLines();

    std::size_t said = 0;
    // Counts the occurrences; stepping one past each match lets the search find the next.
    for (std::size_t at = 0; (at = full.find("cannot be written", at)) != std::string::npos; ++at)
        ++said;
    EXPECT_EQ(said, 1u) << full;
    EXPECT_NE(full.find("Logfile.txt"), std::string::npos) << full;
    // If all 200 lines had fitted, the checks below would prove nothing.
    ASSERT_LT(kept.size(), before + kLines) << "the disk never filled";
    // A stamp at the front and " end" at the back show that a line was written whole.
    for (std::size_t k = before; k < kept.size(); ++k)
        EXPECT_TRUE(HasStamp(kept[k]) && kept[k].ends_with(" end")) << "cut short: " << kept[k];
    // With 1 line before and 31 kept, for example, 1 + 200 - 31 = 170 were lost.
    const std::size_t lost = before + kLines - kept.size();
    EXPECT_NE(again.find("written again; " + std::to_string(lost) + " line(s) were lost"),
              std::string::npos)
        << again;
    // Two lines are added: the message itself, then the note with the count.
    ASSERT_EQ(lines.size(), kept.size() + 2);
    EXPECT_EQ(lines[kept.size()].substr(20), "INFO  - after the disk has room");
    EXPECT_EQ(lines.back().substr(20), "ERROR - " + std::to_string(lost) +
                                           " line(s) of the log were lost while it could not "
                                           "be written");
}
