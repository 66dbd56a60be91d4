#include "server/CycleThread.h"

#include <algorithm>
#include <chrono>

#include "platform/log/ProgramLog.h"
#include "platform/os/Event.h"
#include "platform/os/Thread.h"

namespace quorvix {

namespace {

// Shared by every cycle thread of the process: a wake meant for one serves all of them.
platform::Event& WakeEvent() {
    static platform::Event wake(true);
    return wake;
}

std::atomic<uint64_t> g_wakes{0};

}  // namespace

void WakeRunCycle() {
    g_wakes.fetch_add(1);
    WakeEvent().Set();
}

uint64_t RunCycleWakes() {
    return g_wakes.load();
}

CCycleThread::CCycleThread(ICycleSteps& document, ICycleApp* app)
    : m_document(document),
      m_app(app),
      m_stop(std::make_unique<platform::Event>(true)),
      m_exit(std::make_unique<platform::Event>(true)),
      m_thread(std::make_unique<platform::Thread>()) {}

CCycleThread::~CCycleThread() {
    Stop();
}

bool CCycleThread::Resume(std::shared_ptr<platform::Event> started,
                          std::shared_ptr<platform::Event> failed) {
    m_started = std::move(started);
    m_failed = std::move(failed);
    return m_thread->Start([this] {
        InitInstance();
        Delete();
    });
}

bool CCycleThread::HasEnded() const {
    return m_exit->IsSet();
}

void CCycleThread::Stop() {
    if (!m_thread->IsStarted())
        return;
    m_stop->Set();
    int steps = 0;
    while (!m_exit->Wait(kStopWaitStepMs))
        platform::LogError("CCycleThread::Stop - the cycle thread has not ended after %d s",
                           ++steps * static_cast<int>(kStopWaitStepMs / 1000));
    m_thread->Join();
}

void CCycleThread::RequestStop() {
    m_stop->Set();
}

void CCycleThread::Delete() {
    m_exit->Set();
}

// A pause at rest waits for a guess, in whole milliseconds, of when an answer comes: it may end
// an eighth of itself late, 3 ms at most, so the system wakes the cycle together with other
// timers rather than for it alone (each wake from idle is dear on a virtual machine). A busy
// cycle's pauses of a millisecond or two end at most 125 to 250 us late.
void CCycleThread::SlackFor(uint32_t pauseMs) {
    constexpr std::chrono::microseconds kLeast{50}, kMost{3000};
    const auto slack = std::clamp<std::chrono::microseconds>(std::chrono::milliseconds(pauseMs) / 8,
                                                             kLeast, kMost);
    if (slack == m_slack)
        return;
    platform::SetTimerSlack(slack);
    m_slack = slack;
}

void CCycleThread::InitInstance() {
    auto signal = [](const std::shared_ptr<platform::Event>& event) {
        if (event)
            event->Set();
    };
    if (!m_document.RunStartCycle()) {
        platform::LogInfo("RunStartCycle fails\n");
        signal(m_failed);
        return;
    }
    signal(m_started);

    // Service mode: clients are served only once ServiceMain has loaded the toolkit. A stop
    // meanwhile (the service is stopped before it ran) ends the wait too.
    if (m_app) {
        if (auto startEvent = m_app->GetStartEvent())
            platform::Event::WaitAny({startEvent.get(), m_stop.get()});
    }
    if (!m_stop->IsSet()) {
        platform::LogInfo("Start opc toolkit");
        if (m_app && !m_app->StartToolkit()) {
            platform::LogInfo("entry->start fails\n");
            // The devices are connected: release them and empty the address space, so the
            // failed start ends with the run off as a failed device start does.
            m_document.RunStopCycle();
            m_document.OnRunFailed();
            signal(m_failed);
            return;
        }
        while (!m_stop->IsSet()) {
            if (!m_document.HasData())
                break;
            // A wake during the cycle is served by the cycle's own passes or ends the pause.
            WakeEvent().Reset();
            auto begin = std::chrono::steady_clock::now();
            m_document.RunCycle();
            if (m_app)
                m_app->ServeClientItems();
            m_cycles.fetch_add(1);
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - begin)
                               .count();
            uint32_t pause = kCycleTimeMs > elapsed ? kCycleTimeMs - elapsed : 0;
            if (pause < kMinimumPauseMs)
                pause = kMinimumPauseMs;
            pause = std::max(pause, std::min(m_document.IdleMs(), kLongestPauseMs));
            SlackFor(pause);
            platform::Event::WaitAny({m_stop.get(), &WakeEvent()}, pause);
        }
    }
    m_document.RunStopCycle();
    if (m_app) {
        m_app->stop();
        m_app->ReleaseClientItems();
    }
}

}  // namespace quorvix
