// The one spawner: streams, process group, environment, exit codes and the timed wait, against
// real child programs (the shell).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process/ChildProcess.h"
#include "platform/process/Process.h"
#include "testkit/Files.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Reads until every writer has closed the pipe or read fails, so it blocks while the child keeps
// its end open.
std::string ReadAll(int fd) {
    std::string all;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        all.append(buf, static_cast<std::size_t>(n));
    return all;
}

ChildOptions Shell(const std::string& script) {
    ChildOptions o;
    o.program = "/bin/sh";
    o.arguments = {"-c", script};
    return o;
}

}  // namespace

// A signal is reported as 1000 plus its number, SIGTERM being 1015, which keeps it apart from exit
// codes, as those stop at 255.
TEST(ChildProcess, ExitCodesAndSignalsAreTheStatus) {
    struct Case {
        const char* script;
        int status;
    } cases[] = {
        {"exit 0", 0},
        {"exit 7", 7},
        {"kill -TERM $$", 1000 + SIGTERM},
        {"kill -KILL $$", 1000 + SIGKILL},
    };
    for (const auto& c : cases) {
        ChildProcess child;
        ASSERT_TRUE(child.Start(Shell(c.script))) << c.script;
        ASSERT_TRUE(child.Wait(30s)) << c.script;
        EXPECT_TRUE(child.Ended()) << c.script;
        EXPECT_EQ(child.Status(), c.status) << c.script;
    }
}

TEST(ChildProcess, AProgramThatCannotStartFails) {
    ChildProcess child;
    ChildOptions o;
    o.program = "/nonexistent/program";
    EXPECT_FALSE(child.Start(o));
    EXPECT_FALSE(child.Started());
    // Without a started child the wait succeeds at once, so true here does not mean that a program
    // ran.
    EXPECT_TRUE(child.Wait(0ms));  // nothing to wait for
}

TEST(ChildProcess, PipesCarryBothWaysAndClosingTheInputEndsIt) {
    ChildProcess child;
    auto o = Shell("read line; echo \"got $line\"; echo oops >&2; cat >/dev/null");
    o.in = o.out = o.err = Stream::Pipe;
    ASSERT_TRUE(child.Start(o));
    ASSERT_EQ(::write(child.Input(), "hello\n", 6), 6);
    // The input must be closed before the output is read: the script's final cat runs until its
    // input ends and the shell holds the output open meanwhile, so ReadAll would otherwise block
    // for good.
    child.CloseInput();
    // Reading one pipe to its end before the other works because the error text is a few bytes and
    // fits in its pipe; a child that filled the second pipe would stall.
    EXPECT_EQ(ReadAll(child.Output()), "got hello\n");
    EXPECT_EQ(ReadAll(child.Error()), "oops\n");
    ASSERT_TRUE(child.Wait(30s));
    EXPECT_EQ(child.Status(), 0);
}

// Stream::Output as the error target joins errors to the output, so the first row finds both lines
// in one file, in the order written.
TEST(ChildProcess, FilesAndNullTakeTheOutput) {
    testkit::TempRoot root;
    struct Case {
        Stream out, err;
        std::string outText, errText;
    } cases[] = {
        {Stream::File, Stream::Output, "out\nerr\n", ""},
        {Stream::Null, Stream::File, "", "err\n"},
        {Stream::File, Stream::File, "out\n", "err\n"},
    };
    for (const auto& c : cases) {
        auto o = Shell("echo out; echo err >&2");
        o.out = c.out;
        o.err = c.err;
        o.outFile = root.path() / "out.txt";
        o.errFile = root.path() / "err.txt";
        // The rows share one folder, so files of the previous row are removed lest their text
        // satisfy this one.
        std::filesystem::remove(o.outFile);
        std::filesystem::remove(o.errFile);
        ChildProcess child;
        ASSERT_TRUE(child.Start(o));
        ASSERT_TRUE(child.Wait(30s));
        EXPECT_EQ(testkit::ReadFile(o.outFile), c.outText);
        EXPECT_EQ(testkit::ReadFile(o.errFile), c.errText);
    }
}

