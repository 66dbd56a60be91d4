#include "platform/DataRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "testkit/TempRoot.h"

TEST(DataRoot, FollowsEnvironmentAndIsPrivate) {
    testkit::TempRoot root;
    EXPECT_EQ(platform::DataRoot(), root.path());
    auto log = platform::DataFolder("log");
    EXPECT_EQ(log, root.path() / "log");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}
