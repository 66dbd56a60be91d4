#pragma once
// The Qt side of a communication server with a display: the application object, the message
// boxes and the shell windows around the plain shell, and a main loop that serves both the Qt
// events and the platform loop's tasks. The program's main installs it only when windows can
// be shown, so a server without a display never initialises Qt.

#include <memory>
#include <mutex>

#include "driverkit/TheApp.h"

class QApplication;

namespace driverkit {

class CShellWindows;

class CQtWindowHost : public IWindowHost {
public:
    // Whether the shell's windows (tray, About box, observer) are opened around the plain
    // shell, or only the application object runs for the program's settings dialogs.
    enum class Shell { Windows, DialogsOnly };

    // The version data gives the About box its texts. argc/argv are the program's own; Qt
    // may take its own switches out of them.
    CQtWindowHost(const VersionInfo& version, int& argc, char** argv, Shell shell = Shell::Windows);
    ~CQtWindowHost() override;
    CQtWindowHost(const CQtWindowHost&) = delete;
    CQtWindowHost& operator=(const CQtWindowHost&) = delete;

    IXShell* Open(CMainDialog& plain) override;
    int Exec(platform::MessageLoop& loop) override;
    void Quit() override;
    void Close() override;

private:
    const VersionInfo& m_version;
    Shell m_shell;
    int& m_argc;
    char** m_argv;
    std::mutex m_mutex;  // the application against Quit from other threads
    bool m_quit = false;
    std::unique_ptr<QApplication> m_app;
    std::unique_ptr<CShellWindows> m_windows;
};

}  // namespace driverkit
