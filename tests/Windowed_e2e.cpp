// The windowed Quorvix on a display of its own: Xvfb, xdotool presses the keys, an XML-DA
// client reads what the started run serves, and SIGTERM ends the window like the service.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "server/ServerMain.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"
#include "tests/DemoSetup.h"

using namespace std::chrono_literals;
using testkit::Program;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

// An X server of the test's own; the display number comes back through -displayfd. It does not
// reset when its last client leaves: the readiness probe is a client, and the window the next.
class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        platform::ChildOptions options;
        options.program = "Xvfb";
        options.searchPath = true;
        options.arguments = {"-displayfd",  "3",         "-screen", "0",
                             "1280x800x24", "-nolisten", "tcp",     "-noreset"};
        options.descriptors = {{fds[1], 3}};
        const bool started = server_.Start(options);
        ::close(fds[1]);
        std::string number;
        char c;
        while (started && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    ~Xvfb() {
        if (server_.Running()) {
            server_.Signal(SIGTERM);
            server_.Wait();
        }
    }
    const std::string& Display() const { return display_; }

private:
    platform::ChildProcess server_;
    std::string display_;
};

// Runs a command; its standard output.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class Windowed : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(demosetup::SetUpDemo(q));
        ASSERT_FALSE(x.Display().empty()) << "Xvfb did not start";
        ::setenv("DISPLAY", x.Display().c_str(), 1);
        // The server answers clients only once it is fully up.
        ASSERT_TRUE(
            WaitFor([] { return !Output("xdotool getdisplaygeometry 2>/dev/null").empty(); }, 30s));
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("LC_ALL");
    }
    void TearDown() override { ::unsetenv("DISPLAY"); }

    std::filesystem::path Workbook() const { return q.Root() / "Demo.opc"; }

    // Starts the window on the demo, presses the keys and F5 and waits until the run serves;
    // the window id.
    std::string StartAndRun(Program& p, const std::string& keys = {}) {
        EXPECT_TRUE(q.Start(p, {Workbook().string()}, "window.err"));
        std::string id;
        WaitFor(
            [&] {
                id = Output("xdotool search --name 'Demo.opc - Quorvix' 2>/dev/null | head -1");
                return !id.empty() || !p.Running();
            },
            60s);
        if (id.empty())
            return id;
        Output("xdotool windowfocus --sync " + id + " 2>/dev/null");
        if (!keys.empty())
            Output("xdotool key --delay 100 " + keys);
        road::Client client(q.Port());
        // A loaded machine can map the window before it takes keys: F5 goes again while the run
        // has not started (a running window ignores it).
        bool served = false;
        for (int press = 0; press < 6 && !served; ++press) {
            Output("xdotool windowfocus --sync " + id + " 2>/dev/null");
            Output("xdotool key F5");
            served = client.AwaitItem(
                "Press.Scalars.Int", [](const road::ItemValue& v) { return v.Good(); }, 15s);
        }
        EXPECT_TRUE(served) << q.ErrFile("window.err") << q.Log();
        return id;
    }

    void Stop(Program& p) {
        auto tarvos = road::ProcessesServing(TARVO_SIEMENS, q.Root());
        EXPECT_FALSE(tarvos.empty());
        p.Signal(SIGTERM);
        ASSERT_TRUE(p.Wait(60));
        EXPECT_EQ(p.Status(), 0) << q.ErrFile("window.err");
        EXPECT_TRUE(
            WaitFor([&] { return road::ProcessesServing(TARVO_SIEMENS, q.Root()).empty(); }, 60s));
    }

    QuorvixProcess q;
    Xvfb x;
};

// Press.Scalars chosen from the keyboard in the tree: the picture shows its running grid.
TEST_F(Windowed, F5ServesTheDemoAndSigtermEndsTheRun) {
    ::setenv("LANG", "C.UTF-8", 1);
    Program p;
    std::string id = StartAndRun(p, "Home Down Right Right");
    ASSERT_FALSE(id.empty()) << q.ErrFile("window.err") << q.Log();
    std::filesystem::create_directories(testkit::BinaryDir().string() + "/gui-shots");
    const std::string shot = testkit::BinaryDir().string() + "/gui-shots/quorvix_windowed.png";
    EXPECT_EQ(std::system((std::string(WINDOW_SHOT) + " " + id + " " + shot).c_str()), 0);
    Stop(p);
}

// A German desktop: the workbook is saved and XML-DA answers numbers with a point.
TEST_F(Windowed, GermanLocaleKeepsNumbersWithAPoint) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    Program p;
    std::string id = StartAndRun(p);
    ASSERT_FALSE(id.empty()) << q.ErrFile("window.err") << q.Log();
    road::Client client(q.Port());
    std::string error;
    ASSERT_TRUE(client.Write("Press.Scalars.Real", "xsd:float", "2.5", &error)) << error;
    EXPECT_TRUE(client.AwaitItem(
        "Press.Scalars.Real", [](const road::ItemValue& v) { return v.value == "2.5"; }, 60s));
    std::filesystem::remove(Workbook());
    Output("xdotool key ctrl+s");
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(Workbook()); }, 30s));
    EXPECT_NE(QuorvixProcess::ReadFile(Workbook()).find("Name=\"Press\""), std::string::npos);
    Stop(p);
    ::setenv("LANG", "C.UTF-8", 1);
}

// A display that cannot be reached: no invisible window that only a signal could end.
TEST_F(Windowed, AnUnreachableDisplayEndsTheStart) {
    ::setenv("DISPLAY", ":4711", 1);
    Program p;
    ASSERT_TRUE(q.Start(p, {Workbook().string()}, "window.err"));
    ASSERT_TRUE(p.Wait(60));
    EXPECT_EQ(p.Status(), quorvix::kExitNoWindow);
    EXPECT_NE(q.ErrFile("window.err").find("cannot be reached"), std::string::npos)
        << q.ErrFile("window.err");
    EXPECT_TRUE(road::ProcessesServing(TARVO_SIEMENS, q.Root()).empty());
}

}  // namespace
