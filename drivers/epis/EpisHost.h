#pragma once
// The host of the EPIS EMD control, as this server's main dialog holds it: the controls, the
// transfer buffers and the handlers of the read and write messages. A control is touched only
// on the main thread: the worker hands every call over through the main loop and waits for it
// (or gives up when it is being closed). Each worker has a control of its own (a CControlSite),
// so its completion events reach the worker that asked and several interfaces work at once.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/epis/EpisControlAbi.h"

namespace platform {
class MessageLoop;
}

namespace epis {

struct Entries;

// The wrapper of one control instance; main thread only.
class CAx_com {
public:
    CAx_com(EpisEventSink sink, void* context);
    ~CAx_com();
    CAx_com(const CAx_com&) = delete;
    CAx_com& operator=(const CAx_com&) = delete;

    // Whether the control was created (its library found and complete).
    bool Exists() const { return m_control != nullptr; }
    void Start();
    void Stop();
    bool ClosePort(std::int32_t handle);
    void ReadData(EpisVariant* buffer, std::int16_t kind, std::int16_t start, std::int16_t bytes);
    void WriteData(EpisVariant* buffer, std::int16_t kind, std::int16_t start, std::int16_t bytes);
    std::int32_t OpenPort(const std::string& text, std::int16_t port);

    // Why no control could be created (empty when one was).
    static std::string LoadError();

private:
    std::unique_ptr<Entries> m_entries;
    void* m_control = nullptr;
};

// The words of one transfer and the flags the control's events set.
class CControlSite {
public:
    static constexpr std::size_t kTransferElements = 1024;
    static constexpr std::int16_t kDataKind = 11;

    CControlSite();
    ~CControlSite();

    // Main thread: creates the control (false when there is none).
    bool Create();
    // Main thread: the control goes.
    void Destroy();

    // Main thread, each false when the control is missing.
    std::int32_t OpenControlPort(const std::string& text, std::int16_t port);
    bool StartControl();
    bool StopControl();
    bool CloseControlPort(std::int32_t handle);
    // The handlers of the read and write messages: clear the done flags, then the call.
    void OnReadMessage(std::int16_t start, std::int16_t bytes);
    void OnWriteMessage(std::int16_t start, std::int16_t bytes);

    std::array<EpisVariant, kTransferElements>& Buffer() { return m_buffer; }
    bool IsReady() const { return m_ready.load(); }
    bool IsStopped() const { return m_stopped.load(); }
    bool IsReadDone() const { return m_readDone.load(); }
    bool IsWriteDone() const { return m_writeDone.load(); }
    bool Event12() const { return m_event12.load(); }
    bool Event13() const { return m_event13.load(); }

private:
    static void OnEvent(void* context, int event);
    void ClearEventFlags();

    std::unique_ptr<CAx_com> m_control;
    std::array<EpisVariant, kTransferElements> m_buffer{};
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_event12{false};
    std::atomic<bool> m_event13{false};
    std::atomic<bool> m_readDone{false};
    std::atomic<bool> m_writeDone{false};
};

// The one host of the process: the main loop the controls live on.
class CMainDialog {
public:
    // Without a loop every hand-over runs on the calling thread (which is then the main one).
    explicit CMainDialog(platform::MessageLoop* loop);
    ~CMainDialog();

    // Runs the task on the main thread and returns once it ran: true. False when the loop
    // ended before it began, or when `abandon` became true before it began (it then never
    // runs); a task that has begun is always waited for.
    bool RunOnMain(std::function<void()> task, const std::atomic<bool>* abandon = nullptr);
    // The loop ends: from now on nothing is handed over (every RunOnMain answers false).
    void Detach();
    bool IsDetached();

private:
    std::mutex m_mutex;  // the loop pointer while a task is handed over
    platform::MessageLoop* m_loop;
    bool m_detached = false;
};

// The program's hook for the main loop: creates the host on it, or detaches it (null).
void AttachHost(platform::MessageLoop* loop);

// The process's host; null before the program creates it (or when it only registers).
CMainDialog* Host();
void SetHost(CMainDialog* host);

}  // namespace epis
