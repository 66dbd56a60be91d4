#include "driverkit/XCollector.h"

#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "driverkit/XWorker.h"

namespace driverkit {

namespace {

// The server-wide map. Two classes may use one key (each has its own worker for it), so a key
// may name several workers.
struct ServerWorkers {
    std::mutex mutex;
    std::multimap<std::string, CXWorker*> map;
};

// Never destroyed: collectors are static objects too, and the last of them may still take
// its workers out of the map at program end.
ServerWorkers& Server() {
    static ServerWorkers* s = new ServerWorkers;
    return *s;
}

void EnterServerWorker(const std::string& key, CXWorker* worker) {
    auto& s = Server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.map.emplace(key, worker);
}

void RemoveServerWorker(const std::string& key, CXWorker* worker) {
    auto& s = Server();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto [first, last] = s.map.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == worker) {
            s.map.erase(it);
            return;
        }
    }
}

}  // namespace

CXCollector::CXCollector(const platform::CRuntimeClass* workerClass) : m_workerClass(workerClass) {}

CXCollector::~CXCollector() {
    // Workers of clients that never stopped: their threads must not outlive the program's
    // static objects.
    std::map<std::string, CXWorker*> left;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        left.swap(m_workers);
        m_links.clear();
    }
    for (auto& [key, worker] : left) {
        RemoveServerWorker(key, worker);
        worker->Close();
        delete worker;
    }
}

CXWorker* CXCollector::CreateWorker(CXLink* link, const std::string& connection,
                                    const DeviceSettingsPtr& settings) {
    if (!m_workerClass || !m_workerClass->IsDerivedFrom(QUORVIX_CLASS(CXWorker)))
        return nullptr;
    platform::CObject* object = m_workerClass->CreateObject();
    auto* worker = dynamic_cast<CXWorker*>(object);
    if (!worker) {
        delete object;
        return nullptr;
    }
    // The worker's thread asks its most recent link for the variant code on its first step
    // (an S7 LAN adapter needs its probe before the connection): known before the start.
    worker->SetRecentLink(link);
    worker->SetDeviceSettings(settings);
    if (!worker->Start(link ? link->GetTypeNameText() : std::string(), connection)) {
        delete worker;
        return nullptr;
    }
    return worker;
}

CXWorker* CXCollector::GetWorker(CXLink* link, const std::string& connection,
                                 const DeviceSettingsPtr& settings) {
    const std::string k = settings ? settings->WorkerKey() : connection;
    std::lock_guard<std::mutex> lock(m_mutex);
    CXWorker* worker = nullptr;
    if (auto it = m_workers.find(k); it != m_workers.end()) {
        worker = it->second;
    } else {
        worker = CreateWorker(link, connection, settings);
        if (!worker)
            return nullptr;
        m_workers.emplace(k, worker);
        EnterServerWorker(k, worker);
    }
    m_links.insert(link);
    worker->AddLinkCount(1);
    return worker;
}

bool CXCollector::ReleaseWorker(CXLink* link, CXWorker* worker) {
    CXWorker* closing = nullptr;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_workers.begin(); it != m_workers.end(); ++it) {
            if (it->second != worker)
                continue;
            found = true;
            if (!m_keepWorkers && worker->AddLinkCount(-1) <= 0) {
                RemoveServerWorker(it->first, worker);
                m_workers.erase(it);
                closing = worker;
            }
            break;
        }
        m_links.erase(link);
    }
    // Closing waits for the worker's current step: outside the lock, so other links of the
    // class can start and stop meanwhile. The worker is out of every map already.
    if (closing) {
        Shell().WorkerClosing(closing);
        closing->Close();
        delete closing;
    }
    return found;
}

int CXCollector::AddLink(CXLink* link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_links.insert(link);
    return static_cast<int>(m_links.size());
}

int CXCollector::RemoveLink(CXLink* link) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_links.erase(link);
    return static_cast<int>(m_links.size());
}

int CXCollector::GetWorkerCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_workers.size());
}

int CXCollector::GetLinkCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(m_links.size());
}

void CXCollector::ForEachServerWorker(
    const std::function<void(const std::string&, CXWorker*)>& fn) {
    auto& s = Server();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto& [key, worker] : s.map)
        fn(key, worker);
}

}  // namespace driverkit
