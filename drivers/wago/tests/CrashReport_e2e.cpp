// The crash reporter meets real faults: a test program with the server's reporter installed
// faults on purpose and the report and dump it leaves behind are read.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/wago/ExceptionAttacher.h"
#include "platform/process/ChildProcess.h"
#include "testkit/Files.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only "\r\n" ends a line; a lone "\n" stays inside it. A final "\r\n" adds no empty line, so
// back() is the report's closing line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// If the program does not start or does not end within 60 seconds, the status stays -1 and the
// rest empty, which no test takes for a crash.
struct Crash {
    int status = -1;  // 1000 + the signal that ended it
    std::string report;
    std::vector<std::string> lines;
    fs::path dump;
};

// Runs the test program in `mode` in a fresh data root with the sanitizers' own fault handling
// off, as the reporter is what is tested.
Crash RunCrash(const testkit::TempRoot& root, const std::string& mode,
               const std::string& argument = "") {
    platform::ChildOptions options;
    options.program = WAGO_CRASH;
    options.arguments = {mode};
    if (!argument.empty())
        options.arguments.push_back(argument);
    options.err = platform::Stream::Null;
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e)
        env.push_back(*e);
    // Each handle_ option leaves one signal to the reporter, SIGABRT included, which the "throw"
    // mode ends with.
    const char* off =
        "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
        "detect_leaks=0";
    env.push_back(std::string("ASAN_OPTIONS=") + off);
    env.push_back(std::string("UBSAN_OPTIONS=") + off);
    options.environment = env;
    platform::ChildProcess child;
    Crash crash;
    if (!child.Start(options) || !child.Wait(60s))
        return crash;
    crash.status = child.Status();
    fs::path log = root.path() / "log";
    crash.report = testkit::ReadFile(log / wago::kCrashReportName);
    crash.lines = Lines(crash.report);
    crash.dump = log / wago::kCrashDumpName;
    return crash;
}

// The index of the first line that begins with the text, or npos. rfind with position 0 compares
// at the line's start only, so a match further in does not count.
size_t Find(const std::vector<std::string>& lines, const std::string& start) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(start, 0) == 0)
            return i;
    return std::string::npos;
}

struct StackSection {
    size_t words = 0;
    size_t lastWords = 0;  // on the last line
    uint64_t end = 0;      // behind the last word
};

// Checks the layout of the stack section: "0x<16>: ", four words of 17 characters (nine
// blanks each for the missing ones of a short last line) and their characters.
StackSection ReadStack(const std::vector<std::string>& l) {
    StackSection section;
    size_t stack = Find(l, "Stack:");
    EXPECT_NE(stack, std::string::npos);
    if (stack == std::string::npos)
        return section;
    // The section has no end mark: it lasts until a line that does not start with "0x".
    for (size_t line = stack + 1; line < l.size() && l[line].rfind("0x", 0) == 0; ++line) {
        const std::string& s = l[line];
        // The address prefix takes 20 characters and each missing word nine blanks, so even a line
        // without words would have 56.
        EXPECT_GE(s.size(), 20u + 4 * 9) << s;
        if (s.size() < 20u + 4 * 9)
            break;
        // Words start at columns 20, 37, 54 and 71; a blank in such a column is the first missing
        // word.
        size_t n = 0;
        while (n < 4 && s.compare(20 + 17 * n, 1, " ") != 0)
            ++n;
        section.words += n;
        section.lastWords = n;
        // The line's address plus eight bytes a word: 0x7000 with two words ends at 0x7010.
        section.end = std::stoull(s.substr(2, 16), nullptr, 16) + 8 * n;
        size_t pad = 20 + 17 * n;
        EXPECT_EQ(s.substr(pad, 9 * (4 - n)), std::string(9 * (4 - n), ' ')) << s;
        // Each word adds eight characters at the end. A full line has 20 + 68 + 32 = 120, one with
        // two words 54 + 18 + 16 = 88.
        EXPECT_EQ(s.size(), pad + 9 * (4 - n) + 8 * n) << s;
        // Only the section's last line may be short; a gap in the middle would mean words were
        // skipped.
        if (n < 4) {
            EXPECT_TRUE(line + 1 == l.size() || l[line + 1].rfind("0x", 0) != 0) << s;
        }
    }
    return section;
}

