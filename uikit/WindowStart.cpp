/*
 * Starts Qt for windowed programs: the platform choice must precede the application, which reads
 * it, and the presenter must follow it.
 */
#include "uikit/WindowStart.h"

#include <QApplication>

#include "uikit/Application.h"
#include "uikit/MessageBoxPresenter.h"

namespace uikit {

std::unique_ptr<QApplication> StartWindows(int& argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "wayland;xcb;offscreen");
    auto app = MakeApplication(argc, argv);
    InstallMessageBoxPresenter();
    return app;
}

}  // namespace uikit
