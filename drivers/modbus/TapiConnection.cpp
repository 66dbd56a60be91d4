/*
 * Starts and stops the telephony library and carries its messages to the line and phone objects.
 * Startup initialises the line side and then the phone side, each with a message thread that loops
 * until the library refuses its handle. A reply message completes the CTapiRequest of its id,
 * which is how a thread blocked in AwaitRequest gets its result; other messages go to the device
 * object they name. The device lists and the request list are shared between callers and message
 * threads, each under its own lock. Stop shuts down each side, waits for its thread, and then
 * drops the objects.
 */
#include "drivers/modbus/TapiConnection.h"

#include <algorithm>

#include "drivers/modbus/TapiEntries.h"
#include "platform/log/ProgramLog.h"
#include "platform/text/NoCase.h"
#include "platform/time/Tick.h"

namespace modbus {

namespace {

using namespace tapi;

// The stop event that Await watches on this thread; null when no ScopedStop is alive.
thread_local platform::Event* t_stop = nullptr;

CTapiLine* DefaultLine() {
    return new CTapiLine;
}
CTapiAddress* DefaultAddress() {
    return new CTapiAddress;
}
CTapiCall* DefaultCall() {
    return new CTapiCall;
}
CTapiPhone* DefaultPhone() {
    return new CTapiPhone;
}

// An asynchronous call answers a positive request id; zero and negative values are final results.
bool IsRequest(LONG result) {
    return result > 0;
}

// The line or phone a message names by its callback instance, while it is one of ours. The
// library may still hand out a message for one that has gone (closed, removed, or of an earlier
// start), and a deleted object must not take it. Lines and phones go on this message's own
// thread, or once it has stopped.
template <class T>
T* Known(std::recursive_mutex& lock, const std::vector<std::unique_ptr<T>>& list,
         DWORD_PTR instance) {
    if (instance == 0)
        return nullptr;
    std::lock_guard guard(lock);
    // Addresses are compared without being followed, so an instance whose object has gone just
    // finds no match.
    for (const auto& p : list)
        if (reinterpret_cast<DWORD_PTR>(p.get()) == instance)
            return p.get();
    return nullptr;
}

}  // namespace

// The earlier event is remembered and put back by the destructor, so scopes can nest as long as
// they end in reverse order.
CTapiRequest::ScopedStop::ScopedStop(platform::Event* stop) : m_previous(t_stop) {
    t_stop = stop;
}

CTapiRequest::ScopedStop::~ScopedStop() {
    t_stop = m_previous;
}

void CTapiRequest::Complete(LONG result) {
    // The result is stored before the event is set, because a waiter reads m_result as soon as it
    // wakes.
    m_result = result;
    DWORD now = platform::TickCount();
    // Zero means pending in m_completed, so a reply at tick 0 is recorded as tick 1.
    m_completed = now ? now : 1;
    m_event.Set();
}

LONG CTapiRequest::Await(DWORD timeoutMs) {
    DWORD wait = timeoutMs == 0 ? platform::Event::kInfinite : timeoutMs;
    if (t_stop) {
        // A stop that is already set wins even over a reply that has come.
        if (t_stop->IsSet())
            return -1;
        int which = platform::Event::WaitAny({&m_event, t_stop}, wait);
        // Index 0 is m_event; a stop or a time-out gives -1.
        return which == 0 ? m_result.load() : -1;
    }
    return m_event.Wait(wait) ? m_result.load() : -1;
}

CTapiConnection& TheTapiConnection() {
    // Built once even when several threads ask at the same time; its destructor runs Stop at the
    // end of the process.
    static CTapiConnection connection;
    return connection;
}

CTapiConnection::~CTapiConnection() {
    Stop();
    // Threads still held in the library are left to the process's end.
    for (auto& t : m_abandoned)
        (void)t.release();
}

LONG CTapiConnection::Startup(const char* appName, LineMaker lineClass, AddressMaker addressClass,
                              CallMaker callClass, PhoneMaker phoneClass, DWORD apiVersion) {
    std::lock_guard startup(m_startupLock);
    // One side still up is enough to refuse, so a second Startup needs a Stop first.
    if (m_hLineApp || m_hPhoneApp)
        return kLineErrNoMultipleInstance;
    m_lineClass = lineClass ? lineClass : DefaultLine;
    m_addressClass = addressClass ? addressClass : DefaultAddress;
    m_callClass = callClass ? callClass : DefaultCall;
    m_phoneClass = phoneClass ? phoneClass : DefaultPhone;

    LINEINITIALIZEEXOPTIONS lineOptions{};
    lineOptions.dwTotalSize = sizeof lineOptions;
    lineOptions.dwOptions = kInitializeExUseEvent;
    DWORD version = apiVersion, count = 0;
    HLINEAPP hLineApp = 0;
    LONG r;
    // The library may ask for the initialisation to be repeated, and then it is tried again until
    // it gives another answer.
    do
        r = lineInitializeExA(&hLineApp, nullptr, nullptr, appName, &count, &version, &lineOptions);
    while (r == kLineErrReinit);
    if (r != 0)
        return r;
    if (lineOptions.hEvent == 0) {
        lineShutdown(hLineApp);
        return kLineErrNoMem;
    }
    // The handle must be stored before the thread starts, because RunLineMessages reads it once on
    // entry.
    m_hLineApp = hLineApp;
    m_lineEvent = lineOptions.hEvent;
    m_lineCount = count;
    // Without its thread the line side is undone here by hand; there is no thread to wait for and
    // no line object yet.
    if (!StartThread(m_lineThread, &CTapiConnection::RunLineMessages)) {
        lineShutdown(hLineApp);
        m_hLineApp = 0;
        m_lineCount = 0;
        return kLineErrOperationFailed;
    }
    {
        std::lock_guard lock(m_lineLock);
        for (DWORD id = 0; id < count; ++id) {
            std::unique_ptr<CTapiLine> line(m_lineClass());
            line->Attach(this, id);
            m_lines.push_back(std::move(line));
        }
    }

    PHONEINITIALIZEEXOPTIONS phoneOptions{};
    phoneOptions.dwTotalSize = sizeof phoneOptions;
    phoneOptions.dwOptions = kInitializeExUseEvent;
    // The line call may have changed both variables, so the phone side starts again from the
    // version asked for and a count of zero.
    version = apiVersion;
    count = 0;
    HPHONEAPP hPhoneApp = 0;
    do
        r = phoneInitializeExA(&hPhoneApp, nullptr, nullptr, appName, &count, &version,
                               &phoneOptions);
    while (r == kPhoneErrReinit);
    if (r == 0 && phoneOptions.hEvent == 0) {
        phoneShutdown(hPhoneApp);
        r = kPhoneErrNoMem;
    }
    if (r == 0) {
        m_hPhoneApp = hPhoneApp;
        m_phoneEvent = phoneOptions.hEvent;
        m_phoneCount = count;
        if (!StartThread(m_phoneThread, &CTapiConnection::RunPhoneMessages)) {
            phoneShutdown(hPhoneApp);
            m_hPhoneApp = 0;
            m_phoneCount = 0;
            r = kPhoneErrOperationFailed;
        }
    }
    // A phone failure takes the line side down as well: Startup leaves both sides running or
    // neither. The caller gets the phone error, not the result of Stop.
    if (r != 0) {
        Stop();
        return r;
    }
    std::lock_guard lock(m_phoneLock);
    for (DWORD id = 0; id < count; ++id) {
        std::unique_ptr<CTapiPhone> phone(m_phoneClass());
        phone->Attach(this, id);
        m_phones.push_back(std::move(phone));
    }
    return 0;
}

bool CTapiConnection::StartThread(std::unique_ptr<MessageThread>& slot,
                                  void (CTapiConnection::*body)()) {
    auto t = std::make_unique<MessageThread>();
    // The thread keeps this raw pointer, which stays good when the owning pointer moves to the
    // slot or to m_abandoned.
    MessageThread* raw = t.get();
    if (!t->thread.Start([this, body, raw] {
            (this->*body)();
            raw->gone.Set();
        }))
        return false;
    slot = std::move(t);
    return true;
}

void CTapiConnection::StopThread(std::unique_ptr<MessageThread>& slot) {
    if (!slot)
        return;
    // The event is the last thing the thread touches, so once it is set Join returns quickly. The
    // wait is bounded to 5 seconds to keep Stop from hanging on a thread held in the library.
    if (!slot->gone.Wait(5000)) {
        // No thread is killed: one that does not end is kept until it has.
        platform::LogError("A telephony message thread did not end after the shutdown");
        m_abandoned.push_back(std::move(slot));
        return;
    }
    slot->thread.Join();
    slot.reset();
}

LONG CTapiConnection::Stop() {
    LONG result = 0;
    {
        std::lock_guard lock(m_requestLock);
        m_requests.clear();
    }
    // Threads left over from an earlier Stop get another 5 seconds each, so two that are still
    // held delay this by 10.
    std::erase_if(m_abandoned, [](const std::unique_ptr<MessageThread>& t) {
        if (!t->gone.Wait(5000))
            return false;
        t->thread.Join();
        return true;
    });
    // Exchanging the handle for 0 lets just one caller shut the side down. The shutdown comes
    // before StopThread because it is what makes the message loop end.
    if (HLINEAPP h = m_hLineApp.exchange(0)) {
        result = lineShutdown(h);
        StopThread(m_lineThread);
    }
    if (HPHONEAPP h = m_hPhoneApp.exchange(0)) {
        result = phoneShutdown(h);
        StopThread(m_phoneThread);
    }
    // The objects go after the threads have been waited for, since a message in progress may still
    // be using one.
    std::lock_guard lines(m_lineLock);
    std::lock_guard phones(m_phoneLock);
    m_lines.clear();
    m_phones.clear();
    m_lineCount = 0;
    m_phoneCount = 0;
    return result;
}

// The lock covers the lookup alone; the object stays the connection's, and the caller must not
// delete it or keep it past Stop.
CTapiLine* CTapiConnection::LineAt(DWORD deviceId) {
    std::lock_guard lock(m_lineLock);
    if (deviceId >= m_lineCount || deviceId >= m_lines.size())
        return nullptr;
    return m_lines[deviceId].get();
}

CTapiPhone* CTapiConnection::PhoneAt(DWORD deviceId) {
    std::lock_guard lock(m_phoneLock);
    if (deviceId >= m_phoneCount || deviceId >= m_phones.size())
        return nullptr;
    return m_phones[deviceId].get();
}

CTapiLine* CTapiConnection::FindLineNamed(const std::string& name) {
    if (name.empty())
        return nullptr;
    std::lock_guard lock(m_lineLock);
    // Case is ignored, and of two lines with the same name the one with the lower id is found.
    for (DWORD id = 0; id < m_lineCount && id < m_lines.size(); ++id)
        if (platform::text::EqualsNoCase(m_lines[id]->DisplayName(), name))
            return m_lines[id].get();
    return nullptr;
}

CTapiLine* CTapiConnection::FindLineForMedia(DWORD mediaModes) {
    std::lock_guard lock(m_lineLock);
    for (DWORD id = 0; id < m_lineCount && id < m_lines.size(); ++id) {
        LINEDEVCAPS* caps = m_lines[id]->QueryCaps();
        // Every requested bit must be offered: a request for 0x14 does not match a line that has
        // just 0x10. A request of 0 takes the first line whose capabilities can be read.
        if (caps && (caps->dwMediaModes & mediaModes) == mediaModes)
            return m_lines[id].get();
    }
    return nullptr;
}

CTapiRequest* CTapiConnection::TrackRequest(LONG result) {
    if (!IsRequest(result))
        return nullptr;
    DWORD id = static_cast<DWORD>(result);
    std::lock_guard lock(m_requestLock);
    for (auto& r : m_requests) {
        if (r->m_id != id)
            continue;
        DWORD done = r->m_completed;
        // A recent reply is kept, because it may have arrived before its caller came to track it.
        // With a reply at tick 1000, tracking at 4000 returns the finished request, while tracking
        // at 12000 is 11000 ms later and makes it pending again.
        if (done != 0 && platform::TickElapsed(done, platform::TickCount()) > 10000) {
            // The library gave the id out again.
            r->m_event.Reset();
            r->m_completed = 0;
            r->m_result = -1;
        }
        return r.get();
    }
    m_requests.push_back(std::make_unique<CTapiRequest>(id));
    return m_requests.back().get();
}

LONG CTapiConnection::AwaitRequest(LONG result, DWORD timeoutMs) {
    // Immediate results pass straight through, so callers can hand over whatever the library
    // function returned.
    if (!IsRequest(result))
        return result;
    CTapiRequest* request = FindRequest(static_cast<DWORD>(result));
    if (!request)
        return kLineErrInvalParam;
    // Requests are removed by the purge only once completed, and Stop runs on no waiting thread.
    return request->Await(timeoutMs);
}

void CTapiConnection::CompleteRequest(DWORD id, LONG result) {
    // If the reply is first, the record is made here and completed at once; the caller's
    // TrackRequest then finds it with its result.
    CTapiRequest* request = FindRequest(id);
    if (!request)
        request = TrackRequest(static_cast<LONG>(id));  // the reply overtook its caller
    if (request)
        request->Complete(result);
}

CTapiRequest* CTapiConnection::FindRequest(DWORD id) {
    std::lock_guard lock(m_requestLock);
    for (auto& r : m_requests)
        if (r->m_id == id)
            return r.get();
    return nullptr;
}

void CTapiConnection::PurgeRequests(DWORD ageMs) {
    std::lock_guard lock(m_requestLock);
    DWORD now = platform::TickCount();
    std::erase_if(m_requests, [&](const std::unique_ptr<CTapiRequest>& r) {
        DWORD done = r->m_completed;
        // With an age of 5000, a request completed at tick 20000 stays at 25000 and goes at 25001.
        // A pending one is kept however old it is.
        return !r->IsPending() && done != 0 && platform::TickElapsed(done, now) > ageMs;
    });
}

void CTapiConnection::AddLine(DWORD deviceId) {
    std::unique_ptr<CTapiLine> line(m_lineClass());
    // Attach calls into the library, so it is done before the lock is taken.
    line->Attach(this, deviceId);
    std::lock_guard lock(m_lineLock);
    // The device id is the index in m_lines, so the list grows until the id fits.
    if (deviceId >= m_lines.size())
        m_lines.resize(deviceId + 1);
    m_lines[deviceId] = std::move(line);
    ++m_lineCount;
    // The lock is still held here; being recursive, it lets the handler call LineAt or a search on
    // this thread.
    m_lines[deviceId]->NotifyCreated();
}

void CTapiConnection::RemoveLine(DWORD deviceId) {
    CTapiLine* line = LineAt(deviceId);
    if (!line)
        return;
    // The object is flagged and told but stays in m_lines, so pointers handed out earlier do not
    // dangle at this point.
    line->m_flags |= 1;
    line->NotifyRemoved();
    --m_lineCount;
}

void CTapiConnection::AddPhone(DWORD deviceId) {
    std::unique_ptr<CTapiPhone> phone(m_phoneClass());
    // As in AddLine, the library is asked before the lock is taken.
    phone->Attach(this, deviceId);
    std::lock_guard lock(m_phoneLock);
    if (deviceId >= m_phones.size())
        m_phones.resize(deviceId + 1);
    m_phones[deviceId] = std::move(phone);
    ++m_phoneCount;
    m_phones[deviceId]->NotifyCreated();
}

void CTapiConnection::RemovePhone(DWORD deviceId) {
    CTapiPhone* phone = PhoneAt(deviceId);
    if (!phone)
        return;
    // As with lines, the object is marked and kept in the list.
    phone->m_flags |= 1;
    phone->NotifyRemoved();
    --m_phoneCount;
}

void CTapiConnection::RunLineMessages() {
    // Stop sets the member to 0 while this loop may be waiting, so the loop works with its own
    // copy.
    HLINEAPP app = m_hLineApp;
    for (;;) {
        LINEMESSAGE m{};
        // The limit of 5 seconds lets the purge below run on a quiet line too.
        LONG r = lineGetMessage(app, &m, 5000);
        if (r == kLineErrInvalAppHandle || r == kLineErrOperationUnavail)
            break;
        if (r == 0) {
            // The callback instance is the object address that OpenLine gave the library.
            CTapiLine* line = Known(m_lineLock, m_lines, m.dwCallbackInstance);
            switch (m.dwMessageID) {
                case kLineReply:
                    CompleteRequest(static_cast<DWORD>(m.dwParam1), static_cast<LONG>(m.dwParam2));
                    break;
                case kLineCreate:
                    AddLine(static_cast<DWORD>(m.dwParam1));
                    break;
                case kLineRemove:
                    RemoveLine(static_cast<DWORD>(m.dwParam1));
                    break;
                case kLineClose:
                    if (line)
                        line->NotifyForcedClose();
                    break;
                default:
                    if (line)
                        line->Dispatch(m.hDevice, m.dwMessageID, m.dwParam1, m.dwParam2,
                                       m.dwParam3);
                    break;
            }
        }
        // This also clears the phone side's finished requests, as both sides share one list.
        PurgeRequests(5000);
    }
}

void CTapiConnection::RunPhoneMessages() {
    HPHONEAPP app = m_hPhoneApp;
    for (;;) {
        PHONEMESSAGE m{};
        // No time limit is needed, because there is no periodic work in this loop; the shutdown
        // ends the wait.
        LONG r = phoneGetMessage(app, &m, 0xFFFFFFFFu);
        if (r == kPhoneErrInvalAppHandle || r == kPhoneErrOperationUnavail)
            break;
        if (r != 0)
            continue;
        CTapiPhone* phone = Known(m_phoneLock, m_phones, m.dwCallbackInstance);
        switch (m.dwMessageID) {
            case kPhoneReply:
                CompleteRequest(static_cast<DWORD>(m.dwParam1), static_cast<LONG>(m.dwParam2));
                break;
            case kPhoneCreate:
                AddPhone(static_cast<DWORD>(m.dwParam1));
                break;
            case kPhoneRemove:
                RemovePhone(static_cast<DWORD>(m.dwParam1));
                break;
            case kPhoneClose:
                if (phone)
                    phone->NotifyForcedClose();
                break;
            default:
                if (phone)
                    phone->Dispatch(m.hDevice, m.dwMessageID, m.dwParam1, m.dwParam2, m.dwParam3);
                break;
        }
    }
}

}  // namespace modbus
