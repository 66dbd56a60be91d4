/*
 * Loads the EPIS EMD control's shared object, wraps one control instance per site and carries
 * calls from worker threads to the main loop. A worker passes a task to RunOnMain, and the task
 * calls a CControlSite, which forwards to its CAx_com and so to the loaded entry. Completion comes
 * back without a task: the control raises an event, OnEvent sets an atomic flag, and the worker
 * polls that flag. AttachHost has to run with a loop before workers can reach a control, and with
 * null when the loop ends.
 */
#include "drivers/epis/EpisHost.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <string_view>

#include "platform/loop/MessageLoop.h"
#include "platform/os/SharedLibrary.h"
#include "platform/registry/KnownSettings.h"

namespace epis {

// One table per CAx_com. A failed load can leave it partly filled; m_control then stays null, and
// the wrapper methods test that before they call through the table.
struct Entries {
    EpisCreateFn create = nullptr;
    EpisDestroyFn destroy = nullptr;
    EpisStartFn start = nullptr;
    EpisStopFn stop = nullptr;
    EpisClosePortFn closePort = nullptr;
    EpisTransferFn readData = nullptr;
    EpisTransferFn writeData = nullptr;
    EpisOpenPortFn openPort = nullptr;
};

}  // namespace epis

namespace epis {

namespace {

static_assert(std::string_view(kControlClassKey) == platform::settings::kEpisControl.key,
              "the control's key is the setting's");

std::mutex g_entriesMutex;
std::string g_loadError;

// The entries of the control the classes hive names now: read at every creation, so a control
// registered (or moved) later is found without a restart. False with the reason when there is
// none or it lacks an entry.
bool LoadEntries(Entries& e) {
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    platform::HiveSettings classes(platform::settings::kEpisControl.hive);
    const std::optional<std::string> path = classes.Text(platform::settings::kEpisControl);
    if (!classes.Problems().empty()) {
        g_loadError = classes.ProblemText();
        return false;
    }
    if (!path || path->empty()) {
        g_loadError = "the EPIS EMD control is not registered";
        return false;
    }
    std::string why;
    // Only an absolute path is loaded (the loader refuses others): never through the search.
    void* library = platform::LoadSharedLibrary(*path, &why);
    if (!library) {
        g_loadError = why;
        return false;
    }
    std::string missing;
    // A missing entry does not stop the search, so the reason names them all: without stop and
    // openPort it ends in "lacks EpisStop, EpisOpenPort".
    auto find = [&](auto& slot, const char* name) {
        void* address = platform::FindSymbol(library, name);
        if (!address)
            missing += (missing.empty() ? "" : ", ") + std::string(name);
        // The cast takes its type from the slot. Nothing checks it against the library, so the
        // function types in the ABI header must match the real entries.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    find(e.create, kEpisCreate);
    find(e.destroy, kEpisDestroy);
    find(e.start, kEpisStart);
    find(e.stop, kEpisStop);
    find(e.closePort, kEpisClosePort);
    find(e.readData, kEpisReadData);
    find(e.writeData, kEpisWriteData);
    find(e.openPort, kEpisOpenPort);
    if (!missing.empty()) {
        g_loadError = *path + " lacks " + missing;
        return false;
    }
    g_loadError.clear();
    return true;
}

std::atomic<CMainDialog*> g_host{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------------

CAx_com::CAx_com(EpisEventSink sink, void* context) : m_entries(std::make_unique<Entries>()) {
    // create may itself return null. Exists() is then false while LoadError() is empty, because
    // the load succeeded.
    if (LoadEntries(*m_entries))
        m_control = m_entries->create(sink, context);
}

CAx_com::~CAx_com() {
    if (m_control)
        m_entries->destroy(m_control);
}

std::string CAx_com::LoadError() {
    std::lock_guard<std::mutex> lock(g_entriesMutex);
    return g_loadError;
}

void CAx_com::Start() {
    if (m_control)
        m_entries->start(m_control);
}

void CAx_com::Stop() {
    if (m_control)
        m_entries->stop(m_control);
}

bool CAx_com::ClosePort(std::int32_t handle) {
    return m_control && m_entries->closePort(m_control, handle) != 0;
}

void CAx_com::ReadData(EpisVariant* buffer, std::int16_t kind, std::int16_t start,
                       std::int16_t bytes) {
    if (m_control)
        m_entries->readData(m_control, buffer, kind, start, bytes);
}

void CAx_com::WriteData(EpisVariant* buffer, std::int16_t kind, std::int16_t start,
                        std::int16_t bytes) {
    if (m_control)
        m_entries->writeData(m_control, buffer, kind, start, bytes);
}

std::int32_t CAx_com::OpenPort(const std::string& text, std::int16_t port) {
    return m_control ? m_entries->openPort(m_control, text.c_str(), port) : -1;
}

// ---------------------------------------------------------------------------------------------

CControlSite::CControlSite() = default;
CControlSite::~CControlSite() = default;

bool CControlSite::Create() {
    // A wrapper without a control is replaced, so each retry looks the library up again; a living
    // control is kept. The control gets this site's address as event context, so the site must
    // stay where it is while the control exists.
    if (!m_control || !m_control->Exists())
        m_control = std::make_unique<CAx_com>(&CControlSite::OnEvent, this);
    return m_control->Exists();
}

void CControlSite::Destroy() {
    m_control.reset();
}

void CControlSite::OnEvent(void* context, int event) {
    auto* site = static_cast<CControlSite*>(context);
    switch (event) {
        case kEventReady:
            site->m_ready.store(true);
            break;
        case kEventStopped:
            site->m_stopped.store(true);
            break;
        case kEventReadDone:
            site->m_readDone.store(true);
            break;
        case kEventWriteDone:
            site->m_writeDone.store(true);
            break;
        case kEvent12:
            site->m_event12.store(true);
            break;
        case kEvent13:
            site->m_event13.store(true);
            break;
        default:
            break;
    }
}

void CControlSite::ClearEventFlags() {
    m_ready.store(false);
    m_stopped.store(false);
    m_event12.store(false);
    m_event13.store(false);
}

std::int32_t CControlSite::OpenControlPort(const std::string& text, std::int16_t port) {
    // A missing control is a failed open: handle 0 would be a valid port.
    if (!m_control || !m_control->Exists())
        return -1;
    // Cleared before the call, so an event raised during the open is not wiped out.
    ClearEventFlags();
    return m_control->OpenPort(text, port);
}

bool CControlSite::StartControl() {
    if (!m_control || !m_control->Exists())
        return false;
    m_control->Start();
    return true;
}

bool CControlSite::StopControl() {
    if (!m_control || !m_control->Exists())
        return false;
    m_control->Stop();
    return true;
}

bool CControlSite::CloseControlPort(std::int32_t handle) {
    if (!m_control || !m_control->Exists())
        return false;
    // With the ready flag gone, ReadWords and WriteWords refuse to transfer until the control
    // reports ready again.
    ClearEventFlags();
    return m_control->ClosePort(handle);
}

void CControlSite::OnReadMessage(std::int16_t start, std::int16_t bytes) {
    if (!m_control || !m_control->Exists())
        return;
    // Cleared before the call: a completion raised inside it must survive, and one left over from
    // an earlier transfer must not end the coming wait.
    m_readDone.store(false);
    m_writeDone.store(false);
    m_control->ReadData(m_buffer.data(), kDataKind, start, bytes);
}

void CControlSite::OnWriteMessage(std::int16_t start, std::int16_t bytes) {
    if (!m_control || !m_control->Exists())
        return;
    m_readDone.store(false);
    m_writeDone.store(false);
    m_control->WriteData(m_buffer.data(), kDataKind, start, bytes);
}

// ---------------------------------------------------------------------------------------------

CMainDialog::CMainDialog(platform::MessageLoop* loop) : m_loop(loop) {}
CMainDialog::~CMainDialog() = default;

void CMainDialog::Detach() {
    // RunOnMain posts under the same mutex, so once this returns no further post reaches the loop.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_detached = true;
}

bool CMainDialog::RunOnMain(std::function<void()> task, const std::atomic<bool>* abandon) {
    std::unique_lock<std::mutex> hold(m_mutex);
    if (m_detached)
        return false;
    // On the main thread the task runs in place, since waiting there for the loop would wait for
    // itself. The mutex is released first, as the task may call RunOnMain again.
    if (!m_loop || m_loop->IsLoopThread()) {
        hold.unlock();
        task();
        return true;
    }
    // Owned jointly by the caller and the posted closure, because a caller that gives up returns
    // while the closure may still sit in the loop.
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool started = false;
        bool ran = false;
        bool cancelled = false;
        std::function<void()> task;
    };
    auto shared = std::make_shared<Shared>();
    shared->task = std::move(task);
    // Posted under the hold: the loop cannot go meanwhile.
    m_loop->Post([shared] {
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->cancelled)
            return;
        // Marks the point of no return, then frees the lock so the waiting caller can keep polling
        // while the task runs.
        shared->started = true;
        lock.unlock();
        shared->task();
        lock.lock();
        shared->ran = true;
        shared->done.notify_all();
    });
    hold.unlock();
    std::unique_lock<std::mutex> lock(shared->mutex);
    while (!shared->ran) {
        // A loop that ended runs nothing more; a closing worker stops waiting. A task that
        // has begun is waited for: it may use what the caller holds.
        if (!shared->started && ((abandon && abandon->load()) || IsDetached())) {
            // Set under the lock that the closure takes before it starts, so the task cannot run
            // afterwards and touch locals of a caller that has returned.
            shared->cancelled = true;
            return false;
        }
        // Neither the abandon flag nor Detach signals this condition, so the wait wakes about
        // every 20 ms to look at them.
        shared->done.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

bool CMainDialog::IsDetached() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_detached;
}

void AttachHost(platform::MessageLoop* loop) {
    // The host stays for the process's life: a worker may still ask it after the loop ended.
    static std::unique_ptr<CMainDialog> host;
    if (loop) {
        host = std::make_unique<CMainDialog>(loop);
        SetHost(host.get());
    } else if (host) {
        host->Detach();
    }
}

CMainDialog* Host() {
    return g_host.load();
}

void SetHost(CMainDialog* host) {
    g_host.store(host);
}

}  // namespace epis
