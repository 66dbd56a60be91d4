/*
 * Checks where the data root lies, that folders made for it are private to the owner, and which
 * states of an existing root are reported as a problem. The environment picks the root, so the
 * tests change process-wide state and depend on it while they run.
 */
#include "platform/DataRoot.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/tests/TempRoot.h"

TEST(DataRoot, FollowsEnvironmentAndIsPrivate) {
    platform::test::TempRoot root;
    EXPECT_EQ(platform::DataRoot(), root.path());
    auto log = platform::DataFolder("log");
    EXPECT_EQ(log, root.path() / "log");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DataRoot, FoldersItMakesOnTheWayArePrivate) {
    platform::test::TempRoot outer;
    const auto nested = outer.path() / "a" / "b" / "root";
    ::setenv("QUORVIX_ROOT", nested.c_str(), 1);
    // This call makes the three missing folders, so it has to come before their modes are read.
    EXPECT_EQ(platform::DataRoot(), nested);
    for (const auto& dir : {outer.path() / "a", outer.path() / "a" / "b", nested}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    ::setenv("QUORVIX_ROOT", outer.path().c_str(), 1);
}

TEST(DataRoot, ARootOthersCanChangeIsRefused) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        void (*prepare)(const fs::path& root);
        // Part of the expected message, not the whole of it.
        const char* problem;  // empty: sound
    };
    const Case cases[] = {
        {"fresh", [](const fs::path&) {}, ""},
        {"private with hives",
         [](const fs::path& r) {
             fs::create_directory(r / "registry");
             // Modes are set explicitly, since those of a newly made folder or file depend on the
             // umask.
             fs::permissions(r / "registry", fs::perms::owner_all);
             std::ofstream(r / "registry" / "machine.reg") << "";
             fs::permissions(r / "registry" / "machine.reg",
                             fs::perms::owner_read | fs::perms::owner_write);
         },
         ""},
        {"root for everyone", [](const fs::path& r) { fs::permissions(r, fs::perms(0777)); },
         "writable by group or others"},
        {"registry for the group",
         [](const fs::path& r) {
             fs::create_directory(r / "registry");
             fs::permissions(r / "registry", fs::perms(0770));
         },
         "registry is writable by group or others"},
        {"hive for everyone",
         [](const fs::path& r) {
             fs::create_directory(r / "registry");
             std::ofstream(r / "registry" / "classes.reg") << "";
             fs::permissions(r / "registry" / "classes.reg", fs::perms(0666));
         },
         "classes.reg is writable by group or others"},
        {"activation through a link",
         [](const fs::path& r) {
             // The link leads to a real folder inside the same root, so the link itself is what
             // gets refused.
             fs::create_directory(r / "elsewhere");
             fs::create_directory_symlink(r / "elsewhere", r / "activation");
         },
         "activation is a symbolic link"},
    };
    for (const auto& c : cases) {
        // A new root for each row, set to 0700 before prepare runs, leaves the row's own change as
        // the one possible cause of a problem.
        platform::test::TempRoot root;
        ::chmod(root.path().c_str(), 0700);
        c.prepare(root.path());
        const std::string problem = platform::CheckDataRoot();
        // An empty text is found in any string, so the sound rows need an exact comparison of
        // their own.
        if (*c.problem == '\0')
            EXPECT_EQ(problem, "") << c.what;
        else
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": " << problem;
    }
}
