#pragma once
// Window tests on a display of their own: one Xvfb and one QApplication on it for the whole
// test program (Qt keeps the display it started on), a person's pointer and keyboard through
// testkit::XInput, waits that let the windows handle what the X server has for them, and the
// pictures of the steps in <build>/gui-shots/xvfb_<name>.png.
//
//   [[maybe_unused]] const auto* const kX =
//       ::testing::AddGlobalTestEnvironment(new uikit::test::XvfbEnvironment("wago_xvfb"));

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "testkit/Paths.h"
#include "testkit/XDisplay.h"
#include "uikit/Application.h"

namespace uikit::test {

class XvfbEnvironment : public ::testing::Environment {
public:
    explicit XvfbEnvironment(const char* name) { std::snprintf(m_name, sizeof m_name, "%s", name); }
    void SetUp() override {
        server() = std::make_unique<testkit::Xvfb>();
        ASSERT_TRUE(server()->WaitReady()) << "Xvfb did not start";
        ::setenv("DISPLAY", server()->Display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        m_app = MakeApplication(m_argc, m_argv);
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
    }
    void TearDown() override {
        m_app.reset();
        server().reset();
    }
    static std::string Display() { return server() ? server()->Display() : std::string(); }

private:
    static std::unique_ptr<testkit::Xvfb>& server() {
        static std::unique_ptr<testkit::Xvfb> x;
        return x;
    }
    std::unique_ptr<QApplication> m_app;
    int m_argc = 1;
    char m_name[32] = {};
    char* m_argv[2] = {m_name, nullptr};
};

// Lets the windows handle what the X server has for them.
inline void Settle(std::chrono::milliseconds time = std::chrono::milliseconds(150)) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Pumps events until `done` holds or the limit runs out.
inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs `step` once `open` holds, from inside the modal loop that runs then.
inline void WhenOpen(std::function<bool()> open, std::function<void()> step) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, open, step] {
        if (!open())
            return;
        timer->stop();
        step();
        timer->deleteLater();
    });
    timer->start();
}

// A click at a point of a widget, with the real pointer.
inline bool ClickOn(testkit::XInput& input, QWidget* widget, QPoint at, int button = 1) {
    const QPoint g = widget->mapToGlobal(at);
    return input.Click(g.x(), g.y(), button);
}

// The screen as the X server shows it, saved as xvfb_<name>.png.
inline bool Shot(const std::string& name) {
    const auto dir = testkit::BinaryDir() / "gui-shots";
    std::filesystem::create_directories(dir);
    return QGuiApplication::primaryScreen()->grabWindow(0).save(
        QString::fromStdString((dir / ("xvfb_" + name + ".png")).string()));
}

// Once a message box opens: its text into `said`, the screen shot as `shot` when one is named,
// and its first button pressed with the real pointer.
inline void AnswerMessageBox(testkit::XInput& input, std::string& said,
                             const char* shot = nullptr) {
    WhenOpen([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); },
             [&input, &said, shot] {
                 auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                 said = message->text().toStdString();
                 Settle();
                 if (shot) {
                     EXPECT_TRUE(Shot(shot));
                 }
                 QAbstractButton* ok = message->buttons().front();
                 ClickOn(input, ok, ok->rect().center());
             });
}

}  // namespace uikit::test
