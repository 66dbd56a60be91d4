/*
 * Registers two callbacks for the start-up: one builds the application object, the other runs the
 * main window until Qt's event loop ends. The second casts its base reference back to the type the
 * first creates, so the two belong together. While the window exists the application object holds
 * a bare pointer to it, and a timer watches for a stop signal beside the normal events.
 */
#include "ui/WindowedRun.h"

#include <QApplication>
#include <QTimer>

#include "platform/log/ProgramLog.h"
#include "platform/os/ServiceControl.h"
#include "platform/ui/MessageBoxHook.h"
#include "server/QuorvixDoc.h"
#include "server/ServerApp.h"
#include "server/ServerMain.h"
#include "ui/DeviceSheet.h"
#include "ui/MainFrame.h"
#include "ui/RecordsDlg.h"
#include "uikit/WindowStart.h"

namespace quorvix::ui {

namespace {

constexpr int kPumpMs = 20;
constexpr int kSignalPollMs = 200;

class CWindowedApp : public CServerApp {
public:
    CWindowedApp(int& argc, char** argv)
        : m_platformNamed(!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")),
          m_qt(uikit::StartWindows(argc, argv)) {}
    // Qt fell back to drawing nowhere: the display named could not be reached.
    bool Invisible() const {
        // Offscreen chosen through the variable is accepted; offscreen without it counts as
        // invisible.
        return !m_platformNamed && QApplication::platformName() == "offscreen";
    }
    bool PumpMessage() override {
        // 20 ms is an upper limit: processEvents returns sooner when no event is pending.
        QCoreApplication::processEvents(QEventLoop::AllEvents, kPumpMs);
        return true;
    }
    void StartFrameTimer() override {
        if (m_frame)
            m_frame->StartTimer();
    }
    CMainFrame* m_frame = nullptr;

private:
    // Members initialise in declaration order: this one has to stay above m_qt so that the
    // environment is read before StartWindows runs.
    bool m_platformNamed;
    std::unique_ptr<QApplication> m_qt;
};

int Run(CServerApp& base, CQuorvixDoc& document) {
    auto& app = static_cast<CWindowedApp&>(base);
    CMainFrame frame(&app, &document);
    app.m_frame = &frame;
    // A stop request cannot wait for an answer: the window goes without the save question.
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &frame, [&frame, &document] {
        if (platform::WaitStopSignal(0) == 0)
            return;
        platform::LogInfo("Stop requested: the window closes");
        if (document.IsModified())
            platform::LogInfo("Unsaved changes of '%s' were dropped",
                              document.GetPathName().c_str());
        frame.CloseWithoutQuestion();
    });
    // Ticks arrive while an event loop runs, so a stop signal is noticed up to about 200 ms late.
    stopPoll.start(kSignalPollMs);
    frame.show();
    platform::LogInfo("Quorvix: main window on the Qt platform %s",
                      QApplication::platformName().toUtf8().constData());
    int result = QApplication::exec();
    // The frame is a local and dies on return, so StartFrameTimer must find null from here on.
    app.m_frame = nullptr;
    return result;
}

}  // namespace

void InstallWindowedProgram() {
    WindowedProgram program;
    program.makeApp = [](int& argc, char** argv) -> std::unique_ptr<CServerApp> {
        auto app = std::make_unique<CWindowedApp>(argc, argv);
        // A window nobody sees could only be ended by a signal.
        if (app->Invisible()) {
            platform::SetMessageBoxPresenter(nullptr);  // its boxes would need the application
            return nullptr;
        }
        InstallDeviceSheetPresenter();
        InstallRecordsDialogPresenter();
        return app;
    };
    program.run = &Run;
    SetWindowedProgram(std::move(program));
}

}  // namespace quorvix::ui
