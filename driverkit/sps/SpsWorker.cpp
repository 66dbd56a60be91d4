#include "driverkit/sps/SpsWorker.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "base/ErrorText.h"
#include "base/Format.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "platform/resources/Resources.h"
#include "xtarvo/XTarvo.h"

namespace driverkit {

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, CXWorker, 1)

namespace {

// The worker's switch items follow the two read-only built-in items.
constexpr int kFirstSwitchKind = CSpsChannel::kSetMode;

CSpsChannel* AsSps(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

// Gathers the channels that `wanted` picks into `candidates` in the order of `jobs`; the first
// of them, null when there is none.
template <typename Wanted>
CSpsChannel* FirstJob(const CXChannelArray& channels, CXChannelArray& candidates, int jobs,
                      Wanted wanted) {
    for (CXChannel* c : channels)
        if (wanted(c))
            candidates.Add(c);
    if (candidates.empty())
        return nullptr;
    candidates.SortJobs(jobs);
    return AsSps(candidates.front());
}

bool IsReadCandidate(const CXChannel* c) {
    int32_t access = c->GetAccess();
    return (access == XA_READ || access == XA_READ_WRITE || !c->IsInitialReadDone()) &&
           c->IsReadPending();
}

}  // namespace

CSpsWorker::CSpsWorker()
    : m_random(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
}

CSpsWorker::~CSpsWorker() = default;

void CSpsWorker::SetBlockLimits(int32_t readMerge, int32_t writeMerge, int32_t maxBlock) {
    m_maxBlock = maxBlock > 0 ? maxBlock : 0;
    // A merged block must fit the buffer.
    m_readMerge = std::min(std::max(readMerge, 1), std::max(m_maxBlock, 1));
    m_writeMerge = std::min(std::max(writeMerge, 1), std::max(m_maxBlock, 1));
    m_buffer.assign(static_cast<size_t>(m_maxBlock), 0);
    m_scratch.assign(static_cast<size_t>(m_maxBlock), 0);
}

int32_t CSpsWorker::GetLastError() const {
    return m_lastError.load();
}

// ---------------------------------------------------------------------------------------------
// The driver contract's defaults

void CSpsWorker::UpdateState() {}
bool CSpsWorker::ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    return TransferBlock(false, area, block, start, count);
}
bool CSpsWorker::WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    return TransferBlock(true, area, block, start, count);
}
bool CSpsWorker::TransferBlock(bool, int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool CSpsWorker::ReadPlcStatus(uint16_t&) {
    return false;
}
void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}
void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------------------------------
// Channel registry

std::string CSpsWorker::ChannelKey(const CXChannel* channel) {
    std::string text;
    channel->FormatAddress(text);
    if (text.empty())
        return text;
    // Type suffixes are not part of the address text: "MD0,REAL" and "MD0" are two channels.
    const auto* sps = dynamic_cast<const CSpsChannel*>(channel);
    if (sps && sps->GetSpecial() == CSpsChannel::kPlcAddress)
        text += xbase::Format("#%d", static_cast<int>(sps->GetType()));
    return text;
}

void CSpsWorker::Prepare(CXChannel* channel) {
    if (auto* sps = dynamic_cast<CSpsChannel*>(channel)) {
        sps->SetWordOrder(GetByteOrder());
        sps->ClampToWords(m_maxBlock);
    }
}

bool CSpsWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    Prepare(channel);
    std::string key = ChannelKey(channel);
    if (key.empty())
        return false;
    auto it = m_channelMap.find(key);
    if (it == m_channelMap.end())
        return false;
    equal = it->second;
    return true;
}

bool CSpsWorker::AddChannel(CXChannel* channel) {
    auto* sps = dynamic_cast<CSpsChannel*>(channel);
    if (!sps)
        return false;
    Prepare(channel);
    std::string key = ChannelKey(channel);
    if (key.empty())
        return true;
    m_channelMap[key] = channel;
    m_channelKeys[channel] = key;
    Lock(kInfinite, "CSpsWorker::AddChannel");
    int32_t kind = sps->GetSpecial();
    if (kind >= kFirstSwitchKind && kind < CSpsChannel::kSpecialEnd)
        SetSwitchChannel(kind - kFirstSwitchKind, channel);
    channel->SetWorker(this);
    channel->SetReadDueTick(GetCycleTick());
    m_channelSlots[channel] = m_channels.size();
    m_channels.Add(channel);
    Unlock();
    return true;
}

bool CSpsWorker::RemoveChannel(CXChannel* channel) {
    // By the key it was entered under: a key could have changed since.
    if (auto key = m_channelKeys.find(channel); key != m_channelKeys.end()) {
        if (auto it = m_channelMap.find(key->second);
            it != m_channelMap.end() && it->second == channel)
            m_channelMap.erase(it);
        m_channelKeys.erase(key);
    }
    Lock(kInfinite, "CSpsWorker::RemoveChannel");
    if (auto slot = m_channelSlots.find(channel); slot != m_channelSlots.end()) {
        // The last channel takes the place: the job lists are sorted on every turn anyway.
        const std::size_t index = slot->second;
        CXChannel* last = m_channels.back();
        m_channels[index] = last;
        m_channelSlots[last] = index;
        m_channels.pop_back();
        m_channelSlots.erase(channel);
    }
    Unlock();
    return true;
}

