/*
 * Ends an idle server from a monitor thread. Unlock and RequestShutdown store their flags first
 * and then signal the event; the monitor sleeps until such a signal, waits for a quiet time-out,
 * checks the count and calls the quit function.
 */
#include "xtarvo/ServerModule.h"

#include <chrono>
#include <system_error>

#include "platform/os/Event.h"

namespace xtarvo {

CServerModule::CServerModule() : m_shutdownEvent(std::make_unique<platform::Event>(false)) {}

CServerModule::~CServerModule() {
    StopMonitor();
}

long CServerModule::Lock() {
    // Wakes nobody: the monitor sees the raised count when its time-out ends, and goes back to
    // waiting for a signal.
    return ++m_lockCount;
}

long CServerModule::Unlock() {
    long left = --m_lockCount;
    if (left == 0) {
        m_activity.store(true);
        m_shutdownEvent->Set();
    }
    return left;
}

bool CServerModule::StartMonitor(std::function<void()> onQuit, std::function<bool()> mayEnd) {
    if (m_monitor.joinable())
        return false;
    m_onQuit = std::move(onQuit);
    m_mayEnd = std::move(mayEnd);
    m_stop.store(false);
    m_quit.store(false);
    m_shutdownRequested.store(false);
    try {
        m_monitor = std::thread([this] { MonitorShutdown(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CServerModule::StopMonitor() {
    if (!m_monitor.joinable())
        return;
    m_stop.store(true);
    m_shutdownEvent->Set();
    // Must not be reached from onQuit, which runs on the monitor thread: a thread cannot join
    // itself.
    m_monitor.join();
}

void CServerModule::RequestShutdown() {
    m_shutdownRequested.store(true);
    m_activity.store(true);
    m_idleTimeout.store(kShutdownIdleTimeout);
    // Objects still held may be released later and take the count below 0, so the monitor tests
    // for <= 0.
    m_lockCount.store(0);
    m_shutdownEvent->Set();
}

void CServerModule::MonitorShutdown() {
    for (;;) {
        m_shutdownEvent->Wait();
        if (m_stop.load())
            return;
        // Every signal within the time-out starts the wait again.
        for (;;) {
            m_activity.store(false);
            int timeout = m_idleTimeout.load();
            if (timeout > 0) {
                if (!m_shutdownEvent->Wait(static_cast<std::uint32_t>(timeout)))
                    break;
            } else {
                // With a time-out of 0 this loop goes on until a stop or a positive time-out, such
                // as the 100 that RequestShutdown stores.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (m_stop.load())
                return;
        }
        if (!m_activity.load() && m_lockCount.load() <= 0) {
            if (!m_mayEnd || m_shutdownRequested.load() || m_mayEnd())
                break;
            // A client came between the count and the end: wait for idleness again.
            m_activity.store(true);
            // Without this signal the outer wait could sleep until the next release.
            m_shutdownEvent->Set();
        }
    }
    m_quit.store(true);
    if (m_onQuit)
        m_onQuit();
}

std::optional<std::size_t> CServerModule::FindSwitchStart(std::string_view text,
                                                          std::string_view switchChars) {
    std::size_t pos = text.find_first_of(switchChars);
    if (pos == std::string_view::npos)
        return std::nullopt;
    // With "-/" as switch characters, "app -Server" gives 5, the position of the S.
    return pos + 1;
}

CServerModule& Module() {
    static CServerModule module;
    return module;
}

}  // namespace xtarvo
