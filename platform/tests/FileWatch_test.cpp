// A watch of one file wakes for every way the file can change (written in place, replaced by a
// rename, removed, made again), in a folder made for the test, and ends a wait on Stop.

#include "platform/os/FileWatch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(FileWatch, WakesForEveryWayTheFileChanges) {
    char made[] = "/tmp/filewatch-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const fs::path folder = made, file = folder / "machine.reg";
    std::ofstream(file) << "first";
    platform::FileWatch watch(file);
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"written in place", [&] { std::ofstream(file, std::ios::app) << " more"; }},
        {"replaced by a rename",
         [&] {
             std::ofstream(folder / ".new") << "second";
             fs::rename(folder / ".new", file);
         }},
        {"removed", [&] { fs::remove(file); }},
        {"made again", [&] { std::ofstream(file) << "third"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_TRUE(watch.Wait(60s));
    }
    std::thread stopper([&] { watch.Stop(); });
    EXPECT_FALSE(watch.Wait(60s)) << "a stop ends the wait";
    stopper.join();
    fs::remove_all(folder);
}
