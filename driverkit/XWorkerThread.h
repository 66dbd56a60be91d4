#pragma once
// CXWorkerThread: runs its worker's DoYourWork back to back until it is stopped. The pacing
// lies inside the cycle step; an idle worker waits between steps for its next job
// (CXWorker::AfterStep).

#include "platform/os/Event.h"
#include "platform/os/Thread.h"

namespace driverkit {

class CXWorker;

class CXWorkerThread {
public:
    explicit CXWorkerThread(CXWorker* worker);
    ~CXWorkerThread();  // stops a thread that still runs
    CXWorkerThread(const CXWorkerThread&) = delete;
    CXWorkerThread& operator=(const CXWorkerThread&) = delete;

    // False when the thread cannot be created.
    bool Start();
    // Sets the stop event and waits, without limit, for the current step to end.
    void Stop();
    bool IsRunning() const { return m_thread.IsStarted() && !m_stopped.IsSet(); }
    // The location the calling thread's cycle guard names while a guarded step runs; null
    // outside one. A fault report reads it.
    static const char* GuardLocation();

private:
    void Run();

    CXWorker* m_worker;
    platform::Event m_stop{true};
    platform::Event m_stopped{true};
    platform::Thread m_thread;
};

}  // namespace driverkit
