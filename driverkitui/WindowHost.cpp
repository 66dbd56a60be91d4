#include "driverkitui/WindowHost.h"

#include <QApplication>
#include <QTimer>

#include "driverkit/MainDialog.h"
#include "driverkitui/ShellWindows.h"
#include "platform/log/ProgramLog.h"
#include "platform/loop/MessageLoop.h"
#include "uikit/WindowStart.h"

namespace driverkit {

namespace {

// Tasks that reach the platform loop (calls of single-threaded objects) wait at most this long.
constexpr int kLoopPumpMs = 20;

}  // namespace

CQtWindowHost::CQtWindowHost(const VersionInfo& version, int& argc, char** argv, Shell shell)
    : m_version(version), m_shell(shell), m_argc(argc), m_argv(argv) {}

CQtWindowHost::~CQtWindowHost() {
    Close();
}

IXShell* CQtWindowHost::Open(CMainDialog& plain) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_app = uikit::StartWindows(m_argc, m_argv);
    }
    // The server lives in the tray; closing its last window does not end it.
    m_app->setQuitOnLastWindowClosed(false);
    // No windows of its own: the plain shell serves, and the loop runs under Qt's so that a
    // settings dialog's calls keep being served.
    if (m_shell == Shell::DialogsOnly)
        return &plain;
    ShellTexts texts = MakeShellTexts(m_version, plain.Table());
    std::string program = texts.program;
    m_windows = std::make_unique<CShellWindows>(plain, std::move(texts));
    platform::LogInfo("%s: windows on the Qt platform %s", program.c_str(),
                      QApplication::platformName().toUtf8().constData());
    return m_windows.get();
}

int CQtWindowHost::Exec(platform::MessageLoop& loop) {
    if (!m_app)
        return loop.Run();
    QTimer pump;
    pump.setTimerType(Qt::CoarseTimer);
    // The tasks run from a queued call, not in the timer's slot: Qt fires no timer again while
    // its slot runs, and a task that opens a modal dialog (a settings dialog inside an IXTarvo
    // call of a single-threaded server) must let the next calls run in the dialog's loop.
    bool queued = false;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        if (queued)
            return;
        queued = true;
        QMetaObject::invokeMethod(
            &pump,
            [&] {
                queued = false;
                loop.RunPending();
            },
            Qt::QueuedConnection);
    });
    pump.start(kLoopPumpMs);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_quit)
            return 0;
    }
    return m_app->exec();
}

void CQtWindowHost::Quit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    // Queued, so that a Quit from another thread or before exec still ends the event loop.
    if (m_app)
        QMetaObject::invokeMethod(m_app.get(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void CQtWindowHost::Close() {
    m_windows.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_app.reset();
}

}  // namespace driverkit
