#pragma once
// CXWorker: one connection to one device, shared by every link whose worker key names it. Its
// thread (CXWorkerThread) calls DoYourWork until it is stopped; the links' data calls and the
// thread's job steps meet under the worker's lock (the CLockAble base, waited for without
// limit). The base talks to no device: the PLC worker and the protocol workers fill the
// virtual operations.
//
// Lock order: a link's own lists, then the worker's channel-map lock, then the worker lock.
// The worker thread takes only the worker lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/LockAble.h"
#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/DeviceSettings.h"
#include "platform/classlib/Object.h"
#include "platform/os/Event.h"
#include "xtarvo/DeviceLog.h"
#include "xtarvo/HandleTable.h"

namespace driverkit {

// The framework implements the contract and speaks its names.
using namespace xtarvo;

class CXChannel;
class CXLink;
class CXWorkerThread;

class CXWorker : public platform::CObject, public xbase::CLockAble {
    QUORVIX_DECLARE_CLASS(CXWorker)
public:
    // Connection states shown to clients (GetState).
    enum State : int {
        kStateError = 0,
        kStateStandby = 1,
        kStateConnecting = 2,
        kStateRunning = 3
    };
    // The built-in switch items.
    enum Switch : int {
        kSwitchMode = 0,
        kSwitchWriteJobs,
        kSwitchReadJobs,
        kSwitchCommunication,
        kSwitchLowLevel,
        kSwitchCount
    };

    CXWorker();
    ~CXWorker() override;

    // The driver: takes up its device's settings (SettingsAs, never the text again); with
    // parseOnly false it also connects. The text is the device's, for the log. The base does
    // nothing and answers false.
    virtual bool Open(const std::string& connection, bool parseOnly);
    // The settings the device's class read from its text, given before the start (by the
    // collector; a test may give them by hand), and the same as a family's type: null when none
    // were given or they are of another type.
    void SetDeviceSettings(DeviceSettingsPtr settings) { m_settings = std::move(settings); }
    const DeviceSettingsPtr& GetDeviceSettings() const { return m_settings; }
    template <class Settings>
    const Settings* SettingsAs() const {
        return dynamic_cast<const Settings*>(m_settings.get());
    }
    virtual bool MayConnect() const;
    virtual bool IsRandomMode() const;
    virtual bool IsInputMapping() const;
    virtual uint16_t GetInputBlock() const;
    virtual bool IsInputMaskOn() const;
    virtual uint16_t GetMaskBlock() const;
    virtual uint16_t GetBlockSize() const;
    virtual bool IsAnyLogOn() const;
    virtual bool IsWriteJobLogOn() const;
    virtual bool IsReadJobLogOn() const;
    virtual bool IsJobLogOn() const;
    virtual bool IsCommunicationLogOn() const;
    virtual bool IsLowLevelLogOn() const;
    // One cycle step; the base stamps the cycle tick and the cycle time.
    virtual void DoYourWork();
    // The idle worker's wait. After each step the thread calls AfterStep: once two steps in a
    // row (a read turn and a write turn) answered nothing, the worker waits until its next job
    // is due (MsToNextJob, at most kLongestIdleMs) or WakeWorker is called, instead of stepping
    // through its pauses. MsToNextJob: 0 when a job may be due now; the base always answers 0,
    // so a worker that does not tell never waits.
    static constexpr uint32_t kLongestIdleMs = 1000;
    // A job is taken up to this long before its read is due.
    static constexpr int32_t kReadStartMs = 20;
    virtual uint32_t MsToNextJob();
    // `stop` (the thread's stop event, may be null) ends the wait too.
    void AfterStep(const platform::Event* stop = nullptr);
    // Ends the wait at once: a read or write was asked, the mode changed, the thread stops.
    // Asked under the worker lock (a link's request), the wake comes with the Unlock: a worker
    // woken before would only spin on the lock its waker still holds.
    void WakeWorker();
    void Unlock() override;
    // Whether the thread waits for work now (its cycle tick then stands still).
    bool IsWaitingForWork() const { return m_waiting.load(); }
    // The tick a link's request counts from: the cycle tick, or now while the worker waits. A
    // read's delay counts from now (ReadRequestTick): the step's tick may lie a pause before.
    uint32_t GetRequestTick() const;
    static uint32_t ReadRequestTick(const CXWorker& worker);
    // For MsToNextJob of a worker that keeps its channels in a list (taken under the worker
    // lock): outside the job phases (2 and 3) or on standby 0, and 0 while a write waits or a
    // read is due within kReadStartMs; else the time until one is.
    uint32_t MsToFirstDue(const std::vector<CXChannel*>& channels);
    // Direction 1 read, 0 write. Writes the device log line (communication log on) and adds
    // the record to the record store; answers the store's result.
    virtual bool LogTransfer(int direction, const xbase::CXDateTime& time,
                             const std::string& address, long count, const std::string& data,
                             const std::string& error, long durationMs);
    virtual CDebugInfo* GetDebugInfo();
    // The device's last result, recorded with each transfer for an observer that shows it.
    virtual long GetTransferResult() const { return 0; }
    virtual bool IsReady() const;
    virtual bool Disconnect();
    // Stops the thread, disconnects when connected, empties the title, standby.
    virtual bool Close();
    virtual int32_t GetLastError() const;
    // After a failed write (without the lock): whether some of its request reached the line and
    // no answer of its own came (an answer that leaves what became of it open, such as "taken,
    // still at work", is none), so that what became of it is unknown. The device's refusal is
    // an answer; a request that never left, or that the line refused, is not. The base: never.
    virtual bool WasUnanswered() const { return false; }
    // The tray picture of a connection state (the two generations number them differently).
    virtual int GetTrayState(int state) const;
    // Sets the connection state and shows its tray picture.
    void SetConnectionState(int state);
    // The channel registry of the PLC worker; called with the channel-map lock held. The base
    // keeps no channels.
    virtual bool FindChannel(CXChannel* channel, CXChannel*& equal);
    virtual bool AddChannel(CXChannel* channel);
    virtual bool RemoveChannel(CXChannel* channel);
    // Called under the worker lock before a channel is deleted: every reference the worker
    // keeps to it must go. The base clears the switch channels; overrides call it too.
    virtual void ForgetChannel(CXChannel* channel);
    // Called under the worker lock when a channel's read state changed (request, answer, due
    // tick, initial read, access or address order); the base keeps no index of reads.
    virtual void ReadStateChanged(CXChannel* channel);

