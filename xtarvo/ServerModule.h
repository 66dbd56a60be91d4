#pragma once
// CServerModule: the lock count of a communication server and the monitor that ends the
// server once it has been idle. Every living server object and every class-object lock holds
// one count. When the count falls to 0 the monitor waits for the idle time-out; a new object
// or release meanwhile restarts the wait; once it passes quietly with the count still 0 the
// monitor calls the quit function (which ends the main loop).
//
// A server that no client ever used does not end on its own: the monitor waits for a first
// release or a shutdown request.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

namespace platform {
class Event;
}

namespace xtarvo {

class CServerModule {
public:
    static constexpr int kDefaultIdleTimeout = 200;   // ms
    static constexpr int kShutdownIdleTimeout = 100;  // ms after RequestShutdown

    CServerModule();
    ~CServerModule();
    CServerModule(const CServerModule&) = delete;
    CServerModule& operator=(const CServerModule&) = delete;

    long Lock();
    // Lowers the count; reaching 0 marks activity and wakes the monitor. The new count.
    long Unlock();
    long GetLockCount() const { return m_lockCount.load(); }

    // 0: the server never ends on its own when idle (switch "Server").
    void SetIdleTimeout(int ms) { m_idleTimeout.store(ms); }
    int GetIdleTimeout() const { return m_idleTimeout.load(); }

    // Starts the monitor thread; onQuit runs on it once the server is to end. mayEnd, when
    // given, is asked last (not after RequestShutdown): false (a client is being served after
    // all) counts as activity, and the idle wait starts again. False when the monitor runs already
    // or its thread cannot be made.
    bool StartMonitor(std::function<void()> onQuit, std::function<bool()> mayEnd = {});
    // Ends the monitor without calling onQuit (program end by other means, tests); waits for it.
    void StopMonitor();
    bool HasQuit() const { return m_quit.load(); }

    // Ends the server about 100 ms later, even while clients hold objects.
    void RequestShutdown();

    // The position just after the first character of text that is one of the switch
    // characters, or nothing.
    static std::optional<std::size_t> FindSwitchStart(std::string_view text,
                                                      std::string_view switchChars);

private:
    void MonitorShutdown();

    std::atomic<long> m_lockCount{0};
    std::atomic<int> m_idleTimeout{kDefaultIdleTimeout};
    std::atomic<bool> m_activity{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_shutdownRequested{false};
    std::unique_ptr<platform::Event> m_shutdownEvent;
    std::function<void()> m_onQuit;
    std::function<bool()> m_mayEnd;
    std::thread m_monitor;
};

// The module of this program.
CServerModule& Module();

}  // namespace xtarvo
