/*
 * Checks names, memory, events and semaphores against the real files in /dev/shm. Most tests hold
 * a creator and an opener of the same name in one process, which behave as two programs would
 * because the opener maps the file for itself; the last one forks a real second process. The
 * expected error numbers are Win32 codes: 2 not found, 5 access denied, 6 invalid handle, 183
 * already exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/shm/SharedMemory.h"
#include "platform/shm/SharedName.h"
#include "platform/shm/SharedSync.h"

namespace platform {
namespace {

// Every test its own names, so runs side by side never meet.
std::string UniquePrefix() {
    // The process id keeps parallel runs apart, the counter the tests within one run.
    static std::atomic<int> next{0};
    return "shmtest" + std::to_string(::getpid()) + "-" + std::to_string(next++) + "-";
}

SharedName Name(const std::string& text, const std::string& prefix) {
    auto name = SharedName::FromWindows(text, prefix);
    EXPECT_TRUE(name.has_value()) << text;
    return name.value_or(*SharedName::FromWindows("x"));
}

// The system name brings its own leading slash. The path lets a test look at the file without
// going through the classes.
std::string DevShm(const SharedName& name, SharedKind kind) {
    return "/dev/shm" + name.SystemName(kind);
}

TEST(SharedName, WindowsNamesMapToScopes) {
    const std::string user = std::to_string(::geteuid());
    // Static, because the table keeps only the pointer from c_str(). With 250 characters the
    // prefix alone is past the limit of 200.
    static const std::string longPrefix(250, 'x');
    struct Case {
        const char* name;
        const char* prefix;
        const char* memory;  // nullptr: refused
    };
    // '@' marks the place of the user id, which is known only when the test runs. The prefix is
    // checked like the name, so "bad/" spoils a good name.
    const Case cases[] = {
        {"Global\\vexa7_memory", "", "/quorvix-global-mem-vexa7_memory"},
        {"global\\vexa7_memory", "p-", "/quorvix-global-mem-p-vexa7_memory"},
        {"vexa7_memory", "", "/quorvix-@-mem-vexa7_memory"},
        {"Local\\vexa7_memory", "p-", "/quorvix-@-mem-p-vexa7_memory"},
        {"Global\\", "", nullptr},
        {"", "", nullptr},
        {"a/b", "", nullptr},
        {"ok", "bad/", nullptr},
        {"Global\\ok", longPrefix.c_str(), nullptr},
    };
    for (const Case& c : cases) {
        auto name = SharedName::FromWindows(c.name, c.prefix);
        if (!c.memory) {
            EXPECT_FALSE(name.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(name.has_value()) << c.name;
        std::string want = c.memory;
        if (auto at = want.find('@'); at != std::string::npos)
            want.replace(at, 1, user);
        EXPECT_EQ(name->SystemName(SharedKind::Memory), want);
    }
    auto event = SharedName::FromWindows("Global\\vexa7_send");
    EXPECT_EQ(event->SystemName(SharedKind::Event), "/quorvix-global-event-vexa7_send");
    EXPECT_EQ(event->SystemName(SharedKind::Semaphore), "/quorvix-global-sem-vexa7_send");
}

TEST(SharedMemory, OpenSeesWhatTheCreatorWroteAndNeverCreates) {
    const std::string prefix = UniquePrefix();
    SharedName name = Name("Global\\block", prefix);
    std::uint32_t error = 0;
    // Opening comes first, before anything has the name, to show that Open does not make one.
    EXPECT_EQ(SharedMemory::Open(name, &error), nullptr);
    EXPECT_EQ(error, 2u);

    auto made = SharedMemory::Create(name, 40000);
    ASSERT_NE(made, nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(DevShm(name, SharedKind::Memory).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::memcpy(made->Data(), "hello", 5);

    auto opened = SharedMemory::Open(name);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Size(), 40000u);
    EXPECT_EQ(std::memcmp(opened->Data(), "hello", 5), 0);
    // The last byte of the 40000 was not written, so it must still be 0 as created.
    EXPECT_EQ(static_cast<unsigned char*>(opened->Data())[39999], 0);

    // The different size does not matter: the name alone decides that the object exists.
    EXPECT_EQ(SharedMemory::Create(name, 10, {}, &error), nullptr);
    EXPECT_EQ(error, 183u);

    // `opened` still has the block mapped here, yet a new Open finds no name.
    made.reset();  // the creator takes the name with it
    EXPECT_EQ(SharedMemory::Open(name, &error), nullptr);
    EXPECT_EQ(error, 2u);
}

// Create succeeds with each of these rights, because only Open judges them. 0620 has the group's
// write bit 020 and 0606 the others' bit 002; the last case has a harmless mode but a different
// owner.
TEST(SharedObjects, OpenRefusesWritableByOthersForeignOwnedAndWrongKind) {
    const std::string prefix = UniquePrefix();
    struct Case {
        const char* what;
        SharedAccess access;
        bool needsRoot;
    };
    const Case cases[] = {
        {"group-writable", {0620, {}}, false},
        {"world-writable", {0606, {}}, false},
        {"another user's", {0600, 65534u}, true},
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs a privilege that ordinary users lack, so Create
        // itself would fail.
        if (c.needsRoot && ::geteuid() != 0) {
            std::printf("skipped (needs root to give an object away): %s\n", c.what);
            continue;
        }
        // One name serves all three objects, since the kind is part of the file name.
        SharedName name = Name(std::string("obj-") + c.what, prefix);
        auto memory = SharedMemory::Create(name, 100, c.access);
        auto event = SharedEvent::Create(name, false, false, c.access);
        auto semaphore = SharedSemaphore::Create(name, 1, 1, c.access);
        ASSERT_TRUE(memory && event && semaphore) << c.what;
        std::uint32_t error = 0;
        EXPECT_EQ(SharedMemory::Open(name, &error), nullptr) << c.what;
        EXPECT_EQ(error, 5u) << c.what;
        EXPECT_EQ(SharedEvent::Open(name, &error), nullptr) << c.what;
        EXPECT_EQ(error, 5u) << c.what;
        EXPECT_EQ(SharedSemaphore::Open(name, &error), nullptr) << c.what;
        EXPECT_EQ(error, 5u) << c.what;
    }

    // A semaphore is no event, and a file of another size is no semaphore.
    SharedName name = Name("kinds", prefix);
    auto semaphore = SharedSemaphore::Create(name, 1, 1);
    ASSERT_NE(semaphore, nullptr);
    // 16 bytes is also the size of an event's block, but the memory lies under its own tag, so
    // looking for the event gives 2, not found.
    auto memory = SharedMemory::Create(Name("kinds", prefix), 16);  // memory, not an event
    ASSERT_NE(memory, nullptr);
    std::uint32_t error = 0;
    EXPECT_EQ(SharedEvent::Open(name, &error), nullptr);
    EXPECT_EQ(error, 2u);
    // A second link puts the semaphore's file under the event's name. Size, owner and mode are all
    // right then, which leaves the kind stored in the block to refuse it with 6. The semaphore
    // removes only its own name, so the link is removed separately.
    ASSERT_EQ(::link(DevShm(name, SharedKind::Semaphore).c_str(),
                     DevShm(name, SharedKind::Event).c_str()),
              0);
    EXPECT_EQ(SharedEvent::Open(name, &error), nullptr);
    EXPECT_EQ(error, 6u);
    ::unlink(DevShm(name, SharedKind::Event).c_str());
}

// Calls alternate between the creator's object and the opened one, so each result also shows that
// both work on the same word.
TEST(SharedSync, EventsAndSemaphoresKeepTheirRules) {
    const std::string prefix = UniquePrefix();
    auto manual = SharedEvent::Create(Name("manual", prefix), true);
    auto autoReset = SharedEvent::Create(Name("auto", prefix), false, true);
    auto semaphore = SharedSemaphore::Create(Name("sem", prefix), 1, 2);
    ASSERT_TRUE(manual && autoReset && semaphore);
    auto manual2 = SharedEvent::Open(Name("manual", prefix));
    auto auto2 = SharedEvent::Open(Name("auto", prefix));
    auto semaphore2 = SharedSemaphore::Open(Name("sem", prefix));
    ASSERT_TRUE(manual2 && auto2 && semaphore2);

    EXPECT_FALSE(manual2->Wait(0));
    manual->Set();
    EXPECT_TRUE(manual2->Wait(0));
    EXPECT_TRUE(manual2->Wait(0));  // stays set
    manual2->Reset();
    // The reset came from the opener, and the creator's wait must see it; 20 ms also takes the
    // path that really sleeps.
    EXPECT_FALSE(manual->Wait(20));

    EXPECT_TRUE(auto2->Wait(0));       // created set
    EXPECT_FALSE(autoReset->Wait(0));  // one wait cleared it

    // The count goes from 1 to 0 here, and the next wait times out. Release(2) brings it to the
    // maximum of 2, the further unit is refused, and exactly two waits succeed after that.
    EXPECT_TRUE(semaphore2->Wait(0));
    EXPECT_FALSE(semaphore->Wait(20));
    EXPECT_TRUE(semaphore->Release(2));
    EXPECT_FALSE(semaphore2->Release(1));  // past the maximum: nothing given
    EXPECT_TRUE(semaphore2->Wait(0));
    EXPECT_TRUE(semaphore2->Wait(0));
    EXPECT_FALSE(semaphore2->Wait(0));

    std::uint32_t error = 0;
    // An initial count of 2 above a maximum of 1 must give no semaphore.
    EXPECT_EQ(SharedSemaphore::Create(Name("bad", prefix), 2, 1, {}, &error), nullptr);
}

TEST(SharedSync, AnotherProcessWakesAWaiter) {
    const std::string prefix = UniquePrefix();
    auto go = SharedEvent::Create(Name("go", prefix), false);
    auto done = SharedSemaphore::Create(Name("done", prefix), 0, 1);
    ASSERT_TRUE(go && done);
    // Both objects exist before the fork, so the child can open them by name at once.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, which runs no destructors: its copies of `go` and `done`
    // would otherwise remove the names the parent still owns.
    if (child == 0) {
        auto childGo = SharedEvent::Open(Name("go", prefix));
        auto childDone = SharedSemaphore::Open(Name("done", prefix));
        // Each step runs only if the one before succeeded, so a failed open is not used, and the
        // exit status tells the parent whether all went well.
        bool ok = childGo && childDone && childGo->Wait(20000) && childDone->Release();
        ::_exit(ok ? 0 : 1);
    }
    // It does not matter whether the child waits already: the event stays set until a wait takes
    // it.
    go->Set();
    EXPECT_TRUE(done->Wait(20000));
    int status = 0;
    // Collects the child, so that none is left behind as a zombie and its own verdict counts.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform
