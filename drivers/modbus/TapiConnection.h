#pragma once
// The process's one attachment to the telephony library: its line and phone sides, an object per
// device, a message thread per side that hands the library's notifications to those objects,
// and the list of asynchronous requests a caller can wait for.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/modbus/TapiLine.h"
#include "platform/os/Event.h"
#include "platform/os/Thread.h"

namespace modbus {

class CTapiRequest {
public:
    explicit CTapiRequest(DWORD id) : m_id(id) {}
    virtual ~CTapiRequest() { m_event.Set(); }  // no waiter stays blocked on it

    DWORD Id() const { return m_id; }
    bool IsPending() const { return !m_event.IsSet(); }
    void Complete(LONG result);
    // The reply's result; -1 after timeoutMs (0 or 0xFFFFFFFF: no limit) or when the calling
    // thread's stop event is set (see ScopedStop).
    LONG Await(DWORD timeoutMs);

    // While one lives, waits of this thread end when stop is set: a worker stopped while it
    // dials must not wait out the reply.
    class ScopedStop {
    public:
        explicit ScopedStop(platform::Event* stop);
        ~ScopedStop();

    private:
        platform::Event* m_previous;
    };

private:
    friend class CTapiConnection;
    DWORD m_id;
    std::atomic<DWORD> m_completed{0};  // tick of the reply, 0 while pending
    std::atomic<LONG> m_result{-1};
    platform::Event m_event{true};
};

// Makers of the device objects: the classes Startup was given.
using LineMaker = CTapiLine* (*)();
using AddressMaker = CTapiAddress* (*)();
using CallMaker = CTapiCall* (*)();
using PhoneMaker = CTapiPhone* (*)();

class CTapiConnection {
public:
    CTapiConnection() = default;
    virtual ~CTapiConnection();
    CTapiConnection(const CTapiConnection&) = delete;
    CTapiConnection& operator=(const CTapiConnection&) = delete;

    LONG Startup(const char* appName, LineMaker lineClass = nullptr,
                 AddressMaker addressClass = nullptr, CallMaker callClass = nullptr,
                 PhoneMaker phoneClass = nullptr, DWORD apiVersion = tapi::kApiVersion22);
    LONG Stop();

    DWORD LineCount() const { return m_lineCount; }
    DWORD PhoneCount() const { return m_phoneCount; }
    CTapiLine* LineAt(DWORD deviceId);
    CTapiPhone* PhoneAt(DWORD deviceId);
    CTapiLine* FindLineNamed(const std::string& name);
    CTapiLine* FindLineForMedia(DWORD mediaModes);
    HLINEAPP LineAppHandle() const { return m_hLineApp; }
    HPHONEAPP PhoneAppHandle() const { return m_hPhoneApp; }

    CTapiRequest* TrackRequest(LONG result);
    LONG AwaitRequest(LONG result, DWORD timeoutMs);

    // The message threads'.
    void CompleteRequest(DWORD id, LONG result);
    CTapiRequest* FindRequest(DWORD id);
    void PurgeRequests(DWORD ageMs);
    void AddLine(DWORD deviceId);
    void RemoveLine(DWORD deviceId);
    void AddPhone(DWORD deviceId);
    void RemovePhone(DWORD deviceId);
    void RunLineMessages();
    void RunPhoneMessages();

    CTapiAddress* NewAddress() const { return m_addressClass(); }
    CTapiCall* NewCall() const { return m_callClass(); }

private:
    // A message thread and the event it sets when it ends.
    struct MessageThread {
        platform::Thread thread;
        platform::Event gone{true};
    };
    bool StartThread(std::unique_ptr<MessageThread>& slot, void (CTapiConnection::*body)());
    void StopThread(std::unique_ptr<MessageThread>& slot);

    std::mutex m_startupLock;
    std::atomic<HLINEAPP> m_hLineApp{0};
    std::atomic<HPHONEAPP> m_hPhoneApp{0};
    std::atomic<DWORD> m_lineCount{0}, m_phoneCount{0};
    std::recursive_mutex m_lineLock, m_phoneLock, m_requestLock;
    std::vector<std::unique_ptr<CTapiLine>> m_lines;
    std::vector<std::unique_ptr<CTapiPhone>> m_phones;
    std::vector<std::unique_ptr<CTapiRequest>> m_requests;
    LineMaker m_lineClass = nullptr;
    AddressMaker m_addressClass = nullptr;
    CallMaker m_callClass = nullptr;
    PhoneMaker m_phoneClass = nullptr;
    std::unique_ptr<MessageThread> m_lineThread, m_phoneThread;
    // Threads that did not end after their shutdown: joined by a later Stop once they have.
    std::vector<std::unique_ptr<MessageThread>> m_abandoned;
    TAPIHANDLE m_lineEvent = 0, m_phoneEvent = 0;
};

// The one TAPI connection of the process, made on first use.
CTapiConnection& TheTapiConnection();

}  // namespace modbus
