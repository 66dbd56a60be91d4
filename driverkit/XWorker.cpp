/*
 * Carries what device workers have in common: start and stop, the wait between idle steps, the
 * shared channels and the device log. Start lets the driver take up the connection text and then
 * hands the worker to a new thread, whose steps stamp the cycle tick and are followed by
 * AfterStep. Links reach the same object from their own threads, so flags and counters are atomic,
 * while the cycle time and the answer log need the worker lock. Close ends the thread before it
 * touches the connection or the title.
 */
#include "driverkit/XWorker.h"

#include <algorithm>

#include "base/Format.h"
#include "driverkit/XChannel.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "driverkit/XWorkerThread.h"
#include "platform/time/Tick.h"
#include "platform/time/TickDriven.h"

namespace driverkit {

QUORVIX_IMPLEMENT_CLASS(CXWorker, platform::CObject)

namespace {
enum LogIndex { kLogWriteJobs = 0, kLogReadJobs, kLogCommunication, kLogLowLevel };
}

CXWorker::CXWorker() {
    m_cycleTick.store(platform::TickCount());
    m_cycleTime = xbase::CXDateTime::GetNow();
}

CXWorker::~CXWorker() {
    // The owner closes a worker before deleting it; a thread still running here could only
    // reach the base part, so it is stopped before anything else goes.
    StopThread();
}

bool CXWorker::Open(const std::string&, bool) {
    return false;
}
// With random values on, or offline, OpenConnection succeeds without ever calling the driver's
// Open.
bool CXWorker::MayConnect() const {
    return m_online.load() && !m_randomValues.load();
}
bool CXWorker::IsRandomMode() const {
    return m_randomValues.load();
}
bool CXWorker::IsInputMapping() const {
    return m_inputMapping;
}
uint16_t CXWorker::GetInputBlock() const {
    return m_inputBlock;
}
bool CXWorker::IsInputMaskOn() const {
    return m_inputMapping && m_maskOn;
}
uint16_t CXWorker::GetMaskBlock() const {
    return m_inputMaskBlock;
}
uint16_t CXWorker::GetBlockSize() const {
    return m_blockSize;
}

bool CXWorker::IsAnyLogOn() const {
    return m_log[kLogWriteJobs] || m_log[kLogReadJobs] || m_log[kLogCommunication] ||
           m_log[kLogLowLevel];
}
bool CXWorker::IsWriteJobLogOn() const {
    return m_log[kLogWriteJobs];
}
bool CXWorker::IsReadJobLogOn() const {
    return m_log[kLogReadJobs];
}
bool CXWorker::IsJobLogOn() const {
    return m_log[kLogWriteJobs] || m_log[kLogReadJobs];
}
bool CXWorker::IsCommunicationLogOn() const {
    return m_log[kLogCommunication];
}
bool CXWorker::IsLowLevelLogOn() const {
    return m_log[kLogLowLevel];
}

// The log array starts at 0 but the switch items at 1, hence the minus one: kSwitchLowLevel (4)
// sets entry 3. The mode item and numbers out of range change nothing.
void CXWorker::SetLogSwitch(int which, bool on) {
    // The switch items are numbered after the operating mode.
    if (which >= kSwitchWriteJobs && which <= kSwitchLowLevel)
        m_log[which - 1].store(on);
}

bool CXWorker::IsLogSwitchOn(int which) const {
    switch (which) {
        case kSwitchWriteJobs:
            return IsWriteJobLogOn();
        case kSwitchReadJobs:
            return IsReadJobLogOn();
        case kSwitchCommunication:
            return IsCommunicationLogOn();
        case kSwitchLowLevel:
            return IsLowLevelLogOn();
        default:
            return false;
    }
}

void CXWorker::WakeWorker() {
    if (IsHeldByCaller())
        m_wakeOwed.store(true);
    else
        m_wake.Set();
}

// The lock is freed before the event is set, so the woken thread can take it. The exchange clears
// the mark, so several wakes asked during one hold lead to one Set.
void CXWorker::Unlock() {
    CLockAble::Unlock();
    if (m_wakeOwed.exchange(false))
        m_wake.Set();
}

uint32_t CXWorker::MsToNextJob() {
    return 0;
}

// Compares the sum of answered reads and writes with the sum after the previous step. If it stood
// at 10 and is still 10 after two steps, the worker may wait; a single new answer, or a
// stop-running mark, starts the count of idle steps again. The idle fields have no lock because
// they belong to the worker's thread alone.
void CXWorker::AfterStep(const platform::Event* stop) {
    const uint64_t answered = GetCompletions(true) + GetCompletions(false);
    if (answered != m_answeredAtStep || IsStopRunning()) {
        m_answeredAtStep = answered;
        m_idleSteps = 0;
        return;
    }
    // Driven ticks do not follow the real time a wait would take.
    if (++m_idleSteps < 2 || platform::IsTickDriven())
        return;
    uint32_t ms = std::min(MsToNextJob(), kLongestIdleMs);
    if (ms == 0)
        return;
    // The write count and the mode are noted before the wait, so that a change during it can be
    // told afterwards.
    const uint64_t writes = GetWriteRequests();
    const bool online = IsOnline();
    // From here GetRequestTick answers the present time instead of the step's tick. The mark is
    // taken back only after a fresh cycle tick is stored; in the other order a request could
    // briefly count from the tick of before the wait.
    m_waiting.store(true);
    // A wake that brought nothing due now (a read asked for later) only sets the wait anew; a
    // changed mode or a stop is the next step's.
    while (m_wake.Wait(ms) && !(stop && stop->IsSet()) && IsOnline() == online &&
           !IsStopRunning()) {
        ms = std::min(MsToNextJob(), kLongestIdleMs);
        if (ms == 0)
            break;
    }
    // A request from now on counts from now, as one during a pause counted from the step.
    m_cycleTick.store(platform::TickCount());
    m_waiting.store(false);
    m_idleSteps = 0;
    // Both turns found nothing: the turn that has something now goes first.
    const int phase = GetPhase();
    // Phase 3 takes the write turn and phase 2 the read turn, so a write requested during the wait
    // need not sit through a read turn first. Other phases are left as they are.
    if (phase == 2 || phase == 3)
        SetPhase(GetWriteRequests() != writes ? 3 : 2);
}

uint32_t CXWorker::GetRequestTick() const {
    return m_waiting.load() ? platform::TickCount() : m_cycleTick.load();
}

uint32_t CXWorker::ReadRequestTick(const CXWorker& worker) {
    // While the worker waits its step's tick stands still: the delay counts from now. While it
    // steps, from the step's tick, as the job cycle compares with it.
    return worker.GetRequestTick();
}

uint32_t CXWorker::MsToFirstDue(const std::vector<CXChannel*>& channels) {
    const int phase = GetPhase();
    if ((phase != 2 && phase != 3) || GetState() == kStateStandby)
        return 0;
    // The time to due counts from the step's tick; the step and its pause have passed since.
    const int32_t since = static_cast<int32_t>(platform::TickCount() - GetCycleTick());
    int32_t first = static_cast<int32_t>(kLongestIdleMs);
    Lock(kInfinite, "CXWorker::MsToFirstDue");
    // The list may be changed by links, so it is walked under the worker lock. One pending write
    // settles the answer, and the loop ends there.
    for (const CXChannel* c : channels) {
        if (c->IsWritePending()) {
            first = 0;
            break;
        }
        // A write-only channel is read once; its later requests wait behind every other.
        const bool readsOnce = c->GetAccess() > XA_READ_WRITE && c->IsInitialReadDone();
        if (c->IsReadPending() && !readsOnce)
            first = std::min(first, c->GetTimeToDue(1) - since - kReadStartMs + 1);
    }
    Unlock();
    return first > 0 ? static_cast<uint32_t>(first) : 0;
}

void CXWorker::DoYourWork() {
    // Under the lock, so that data calls reading the cycle time see a whole value.
    Lock(kInfinite, "CXWorker::DoYourWork");
    m_cycleTick.store(platform::TickCount());
    m_cycleTime = xbase::CXDateTime::GetNow();
    Unlock();
}

// The line is built as HTML from parts that are escaped one by one, so it goes out through
// WriteRaw; WriteLogLine would escape the tags too. A failed transfer shows its error in place of
// the time and data. The record store gets the unescaped texts, whether the log is on or not.
bool CXWorker::LogTransfer(int direction, const xbase::CXDateTime& time, const std::string& address,
                           long count, const std::string& data, const std::string& error,
                           long durationMs) {
    if (IsCommunicationLogOn()) {
        std::string a = CDeviceLog::Escape(address);
        std::string d = CDeviceLog::Escape(data) + " ";
        std::string line;
        if (!error.empty()) {
            std::string e = CDeviceLog::Escape(error);
            line = direction == 1 ? xbase::Format(
                                        "<span style=\"color: #ffff00;background-color: #ff0000;\">"
                                        "READ  %-5s (Count:%ld) Error:%s </span>",
                                        a.c_str(), count, e.c_str())
                                  : xbase::Format(
                                        "<span style=\"color: #ffff00;background-color: #ff0000;\">"
                                        "WRITE %-5s (Count:%ld) Error:%s </span>",
                                        a.c_str(), count, e.c_str());
        } else {
            line = direction == 1 ? xbase::Format(
                                        "<span style=\"background-color: #00ff00;\">READ </span> "
                                        "%-5s (Count:%ld, Time:%4ld ms): %s",
                                        a.c_str(), count, durationMs, d.c_str())
                                  : xbase::Format(
                                        "<span style=\"background-color: #00ffff;\">WRITE</span> "
                                        "%-5s (Count:%ld, Time:%4ld ms): %s",
                                        a.c_str(), count, durationMs, d.c_str());
        }
        WriteRaw(line, true);
    }
    return m_debugInfo.Add(direction, time, address, count, data, error, durationMs,
                           GetTransferResult());
}

CDebugInfo* CXWorker::GetDebugInfo() {
    return &m_debugInfo;
}
// Offline there is no connection to wait for, so the worker counts as ready.
bool CXWorker::IsReady() const {
    return !m_online.load() || m_connected.load();
}
bool CXWorker::Disconnect() {
    return false;
}
int32_t CXWorker::GetLastError() const {
    return 0;
}
// The same state has different numbers in the two tray schemes: an error is 2 in the first
// generation and 1 otherwise. A state not named here shows as standby.
int CXWorker::GetTrayState(int state) const {
    if (m_firstGenerationTray) {
        switch (state) {
            case kStateError:
                return 2;
            case kStateConnecting:
                return 4;
            case kStateRunning:
                return 0;
            default:
                return 3;
        }
    }
    switch (state) {
        case kStateError:
            return kTrayError;
        case kStateConnecting:
            return kTrayConnecting;
        case kStateRunning:
            return kTrayConnected;
        default:
            return kTrayStandby;
    }
}

void CXWorker::SetConnectionState(int state) {
    SetState(state);
    Shell().SetTrayState(GetTrayState(state));
}
bool CXWorker::FindChannel(CXChannel*, CXChannel*&) {
    return false;
}
bool CXWorker::AddChannel(CXChannel*) {
    return false;
}
bool CXWorker::RemoveChannel(CXChannel*) {
    return false;
}

void CXWorker::ForgetChannel(CXChannel* channel) {
    for (auto& c : m_switch)
        if (c == channel)
            c = nullptr;
}

void CXWorker::ReadStateChanged(CXChannel*) {}

void CXWorker::NoteAnswered(int32_t handle) {
    if (!m_answerLogOn)
        return;
    // Links look at the log on every pass; one that fell this far behind walks its items.
    constexpr std::size_t kKept = 1 << 14;
    // At 32768 handles the older 16384 are dropped and the base rises by as many, so the numbers
    // of the remaining handles do not change. Dropping half at a time keeps the costly move of the
    // vector rare.
    if (m_answered.size() >= 2 * kKept) {
        m_answered.erase(m_answered.begin(), m_answered.begin() + kKept);
        m_answeredBase += kKept;
    }
    m_answered.push_back(handle);
}

// A start equal to the log's end gives true and an empty range. The pointers lead into the vector
// itself, so they hold only until the next NoteAnswered; the caller must keep the worker lock
// while it reads them.
bool CXWorker::AnsweredSince(uint64_t from, const int32_t*& begin, const int32_t*& end) const {
    if (!m_answerLogOn || from < m_answeredBase || from > GetAnsweredEnd())
        return false;
    begin = m_answered.data() + (from - m_answeredBase);
    end = m_answered.data() + m_answered.size();
    return true;
}

// The variant code is stored before the link, so whoever sees the new link does not find an older
// code. A null link leaves the last code standing.
void CXWorker::SetRecentLink(CXLink* link) {
    if (link)
        m_variantCode.store(link->GetVariantCode());
    m_recentLink.store(link);
}

// Clears the entry only if it still names this link; a link that attached later stays.
void CXWorker::ClearRecentLink(CXLink* link) {
    CXLink* expected = link;
    m_recentLink.compare_exchange_strong(expected, nullptr);
}

CXChannel* CXWorker::GetSwitchChannel(int which) const {
    return which >= 0 && which < kSwitchCount ? m_switch[which] : nullptr;
}

void CXWorker::SetSwitchChannel(int which, CXChannel* channel) {
    if (which >= 0 && which < kSwitchCount)
        m_switch[which] = channel;
}

// The driver is asked only to parse here, and its refusal stops the start only where a valid
// connection is required. The phase is set to 0 before the thread runs, so its first step finds
// it. A thread that fails to start is deleted on return and never becomes m_thread.
bool CXWorker::Start(const std::string& typeName, const std::string& connection) {
    if (m_startOpensConnection && !OpenConnection(connection, true) && m_startNeedsValidConnection)
        return false;
    m_connection = connection;
    m_title = typeName + m_titleSeparator + connection;
    m_phase.store(0);
    auto thread = std::make_unique<CXWorkerThread>(this);
    if (!thread->Start())
        return false;
    m_thread = std::move(thread);
    return true;
}

bool CXWorker::OpenConnection(const std::string& connection, bool parseOnly) {
    m_stopRunning.store(false);
    if (IsAnyLogOn())
        WriteLogHeading(xbase::Format("OPEN(%s)", connection.c_str()), true);
    if (!MayConnect())
        return true;
    return Open(connection, parseOnly);
}

void CXWorker::StopThread() {
    if (m_thread) {
        m_thread->Stop();
        m_thread.reset();
    }
}

bool CXWorker::IsThreadRunning() const {
    return m_thread && m_thread->IsRunning();
}

// The order matters: with the thread gone, no step can use the connection while Disconnect runs or
// log under the title while it is cleared. A second call finds no thread and no connection and
// just sets standby again.
bool CXWorker::Close() {
    StopThread();
    if (m_connected.load())
        Disconnect();
    m_title.clear();
    m_state.store(kStateStandby);
    Shell().SetTrayState(GetTrayState(kStateStandby));
    m_connected.store(false);
    return true;
}

// The caller gives up its pointer and goes on with the answer, since the new channel may be
// deleted here. Search and adding happen under one hold of the registry lock, so two links asking
// for equal channels at once cannot both add theirs.
CXChannel* CXWorker::ShareChannel(CXChannel* created) {
    if (!created)
        return nullptr;
    if (!TakesChannel(*created)) {
        delete created;
        return nullptr;
    }
    std::lock_guard<std::mutex> registry(m_channelMapMutex);
    CXChannel* equal = nullptr;
    if (FindChannel(created, equal) && equal && equal != created) {
        delete created;
        ++equal->m_useCount;
        return equal;
    }
    if (!created->GetWorker())
        created->SetWorker(this);
    // The handle is given before AddChannel, because a listed channel can be reached by the
    // worker's thread at once.
    created->m_handle = m_handles.Add(created);
    AddChannel(created);
    created->m_useCount = 1;
    return created;
}

bool CXWorker::TakesChannel(const CXChannel&) const {
    return true;
}

// The registry lock is held to the end, so ShareChannel cannot hand out a channel whose last use
// is just ending. The channel leaves the registry and the worker's references before it is
// deleted, and the worker lock is taken inside the registry lock, in the class's lock order.
void CXWorker::ReleaseChannel(CXChannel* channel) {
    if (!channel)
        return;
    std::lock_guard<std::mutex> registry(m_channelMapMutex);
    if (--channel->m_useCount > 0)
        return;
    RemoveChannel(channel);
    m_handles.Remove(channel->m_handle);
    Lock(kInfinite, "CXWorker::ReleaseChannel");
    ForgetChannel(channel);
    Unlock();
    delete channel;
}

// Adding 500 before the division rounds: 1499 microseconds give 1 ms and 1500 give 2.
// WholeTransferMs cuts off instead, so 1999 give 1.
long CXWorker::TransferMs(std::chrono::steady_clock::time_point start) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    return static_cast<long>((us + 500) / 1000);
}

