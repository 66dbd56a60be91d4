// Every program of the suite asked by hand: --help and --version answer on standard output with
// exit 0, a wrong option is named in one line on standard error with a non-zero exit, all at
// once, before any window, data root or registration is touched (a display is named that
// does not exist, so a program that reached for it first would fail or hang).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/TempRoot.h"

using namespace std::chrono_literals;

namespace {

struct Answer {
    int status = -1;
    std::string out, err;
};

// Runs the program with the arguments and an environment of its own: the data root "data"
// below `root` (never made when the program touches nothing) and, unless `noDisplay`, a
// display that is not there.
Answer Ask(const std::string& exe, const std::vector<std::string>& args,
           const std::filesystem::path& root, bool noDisplay = false) {
    platform::ChildOptions options;
    options.program = exe;
    options.arguments = args;
    options.environment = std::vector<std::string>{"QUORVIX_ROOT=" + (root / "data").string(),
                                                   "PATH=/usr/bin:/bin", "HOME=" + root.string()};
    if (!noDisplay)
        options.environment->push_back("DISPLAY=:9876");
    options.in = platform::Stream::Null;
    options.out = platform::Stream::File;
    options.outFile = root / "out.txt";
    options.err = platform::Stream::File;
    options.errFile = root / "err.txt";
    platform::ChildProcess child;
    Answer answer;
    if (!child.Start(options))
        return answer;
    // At once: a program that waits (for a client, a display) is killed and fails the case.
    if (!child.Wait(10s)) {
        child.Kill();
        answer.status = -2;
    } else {
        answer.status = child.Status();
    }
    answer.out = testkit::QuorvixProcess::ReadFile(options.outFile);
    answer.err = testkit::QuorvixProcess::ReadFile(options.errFile);
    return answer;
}

struct ProgramCase {
    const char* name;
    const char* exe;
};

std::vector<ProgramCase> Programs() {
    return {
        {"Quorvix", testkit::QuorvixExecutable()},
        {"QuorvixDemo", QUORVIX_DEMO},
        {"QuorvixUser", QUORVIX_USER},
        {"TarvoSiemens", TARVO_SIEMENS},
        {"TarvoModbus", TARVO_MODBUS},
        {"TarvoWAGO", TARVO_WAGO},
        {"TarvoBrask", TARVO_BRASK},
        {"TarvoISYGLT", TARVO_ISYGLT},
        {"TarvoSAIA", TARVO_SAIA},
        {"TarvoVistrel", TARVO_VISTREL},
        {"TarvoEPIS", TARVO_EPIS},
        {"TarvoDrovex", TARVO_DROVEX},
        {"RYSVR", RYSVR_PROGRAM},
    };
}

std::size_t Lines(const std::string& text) {
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// One program a test, so the programs are asked side by side.
class OpsCommandLine : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(OpsCommandLine, AnswersHelpVersionAndAWrongOption) {
    const ProgramCase& program = GetParam();
    for (const char* help : {"--help", "-h"}) {
        testkit::TempRoot root;
        Answer a = Ask(program.exe, {help}, root.path());
        EXPECT_EQ(a.status, 0) << help << ": " << a.err;
        EXPECT_EQ(a.out.rfind(std::string("usage: ") + program.name, 0), 0u) << a.out;
        EXPECT_NE(a.out.find("--version"), std::string::npos) << a.out;
        EXPECT_EQ(a.err, "");
        EXPECT_FALSE(std::filesystem::exists(root.path() / "data")) << help;
    }
    {
        testkit::TempRoot root;
        Answer a = Ask(program.exe, {"--version"}, root.path());
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_EQ(a.out.rfind(std::string(program.name) + " ", 0), 0u) << a.out;
        EXPECT_EQ(Lines(a.out), 1u) << a.out;
        EXPECT_EQ(a.err, "");
    }
    // A typo of a switch of each kind, and a word no program knows.
    for (const std::string option : {"-RegServr", "/servce", "--bogus"}) {
        testkit::TempRoot root;
        Answer a = Ask(program.exe, {option}, root.path());
        EXPECT_NE(a.status, 0) << option;
        EXPECT_NE(a.status, -2) << option << " did not end at once";
        EXPECT_EQ(a.out, "") << option;
        EXPECT_EQ(Lines(a.err), 1u) << option << ": " << a.err;
        EXPECT_NE(a.err.find("'" + option + "'"), std::string::npos) << a.err;
        EXPECT_FALSE(std::filesystem::exists(root.path() / "data")) << option;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, OpsCommandLine, ::testing::ValuesIn(Programs()),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) {
                             return std::string(info.param.name);
                         });

// The switches keep their meaning, written as the programs' callers write them, and a switch
// with a word beside it is no switch of Quorvix's: it says so instead of opening a window.
TEST(OpsSwitches, KeepTheirMeaning) {
    struct Case {
        const char* exe;
        std::vector<std::string> args;
        int status;
        const char* inErr;
    } cases[] = {
        {TARVO_SIEMENS, {"-RegServer"}, 0, ""},
        {TARVO_SIEMENS, {"/unregserver"}, 0, ""},
        {TARVO_MODBUS, {"/REGSERVER"}, 0, ""},
        {RYSVR_PROGRAM, {"-RegServer"}, 0, ""},
        {testkit::QuorvixExecutable(), {"/regserver"}, 0, ""},
        {testkit::QuorvixExecutable(), {"-RegServer"}, 0, ""},
        {testkit::QuorvixExecutable(), {"/service", "now"}, 2, "'/service' must stand alone"},
        // No display to open the window on: the windowed mode is still what a workbook asks.
        {testkit::QuorvixExecutable(), {"Plant.opc"}, 1, "no display"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe + std::string(" ") + c.args[0]);
        testkit::TempRoot root;
        std::filesystem::create_directory(root.path() / "data");
        std::filesystem::permissions(root.path() / "data", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        Answer a = Ask(c.exe, c.args, root.path(), /*noDisplay=*/true);
        EXPECT_EQ(a.status, c.status) << a.err;
        EXPECT_NE(a.err.find(c.inErr), std::string::npos) << a.err;
    }
}

}  // namespace
