#pragma once
// CCycleThread: the run cycle. While the run is on, this thread connects every device to its
// communication server, starts the OPC toolkit and then loops: a read and a write pass over
// all devices and a pause of 1 ms, until it is told to stop. The document owns the thread
// object, starts it and stops it; the steps themselves are the document's.
//
// The pause is a wait: at rest nothing is due for longer than 1 ms, and the thread sleeps until
// the document's next due pass (IdleMs) or until something wakes it (WakeRunCycle: a client's
// write or new item; the stop).
//
// The thread and the document meet through events only. The started and failed events are
// shared by both, so neither side signals an event the other has already let go.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {
class Event;
class Thread;
}  // namespace platform

namespace quorvix {

// What the cycle thread calls on its document.
class ICycleSteps {
public:
    virtual bool RunStartCycle() = 0;
    virtual bool RunCycle() = 0;
    virtual bool RunStopCycle() = 0;
    // Whether the document still has a configuration tree.
    virtual bool HasData() = 0;
    // How long nothing is due after a cycle: the pause may last so long (at least the minimum
    // pause). 0: the pause of 1 ms.
    virtual uint32_t IdleMs() { return 0; }
    // The toolkit did not start after the devices were connected; the thread has stopped them
    // again. The document clears its run flag.
    virtual void OnRunFailed() = 0;

protected:
    ~ICycleSteps() = default;
};

// What the cycle thread calls on its application.
class ICycleApp {
public:
    // Service mode: the event set once the toolkit is loaded; null otherwise.
    virtual std::shared_ptr<platform::Event> GetStartEvent() const = 0;
    // Starts serving; false when the toolkit refuses.
    virtual bool StartToolkit() = 0;
    // Once per cycle: starts new client items, ends those let go.
    virtual void ServeClientItems() = 0;
    // Tells clients the server shuts down and stops the toolkit.
    virtual void stop() = 0;
    // Once the toolkit has stopped serving: ends every client item.
    virtual void ReleaseClientItems() = 0;

protected:
    ~ICycleApp() = default;
};

// Ends the pause of every run cycle at once: something is due that the cycle cannot foresee.
// Any thread may call it.
void WakeRunCycle();
// How many wakes there were so far: a cycle that finds it changed passes every device.
uint64_t RunCycleWakes();

class CCycleThread {
public:
    static constexpr uint32_t kCycleTimeMs = 1;
    static constexpr uint32_t kMinimumPauseMs = 1;
    static constexpr uint32_t kStopWaitStepMs = 30000;
    // The longest pause at rest: whatever was not foreseen is served within it.
    static constexpr uint32_t kLongestPauseMs = 1000;

    // `app` may be null: no service start event, no toolkit.
    CCycleThread(ICycleSteps& document, ICycleApp* app);
    // Stops a thread that still runs.
    ~CCycleThread();
    CCycleThread(const CCycleThread&) = delete;
    CCycleThread& operator=(const CCycleThread&) = delete;

    // Hands over the events and starts the thread; false when no thread could be made.
    bool Resume(std::shared_ptr<platform::Event> started, std::shared_ptr<platform::Event> failed);
    // Ends the thread: sets the stop event and waits for the thread's end (in steps of 30 s,
    // each further step logged). Harmless when it has already ended or never ran.
    void Stop();
    // Sets the stop event without waiting: the thread stops and releases the devices on its
    // own time (HasEnded tells when), Stop then only joins it.
    void RequestStop();
    // Whether the thread body has ended.
    bool HasEnded() const;
    // Number of cycles run so far.
    uint64_t CycleCount() const { return m_cycles.load(); }

private:
    void InitInstance();
    void Delete();
    // Lets the pause of `pauseMs` end a little late (see the .cpp).
    void SlackFor(uint32_t pauseMs);

    ICycleSteps& m_document;
    ICycleApp* m_app;
    std::unique_ptr<platform::Event> m_stop;
    std::unique_ptr<platform::Event> m_exit;
    std::shared_ptr<platform::Event> m_started;
    std::shared_ptr<platform::Event> m_failed;
    std::unique_ptr<platform::Thread> m_thread;
    std::atomic<uint64_t> m_cycles{0};
    std::chrono::microseconds m_slack{0};  // the cycle thread's timer slack, as last set
};

}  // namespace quorvix
