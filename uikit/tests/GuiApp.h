#pragma once
// Widget tests: one QApplication for the test program, made as every program makes it
// (offscreen when no platform is set), and a place below the build folder for the windows'
// pictures.

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "uikit/Application.h"

namespace uikit::test {

inline QApplication& App() {
    static int argc = 1;
    static char name[] = "quorvix_gui_test";
    static char* argv[] = {name, nullptr};
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static std::unique_ptr<QApplication> app = MakeApplication(argc, argv);
    return *app;
}

// Saves a picture of the window as <build>/gui-shots/<name>.png; answers the path or empty.
inline std::string SaveShot(QWidget& window, const std::string& name) {
#ifdef QUORVIX_BINARY_DIR
    QDir dir(QString(QUORVIX_BINARY_DIR) + "/gui-shots");
    dir.mkpath(".");
    QString path = dir.filePath(QString::fromStdString(name) + ".png");
    if (window.grab().save(path))
        return path.toStdString();
#endif
    (void)window;
    (void)name;
    return {};
}

// Runs `step` once the next modal loop (a dialog's exec, a message box) has started.
inline void WhenModal(std::function<void()> step) {
    QTimer::singleShot(0, [step = std::move(step)] {
        if (QApplication::activeModalWidget()) {
            step();
        } else {
            WhenModal(step);
        }
    });
}

}  // namespace uikit::test