bool CSpsWorker::FailConnection(int32_t code) {
    SetLastError(code);
    SetConnectionState(kStateError);
    return false;
}

int CSpsWorker::GetChannelCount() {
    Lock(kInfinite, "CSpsWorker::GetChannelCount");
    int n = m_channels.GetSize();
    Unlock();
    return n;
}

// ---------------------------------------------------------------------------------------------
// The cycle

bool CSpsWorker::GetSwitch(int which) const {
    switch (which) {
        case kSwitchMode:
            return IsOnline();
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

void CSpsWorker::SetSwitch(int which, bool on) {
    if (which == kSwitchMode)
        SetOnline(on);
    else
        SetLogSwitch(which, on);
}

void CSpsWorker::CompleteRead(CSpsChannel* channel) {
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
    channel->SetReadDueTick(GetCycleTick());
}

void CSpsWorker::ShowSwitch(CSpsChannel* channel, int which) {
    channel->SetReadScalar(GetSwitch(which) ? 1 : 0, CSpsChannel::kBitOnly, XT_BOOL,
                           GetCycleTime());
}

void CSpsWorker::TakeSwitchWrite(CSpsChannel* channel, int which) {
    if (channel->GetSizeClass() == CSpsChannel::kBitOnly)
        SetSwitch(which, (channel->GetWriteScalar() & 0xFF) != 0);
    ShowSwitch(channel, which);
    if (channel->IsInitialReadDone()) {
        channel->SetErrorCode(0);
        CompleteRead(channel);
    }
    channel->SetWriteErrorCode(0);
    channel->CompleteWrite();
}

void CSpsWorker::ServeSwitchChannel(int which) {
    Lock(kInfinite, "CSpsWorker::ServeSwitchChannel");
    CSpsChannel* channel = AsSps(GetSwitchChannel(which));
    if (channel) {
        if (channel->IsWritePending())
            TakeSwitchWrite(channel, which);
        if (channel->IsReadPending()) {
            ShowSwitch(channel, which);
            channel->SetErrorCode(0);
            CompleteRead(channel);
        }
    }
    Unlock();
}

void CSpsWorker::DoYourWork() {
    CXWorker::DoYourWork();

    bool wasOnline = IsOnline();
    for (int which = 0; which < kSwitchCount; ++which)
        ServeSwitchChannel(which);

    Lock(kInfinite, "CSpsWorker::DoYourWork");
    bool online = IsOnline();
    if (online && !wasOnline) {
        SetConnected(false);
        SetPhase(0);
    }
    if (IsConnected() && !online && wasOnline) {
        Disconnect();
        SetConnected(false);
    }
    const int phase = GetPhase();
    switch (phase) {
        case 0:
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
            }
            Unlock();
            if (!IsReady()) {
                // Clients see the failed connection on every item.
                Lock(kInfinite, "CSpsWorker::DoYourWork");
                UpdateState();
                if (int32_t error = m_lastError.load()) {
                    for (CXChannel* c : m_channels) {
                        c->SetErrorCode(error);
                        CompleteRead(AsSps(c));
                    }
                }
                Unlock();
            }
            break;
        case 2:
        case 3:
            // Reads and writes take turns.
            SetPhase(phase == 2 ? 3 : 2);
            Unlock();
            if (IsStopRunning()) {
                Pause(20);
                return;
            }
            if (phase == 2)
                DoRead();
            else
                DoWrite();
            break;
        default:
            Unlock();
            break;
    }

    if (IsStopRunning())
        Pause(20);
    else if (GetState() == kStateStandby)
        Pause(200);
    else
        SleepBetweenJobs();
}

// The sorted job list orders pending reads by their due time, then by address, keeping the
// list's order among equals; the block merge takes from it only channels due within 50 ms, of
// the job's block and near enough to the job. Picking the job by a scan and sorting only those
// few gives the same job and block without sorting thousands of channels on every step. The
// read job log shows the whole sorted list, so it still gets one.
CSpsChannel* CSpsWorker::FirstReadJob(CXChannelArray& ordered) {
    if (IsReadJobLogOn())
        return FirstJob(m_channels, ordered, CXChannelArray::kReadJobs, IsReadCandidate);
    struct Pending {
        CSpsChannel* channel;
        int32_t due;
    };
    auto before = [](const Pending& a, const Pending& b) {
        return a.due != b.due ? a.due < b.due : a.channel->CompareSps(*b.channel) < 0;
    };
    std::vector<Pending> pending;
    for (CXChannel* c : m_channels)
        if (IsReadCandidate(c))
            pending.push_back({AsSps(c), c->GetTimeToDue(1)});
    if (pending.empty())
        return nullptr;
    const Pending job = *std::min_element(pending.begin(), pending.end(), before);
    ordered.Add(job.channel);
    if (job.channel->GetSpecial() != CSpsChannel::kPlcAddress)
        return job.channel;
    const int32_t jobFirst = job.channel->GetWordAddress(), jobLast = job.channel->GetLastWord();
    const int32_t limit = jobLast - jobFirst >= m_readMerge ? m_maxBlock : m_readMerge;
    std::vector<Pending> near;
    for (const Pending& p : pending) {
        CSpsChannel* c = p.channel;
        if (c == job.channel || p.due >= 50 || c->GetSpecial() != CSpsChannel::kPlcAddress ||
            !c->IsSameBlock(*job.channel))
            continue;
        // The block only grows: a channel out of reach of the job alone is never taken.
        if (jobLast - c->GetWordAddress() < limit && c->GetLastWord() - jobFirst < limit)
            near.push_back(p);
    }
    std::stable_sort(near.begin(), near.end(), before);
    for (const Pending& p : near)
        ordered.Add(p.channel);
    return job.channel;
}

void CSpsWorker::DoRead() {
    CXChannelArray candidates;
    Lock(kInfinite, "CSpsWorker::DoRead");
    CSpsChannel* job = FirstReadJob(candidates);
    if (!job) {
        Unlock();
        return;
    }
    int32_t kind = job->GetSpecial();
    int32_t first = 0, last = -1;
    bool serve = kind != CSpsChannel::kPlcAddress;
    if (!serve && !(job->GetAccess() > XA_READ_WRITE && job->IsInitialReadDone()) &&
        job->GetTimeToDue(1) < 20) {
        serve = MergeReadBlock(candidates, first, last);
    }
    int32_t area = job->GetArea(), block = job->GetBlock(), unit = job->GetUnit();
    Unlock();
    if (!serve)
        return;

    if (kind == CSpsChannel::kPlcAddress) {
        if (area >= 0)
            ReadFromSPS(area, block, first, last, unit);
        return;
    }
    if (kind == CSpsChannel::kPlcStatus) {
        uint16_t status = 0;  // a driver that answers without a status word shows 0
        bool ok = ReadPlcStatus(status);
        Lock(kInfinite, "CSpsWorker::DoRead");
        if (m_channels.Contains(job) && job->IsReadPending()) {
            if (ok) {
                job->SetReadScalar(status, CSpsChannel::kWord, XT_UINT16, GetCycleTime());
                job->SetErrorCode(0);
                CompleteRead(job);
            } else {
                // Still pending, but behind the reads that are overdue: a status the driver
                // cannot read must not stop every other read.
                job->SetReadDueTick(GetCycleTick());
            }
        }
        Unlock();
        return;
    }
    Lock(kInfinite, "CSpsWorker::DoRead");
    if (m_channels.Contains(job) && job->IsReadPending()) {
        if (kind > CSpsChannel::kSetMode)
            ShowSwitch(job, kind - kFirstSwitchKind);
        job->SetErrorCode(0);
        CompleteRead(job);
    }
    Unlock();
}

void CSpsWorker::DoWrite() {
    CXChannelArray candidates;
    Lock(kInfinite, "CSpsWorker::DoWrite");
    // No write requested since a turn found none to do: nothing to look for.
    const uint64_t requests = GetWriteRequests();
    if (requests == m_noWritesAt) {
        Unlock();
        return;
    }
    CSpsChannel* job =
        FirstJob(m_channels, candidates, CXChannelArray::kWriteJobs, [](CXChannel* c) {
            int32_t access = c->GetAccess();
            return access >= XA_READ_WRITE && access <= XA_WRITE_PLUS && c->IsWritePending();
        });
    if (!job) {
        m_noWritesAt = requests;
        Unlock();
        return;
    }
    int32_t kind = job->GetSpecial();
    int32_t first = 0, last = -1;
    bool readFirst = false;
    bool serve = kind != CSpsChannel::kPlcAddress;
    if (!serve && job->GetAccess() >= XA_READ_WRITE && job->IsWritePending())
        serve = MergeWriteBlock(candidates, first, last, readFirst);
    int32_t area = job->GetArea(), block = job->GetBlock(), unit = job->GetUnit();
    Unlock();
    if (!serve)
        return;

    if (kind == CSpsChannel::kPlcAddress) {
        if (area >= 0)
            WriteToSPS(area, block, first, last, readFirst, unit);
        return;
    }
    if (kind <= CSpsChannel::kSetMode)
        return;  // the mode switch is served at the start of every step
    Lock(kInfinite, "CSpsWorker::DoWrite");
    if (m_channels.Contains(job) && job->IsWritePending())
        TakeSwitchWrite(job, kind - kFirstSwitchKind);
    Unlock();
}

}  // namespace driverkit