TEST(ChildProcess, OwnGroupEnvironmentNameAndPathSearch) {
    ChildProcess grouped, plain;
    // With exec the sleep replaces the shell and keeps its pid, so the pid that is checked or
    // signalled is that of the sleeper.
    auto o = Shell("exec sleep 60");
    o.ownGroup = true;
    ASSERT_TRUE(grouped.Start(o));
    o.ownGroup = false;
    ASSERT_TRUE(plain.Start(o));
    // The leader of a process group has a pid equal to the group id; the plain child stays in the
    // group of the test.
    EXPECT_EQ(ProcessGroupOf(grouped.Pid()), grouped.Pid());
    EXPECT_EQ(ProcessGroupOf(plain.Pid()), ProcessGroupOf(CurrentProcessId()));

    ::setenv("CHILD_PROCESS_TEST_MARK", "ours", 1);
    ChildProcess child;
    ChildOptions e;
    e.program = "sh";  // found in PATH
    e.searchPath = true;
    e.name = "named";
    // With no further arguments after the script, the shell takes $0 from argv[0], so the first
    // line shows both the given name and the replaced environment.
    e.arguments = {"-c", "echo \"$0 $ONLY\"; env"};
    e.environment = std::vector<std::string>{"ONLY=this", "PATH=/usr/bin:/bin"};
    e.out = Stream::Pipe;
    ASSERT_TRUE(child.Start(e));
    // The output is drained before the wait, so the child cannot hang on a full pipe.
    std::string text = ReadAll(child.Output());
    ASSERT_TRUE(child.Wait(30s));
    EXPECT_EQ(child.Status(), 0);
    // The shell adds PWD and a few of its own; nothing of ours leaks in.
    EXPECT_EQ(text.substr(0, text.find('\n')), "named this");
    EXPECT_EQ(text.find("CHILD_PROCESS_TEST_MARK"), std::string::npos);
    ::unsetenv("CHILD_PROCESS_TEST_MARK");
}

TEST(ChildProcess, TheWaitEndsAtItsDeadlineAndDroppingKills) {
    // The pid is kept outside the block because the object is already gone when the process is
    // looked up.
    int pid = 0;
    {
        ChildProcess child;
        ASSERT_TRUE(child.Start(Shell("exec sleep 60")));
        pid = child.Pid();
        auto start = std::chrono::steady_clock::now();
        // Running into the deadline returns false and leaves the child alive; it is the destructor
        // at the end of the block that kills it.
        EXPECT_FALSE(child.Wait(100ms));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
        EXPECT_TRUE(child.Running());
        EXPECT_FALSE(child.Ended());
    }
    EXPECT_FALSE(ProcessExists(pid));  // killed and reaped

    ChildProcess child;
    ASSERT_TRUE(child.Start(Shell("exec sleep 60")));
    child.Signal(SIGTERM);
    child.Wait();
    EXPECT_EQ(child.Status(), 1000 + SIGTERM);
}

TEST(ChildProcess, AForkedBodyEndsWithItsResult) {
    ChildProcess child;
    // The function runs in the forked process, and its return value becomes the exit status.
    ASSERT_TRUE(child.Fork([] { return 3; }));
    ASSERT_TRUE(child.Wait(30s));
    EXPECT_EQ(child.Status(), 3);
}

// A blocked signal stays blocked across fork and exec. If the spawner did not reset the mask,
// SIGTERM would stay pending, the sleep would run its 60 seconds and the 30-second wait would
// fail.
TEST(ChildProcess, TheSignalMaskIsNotInherited) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    ChildProcess child;
    // The result is kept and asserted later: a fatal assertion here would return with SIGTERM
    // still blocked in the test's thread.
    bool started = child.Start(Shell("exec sleep 60"));
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ASSERT_TRUE(started);
    child.Signal(SIGTERM);
    ASSERT_TRUE(child.Wait(30s));
    EXPECT_EQ(child.Status(), 1000 + SIGTERM);
}
