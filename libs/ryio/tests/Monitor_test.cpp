// The shared status block with a monitor program, and the shared object's exports, across
// processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "libs/ryio/Com.h"
#include "libs/ryio/StatusBlock.h"
#include "libs/ryio/tests/RyIo_fixture.h"
#include "platform/process/ChildProcess.h"
#include "platform/registry/Registry.h"
#include "platform/serial/FakeLine.h"
#include "testkit/WaitFor.h"

namespace ryio::test {
namespace {

using testkit::WaitFor;

// Runs a program without a shell and returns what it printed.
std::string RunProgram(std::vector<std::string> args) {
    // The descriptor read below comes from this object, so it has to outlive the read loop.
    platform::ChildProcess child;
    platform::ChildOptions options;
    options.program = args[0];
    // args[0] is the program and the rest are its arguments, so the list must hold at least one
    // entry; on an empty one both args[0] and begin() + 1 are undefined.
    options.arguments.assign(args.begin() + 1, args.end());
    options.out = platform::Stream::Pipe;
    // A failed start looks the same as a program that printed nothing, so callers have to check
    // for text they expect.
    if (!child.Start(options))
        return {};
    std::string text;
    char buf[4096];
    ssize_t n;
    // The pipe is read to its end before Wait: a child that fills the pipe would block on its
    // write and never exit if it were waited for first. An end of file (0) and an error (-1) both
    // end the loop, which needs the signed ssize_t.
    while ((n = ::read(child.Output(), buf, sizeof buf)) > 0)
        text.append(buf, static_cast<std::size_t>(n));
    child.Wait();
    return text;
}

// A log that does not exist yet gives an empty string, because the stream fails to open; that lets
// the tests poll with WaitFor before the monitor has written anything.
std::string ReadLog(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search resumes one character behind the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa".
int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class MonitorTest : public RyIoTest {};

// The directory passed to Load is what sets this test apart from NoMonitorNoMessages. The messages
// are then followed on three ways: through the monitor's log, through the ring in the shared block
// and through the unload.
TEST_F(MonitorTest, MonitorStartedOnceAndNotified) {
    auto line = platform::FakeLine::Create("mon1");
    SetCom(1, "fake:mon1");
    Load(RYIO_MONITOR_DIR);
    TBusInitRec rec{1, 1};
    ASSERT_EQ(InitBus(&rec), 1);
    StatusBlock* block = Lib().block.get();
    ASSERT_NE(block, nullptr);
    std::size_t at = StatusBlock::Port(1);
    // The monitor's field may still be 0 when InitBus returns, so it is waited for before a
    // message is sent.
    ASSERT_TRUE(WaitFor([&] { return block->Get32(at + sh::kMonitor) != 0; }));
    {
        // The lock covers the monitor calls only and is released before the wait on the log.
        std::lock_guard lock(Lib().lock);
        EXPECT_TRUE(MonitorWants(1, 1));
        EXPECT_FALSE(MonitorWants(1, 4));
        // The refused message goes first on purpose: once "hello" is in the log, a "filtered" that
        // had been let through would be there as well, so its absence means something. The last
        // argument is the category asked about above, 4 refused and 1 wanted.
        MonitorMsg(1, "filtered", 3, 4);
        MonitorMsg(1, "hello", 3, 1);
    }
    auto log = root_->path() / "portscope.log";
    ASSERT_TRUE(WaitFor([&] { return ReadLog(log).find("hello") != std::string::npos; }));
    std::string text = ReadLog(log);
    EXPECT_EQ(Count(text, "Portscope 1\n"), 1) << text;
    EXPECT_NE(text.find("msg 32769 "), std::string::npos) << text;
    EXPECT_EQ(text.find("filtered"), std::string::npos);

    // The ring of ten slots, read by another process.
    {
        std::lock_guard lock(Lib().lock);
        // Starting from index 0 makes the slots predictable: m1 goes to slot 0 and m10 to slot 9,
        // then m11 wraps round to slot 0 over m1 and leaves the index at 1. Slot 1 still holds m2.
        block->Set16(at + sh::kSlotIndex, 0);
        for (int i = 1; i <= 11; ++i)
            MonitorMsg(1, "m" + std::to_string(i), 0, 0);
    }
    std::string shown = RunProgram({RY_SH_READ, "1"});
    EXPECT_NE(shown.find("index 1\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("slot 9 0 m10\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("slot 0 0 m11\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("slot 1 0 m2\n"), std::string::npos) << shown;

    // The closing message at unload ends the monitor's channel.
    LibraryUnload();
    // The test has unloaded the library itself, so the fixture must not take it for loaded any
    // more.
    loaded_ = false;
    ASSERT_TRUE(WaitFor([&] { return ReadLog(log).find(" -1 ") != std::string::npos; }));
    // Still one start line, so the unload did not start a second monitor.
    EXPECT_EQ(Count(ReadLog(log), "Portscope 1\n"), 1);
}

// The block is filled in without a monitor too; only the messages stay away.
TEST_F(MonitorTest, NoMonitorNoMessages) {
    auto line = platform::FakeLine::Create("mon2");
    SetCom(1, "fake:mon2");
    Load();
    TBusInitRec rec{1, 1};
    ASSERT_EQ(InitBus(&rec), 1);
    // Held to the end of the test body, and released before the fixture's TearDown runs.
    std::lock_guard lock(Lib().lock);
    EXPECT_FALSE(MonitorWants(1, 0));
    std::size_t at = StatusBlock::Port(1);
    // An index of 0 shows that starting the bus put no message into the ring.
    EXPECT_EQ(Lib().block->Get16(at + sh::kSlotIndex), 0);
    // The exact 1 here and for the loads needs counters that start from zero, so nothing may carry
    // over from an earlier test.
    EXPECT_EQ(Lib().block->Get16(sh::kBusesStarted), 1);
    EXPECT_EQ(Lib().block->Get16(sh::kLoads), 1);
    EXPECT_NE(Lib().block->Get32(at + sh::kRxThread), 0u);
    // The port's categories are set even with no monitor, so the refusal by MonitorWants above
    // does not come from an empty value here.
    EXPECT_EQ(Lib().block->Get16(at + sh::kCategories), 1);
}

// A plain TEST without the fixture: a helper program is given the library's path and the names to
// look up, and its printed count is the result.
TEST(RyIoLibrary, ExportsTheNamesAndHidesThePlatform) {
    testkit::TempRoot root;
    // The process id in the prefix keeps the names of test runs going on at the same time apart.
    // It is set before the helper starts.
    platform::Registry::SetString(platform::Hive::LocalMachine, kSettingsKey, "NamePrefix",
                                  "ryload" + std::to_string(::getpid()) + "-");
    std::vector<std::string> args = {RYIO_LOAD, RYIO_LIB};
    const char* names[] = {"InitBus",
                           "CloseBus",
                           "GetComPointer",
                           "GetComBusParP",
                           "GetBusCfg",
                           "InitDevice",
                           "RYReadAnalog",
                           "RYWriteAnalog",
                           "RYReadDigital",
                           "RYWriteDigital",
                           "RYReadEEProm",
                           "RYWriteEEProm",
                           "RYPointAge",
                           "ABusIoTest",
                           "DllABusReadWrite",
                           "ReadAnA",
                           "WriteAnA",
                           "ReadAnAn",
                           "ReadAnArr",
                           "ReadDigA",
                           "WriteDigA",
                           "ReadDigAn",
                           "ReadAnB",
                           "WriteAnB",
                           "ReadDigB",
                           "WriteDigB",
                           "ReadDigBn",
                           "ReadASubInt16_U",
                           "WriteASubInt16_U",
                           "ReadASubInt32_U",
                           "WriteASubInt32_U",
                           "ReadBSubInt16_U",
                           "WriteBSubInt16_U",
                           "ReadBSubInt32_U",
                           "WriteBSubInt32_U",
                           "StartDll",
                           "ModemInit",
                           "ModemAnwahl",
                           "ReadAnBn",
                           "ReadStringAC",
                           "WriteStringAC",
                           "Ascii2Win",
                           "Win2Ascii",
                           "LTrim",
                           "RTrim",
                           "SetStr",
                           "ExtStr",
                           "ExtStrC",
                           "IIFS",
                           "IIFW",
                           "Spaltenbreite",
                           "AdrToStr",
                           "WertToStr",
                           "StrToWert",
                           "HexAsc",
                           "HexBToStr",
                           "StrToHexB",
                           "Asc1Hex",
                           "Asc2Hex",
                           "BcdBin",
                           "BinBcd",
                           "LWordToByte",
                           "LWordToString",
                           "BitNummer"};
    // The count is checked apart from the lookup, so a name added to or dropped from the list
    // fails here first; this number and the "found 64" below change together.
    ASSERT_EQ(std::size(names), 64u);
    for (const char* n : names)
        args.push_back(n);
    // The whole output is compared, so any further line the helper prints fails the test as well.
    EXPECT_EQ(RunProgram(args), "found 64\n");
    // These are mangled C++ names, one from the platform namespace and one from ryio. Neither may
    // be found from outside, though the library uses such functions itself.
    std::string hidden =
        RunProgram({RYIO_LOAD, RYIO_LIB, "_ZN8platform9TickCountEv", "_ZN4ryio11LibraryLoadEv"});
    EXPECT_NE(hidden.find("found 0\n"), std::string::npos) << hidden;
}

}  // namespace
}  // namespace ryio::test
