/*
 * Guards the pointer to the observed worker with one mutex, so that attaching, closing and use
 * exclude each other. Attach takes the slot's lock inside the map's walk; code holding the slot's
 * lock must therefore not walk the map, or the two could deadlock.
 */
#include "driverkitui/ObserverSlot.h"

#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"

namespace driverkit {

bool CObserverSlot::Attach(CXWorker* worker) {
    bool attached = false;
    // Under the map's lock: a worker leaves the map before the collector closes it.
    CXCollector::ForEachServerWorker([&](const std::string&, CXWorker* w) {
        if (w != worker || attached)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_worker = worker;
        m_gone = false;
        attached = true;
    });
    // Null detaches but leaves m_gone as it is; an unknown worker changes nothing, so an earlier
    // one stays attached.
    if (!worker) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_worker = nullptr;
    }
    return attached;
}

bool CObserverSlot::WorkerClosing(CXWorker* worker) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!worker || m_worker != worker)
        return false;
    m_worker = nullptr;
    m_gone = true;
    return true;
}

// The lock covers just the read; to use the worker itself, go through Title or WithStore.
CXWorker* CObserverSlot::Worker() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_worker;
}

std::string CObserverSlot::Title() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_worker ? m_worker->GetTitle() : std::string();
}

bool CObserverSlot::WorkerGone() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_gone;
}

bool IsServerWorker(CXWorker* worker) {
    bool found = false;
    CXCollector::ForEachServerWorker(
        [&](const std::string&, CXWorker* w) { found |= w == worker; });
    return worker && found;
}

CDebugInfo* StoreOf(CXWorker* worker) {
    return worker ? worker->GetDebugInfo() : nullptr;
}

}  // namespace driverkit
