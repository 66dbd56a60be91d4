/*
 * Runs a worker's cycle step again and again on a thread of its own until the stop event is set.
 * Run asks the worker once for a guard location and, if there is one, keeps it in a thread-local
 * variable around each step. Stop sets the event, wakes the worker, waits for Run's closing signal
 * and then joins.
 */
#include "driverkit/XWorkerThread.h"

#include "driverkit/XWorker.h"

namespace driverkit {

namespace {

thread_local const char* t_guardLocation = nullptr;

// Names the location for the span of one cycle step.
class CycleGuard {
public:
    explicit CycleGuard(const char* location) : m_previous(t_guardLocation) {
        t_guardLocation = location;
    }
    ~CycleGuard() { t_guardLocation = m_previous; }
    CycleGuard(const CycleGuard&) = delete;
    CycleGuard& operator=(const CycleGuard&) = delete;

private:
    const char* m_previous;
};

}  // namespace

const char* CXWorkerThread::GuardLocation() {
    return t_guardLocation;
}

CXWorkerThread::CXWorkerThread(CXWorker* worker) : m_worker(worker) {}

CXWorkerThread::~CXWorkerThread() {
    Stop();
}

bool CXWorkerThread::Start() {
    return m_thread.Start([this] { Run(); });
}

void CXWorkerThread::Run() {
    const char* guard = m_worker->GetCycleGuard();
    while (!m_stop.IsSet()) {
        if (guard) {
            CycleGuard scope(guard);
            m_worker->DoYourWork();
        } else {
            m_worker->DoYourWork();
        }
        if (!m_stop.IsSet())
            m_worker->AfterStep(&m_stop);
    }
    m_stopped.Set();
}

void CXWorkerThread::Stop() {
    if (!m_thread.IsStarted())
        return;
    m_stop.Set();
    m_worker->WakeWorker();
    // A step may call Stop on its own thread. Waiting there would hang, because Run sets m_stopped
    // only after that step has returned.
    if (!m_thread.IsCurrent())
        m_stopped.Wait();
    m_thread.Join();
}

}  // namespace driverkit
