/*
 * Runs the read and write cycle for items addressed by name. DoYourWork opens the connection in
 * phase 0, waits in phase 1 until it is ready, then alternates DoRead and DoWrite in phases 2 and
 * 3. Both gather due channels into m_job under the worker lock, release it for the exchange and
 * take it again to complete the channels. The exchanges here return false, so a derived worker
 * supplies the real transfer. A channel is held by raw pointer in the address map, the name map,
 * the channel array and, during an exchange, the job.
 */
#include "drivers/vistrel/SpsWorker.h"

#include <algorithm>
#include <chrono>

#include "base/Format.h"
#include "driverkit/XShell.h"
#include "drivers/vistrel/SpsChannel.h"
#include "drivers/vistrel/VistrelProtocol.h"
#include "drivers/vistrel/mySocket.h"

namespace vistrel {

using driverkit::CXChannel;
using driverkit::CXChannelArray;

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

namespace {

// The unchecked cast holds because AddChannel puts only CSpsChannel objects into the array.
CSpsChannel* AsItem(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

// The canonical form makes "Tank, rw" and "Tank,RW" one key, while the case of the name itself
// still counts.
std::string KeyOf(const CXChannel* channel) {
    std::string text;
    channel->FormatAddress(text);
    return text;
}

using Clock = std::chrono::steady_clock;

}  // namespace

CSpsWorker::CSpsWorker() {
    SetStartNeedsValidConnection(true);
    SetFirstGenerationTray(true);
    SetJobLineTimeWidth(4);
}

CSpsWorker::~CSpsWorker() = default;

bool CSpsWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    auto it = m_addresses.find(KeyOf(channel));
    if (it == m_addresses.end())
        return false;
    equal = it->second;
    return true;
}

bool CSpsWorker::AddChannel(CXChannel* channel) {
    auto* item = dynamic_cast<CSpsChannel*>(channel);
    if (!item)
        return false;
    std::string key = KeyOf(channel);
    // An empty address is served to its link but never read.
    if (key.empty())
        return true;
    m_addresses[key] = item;
    Lock(kInfinite, "CSpsWorker::AddChannel");
    // "Tank" and "Tank,w" are two addresses with one name, so a name leads to a list of channels.
    m_names[item->GetName()].push_back(item);
    item->SetWorker(this);
    item->SetReadDueTick(GetCycleTick());
    m_channels.Add(item);
    Unlock();
    return true;
}

bool CSpsWorker::RemoveChannel(CXChannel* channel) {
    auto* item = static_cast<CSpsChannel*>(channel);
    // The entry is erased only if it points to this very channel; another channel stored under the
    // same address stays findable.
    if (auto it = m_addresses.find(KeyOf(channel)); it != m_addresses.end() && it->second == item)
        m_addresses.erase(it);
    Lock(kInfinite, "CSpsWorker::RemoveChannel");
    if (auto it = m_names.find(item->GetName()); it != m_names.end()) {
        auto& list = it->second;
        // An emptied list is dropped with its name, so FindByName returns null rather than an
        // empty list.
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
        if (list.empty())
            m_names.erase(it);
    }
    m_channels.RemoveFirst(channel);
    Unlock();
    return true;
}

void CSpsWorker::ForgetChannel(CXChannel* channel) {
    // ReadFromSPS and WriteToSPS go through m_job again after the exchange, so a pointer left here
    // would be followed after its channel is gone.
    m_job.erase(std::remove_if(m_job.begin(), m_job.end(),
                               [channel](const JobEntry& e) { return e.channel == channel; }),
                m_job.end());
    CXWorker::ForgetChannel(channel);
}

// The result points into m_names and stays valid only while the worker lock is held, since
// RemoveChannel may erase the entry.
const std::vector<CSpsChannel*>* CSpsWorker::FindByName(const std::string& name) const {
    auto it = m_names.find(name);
    return it == m_names.end() ? nullptr : &it->second;
}

int CSpsWorker::GetChannelCount() {
    Lock(kInfinite, "CSpsWorker::GetChannelCount");
    int n = m_channels.GetSize();
    Unlock();
    return n;
}

bool CSpsWorker::Close() {
    {
        // Setting the flag under the mutex keeps Pause from testing it and then missing the
        // wake-up. It comes before the base Close so that a pausing worker is released first.
        std::lock_guard<std::mutex> lock(m_pauseMutex);
        m_closing = true;
    }
    m_pauseWake.notify_all();
    return CXWorker::Close();
}

void CSpsWorker::Pause(uint32_t ms) {
    std::unique_lock<std::mutex> lock(m_pauseMutex);
    // The condition ignores spurious wake-ups and ends the wait at once if closing began before
    // it.
    m_pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_closing; });
}

