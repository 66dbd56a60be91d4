/*
 * Appends to and rotates log files below a temporary root, then checks the result by reading the
 * bytes back or asking the file system. Rotation is tested with files made by the append function,
 * whose empty head lets the test set sizes to the byte.
 */
#include "platform/log/LogFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/DataRoot.h"
#include "testkit/TempRoot.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(LogFile, HeaderOnlyWhenCreatedThenAppends) {
    testkit::TempRoot root;
    fs::path p = DataFolder("log") / "dev ACTUAL.html";
    // No file exists yet, so the head is written first; the second call passes it again and adds
    // just its own text.
    ASSERT_TRUE(AppendToLogFile(p, "HEAD\n", "one\n"));
    ASSERT_TRUE(AppendToLogFile(p, "HEAD\n", "two\n"));
    EXPECT_EQ(ReadAll(p), "HEAD\none\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(LogFile, RefusesLinksFifosAndMissingFolders) {
    testkit::TempRoot root;
    fs::path target = root.path() / "target";
    fs::path link = root.path() / "link.html";
    fs::create_symlink(target, link);
    EXPECT_FALSE(AppendToLogFile(link, "H", "x"));
    // The link dangles, so a target that is still absent shows that nothing was created through
    // it.
    EXPECT_FALSE(fs::exists(target));

    fs::path fifo = root.path() / "fifo.html";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(AppendToLogFile(fifo, "H", "x"));  // and does not hang

    EXPECT_FALSE(AppendToLogFile(root.path() / "no" / "such.html", "H", "x"));
}

TEST(LogFile, RotatesOnlyPastTheLimit) {
    testkit::TempRoot root;
    fs::path cur = root.path() / "a ACTUAL.html", prev = root.path() / "a PREVIOUS.html";
    EXPECT_FALSE(RotateLogFile(cur, prev, 10));  // missing
    ASSERT_TRUE(AppendToLogFile(cur, "", std::string(10, 'x')));
    EXPECT_FALSE(RotateLogFile(cur, prev, 10));  // not larger
    // The older text must be gone afterwards: rotation replaces the previous file and does not
    // append to it.
    ASSERT_TRUE(AppendToLogFile(prev, "", "old"));
    // The size goes from 10, equal to the limit, to 11, which is past it.
    ASSERT_TRUE(AppendToLogFile(cur, "", "y"));
    EXPECT_TRUE(RotateLogFile(cur, prev, 10));
    EXPECT_FALSE(fs::exists(cur));
    EXPECT_EQ(ReadAll(prev), std::string(10, 'x') + "y");

    // A link under the current name is not moved by its target's size.
    fs::path big = root.path() / "big";
    { std::ofstream(big) << std::string(100, 'b'); }
    // The rotation above freed this name; create_symlink throws if it is taken.
    fs::create_symlink(big, cur);
    EXPECT_FALSE(RotateLogFile(cur, prev, 10));
}