    // Parses the connection, sets the title and starts the thread. False when the thread
    // cannot be created.
    bool Start(const std::string& typeName, const std::string& connection);
    // Clears the stop-running mark, logs "OPEN(...)" and calls Open when MayConnect.
    bool OpenConnection(const std::string& connection, bool parseOnly);

    // The channel registry as the links use it, under the channel-map lock. ShareChannel takes
    // a newly created channel: when the worker already serves an equal one it deletes the new
    // one and answers the equal one; else the worker takes it. ReleaseChannel drops one use;
    // the last use removes the channel, clears the worker's references and deletes it.
    CXChannel* ShareChannel(CXChannel* created);
    // Whether the worker can serve the channel at all; ShareChannel deletes one it cannot and
    // answers null. The base takes every channel.
    virtual bool TakesChannel(const CXChannel& channel) const;
    void ReleaseChannel(CXChannel* channel);

    // The time a transfer took since `start`, for LogTransfer: in ms rounded to the nearest,
    // or in whole ms elapsed.
    static long TransferMs(std::chrono::steady_clock::time_point start);
    static long WholeTransferMs(std::chrono::steady_clock::time_point start);

    // Device log: texts are escaped for HTML here.
    void WriteLogLine(const std::string& text, bool timed);
    void WriteLogHeading(const std::string& text, bool timed);
    void LogJobLine(uint16_t position, long ms, const std::string& text);
    std::string GetLogPath() const;

