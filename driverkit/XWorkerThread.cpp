#include "driverkit/XWorkerThread.h"

#include "driverkit/XWorker.h"

namespace driverkit {

CXWorkerThread::CXWorkerThread(CXWorker* worker) : m_worker(worker) {}

CXWorkerThread::~CXWorkerThread() {
    Stop();
}

bool CXWorkerThread::Start() {
    return m_thread.Start([this] { Run(); });
}

void CXWorkerThread::Run() {
    while (!m_stop.IsSet())
        m_worker->DoYourWork();
    m_stopped.Set();
}

void CXWorkerThread::Stop() {
    if (!m_thread.IsStarted())
        return;
    m_stop.Set();
    if (!m_thread.IsCurrent())
        m_stopped.Wait();
    m_thread.Join();
}

}  // namespace driverkit
