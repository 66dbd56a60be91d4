#pragma once
// The communication server's windows around its plain shell: the tray icon with its animated
// states and menu, the observer window and the About box. CShellWindows wraps the plain
// shell (IXShell) and forwards every call to it; the windows only exist in a program with a
// display (QApplication), and calls from other threads reach the windows through the Qt event
// loop.

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "driverkit/XShell.h"
#include "driverkit/XShellTable.h"
#include "platform/resources/VersionInfo.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QIcon;

namespace driverkit {

class CDebugDialog;
class CObserverSlot;

// Whether windows can be shown: a display (X11, Wayland) or a Qt platform named in the
// environment (offscreen in tests).
bool CanShowWindows();

struct TrayFrames {
    int frames;
    int frameMs;
};
// The animation of a tray state in the shell's table (default: the current shell's: 0
// communicating, 1 error, 3 connecting, else standby).
TrayFrames TrayFramesFor(int state, const ShellTable& table = CurrentShell());

struct ShellTexts {
    const ShellTable* table = &CurrentShell();
    std::string program = "TarvoSiemens";
    // The tooltip of a state ("TarvoSiemens: Standby").
    std::function<std::string(int)> tooltip;
    std::string versionText, legalText, systemText;  // the About box
};

using VersionInfo = platform::VersionInfo;

// The texts of the shell's logic: the tooltips of the tray states (the table's program name
// string and the state's text) and the About box of the program's version data.
ShellTexts MakeShellTexts(const VersionInfo& version, const ShellTable& table = CurrentShell());

class CShellWindows : public QObject, public IXShell {
public:
    // `plain` is the shell's logic; it stays installed behind this one.
    CShellWindows(IXShell& plain, ShellTexts texts);
    ~CShellWindows() override;

    // IXShell: forwarded, then the windows follow on the main thread.
    void SetTrayState(int state) override;
    void ShowObserver(CXWorker* worker) override;
    void WorkerClosing(CXWorker* worker) override;
    void RequestShutdown() override;

    // Tray menu commands (as the menu's items trigger them).
    void OpenObserver();
    void OpenAbout();

    int TrayState() const { return m_state; }
    int Frame() const { return m_frame; }
    // The icon resource the tray shows now.
    int IconId() const;
    int FrameMs() const;
    std::string Tooltip() const;
    QMenu* TrayMenu() const { return m_menu.get(); }
    CDebugDialog* Observer() const { return m_observer; }
    QIcon CurrentIcon() const;

private:
    void ApplyTrayState(int state);
    void NextFrame();

    IXShell& m_plain;
    ShellTexts m_texts;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QTimer* m_animation = nullptr;
    int m_state = -1;
    int m_frame = 0;
    CDebugDialog* m_observer = nullptr;
    CXWorker* m_observerWorker = nullptr;  // main thread; cleared by WorkerClosing
    std::mutex m_slotMutex;                // the open observer's slot, for other threads
    std::shared_ptr<CObserverSlot> m_slot;
};

}  // namespace driverkit
