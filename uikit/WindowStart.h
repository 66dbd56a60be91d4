#pragma once
// Starting Qt in a program that may also run without windows: only called once the program
// knows it shows windows, so a headless run never initialises Qt.

#include <memory>

class QApplication;

namespace uikit {

// The application object with the message-box presenter installed. A display that cannot be
// reached must not end the program: Qt would abort, so the offscreen platform follows as the
// last choice when none is named.
std::unique_ptr<QApplication> StartWindows(int& argc, char** argv);

}  // namespace uikit
