// Files shared between openers with byte-range locks.
#include "platform/os/SharedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testkit/TempRoot.h"

using platform::SharedFile;
using Cause = SharedFile::Cause;

namespace {

TEST(SharedFile, CreatesOnlyNewFilesAndNeverFollowsALink) {
    testkit::TempRoot root;
    std::string path = (root.path() / "data.bin").string();
    SharedFile file;
    Cause cause = Cause::Generic;
    EXPECT_FALSE(SharedFile::Exists(path));
    ASSERT_TRUE(file.Create(path, &cause));
    EXPECT_EQ(cause, Cause::None);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0007, 0u);  // never for others
    SharedFile again;
    EXPECT_FALSE(again.Create(path, &cause));
    EXPECT_TRUE(again.Open(path, &cause));

    std::string link = (root.path() / "link.bin").string();
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    SharedFile viaLink;
    EXPECT_TRUE(SharedFile::Exists(link));
    EXPECT_FALSE(viaLink.Open(link, &cause));
    EXPECT_FALSE(viaLink.Create(link, &cause));
    EXPECT_FALSE(viaLink.Open((root.path() / "missing").string(), &cause));
    EXPECT_EQ(cause, Cause::FileNotFound);
    EXPECT_FALSE(viaLink.Open(root.path().string(), &cause));  // a folder is no data file
}

// A file renamed over the open one, or the open one removed: the path names another file.
TEST(SharedFile, KnowsWhetherThePathStillNamesTheOpenFile) {
    testkit::TempRoot root;
    std::string path = (root.path() / "data.bin").string();
    std::string next = (root.path() / "next.bin").string();
    SharedFile file, other;
    EXPECT_FALSE(file.IsAt(path));  // nothing open
    ASSERT_TRUE(file.Create(path));
    EXPECT_TRUE(file.IsAt(path));
    ASSERT_TRUE(other.Create(next));
    ASSERT_EQ(::rename(next.c_str(), path.c_str()), 0);
    EXPECT_FALSE(file.IsAt(path));
    EXPECT_TRUE(other.IsAt(path));
    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(other.IsAt(path));
}

TEST(SharedFile, LocksOfTwoOpensConflictAndReadsAndWritesAreByOffset) {
    testkit::TempRoot root;
    std::string path = (root.path() / "data.bin").string();
    SharedFile a, b;
    ASSERT_TRUE(a.Create(path));
    ASSERT_TRUE(b.Open(path));
    ASSERT_EQ(a.WriteAt(10, "hello", 5), 5);
    EXPECT_EQ(b.Length(), 15);
    char buffer[8] = {};
    EXPECT_EQ(b.ReadAt(10, buffer, 8), 5);  // short at the end
    EXPECT_EQ(std::string(buffer, 5), "hello");

    Cause cause = Cause::None;
    ASSERT_TRUE(a.Lock(184, 8, &cause));
    EXPECT_FALSE(b.Lock(180, 8, &cause));
    EXPECT_EQ(cause, Cause::LockViolation);
    EXPECT_TRUE(b.Lock(192, 8, &cause));  // a neighbour is free
    EXPECT_TRUE(b.IsLockedByOther(128, 8192));
    EXPECT_FALSE(a.IsLockedByOther(184, 8));  // its own lock is no obstacle
    EXPECT_TRUE(a.IsLockedByOther(192, 8));
    EXPECT_FALSE(b.IsLockedByOther(0, 128));
    ASSERT_TRUE(a.Unlock(184, 8));
    EXPECT_TRUE(b.Lock(180, 8, &cause));
    // Closing gives every lock back.
    b.Close();
    EXPECT_TRUE(a.Lock(180, 20, &cause));
}

}  // namespace
