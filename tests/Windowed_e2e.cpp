// The windowed Quorvix on a display of its own: Xvfb, the X server's test extension presses the
// keys, an XML-DA client reads what the started run serves, and SIGTERM ends the window like the
// service.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/ChildProcess.h"
#include "server/ServerMain.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"
#include "testkit/XDisplay.h"
#include "tests/DemoSetup.h"

using namespace std::chrono_literals;
using testkit::Program;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

class Windowed : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(demosetup::SetUpDemo(q));
        ASSERT_TRUE(x.WaitReady()) << "Xvfb did not start";
        ::setenv("DISPLAY", x.Display().c_str(), 1);
        ::unsetenv("QT_QPA_PLATFORM");
        ::unsetenv("LC_ALL");
    }
    void TearDown() override { ::unsetenv("DISPLAY"); }

    std::filesystem::path Workbook() const { return q.Root() / "Demo.opc"; }
    // xdotool on the test's display: its output, empty when it failed.
    std::string XDo(const std::vector<std::string>& arguments) {
        return testkit::XDoTool(x.Display(), arguments).value_or(std::string());
    }

    // Starts the window on the demo, presses the keys and F5 and waits until the run serves;
    // the window id.
    std::string StartAndRun(Program& p, const std::string& keys = {}) {
        EXPECT_TRUE(q.Start(p, {Workbook().string()}, "window.err"));
        std::string id;
        WaitFor(
            [&] {
                id = XDo({"search", "--name", "Demo.opc - Quorvix"});
                id = id.substr(0, id.find('\n'));
                return !id.empty() || !p.Running();
            },
            60s);
        if (id.empty())
            return id;
        XDo({"windowfocus", "--sync", id});
        if (!keys.empty())
            testkit::XInput(x.Display()).Key(keys);
        road::Client client(q.Port());
        // A loaded machine can map the window before it takes keys: F5 goes again while the run
        // has not started (a running window ignores it).
        bool served = false;
        for (int press = 0; press < 6 && !served; ++press) {
            XDo({"windowfocus", "--sync", id});
            XDo({"key", "F5"});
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
    testkit::Xvfb x;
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
    XDo({"key", "ctrl+s"});
    EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(Workbook()); }, 30s));
    EXPECT_NE(QuorvixProcess::ReadFile(Workbook()).find("Name=\"Press\""), std::string::npos);
    Stop(p);
    ::setenv("LANG", "C.UTF-8", 1);
}

// A workbook named relative to the folder the command is typed in opens; one that is not there
// opens a new workbook with a box that says why.
TEST_F(Windowed, ARelativeWorkbookPathOpensFromTheCurrentFolder) {
    for (const char* name : {"Demo.opc", "Missing.opc"}) {
        SCOPED_TRACE(name);
        Program p;
        ASSERT_TRUE(testkit::Spawn(p, "/bin/sh",
                                   {"sh", "-c",
                                    "cd '" + q.Root().string() + "' && exec '" +
                                        testkit::QuorvixExecutable() + "' " + name},
                                   q.Root() / "window.err"));
        const bool there = std::string(name) == "Demo.opc";
        // The box bears the program's name alone.
        const std::string title = there ? "Demo.opc - Quorvix" : "^Quorvix$";
        std::string id;
        EXPECT_TRUE(WaitFor(
            [&] {
                id = XDo({"search", "--name", title});
                return !id.empty() || !p.Running();
            },
            60s))
            << q.ErrFile("window.err") << q.Log();
        EXPECT_FALSE(id.empty()) << title << q.ErrFile("window.err") << q.Log();
        if (there) {
            p.Signal(SIGTERM);
            ASSERT_TRUE(p.Wait(60));
        } else {
            EXPECT_NE(q.Log().find("File '" + (q.Root() / name).string() + "' does not exist."),
                      std::string::npos)
                << q.Log();
            p.Kill();  // the box waits for its OK
        }
    }
}

