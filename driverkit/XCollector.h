#pragma once
// CXCollector: one per server class. Finds or creates the one worker for a worker key and
// counts the links that hold it; the last link's release closes and deletes the worker.
// Every worker of every class is also listed in one server-wide map (the observer lists the
// devices from it). The maps have locks of their own: any number of clients may call at once.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "driverkit/DeviceSettings.h"
#include "platform/classlib/Object.h"

namespace driverkit {

class CXLink;
class CXWorker;

class CXCollector : public platform::CObject {
public:
    // Workers are created from the run-time class of the class's worker type: a class derived
    // from CXWorker that is dynamically creatable (QUORVIX_DECLARE_CLASS in the class body,
    // QUORVIX_IMPLEMENT_SERIAL in its .cpp). No worker object exists before the first Start.
    explicit CXCollector(const platform::CRuntimeClass* workerClass);
    ~CXCollector() override;
    CXCollector(const CXCollector&) = delete;
    CXCollector& operator=(const CXCollector&) = delete;

    // The worker for the settings' key, created on first use with the settings (the worker
    // runs by them, never reading the text again) and started; null when it cannot be created
    // or started. Counts the link.
    CXWorker* GetWorker(CXLink* link, const std::string& connection,
                        const DeviceSettingsPtr& settings);
    // Drops one link from the worker; the last one closes and deletes it. False when the
    // worker is not one of this collector's.
    bool ReleaseWorker(CXLink* link, CXWorker* worker);
    // A new started worker, or null (a worker that fails to start is deleted).
    CXWorker* CreateWorker(CXLink* link, const std::string& connection,
                           const DeviceSettingsPtr& settings);

    // The number of links afterwards.
    int AddLink(CXLink* link);
    int RemoveLink(CXLink* link);

    // Where the class keeps its workers: a worker, once made for a key, serves (thread and
    // connection) until the program ends, whatever its links do; ReleaseWorker then only
    // forgets the link, and a link's Close keeps its worker.
    void SetKeepWorkers(bool on) { m_keepWorkers = on; }
    bool KeepsWorkers() const { return m_keepWorkers; }

    int GetWorkerCount() const;
    int GetLinkCount() const;

    // Visits every worker of the server under the server-wide map's lock.
    static void ForEachServerWorker(const std::function<void(const std::string&, CXWorker*)>& fn);

private:
    const platform::CRuntimeClass* m_workerClass;
    bool m_keepWorkers = false;
    mutable std::mutex m_mutex;
    std::map<std::string, CXWorker*> m_workers;
    std::set<CXLink*> m_links;
};

}  // namespace driverkit