TEST(CrashReport, NullWriteInWorkerCycle) {
    testkit::TempRoot root;
    Crash crash = RunCrash(root, "worker-null");
    EXPECT_EQ(crash.status, 1000 + SIGSEGV);
    const auto& l = crash.lines;
    // Stops here on a short report, as the fixed indices below would read past the end.
    ASSERT_GT(l.size(), 40u) << crash.report;
    EXPECT_EQ(l[0], "WagoCrash caused an Access Violation (0xc0000005) ");
    EXPECT_EQ(l[1].rfind("in module WagoCrash at ", 0), 0u) << l[1];
    // Behind the colon come 16 digits and one more character.
    EXPECT_EQ(l[1].size(), std::string("in module WagoCrash at 0033:").size() + 16 + 1) << l[1];
    EXPECT_EQ(l[2], "");
    EXPECT_EQ(l[3], "Exception handler called in CXWorkerThread::InitInstance.");
    EXPECT_EQ(l[4].rfind("Error occurred at ", 0), 0u);
    EXPECT_NE(l[5].find(", run by "), std::string::npos);
    EXPECT_EQ(l[6].rfind("Operating system:  Linux (", 0), 0u) << l[6];
    EXPECT_NE(l[7].find(" processor(s), type 8664."), std::string::npos);
    EXPECT_NE(Find(l, "Write to location 0000000000000000 caused an access violation."),
              std::string::npos);
    size_t context = Find(l, "Context:");
    ASSERT_NE(context, std::string::npos);
    EXPECT_EQ(l[context + 1].rfind("RDI:    0x", 0), 0u);
    EXPECT_EQ(l[context + 3].rfind("RIP:    0x", 0), 0u);

    // The 16 code bytes, then the stack from the fault's stack pointer.
    size_t bytes = Find(l, "Bytes at CS:EIP:");
    ASSERT_NE(bytes, std::string::npos);
    // Sixteen bytes of three characters each, 48 in all.
    EXPECT_EQ(l[bytes + 1].size(), 16u * 3) << l[bytes + 1];
    StackSection stack = ReadStack(l);
    EXPECT_GT(stack.words, 0u);
    // The upper limit: 1536 words of eight bytes are 12 KB.
    EXPECT_LE(stack.words, 1536u);

    // Modules numbered from 1 without gaps, by rising base; the program's own version data.
    int expected = 1;
    uint64_t lastBase = 0;
    for (size_t i = 0; i < l.size(); ++i) {
        // A module's block is read by its distance from this heading: path at 1, image base at 2,
        // product at 7 and file version at 9.
        if (l[i].rfind("Module ", 0) != 0)
            continue;
        EXPECT_EQ(l[i], "Module " + std::to_string(expected++));
        ASSERT_LT(i + 2, l.size());
        uint64_t base =
            std::stoull(l[i + 2].substr(std::string("Image Base: 0x").size(), 16), nullptr, 16);
        // Strictly greater, so a module listed twice fails as well as one out of order.
        EXPECT_GT(base, lastBase);
        lastBase = base;
        if (fs::path(l[i + 1]).filename() == "WagoCrash") {
            EXPECT_EQ(l[i + 7], "   Product:    TarvoWAGO");
            EXPECT_EQ(l[i + 9], "   FileVer:    10.8.0.56");
        }
    }
    // The counter stands one past the last module, so this asks for at least two.
    EXPECT_GT(expected, 2);
    ASSERT_GE(l.size(), 1u);
    EXPECT_EQ(l.back(), "===== [end of TarvoWagoERRORLOG.txt] =====");
    // The mask leaves the nine permission bits: the owner may read and write, nobody else
    // anything.
    EXPECT_EQ(
        fs::status(root.path() / "log" / wago::kCrashReportName).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);

    std::string dump = testkit::ReadFile(crash.dump);
    // The dump has to hold something behind its eight-character mark.
    ASSERT_GT(dump.size(), 8u);
    EXPECT_EQ(dump.substr(0, 8), "QVXDUMP1");
}

