#include "uikit/Application.h"

#include <QApplication>
#include <clocale>

namespace uikit {

std::unique_ptr<QApplication> MakeApplication(int& argc, char** argv) {
    auto app = std::make_unique<QApplication>(argc, argv);
    // Qt has just set every category from the environment; numbers keep the C form.
    std::setlocale(LC_NUMERIC, "C");
    return app;
}

}  // namespace uikit
