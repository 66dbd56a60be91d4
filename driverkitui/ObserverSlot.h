#pragma once
// The worker an observer window shows, shared between the window (main thread) and the
// collector's threads: a worker is only attached while it is in the server-wide map, and a
// worker about to be deleted is detached under the slot's lock before WorkerClosing returns,
// so the window never touches a deleted worker.

#include <memory>
#include <mutex>
#include <string>

namespace driverkit {

class CDebugInfo;
class CXWorker;

class CObserverSlot {
public:
    // Attaches the worker when it is still one of the server's; false (and nothing attached)
    // when it is gone.
    bool Attach(CXWorker* worker);
    // The worker closes: detached when it is the one shown; answers whether it was.
    bool WorkerClosing(CXWorker* worker);
    CXWorker* Worker();
    // The shown worker's title, empty without one.
    std::string Title();
    // Set once the shown worker was closed under the window.
    bool WorkerGone();
    // Runs fn on the worker's record store under the slot's lock; false without a worker.
    template <class Fn>
    bool WithStore(Fn&& fn);

private:
    std::mutex m_mutex;
    CXWorker* m_worker = nullptr;
    bool m_gone = false;
};

// Whether the worker is in the server-wide map now.
bool IsServerWorker(CXWorker* worker);
CDebugInfo* StoreOf(CXWorker* worker);

template <class Fn>
bool CObserverSlot::WithStore(Fn&& fn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_worker)
        return false;
    CDebugInfo* store = StoreOf(m_worker);
    if (!store)
        return false;
    fn(*store);
    return true;
}

}  // namespace driverkit
