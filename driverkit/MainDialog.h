#pragma once
// CMainDialog: the communication server's hidden main dialog with its tray icon, as plain
// logic: the tray state that the workers set (with the icon frames, frame time and tooltip
// of each state), the observer's worker and the tray menu's commands. It is the shell that
// the framework calls (IXShell). Windows come with a display; without one the tray icon is
// nothing and the observer and About commands open nothing.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "driverkit/XShell.h"
#include "driverkit/XShellTable.h"
#include "platform/resources/Resources.h"

namespace xtarvo {
class CServerModule;
}

namespace driverkit {

using xtarvo::CServerModule;

// String ids of the current shell's texts (the first generation's are in its table).
enum ShellString : std::uint32_t {
    IDS_TRAY_RUNNING = 1101,     // "Communication running"
    IDS_TRAY_STANDBY = 1102,     // "Standby"
    IDS_TRAY_ERROR = 1103,       // "Communication error"
    IDS_TRAY_CONNECTING = 1104,  // "Connecting"
    IDS_DRIVER_KEY = 1105,       // "Tarvo"
    IDS_VERSION_TEXT = 1106,     // "%s Version %s"
    IDS_PROGRAM_NAME = 1110,     // the program's name, e.g. "TarvoSiemens"
};

// String ids of the observer's profile section and keys, the same in both generations.
enum ObserverString : std::uint32_t {
    IDS_OBSERVER_SECTION = 3050,   // "Observer"
    IDS_OBSERVER_ROWCOUNT = 3051,  // "RowCount"
    IDS_OBSERVER_X = 3052,         // "x"
    IDS_OBSERVER_Y = 3053,         // "y"
    IDS_OBSERVER_CX = 3054,        // "cx"
    IDS_OBSERVER_CY = 3055,        // "cy"
    IDS_OBSERVER_COLUMN = 3056,    // "cy(%d)": the width of grid column %d
    IDS_OBSERVER_VERSION = 3057,   // "Version"
};

// The framework's texts of the observer's section and keys.
std::span<const platform::StringEntry> ObserverStrings();
// A name of the observer's settings: the string table's text, or the framework's own where the
// table has none (a language module without it), so the settings never lose their place.
std::string ObserverSettingName(ObserverString id);

// Tray menu commands.
enum ShellCommand : int { ID_SHUTDOWN = 8, ID_OBSERVER = 32794, ID_APP_ABOUT = 57664 };

// Adds the shell's own texts (the observer's names among them) to the program's string table
// where the program has none.
void AddShellStrings(const ShellTable& table = CurrentShell());

class CMainDialog : public IXShell {
public:
    explicit CMainDialog(CServerModule& module, const ShellTable& table = CurrentShell());
    ~CMainDialog() override;

    // The frames of a state of the current shell: 0 communicating, 1 error, 3 connecting,
    // anything else standby.
    static TrayAnimation AnimationFor(int state);
    const ShellTable& Table() const { return m_table; }

    // IXShell.
    void SetTrayState(int state) override;
    void ShowObserver(CXWorker* worker) override;
    void WorkerClosing(CXWorker* worker) override;
    void RequestShutdown() override;

    // The tray menu. False for an unknown command.
    bool OnCommand(int command);

    // -1 until the dialog is created, which sets the table's standby state.
    int GetTrayState() const { return m_trayState.load(); }
    // "%s: %s" with the program's title and the state's text.
    std::string GetTooltip() const;
    CXWorker* GetObserverWorker() const;
    // Counts of observer and About requests (windows open only with a display).
    int GetObserverRequests() const { return m_observerRequests.load(); }
    int GetAboutRequests() const { return m_aboutRequests.load(); }

    // What WM_CREATE did: the tray icon with its states, standby.
    void OnCreate();

private:
    CServerModule& m_module;
    const ShellTable& m_table;
    std::atomic<int> m_trayState{-1};
    std::atomic<int> m_observerRequests{0};
    std::atomic<int> m_aboutRequests{0};
    mutable std::mutex m_mutex;  // the observer's worker
    CXWorker* m_observerWorker = nullptr;
};

}  // namespace driverkit