    // Fields.
    // The link whose Open last attached the worker (null once that link has closed), and the
    // variant code it answered, which stays valid after the link is gone.
    CXLink* GetRecentLink() const { return m_recentLink.load(); }
    void SetRecentLink(CXLink* link);
    void ClearRecentLink(CXLink* link);
    int GetRecentVariantCode() const { return m_variantCode.load(); }
    int GetLinkCount() const { return m_linkCount.load(); }
    int AddLinkCount(int delta) { return m_linkCount.fetch_add(delta) + delta; }
    const std::string& GetConnection() const { return m_connection; }
    const std::string& GetTitle() const { return m_title; }
    CXChannel* GetSwitchChannel(int which) const;
    void SetSwitchChannel(int which, CXChannel* channel);
    bool IsConnected() const { return m_connected.load(); }
    void SetConnected(bool connected) { m_connected.store(connected); }
    int GetPhase() const { return m_phase.load(); }
    void SetPhase(int phase) { m_phase.store(phase); }
    int GetState() const { return m_state.load(); }
    void SetState(int state) { m_state.store(state); }
    bool IsStopRunning() const { return m_stopRunning.load(); }
    void SetStopRunning(bool stop) { m_stopRunning.store(stop); }
    // Whether blocks go to the device (else to the simulation images).
    virtual bool IsOnline() const { return m_online.load(); }
    void SetOnline(bool online) {
        m_online.store(online);
        WakeWorker();
    }
    void SetRandomValues(bool on) { m_randomValues.store(on); }
    void SetLogSwitch(int which, bool on);
    // The log switch `which` (kSwitchWriteJobs to kSwitchLowLevel); false for any other.
    bool IsLogSwitchOn(int which) const;
    bool IsThreadRunning() const;
    // The location the thread's guard names for each cycle step; null: no guard.
    const char* GetCycleGuard() const { return m_cycleGuard; }
    // The tick and time of the current cycle step (read the time under the worker lock).
    uint32_t GetCycleTick() const { return m_cycleTick.load(); }
    xbase::CXDateTime GetCycleTime() const { return m_cycleTime; }
    bool GetByteOrder() const { return m_byteOrder; }
    // Reads (or writes) of its channels answered so far, and writes requested: a link that
    // finds nothing answered since its last look, or a write turn that finds no request since
    // it last found none, need not walk every channel again.
    uint64_t GetCompletions(bool reads) const {
        return (reads ? m_readCompletions : m_writeCompletions).load(std::memory_order_acquire);
    }
    void NoteCompletion(bool reads) {
        (reads ? m_readCompletions : m_writeCompletions).fetch_add(1, std::memory_order_release);
    }
    // The answer log (under the worker lock, kept only where the worker turns it on): the
    // handles of the channels whose reads were answered, numbered from 0 on. A link that handed
    // out every answer when the log ended at `from` need only look at the handles logged since:
    // AnsweredSince gives them, or false when the log is off or no longer reaches back so far.
    void NoteAnswered(int32_t handle);
    uint64_t GetAnsweredEnd() const { return m_answeredBase + m_answered.size(); }
    bool AnsweredSince(uint64_t from, const int32_t*& begin, const int32_t*& end) const;
    uint64_t GetWriteRequests() const { return m_writeRequests.load(std::memory_order_acquire); }
    void NoteWriteRequest() { m_writeRequests.fetch_add(1, std::memory_order_release); }
    void SetByteOrder(bool flag) { m_byteOrder = flag; }

protected:
    // Where the first-generation framework differs, set by its worker's constructor: Start
    // fails when the driver refuses the connection text; job lines pad the time to 4 places.
    void SetStartNeedsValidConnection(bool on) { m_startNeedsValidConnection = on; }
    void SetJobLineTimeWidth(int width) { m_jobLineTimeWidth = width; }
    // Where the driver's own cycle parses and opens the connection: Start leaves the text to
    // it and fails only when no thread starts.
    void SetStartOpensConnection(bool on) { m_startOpensConnection = on; }
    // Each cycle step runs under a guard that names this location to a fault report.
    void SetCycleGuard(const char* location) { m_cycleGuard = location; }
    // A server on the first generation's shell: its tray numbers the pictures as that shell
    // does (0 running, 2 error, 3 standby, 4 connecting).
    void SetFirstGenerationTray(bool on) { m_firstGenerationTray = on; }
    // What joins the link's type name and the connection text in the title (" - ").
    void SetTitleSeparator(const char* separator) { m_titleSeparator = separator; }
    // A worker that answers every read under its lock keeps the answer log.
    void SetAnswerLog(bool on) { m_answerLogOn = on; }

    // Simulation settings of the S7 drivers (set by the driver's Open).
    uint16_t m_inputBlock = 0;
    uint16_t m_inputMaskBlock = 0;
    uint16_t m_blockSize = 0;
    bool m_inputMapping = false;
    bool m_maskOn = false;

private:
    void StopThread();
    void WriteRaw(const std::string& line, bool timed);

    std::atomic<CXLink*> m_recentLink{nullptr};
    std::atomic<uint64_t> m_readCompletions{0};
    std::atomic<uint64_t> m_writeCompletions{0};
    std::atomic<uint64_t> m_writeRequests{0};
    bool m_answerLogOn = false;
    uint64_t m_answeredBase = 0;      // the number of m_answered's first handle
    std::vector<int32_t> m_answered;  // under the worker lock
    std::atomic<int> m_variantCode{-1};
    std::unique_ptr<CXWorkerThread> m_thread;
    std::atomic<int> m_linkCount{0};
    std::string m_connection;
    DeviceSettingsPtr m_settings;  // set before the thread starts, never changed after
    std::string m_title;
    CXChannel* m_switch[kSwitchCount] = {};
    std::atomic<bool> m_connected{false};
    std::atomic<int> m_phase{-1};
    std::atomic<int> m_state{kStateStandby};
    std::atomic<bool> m_stopRunning{false};
    std::atomic<bool> m_online{true};
    std::atomic<bool> m_randomValues{false};
    std::atomic<bool> m_log[4] = {};  // write jobs, read jobs, communication, low level
    CDeviceLog m_deviceLog;
    CDebugInfo m_debugInfo;
    std::atomic<uint32_t> m_cycleTick{0};
    platform::Event m_wake{false};
    std::atomic<bool> m_wakeOwed{false};  // a wake asked under the lock, for the Unlock
    std::atomic<bool> m_waiting{false};
    uint64_t m_answeredAtStep = 0;  // the thread's: completions counted after its last step
    int m_idleSteps = 0;
    xbase::CXDateTime m_cycleTime;
    bool m_byteOrder = true;
    bool m_startNeedsValidConnection = false;
    bool m_startOpensConnection = true;
    bool m_firstGenerationTray = false;
    const char* m_cycleGuard = nullptr;
    const char* m_titleSeparator = " - ";
    int m_jobLineTimeWidth = 7;
    std::mutex m_channelMapMutex;  // the registry of channels, their handles and use counts
    HandleTable<CXChannel> m_handles;
};

}  // namespace driverkit