bool CSpsWorker::ReadItems(JobList&) {
    return false;
}

bool CSpsWorker::WriteItems(JobList&) {
    return false;
}

void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}

void CSpsWorker::UpdateState() {}

// Called with the worker lock held. A failed read counts as the initial read as well, so an item
// that is read just once is not tried again on its own account.
void CSpsWorker::CompleteReadOf(CSpsChannel* channel) {
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
    channel->SetReadDueTick(GetCycleTick());
}

void CSpsWorker::DoYourWork() {
    CXWorker::DoYourWork();
    Lock(kInfinite, "CSpsWorker::DoYourWork");
    const int phase = GetPhase();
    switch (phase) {
        case 0:
            // Released before OpenConnection, so that other threads can take the lock while the
            // connection is being opened.
            Unlock();
            SetConnectionState(kStateConnecting);
            if (!IsConnected())
                OpenConnection(GetConnection(), false);
            SetPhase(1);
            break;
        case 1:
            if (IsReady()) {
                SetPhase(2);
                SetConnectionState(kStateRunning);
            } else {
                // Clients see the failed connection on every item, with its old value.
                UpdateState();
                // With no error set the items are left waiting, since the connection may still be
                // coming up.
                if (int32_t error = GetLastError()) {
                    for (CXChannel* c : m_channels) {
                        c->SetErrorCode(error);
                        CompleteReadOf(AsItem(c));
                    }
                }
            }
            Unlock();
            break;
        case 2:
        case 3:
            // Reads and writes take turns.
            SetPhase(phase == 2 ? 3 : 2);
            // The job steps take the lock themselves and must be able to let it go during the
            // exchange.
            Unlock();
            if (phase == 2)
                DoRead();
            else
                DoWrite();
            break;
        default:
            Unlock();
            break;
    }
    if (GetState() == kStateStandby)
        Pause(200);
    else
        SleepBetweenJobs();
}

uint32_t CSpsWorker::MsToNextJob() {
    return MsToFirstDue(m_channels);
}

void CSpsWorker::DoRead() {
    Lock(kInfinite, "CSpsWorker::DoRead");
    m_job.clear();
    m_channels.SortJobs(CXChannelArray::kReadJobs);
    // Items with access above 2 take part in reads only until their initial read is done.
    auto skipped = [](CXChannel* c) { return c->GetAccess() > 2 && c->IsInitialReadDone(); };
    if (!m_channels.empty()) {
        CXChannel* first = m_channels.front();
        // The first item decides whether there is a job at all. With items due in 15, 45 and 60
        // ms, the first starts it (under 20), the second joins (under 50) and the third ends the
        // list; stopping there relies on the sort.
        if (first->IsReadPending() && !skipped(first) && first->GetTimeToDue(1) < kStartWithinMs) {
            size_t size = ReadRequestOverhead();
            for (CXChannel* c : m_channels) {
                if (m_job.size() >= kMaxJobItems)
                    break;
                if (!c->IsReadPending() || skipped(c))
                    continue;
                if (c->GetTimeToDue(1) >= kJoinWithinMs)
                    break;
                CSpsChannel* item = AsItem(c);
                size_t cost = ReadRequestNameCost(item->GetName(), m_job.empty());
                // The first name is taken whatever its size, so a very long one cannot block the
                // queue; later names must fit into the body.
                if (!m_job.empty() && size + cost > myTcpSocket::kMaxBody)
                    break;
                size += cost;
                m_job.push_back(JobEntry{item, c->GetReadRequest(), std::string()});
            }
        }
    }
    bool any = !m_job.empty();
    Unlock();
    if (any)
        ReadFromSPS();
}

std::string CSpsWorker::JobNames(const char* caller) {
    std::string names;
    Lock(kInfinite, caller);
    for (const JobEntry& e : m_job) {
        if (!names.empty())
            names += ",";
        names += e.channel->GetName();
    }
    Unlock();
    return names;
}