long CXWorker::WholeTransferMs(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

void CXWorker::WriteRaw(const std::string& line, bool timed) {
    if (line.empty())
        return;
    std::string entry = timed ? CDeviceLog::Now() + " - " + line + "\r\n" : line + "\r\n";
    m_deviceLog.Write(m_title, entry);
}

void CXWorker::WriteLogLine(const std::string& text, bool timed) {
    WriteRaw(CDeviceLog::Escape(text), timed);
}

void CXWorker::WriteLogHeading(const std::string& text, bool timed) {
    if (text.empty())
        return;
    std::string t = CDeviceLog::Escape(text);
    std::string entry = timed ? "\r\n<h3>" + t + " - " + CDeviceLog::Now() + "</h3>\r\n"
                              : "\r\n<h3>" + t + "</h3>\r\n";
    m_deviceLog.Write(m_title, entry);
}

// The star in the format takes the width from m_jobLineTimeWidth: a time of 12 ms is padded to
// seven places by default. Just the text is escaped, as the rest is made here.
void CXWorker::LogJobLine(uint16_t position, long ms, const std::string& text) {
    WriteRaw(xbase::Format("[%04d %*ld ms] %s", position, m_jobLineTimeWidth, ms,
                           CDeviceLog::Escape(text).c_str()),
             false);
}

std::string CXWorker::GetLogPath() const {
    return m_deviceLog.GetPath().string();
}

}  // namespace driverkit