// While the run serves, Open and New stop it in order (a subscribed client is told "Server
// shutdown", the endpoint closes; the communication server ends with the workbook that needed
// it) and the window goes on with the workbook it has then: F5 serves it again, and File > Close
// from the menu ends the program with the run stopped.
TEST_F(Windowed, NewAndOpenWhileServingKeepTheWindow) {
    ::setenv("LANG", "C.UTF-8", 1);
    Program p;
    std::string id = StartAndRun(p);
    ASSERT_FALSE(id.empty()) << q.ErrFile("window.err") << q.Log();
    road::Client client(q.Port());
    auto window = [&](const std::string& title) {
        std::string found;
        WaitFor(
            [&] {
                found = XDo({"search", "--name", title});
                found = found.substr(0, found.find('\n'));
                return !found.empty() || !p.Running();
            },
            60s);
        return found;
    };
    const struct Step {
        const char* what;
        const char* keys;
        const char* title;  // the window's afterwards
    } steps[] = {
        {"Ctrl+O", "ctrl+o", "^Demo.opc - Quorvix$"},
        // The new workbook's name in the catalogue's language.
        {"Ctrl+N", "ctrl+n", "^(Untitled|Unbenannt) - Quorvix$"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Served: a subscribed client waits for changes.
        ASSERT_TRUE(client.AwaitItem(
            "Press.Scalars.Int", [](const road::ItemValue& v) { return v.Good(); }, 60s))
            << q.Log();
        const std::string handle = client.Subscribe({"Press.Scalars.Int"}, 100);
        ASSERT_FALSE(handle.empty());
        XDo({"windowfocus", "--sync", id});
        XDo({"key", step.keys});
        if (std::string(step.keys) == "ctrl+o") {
            // The file dialog: the workbook's path typed into its name field.
            const std::string dialog = window("^Open");
            ASSERT_FALSE(dialog.empty()) << q.ErrFile("window.err");
            XDo({"windowfocus", "--sync", dialog});
            testkit::XInput(x.Display()).Type(Workbook().string());
            XDo({"key", "Return"});
        }
        road::Client::Status status;
        EXPECT_TRUE(WaitFor(
            [&] {
                status = client.GetStatus();
                return status.state == "suspended" && status.info == "Server shutdown";
            },
            30s))
            << "state '" << status.state << "' info '" << status.info << "'";
        client.Cancel(handle);
        EXPECT_TRUE(WaitFor([&] { return !client.GetStatus().answered; }, 30s));
        // A new workbook has no device: its communication server ends.
        if (std::string(step.keys) == "ctrl+n") {
            EXPECT_TRUE(WaitFor(
                [&] { return road::ProcessesServing(TARVO_SIEMENS, q.Root()).empty(); }, 60s));
        }
        id = window(step.title);
        ASSERT_FALSE(id.empty()) << step.title << q.ErrFile("window.err") << q.Log();
        ASSERT_TRUE(p.Running()) << q.ErrFile("window.err");
        // The window serves what it shows now: F5 starts the run again.
        bool served = false;
        for (int press = 0; press < 6 && !served; ++press) {
            XDo({"windowfocus", "--sync", id});
            XDo({"key", "F5"});
            served = WaitFor([&] { return client.GetStatus().state == "running"; }, 10s);
        }
        EXPECT_TRUE(served) << q.Log();
    }
    // File > Close from the menu by its access keys: the program ends with the run stopped.
    XDo({"windowfocus", "--sync", id});
    testkit::XInput(x.Display()).Key("alt+f");
    testkit::XInput(x.Display()).Key("c");
    ASSERT_TRUE(p.Wait(60)) << q.ErrFile("window.err");
    EXPECT_EQ(p.Status(), 0) << q.ErrFile("window.err");
    EXPECT_TRUE(
        WaitFor([&] { return road::ProcessesServing(TARVO_SIEMENS, q.Root()).empty(); }, 60s));
    EXPECT_FALSE(client.GetStatus().answered);
}

// A save writes back what the engineer wrote: each family's communication server checks the
// addresses and types them, its normal form of them ("DBx" for a Siemens bit, upper case for a
// Modbus or WAGO register) never replaces the text in the workbook.
TEST_F(Windowed, ASaveWritesBackTheAddressesAsWritten) {
    ::setenv("LANG", "C.UTF-8", 1);
    // The demo's addresses, some written in a form of the engineer's own.
    std::string text = QuorvixProcess::ReadFile(Workbook());
    const std::pair<const char*, const char*> written[] = {
        {"\"MW4,rw\"", "\"mw4,rw\""},      // Siemens
        {"\"%RW0,RW\"", "\"%rw0,rw\""},    // Modbus
        {"\"%RD2,RW\"", "\"%Rd2,Rw\""},    // Modbus
        {"\"%MW10,rw\"", "\"%mw10,rw\""},  // WAGO
        {"\"R10,rw\"", "\"r10,rw\""},      // SAIA
        {"\"VAL0,rw\"", "\"val0,rw\""},    // shared data file
    };
    for (const auto& [from, to] : written) {
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, std::string(from).size(), to);
    }
    ASSERT_NE(text.find("\"DB1.DBX52.0[8],rw\""), std::string::npos);
    std::ofstream(Workbook(), std::ios::binary | std::ios::trunc) << text;
    // Every item's address, by the order of the items in the file.
    auto addresses = [](const std::string& file) {
        std::vector<std::string> all;
        for (size_t at = 0; (at = file.find(" Address=\"", at)) != std::string::npos;) {
            at += 10;
            all.push_back(file.substr(at, file.find('"', at) - at));
        }
        return all;
    };
    const std::vector<std::string> before = addresses(text);
    ASSERT_GE(before.size(), 30u);

    Program p;
    std::string id = StartAndRun(p);
    ASSERT_FALSE(id.empty()) << q.ErrFile("window.err") << q.Log();
    std::filesystem::remove(Workbook());
    XDo({"windowfocus", "--sync", id});
    XDo({"key", "ctrl+s"});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Workbook()); }, 30s));
    std::string saved;
    ASSERT_TRUE(WaitFor(
        [&] {
            saved = QuorvixProcess::ReadFile(Workbook());
            return saved.find("</QuorvixWorkbook>") != std::string::npos;
        },
        30s));
    EXPECT_EQ(addresses(saved), before);
    Stop(p);
}

