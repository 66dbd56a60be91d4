#pragma once
// What the framework asks of the communication server's shell (tray icon, observer window,
// shutdown). The shell installs its implementation at start; until then, and in tests, a
// null shell does nothing.

namespace driverkit {

class CXWorker;

// Tray states as the workers set them.
enum TrayState : int { kTrayConnected = 0, kTrayError = 1, kTrayStandby = 2, kTrayConnecting = 3 };

class IXShell {
public:
    virtual ~IXShell() = default;
    virtual void SetTrayState(int /*state*/) {}
    // Opens the observer window on the worker.
    virtual void ShowObserver(CXWorker* /*worker*/) {}
    // The worker is about to be closed and deleted: an observer showing it closes.
    virtual void WorkerClosing(CXWorker* /*worker*/) {}
    // Ends the server about 100 ms later, even while clients hold objects.
    virtual void RequestShutdown() {}
};

// The installed shell, or the null shell.
IXShell& Shell();
// Installs a shell (null: the null shell). The caller keeps it alive while it is installed.
void SetShell(IXShell* shell);

}  // namespace driverkit
