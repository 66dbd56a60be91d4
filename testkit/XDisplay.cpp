/*
 * Runs a private X server as a child process and drives it with one xdotool process per action.
 * The server reports its display number over a pipe, and XInput passes the resulting name to
 * XDoTool, which puts it in the child's environment and leaves the test's own untouched. Construct
 * the server, wait until it is ready, then send input.
 */
#include "testkit/XDisplay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "testkit/WaitFor.h"

extern char** environ;

namespace testkit {

namespace {

// Our environment with DISPLAY set to the display.
std::vector<std::string> EnvironmentFor(const std::string& display) {
    std::vector<std::string> env;
    // An inherited DISPLAY is dropped, not just followed by ours, because a lookup takes the first
    // match; 8 is the length of "DISPLAY=".
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

}  // namespace

Xvfb::Xvfb(const std::string& screen) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    platform::ChildOptions options;
    options.program = "Xvfb";
    options.searchPath = true;
    options.arguments = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
    // The child gets the pipe's write end as descriptor 3, the number given after -displayfd.
    options.descriptors = {{fds[1], 3}};
    options.out = platform::Stream::Null;
    options.err = platform::Stream::Null;
    const bool started = server_.Start(options);
    ::close(fds[1]);
    // Our copy of the write end is closed by now, so a server that dies before reporting gives end
    // of file instead of a read that blocks forever. "97" and a line feed become ":97".
    std::string number;
    char c;
    while (started && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty())
        display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (server_.Running()) {
        // SIGTERM lets the X server remove its lock file and socket; the kill is for one that has
        // not ended after 30 s.
        server_.Signal(SIGTERM);
        if (!server_.Wait(std::chrono::seconds(30)))
            server_.Kill();
    }
}

bool Xvfb::WaitReady(std::chrono::milliseconds limit) const {
    if (display_.empty())
        return false;
    // The probe has to connect to the server to get its answer, and it changes nothing on the
    // display.
    return WaitFor([this] { return XDoTool(display_, {"getdisplaygeometry"}).has_value(); }, limit);
}

std::optional<std::string> XDoTool(const std::string& display,
                                   const std::vector<std::string>& arguments) {
    platform::ChildOptions options;
    options.program = "xdotool";
    options.searchPath = true;
    options.arguments = arguments;
    options.environment = EnvironmentFor(display);
    options.in = platform::Stream::Null;
    options.out = platform::Stream::Pipe;
    options.err = platform::Stream::Null;
    platform::ChildProcess tool;
    if (!tool.Start(options))
        return std::nullopt;
    std::string out;
    char buffer[256];
    // The output is read to its end before the wait, as a child blocked on a full pipe would never
    // exit. A read interrupted by a signal is tried again.
    for (ssize_t n; (n = ::read(tool.Output(), buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR)
            break;
    }
    if (!tool.Wait(std::chrono::seconds(60)) || tool.Status() != 0)
        return std::nullopt;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The X server takes the test extension's events in order, so a press after a move happens at
// the new place without waiting for the move (xdotool's --sync would wait long when the pointer
// is there already).
bool XInput::Run(std::vector<std::string> arguments) {
    return XDoTool(display_, arguments).has_value();
}

bool XInput::MoveTo(int x, int y) {
    return Run({"mousemove", std::to_string(x), std::to_string(y)});
}

bool XInput::Press(int button) {
    return Run({"mousedown", std::to_string(button)});
}

bool XInput::Release(int button) {
    return Run({"mouseup", std::to_string(button)});
}

bool XInput::Click(int x, int y, int button) {
    return Run(
        {"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

bool XInput::DoubleClick(int x, int y) {
    // The clicks come 60 ms apart, well inside the usual double-click time of desktop toolkits.
    return Run({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2",
                "--delay", "60", "1"});
}

// From (100, 100) to (300, 200) the pointer stops over (200, 150) on its way, with the button
// held.
bool XInput::Drag(int fromX, int fromY, int toX, int toY) {
    // Through the middle, as a hand moves: a grid sees the pointer cross the cells between.
    return Run({"mousemove", std::to_string(fromX), std::to_string(fromY), "mousedown", "1",
                "mousemove", std::to_string((fromX + toX) / 2), std::to_string((fromY + toY) / 2),
                "mousemove", std::to_string(toX), std::to_string(toY), "mouseup", "1"});
}

bool XInput::Key(const std::string& keys) {
    std::vector<std::string> arguments = {"key", "--delay", "30"};
    std::istringstream words(keys);
    // "ctrl+a Delete" becomes two arguments, pressed one after the other.
    for (std::string key; words >> key;)
        arguments.push_back(key);
    return Run(arguments);
}

bool XInput::Type(const std::string& text) {
    // "--": a text such as "-1" is typed, not read as an option.
    return Run({"type", "--delay", "20", "--", text});
}

}  // namespace testkit