// On a screen of 800 x 600 the window opens whole on it: the desired and actual values the
// online display scrolls into the window lie on the screen too.
TEST_F(Windowed, TheWindowOpensWholeOnASmallScreen) {
    ::setenv("LANG", "C.UTF-8", 1);
    testkit::Xvfb small("800x600x24");
    ASSERT_TRUE(small.WaitReady()) << "Xvfb did not start";
    ::setenv("DISPLAY", small.Display().c_str(), 1);
    Program p;
    ASSERT_TRUE(q.Start(p, {Workbook().string()}, "window.err"));
    std::string id;
    ASSERT_TRUE(WaitFor(
        [&] {
            id = testkit::XDoTool(small.Display(), {"search", "--name", "Demo.opc - Quorvix"})
                     .value_or(std::string());
            id = id.substr(0, id.find('\n'));
            return !id.empty() || !p.Running();
        },
        60s))
        << q.ErrFile("window.err");
    ASSERT_FALSE(id.empty()) << q.ErrFile("window.err");
    std::map<std::string, int> geometry;
    ASSERT_TRUE(WaitFor(
        [&] {
            std::istringstream lines(
                testkit::XDoTool(small.Display(), {"getwindowgeometry", "--shell", id})
                    .value_or(std::string()));
            for (std::string line; std::getline(lines, line);)
                if (const auto eq = line.find('='); eq != std::string::npos)
                    geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
            return geometry.count("WIDTH") && geometry["WIDTH"] > 1;
        },
        30s));
    EXPECT_GE(geometry["X"], 0);
    EXPECT_GE(geometry["Y"], 0);
    EXPECT_LE(geometry["X"] + geometry["WIDTH"], 800) << geometry["WIDTH"];
    EXPECT_LE(geometry["Y"] + geometry["HEIGHT"], 600) << geometry["HEIGHT"];
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(60));
    EXPECT_EQ(p.Status(), 0) << q.ErrFile("window.err");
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