TEST(CrashReport, SecondFaultAddsNothing) {
    testkit::TempRoot root;
    // A file of the report's name beforehand is replaced, not followed.
    fs::create_directories(root.path() / "log");
    // The link's target does not exist, so a reporter that wrote through the link would create
    // "elsewhere"; its absence below shows that it did not.
    fs::create_symlink(root.path() / "elsewhere", root.path() / "log" / wago::kCrashReportName);
    Crash crash = RunCrash(root, "two");
    EXPECT_EQ(crash.status, 1000 + SIGSEGV);
    EXPECT_FALSE(fs::exists(root.path() / "elsewhere"));
    // Counts the opening lines, and below the closing ones, as a second report appended to the
    // first would leave two of each.
    size_t caused = 0;
    for (const auto& line : crash.lines)
        caused += line.find(" caused an Access Violation") != std::string::npos;
    EXPECT_EQ(caused, 1u) << crash.report;
    ASSERT_FALSE(crash.lines.empty());
    EXPECT_EQ(crash.lines.back(), "===== [end of TarvoWagoERRORLOG.txt] =====");
    size_t ends = 0;
    for (const auto& line : crash.lines)
        ends += line.rfind("===== [end of", 0) == 0;
    EXPECT_EQ(ends, 1u);
}

TEST(CrashReport, StackEndsAtTheThreadsStackEnd) {
    // The thread's stack ends at its mapping's end, less than 12 KB above the fault; moving
    // the fault two words deeper makes one of the two runs end on a short line.
    size_t shortLines = 0;
    for (const char* shift : {"0", "16"}) {
        SCOPED_TRACE(shift);
        testkit::TempRoot root;
        Crash crash = RunCrash(root, "short-stack", shift);
        EXPECT_EQ(crash.status, 1000 + SIGSEGV);
        ASSERT_FALSE(crash.lines.empty());
        EXPECT_EQ(crash.lines[0], "WagoCrash caused an Access Violation (0xc0000005) ");
        StackSection stack = ReadStack(crash.lines);
        EXPECT_GT(stack.words, 0u);
        // Fewer words than the limit show that the stack's end stopped the listing, not the limit.
        EXPECT_LT(stack.words, 1536u);
        // A mapping ends on a page boundary, so the address behind the last word has to be a
        // multiple of 4096.
        EXPECT_EQ(stack.end % 4096, 0u) << std::hex << stack.end;
        // A line holds four words. Two runs whose word counts differ by two cannot both be
        // multiples of four, so at least one ends on a short line.
        shortLines += stack.lastWords < 4;
        EXPECT_EQ(crash.lines.back(), "===== [end of TarvoWagoERRORLOG.txt] =====");
    }
    EXPECT_GE(shortLines, 1u);
}

TEST(CrashReport, DescribesOtherFaults) {
    struct Case {
        const char* mode;
        int signal;
        std::string first;
        std::string location;
        std::string extra;  // a line the report holds; empty for none
    };
    // The place named depends on the thread: "div" and "throw" are reported from the main program,
    // "overflow" from the worker thread.
    const std::string main = "Exception handler called in ExceptionAttacher - AfxWinMain.";
    const Case cases[] = {
        {"div", SIGFPE, "WagoCrash caused an Integer Divide by Zero (0xc0000094) ", main, ""},
        {"throw", SIGABRT, "WagoCrash caused a C++ Exception (0xe06d7363) ", main,
         "C++ exception of type (anonymous namespace)::CouplerFault."},
        {"overflow", SIGSEGV, "WagoCrash caused a Stack Overflow (0xc00000fd) ",
         "Exception handler called in CXWorkerThread::InitInstance.", ""},
    };
    // A stack overflow ends with SIGSEGV just as a null write does, so the signal alone does not
    // tell them apart; the report's first line does.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        testkit::TempRoot root;
        Crash crash = RunCrash(root, c.mode);
        EXPECT_EQ(crash.status, 1000 + c.signal);
        ASSERT_GT(crash.lines.size(), 4u) << crash.report;
        EXPECT_EQ(crash.lines[0], c.first);
        EXPECT_EQ(crash.lines[3], c.location);
        if (!c.extra.empty()) {
            EXPECT_NE(Find(crash.lines, c.extra), std::string::npos) << crash.report;
        }
        // The line about a write belongs to access violations; none of these faults may carry it.
        EXPECT_EQ(Find(crash.lines, "Write to location"), std::string::npos);
        EXPECT_EQ(crash.lines.back(), "===== [end of TarvoWagoERRORLOG.txt] =====");
        EXPECT_TRUE(fs::exists(crash.dump));
    }
}

}  // namespace