bool CSpsWorker::ExchangeJob(bool reads, long& duration) {
    const std::string kind = reads ? "READ" : "WRITE";
    if (IsLowLevelLogOn())
        WriteLogLine(kind + " entry", true);
    Clock::time_point start = Clock::now();
    bool ok = reads ? ReadItems(m_job) : WriteItems(m_job);
    duration = ok ? TransferMs(start) : -1;
    if (IsLowLevelLogOn())
        WriteLogLine(kind + (ok ? " done" : " failed"), true);
    return ok;
}

void CSpsWorker::ReadFromSPS() {
    // Collected before the exchange, because the job may lose channels meanwhile and is cleared
    // before the log line is written.
    std::string names = JobNames("CSpsWorker::ReadFromSPS");
    long duration = -1;
    bool ok = ExchangeJob(true, duration);
    Lock(kInfinite, "CSpsWorker::ReadFromSPS");
    if (ok)
        SetConnectionState(kStateRunning);
    else
        UpdateState();
    const int32_t error = GetLastError();
    // A read asked for again during the exchange is answered too: the value is that fresh.
    for (const JobEntry& e : m_job) {
        // An error of the worker goes to every item in the job. Without one, each item keeps the
        // code it has after the exchange.
        if (error != 0)
            e.channel->SetErrorCode(error);
        CompleteReadOf(e.channel);
    }
    long count = static_cast<long>(m_job.size());
    m_job.clear();
    xbase::CXDateTime time = GetCycleTime();
    Unlock();
    LogTransfer(1, time, names, count, std::string(),
                ok ? std::string() : xbase::Format("%d", error), duration);
}

void CSpsWorker::DoWrite() {
    Lock(kInfinite, "CSpsWorker::DoWrite");
    m_job.clear();
    m_channels.SortJobs(CXChannelArray::kWriteJobs);
    if (!m_channels.empty()) {
        CXChannel* first = m_channels.front();
        if (first->GetAccess() >= 2 && first->IsWritePending()) {
            for (CXChannel* c : m_channels) {
                // Unlike a read, a write is not started ahead of time: it must be due now. The
                // first item that does not qualify ends the job, again relying on the sort.
                if (c->GetAccess() < 2 || !c->IsWritePending() || c->GetTimeToDue(0) > 0)
                    break;
                CSpsChannel* item = AsItem(c);
                // The text is copied, so a new value set during the exchange does not alter what
                // is being sent.
                m_job.push_back(JobEntry{item, c->GetWriteRequest(), item->GetWriteText()});
            }
        }
    }
    bool any = !m_job.empty();
    Unlock();
    if (any)
        WriteToSPS();
}

void CSpsWorker::WriteToSPS() {
    std::string names = JobNames("CSpsWorker::WriteToSPS");
    long duration = -1;
    bool ok = ExchangeJob(false, duration);
    // The server answers no write: one it was sent whole has landed; one that did not leave
    // waits for the next connection.
    xtarvo::TransferEnd end;
    // The outcome rests on three facts: the exchange succeeded, a failed one had already sent
    // something, and the last error is the connection's.
    end.landed = ok;
    end.sentAny = !ok && WasUnanswered();
    end.lineLost = GetLastError() == kErrorConnection;
    const xtarvo::Outcome outcome = xtarvo::OutcomeOf(end, true);
    Lock(kInfinite, "CSpsWorker::WriteToSPS");
    for (const JobEntry& e : m_job) {
        // The number dates from when the job was built, so a write requested since then has a
        // different one.
        e.channel->EndWrite(outcome, e.number);
        // The text written is the item's value now: its pending read is answered with it.
        if (ok) {
            e.channel->SetErrorCode(0);
            CompleteReadOf(e.channel);
        }
    }
    long count = static_cast<long>(m_job.size());
    m_job.clear();
    xbase::CXDateTime time = GetCycleTime();
    Unlock();
    // A failed write logs the read code if it stays queued for another try and the write code if
    // it is given up.
    LogTransfer(0, time, names, count, std::string(),
                ok ? std::string()
                   : xbase::Format("%d", static_cast<int>(xtarvo::StaysQueued(outcome)
                                                              ? xtarvo::ReadCode(outcome)
                                                              : xtarvo::WriteCode(outcome))),
                duration);
}

}  // namespace vistrel
