#pragma once
// A display of the test's own and a person's hands on it: Xvfb, and real pointer and key events
// through the X server's test extension (xdotool). The events reach the windows as a mouse's and
// a keyboard's do, grabs, focus and stacking included, which calls into a widget never show.
//
//   testkit::Xvfb x;
//   ASSERT_TRUE(x.WaitReady());
//   testkit::XInput input(x.Display());
//   input.Click(120, 80);          // screen coordinates
//   input.Key("ctrl+z");

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace testkit {

// An X server of one screen. Its display number comes back through -displayfd, so servers
// started at once never take the same one. It does not reset when its last client leaves: a
// readiness probe is a client, and the window the next.
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1280x800x24");
    // Ends the server.
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N"; empty when the server did not start.
    const std::string& Display() const { return display_; }
    // Waits until the server answers clients.
    bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    platform::ChildProcess server_;
    std::string display_;
};

// Runs xdotool on the display: its standard output without trailing line feeds and blanks;
// nullopt when it could not run or failed.
std::optional<std::string> XDoTool(const std::string& display,
                                   const std::vector<std::string>& arguments);

// Pointer and keyboard on one display. Positions are screen coordinates; keys are xdotool's
// names ("Return", "ctrl+z", "space"), several separated by blanks. Every call returns once the
// X server has the events; the windows get them through their own event loops.
class XInput {
public:
    explicit XInput(std::string display) : display_(std::move(display)) {}

    bool MoveTo(int x, int y);
    bool Press(int button = 1);
    bool Release(int button = 1);
    // Moves there, presses and releases.
    bool Click(int x, int y, int button = 1);
    bool DoubleClick(int x, int y);
    // Presses at one place, moves to the other and releases there.
    bool Drag(int fromX, int fromY, int toX, int toY);
    bool Key(const std::string& keys);
    bool Type(const std::string& text);

private:
    bool Run(std::vector<std::string> arguments);
    std::string display_;
};

}  // namespace testkit
