// The installed tree runs on its own: `cmake --install` into a fresh prefix, then, with the
// source and build trees out of sight (a mount namespace lays empty folders over them when the
// test may make one), the installed programs register in a fresh data root, "/regservice"
// writes a unit that runs the installed Quorvix, the demo's tool writes the demo workbook and
// the installed Quorvix serves it: an item reads good.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TempRoot.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A sanitizer build names its sources in the instrumentation's own data (globals, check
// sites), which no strip removes: there only the run with the trees hidden speaks.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a program to its end (a minute at most); its exit status, its output in `out`.
int RunTo(const std::vector<std::string>& command, const fs::path& outFile, std::string& out) {
    platform::ChildOptions options;
    options.program = command[0];
    options.arguments.assign(command.begin() + 1, command.end());
    options.searchPath = true;
    options.in = platform::Stream::Null;
    options.out = platform::Stream::File;
    options.outFile = outFile;
    options.err = platform::Stream::Output;
    platform::ChildProcess child;
    if (!child.Start(options))
        return -1;
    int status = child.Wait(120s) ? child.Status() : -2;
    out = Slurp(outFile);
    return status;
}

// Whether this test may lay folders over the trees in a mount namespace of its own.
bool CanHideTrees(const fs::path& scratch) {
    std::string out;
    return ::geteuid() == 0 && RunTo({"unshare", "-m", "--propagation", "private", "true"},
                                     scratch / "unshare.txt", out) == 0;
}

TEST(OpsInstall, TheInstalledTreeRegistersAndServesTheDemoOnItsOwn) {
    testkit::TempRoot scratch;  // the prefix; the data root is QuorvixProcess's own
    const fs::path prefix = scratch.path() / "prefix";
    std::string out;
    ASSERT_EQ(RunTo({"cmake", "--install", testkit::BinaryDir().string(), "--prefix",
                     prefix.string(), "--strip"},
                    scratch.path() / "install.txt", out),
              0)
        << out;

    // The layout, and links beside the servers to the libraries they load.
    const std::string servers[] = {"TarvoSiemens", "TarvoModbus", "TarvoWAGO",    "TarvoBrask",
                                   "TarvoISYGLT",  "TarvoSAIA",   "TarvoVistrel", "TarvoEPIS",
                                   "TarvoDrovex",  "RYSVR"};
    for (const char* program : {"bin/Quorvix", "bin/QuorvixDemo", "bin/QuorvixUser"})
        EXPECT_TRUE(fs::is_regular_file(prefix / program)) << program;
    for (const auto& server : servers)
        EXPECT_TRUE(fs::is_regular_file(prefix / "libexec/quorvix" / server)) << server;
    for (const char* lib : {"libdorna32.so", "libdornamux.so", "libRY_IO.so", "libtapi32.so"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / "lib/quorvix" / lib)) << lib;
        EXPECT_TRUE(fs::is_symlink(prefix / "libexec/quorvix" / lib)) << lib;
        EXPECT_TRUE(fs::is_regular_file(prefix / "libexec/quorvix" / lib)) << lib << " dangles";
    }
    const std::string unit = Slurp(prefix / "lib/systemd/system/QuorvixService.service");
    EXPECT_NE(unit.find("ExecStart=\"" + (prefix / "bin/Quorvix").string() + "\" /service\n"),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;

    // Nothing installed names the source or the build tree (run paths, data, texts).
    // The build tree first: it may lie inside the source tree.
    const std::string trees[] = {testkit::BinaryDir().string(), testkit::SourceDir().string()};
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        if (kSanitized)
            break;
        if (!entry.is_regular_file() || entry.is_symlink())
            continue;
        const std::string bytes = Slurp(entry.path());
        for (const auto& tree : trees)
            EXPECT_EQ(bytes.find(tree), std::string::npos) << entry.path() << " names " << tree;
    }

    // The installed tree on its own: registration, the unit, the demo, the service.
    testkit::QuorvixProcess q;
    const std::uint16_t port = q.UseFreePort();
    ASSERT_TRUE(q.ListenForNotifications());
    std::string script = "set -e\n";
    const bool hide = CanHideTrees(scratch.path());
    if (hide)
        for (const auto& tree : trees)
            script += "if [ -d '" + tree + "' ]; then mount -t tmpfs -o size=1m quorvix-hidden '" +
                      tree + "'; fi\n";
    for (const char* server :
         {"TarvoSiemens", "TarvoModbus", "TarvoSAIA", "TarvoWAGO", "TarvoDrovex"})
        script += "'" + (prefix / "libexec/quorvix" / server).string() + "' -RegServer\n";
    script += "'" + (prefix / "bin/Quorvix").string() + "' /regservice\n";
    script += "'" + (prefix / "bin/QuorvixDemo").string() + "' --address 127.0.0.1 --port " +
              std::to_string(port) + "\n";
    script += "exec '" + (prefix / "bin/Quorvix").string() + "' /service\n";
    std::ofstream(scratch.path() / "run.sh") << script;
    std::vector<std::string> args;
    if (hide)
        args = {"unshare", "-m", "--propagation",
                "private", "sh", (scratch.path() / "run.sh").string()};
    else
        args = {"sh", (scratch.path() / "run.sh").string()};
    testkit::Program service;
    ASSERT_TRUE(testkit::Spawn(service, hide ? "/usr/bin/unshare" : "/bin/sh", args,
                               q.Root() / "service.err", true));
    ASSERT_TRUE(q.AwaitNotification("READY=1", 90)) << q.ErrFile() << q.Log();

    road::Client client(port);
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitItem(
        "Press.Scalars.Int", [](const road::ItemValue& v) { return v.Good(); }, 60s, &last))
        << last.Text() << q.ErrFile();
    // Registration named the installed programs and its unit runs the installed Quorvix.
    const std::string classes = Slurp(q.Root() / "registry/classes.reg");
    EXPECT_NE(classes.find((prefix / "libexec/quorvix/TarvoSiemens").string()), std::string::npos);
    EXPECT_NE(classes.find((prefix / "bin/Quorvix").string()), std::string::npos);
    const std::string written = Slurp(q.UnitFolder() / "QuorvixService.service");
    EXPECT_NE(written.find("ExecStart=\"" + (prefix / "bin/Quorvix").string() + "\" /service\n"),
              std::string::npos)
        << written;
    EXPECT_NE(q.ErrFile().find("systemctl enable --now QuorvixService"), std::string::npos)
        << q.ErrFile();

    service.Signal(SIGTERM);
    ASSERT_TRUE(service.Wait(60));
    EXPECT_EQ(service.Status(), 0) << q.ErrFile();
    std::printf(hide ? "the source and build trees were hidden\n"
                     : "not root: the trees stayed in sight; only their names were looked for\n");
}

}  // namespace
