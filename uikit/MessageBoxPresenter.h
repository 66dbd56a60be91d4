#pragma once
// The message box of the windowed programs: a Qt box whose buttons speak the language the
// caller asked for (language ids 1031, 1033, 1036, 1040, 1034).

#include <string>

class QWidget;

namespace platform {
class Window;
struct MessageBoxRequest;
}  // namespace platform

namespace uikit {

struct ButtonTexts {
    std::string ok, cancel, yes, no, abort, retry, ignore;
};

// Button captions of a language id; an unknown id gets the German ones, as the catalogue does.
const ButtonTexts& ButtonTextsFor(unsigned languageId);

// platform::Window is the opaque handle of a top-level widget.
platform::Window* AsWindow(QWidget* widget);
QWidget* AsWidget(platform::Window* window);

// Shows the box modally; the answer is one of platform's ID* values. Must run on the Qt thread.
int PresentMessageBox(const platform::MessageBoxRequest& request);

// Installs PresentMessageBox as platform's presenter when a Qt application with a display
// (or the offscreen platform) exists; without one the boxes keep going to the log.
bool InstallMessageBoxPresenter();

}  // namespace uikit
