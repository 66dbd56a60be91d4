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
#include "platform/serial/ValueAge.h"
#include "platform/time/Tick.h"
#include "xtarvo/XTarvo.h"

namespace driverkit {

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, CXWorker, 1)

namespace {

// What an item that is not being refreshed shows: the read time-out while its value is old, the
// send time-out while its write waits.
constexpr int32_t kErrorReadTimeout = -45;
constexpr int32_t kErrorSendTimeout = -44;
// The links' reads come more often than this; a walk over the channels serves them for so long.
constexpr uint32_t kAgingPeriodMs = 50;

// The worker's switch items follow the two read-only built-in items.
constexpr int kFirstSwitchKind = CSpsChannel::kSetMode;

CSpsChannel* SpsOf(CXChannel* channel) {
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
    return SpsOf(candidates.front());
}

// The tie-break of two pending reads due at the same time: the address order, then the place
// in the channel list (the job list's sort keeps that order among equals).
auto AddressAndPlace(const auto& key) {
    return std::tie(key.area, key.block, key.word, key.sizeClass, key.odd, key.slot);
}

}  // namespace

bool CSpsWorker::IsReadCandidate(const CXChannel* c) {
    int32_t access = c->GetAccess();
    return (access == XA_READ || access == XA_READ_WRITE || !c->IsInitialReadDone()) &&
           c->IsReadPending();
}

CSpsWorker::CSpsWorker()
    : m_random(static_cast<uint32_t>(std::chrono::system_clock::now().time_since_epoch().count())) {
    SetAnswerLog(true);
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
bool CSpsWorker::CanWriteBits(int32_t) const {
    return false;
}
bool CSpsWorker::WriteBit(int32_t, int32_t, int32_t, int32_t, bool) {
    return false;
}
bool CSpsWorker::CanWriteBytes(int32_t) const {
    return false;
}
bool CSpsWorker::WriteBytes(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return false;
}
void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}
void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CSpsWorker::PaceNextJob(uint32_t ms) {
    m_paceUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

void CSpsWorker::KeepPace() {
    const auto left = m_paceUntil - std::chrono::steady_clock::now();
    m_paceUntil = {};
    if (left <= left.zero())
        return;
    Pause(static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    CXWorker::DoYourWork();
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
    }
}

bool CSpsWorker::TakesChannel(const CXChannel& channel) const {
    // One block carries an item whole; the link names the longer ones it refuses.
    const auto* sps = dynamic_cast<const CSpsChannel*>(&channel);
    return !sps || sps->GetSpecial() != CSpsChannel::kPlcAddress || m_maxBlock <= 0 ||
           sps->GetSpanWords() <= m_maxBlock;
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
    Place& place = m_places[channel];
    place.slot = m_channels.size();
    m_channels.Add(channel);
    if (kind == CSpsChannel::kPlcAddress)
        m_blocks[{sps->GetArea(), sps->GetBlock()}].emplace(sps->GetWordAddress(), sps);
    Reindex(sps, place);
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
    m_stale.erase(channel);
    if (auto found = m_places.find(channel); found != m_places.end()) {
        CSpsChannel* sps = SpsOf(channel);
        if (found->second.indexed)
            m_readIndex.erase(found->second.entry);
        if (sps->GetSpecial() == CSpsChannel::kPlcAddress) {
            auto block = m_blocks.find({sps->GetArea(), sps->GetBlock()});
            if (block != m_blocks.end()) {
                block->second.erase({sps->GetWordAddress(), sps});
                if (block->second.empty())
                    m_blocks.erase(block);
            }
        }
        // The last channel takes the place (its place in the read order moves with it).
        const std::size_t index = found->second.slot;
        m_places.erase(found);
        CXChannel* last = m_channels.back();
        m_channels[index] = last;
        m_channels.pop_back();
        if (last != channel) {
            Place& moved = m_places.at(last);
            moved.slot = index;
            Reindex(SpsOf(last), moved);
        }
    }
    Unlock();
    return true;
}

void CSpsWorker::ReadStateChanged(CXChannel* channel) {
    auto found = m_places.find(channel);
    if (found == m_places.end())
        return;
    Place& place = found->second;
    if (channel->IsReadPending() && place.rateOf != channel->GetReadRequest()) {
        // A new request: its due tick lies the client's rate after the cycle tick (before it,
        // for a read asked at once).
        place.rateOf = channel->GetReadRequest();
        int32_t rate = CXChannel::TickDistance(channel->GetReadDueTick(), GetCycleTick());
        place.rate = rate > 0 ? static_cast<uint32_t>(rate) : 0;
    }
    if (m_stale.count(channel) != 0 && channel->IsReadPending() && channel->GetTimeToDue(1) > 0) {
        // A value a lost connection made old is read again at once, not after the client's
        // rate; the due tick's change comes back here and indexes the read.
        channel->SetReadDueTick(GetCycleTick());
        return;
    }
    Reindex(SpsOf(channel), found->second);
}

void CSpsWorker::NoteFresh(CSpsChannel* channel) {
    auto found = m_places.find(channel);
    if (found == m_places.end())
        return;
    found->second.good = true;
    // The step's tick lies before the transfer: the value is at most this old.
    found->second.goodTick = GetCycleTick();
}

bool CSpsWorker::AwaitReadBack(CSpsChannel* channel) {
    // An item that is never read from the PLC shows what it wrote.
    if (channel->GetAccess() > XA_READ_WRITE)
        return false;
    // A written value is the PLC's only once a read brought it: the item keeps the value last
    // read, and its pending read goes out at once.
    if (channel->IsReadPending() && channel->GetTimeToDue(1) > 0)
        channel->SetReadDueTick(GetCycleTick());
    return true;
}

void CSpsWorker::AgeValues() {
    const uint32_t timeout = m_lineTimeout.load();
    if (timeout == 0)
        return;
    // A worker held in one step longer than half the line's time-out, or whose transfers all
    // failed for longer than it, ages every value. Short of that, a value ages only when a
    // transfer failed since it was read: a line that is busy with many short transfers that
    // succeed is not held, however long its round takes, but on a line that loses transfers
    // now and then an item whose own reads keep failing or never come round must not keep
    // its old value good.
    const uint32_t now = platform::TickCount();
    const bool failing = m_failing.load() && now - m_failingSince.load() > timeout;
    // A step longer than half the time-out is held: a value read just before a step that the
    // line then holds (a slow transfer that succeeded, then one that fails) would otherwise
    // stay good until that step had lasted the whole time-out, well past its bound. A worker
    // that waits for its next job is not held.
    const platform::ValueAge age(timeout / 2, timeout);
    const bool held = age.Held(now, GetCycleTick()) && !IsWaitingForWork();
    const uint64_t failed = m_failedAt.load();
    if (!held && !failing && (failed & kFailedFlag) == 0)
        return;
    Lock(kInfinite, "CSpsWorker::AgeValues");
    // Every link of the worker asks before its reads: one walk serves them all for a while.
    if (m_aged && now - m_agedAt < kAgingPeriodMs) {
        Unlock();
        return;
    }
    m_aged = true;
    m_agedAt = now;
    const auto failedAt = static_cast<uint32_t>(failed);
    // Whether the last failure came at or after a tick.
    const auto failedSince = [&](uint32_t tick) {
        return (failed & kFailedFlag) != 0 && platform::ValueAge::FailedSince(failedAt, tick);
    };
    bool before = false;  // a good value or a waiting write older than the last failure
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = SpsOf(c);
        if (s->GetSpecial() != CSpsChannel::kPlcAddress)
            continue;
        Place& place = m_places.at(c);
        const bool writing = s->IsWritePending();
        if (writing && !place.writeWaiting)
            place.writeSince = now;
        place.writeWaiting = writing;
        // An item that already shows an error keeps it until a read succeeds.
        if (s->GetErrorCode() != 0)
            continue;
        const bool readBefore = place.good && failedSince(place.goodTick);
        const bool writeBefore = place.writeWaiting && failedSince(place.writeSince);
        before = before || readBefore || writeBefore;
        int32_t code = 0;
        if (place.good && age.TooOld(now, place.goodTick, place.rate, held || failing, readBefore))
            code = kErrorReadTimeout;
        else if (place.writeWaiting &&
                 age.TooOld(now, place.writeSince, place.rate, held || failing, writeBefore))
            code = kErrorSendTimeout;
        if (code == 0)
            continue;
        s->SetErrorCode(code);
        if (s->IsReadPending())
            CompleteRead(s);
    }
    // Every value was read since the last failure: none can age by it, so the walks stop
    // until the next failure.
    uint64_t expected = failed;
    if (!before && (failed & kFailedFlag) != 0)
        m_failedAt.compare_exchange_strong(expected, failedAt);
    Unlock();
}

void CSpsWorker::NoteLineFault() {
    m_failedAt.store(kFailedFlag | platform::TickCount());
}

void CSpsWorker::NoteTransfer(bool answered) {
    if (answered) {
        m_failing.store(false);
        return;
    }
    const uint32_t now = platform::TickCount();
    m_failedAt.store(kFailedFlag | now);
    if (!m_failing.load()) {
        m_failingSince.store(now);
        m_failing.store(true);
    }
}

void CSpsWorker::FailLostConnection(int32_t code) {
    if (code == 0)
        return;
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = SpsOf(c);
        if (s->GetSpecial() != CSpsChannel::kPlcAddress)
            continue;
        s->SetErrorCode(code);
        m_stale.insert(s);
        if (s->IsReadPending())
            CompleteRead(s);
    }
}

CSpsWorker::ReadKey CSpsWorker::KeyOf(CSpsChannel* channel, std::size_t slot) const {
    return ReadKey{channel->GetReadDueTick(),
                   channel->GetArea(),
                   channel->GetBlock(),
                   channel->GetWordAddress(),
                   channel->GetSizeClass(),
                   channel->StartsOdd(),
                   slot,
                   channel};
}

void CSpsWorker::Reindex(CSpsChannel* channel, Place& place) {
    if (!IsReadCandidate(channel)) {
        if (place.indexed) {
            m_readIndex.erase(place.entry);
            place.indexed = false;
        }
        return;
    }
    const ReadKey key = KeyOf(channel, place.slot);
    if (!place.indexed) {
        place.entry = m_readIndex.insert(key).first;
        place.indexed = true;
    } else if (!(*place.entry == key)) {
        auto node = m_readIndex.extract(place.entry);
        node.value() = key;
        place.entry = m_readIndex.insert(std::move(node)).position;
    }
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
    return which == kSwitchMode ? IsOnline() : IsLogSwitchOn(which);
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
    channel->EndWrite(xtarvo::Outcome::Landed());
}

void CSpsWorker::ServeSwitchChannel(int which) {
    Lock(kInfinite, "CSpsWorker::ServeSwitchChannel");
    CSpsChannel* channel = SpsOf(GetSwitchChannel(which));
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

uint32_t CSpsWorker::MsToNextJob() {
    const int phase = GetPhase();
    if ((phase != 2 && phase != 3) || GetState() == kStateStandby)
        return 0;
    // A write asked since a write turn last found none.
    if (GetWriteRequests() != m_noWritesAt)
        return 0;
    // The time to due counts from the step's tick; the step and its pause have passed since.
    const int32_t since = static_cast<int32_t>(platform::TickCount() - GetCycleTick());
    int32_t first = static_cast<int32_t>(kLongestIdleMs);
    Lock(kInfinite, "CSpsWorker::MsToNextJob");
    if (!m_readIndex.empty()) {
        // The most overdue tick lies half the tick range ahead of the cycle tick (as in
        // FirstReadJob).
        const uint32_t now = GetCycleTick();
        auto most = m_readIndex.lower_bound(ReadKey{now + 0x80000000u, INT32_MIN, INT32_MIN,
                                                    INT32_MIN, INT32_MIN, false, 0, nullptr});
        if (most == m_readIndex.end())
            most = m_readIndex.begin();
        first = CXChannel::TickDistance(most->due, now) - since - kReadStartMs + 1;
    }
    Unlock();
    return first > 0 ? static_cast<uint32_t>(first) : 0;
}

void CSpsWorker::DoYourWork() {
    CXWorker::DoYourWork();

    bool wasOnline = IsOnline();
    for (int which = 0; which < kSwitchCount; ++which)
        ServeSwitchChannel(which);

    const uint64_t jobs = m_jobs;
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
            if (!IsConnected()) {
                KeepPace();
                OpenConnection(GetConnection(), false);
            }
            SetPhase(1);
            break;
        case 1:
            if (IsReady()) {
                SetPhase(2);
                if (!MayConnect() || OpenReachesDevice())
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
                        CompleteRead(SpsOf(c));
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

    // The interval lies between jobs: a turn that took none goes on at once (the thread waits
    // once both turns found none).
    if (IsStopRunning())
        Pause(20);
    else if (GetState() == kStateStandby)
        Pause(200);
    else if ((phase != 2 && phase != 3) || m_jobs != jobs)
        SleepBetweenJobs();
}

// The sorted job list orders pending reads by their due time, then by address, keeping the
// list's order among equals; the block merge takes from it only channels due within 50 ms, of
// the job's block and near enough to the job. The read index gives the job, and the job's block
// the few channels the merge can take, without sorting or walking thousands of channels on
// every step. The read job log shows the whole sorted list, so it still gets one.
CSpsChannel* CSpsWorker::FirstReadJob(CXChannelArray& ordered) {
    if (IsReadJobLogOn())
        return FirstJob(m_channels, ordered, CXChannelArray::kReadJobs, IsReadCandidate);
    if (m_readIndex.empty())
        return nullptr;
    const uint32_t now = GetCycleTick();
    auto groupAt = [this](uint32_t tick) {
        return m_readIndex.lower_bound(
            ReadKey{tick, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, false, 0, nullptr});
    };
    // The most overdue tick lies half the tick range ahead of the cycle tick; from there on
    // the time to due never falls. Two ticks beside the wrap can share one time to due (its
    // rule counts the wrap as a step of 0 there): then the address order decides between them.
    auto first = groupAt(now + 0x80000000u);
    if (first == m_readIndex.end())
        first = m_readIndex.begin();
    auto best = first;
    const int32_t due = CXChannel::TickDistance(first->due, now);
    for (auto group = first;;) {
        group = group->due == UINT32_MAX ? m_readIndex.end() : groupAt(group->due + 1);
        if (group == m_readIndex.end())
            group = m_readIndex.begin();
        if (group == first || CXChannel::TickDistance(group->due, now) != due)
            break;
        if (AddressAndPlace(*group) < AddressAndPlace(*best))
            best = group;
    }
    CSpsChannel* job = best->channel;
    ordered.Add(job);
    if (job->GetSpecial() == CSpsChannel::kPlcAddress)
        AddMergeCandidates(job, ordered);
    return job;
}

void CSpsWorker::AddMergeCandidates(CSpsChannel* job, CXChannelArray& ordered) {
    auto block = m_blocks.find({job->GetArea(), job->GetBlock()});
    if (block == m_blocks.end())
        return;
    const int32_t jobFirst = job->GetWordAddress(), jobLast = job->GetLastWord();
    const int32_t limit = jobLast - jobFirst >= m_readMerge ? m_maxBlock : m_readMerge;
    struct Near {
        int32_t due;
        const ReadKey* key;
    };
    std::vector<Near> near;
    // The block only grows: a channel out of reach of the job alone is never taken. A channel
    // ends at or after its word address, so only word addresses in reach need a look.
    const auto& channels = block->second;
    for (auto it = channels.lower_bound({jobLast - limit + 1, nullptr});
         it != channels.end() && it->first < jobFirst + limit; ++it) {
        CSpsChannel* c = it->second;
        if (c == job || !IsReadCandidate(c) || !c->IsSameBlock(*job))
            continue;
        const int32_t due = c->GetTimeToDue(1);
        const Place& place = m_places.at(c);
        if (place.indexed && due < 50 && jobLast - c->GetWordAddress() < limit &&
            c->GetLastWord() - jobFirst < limit)
            near.push_back({due, &*place.entry});
    }
    std::sort(near.begin(), near.end(), [](const Near& a, const Near& b) {
        return a.due != b.due ? a.due < b.due : AddressAndPlace(*a.key) < AddressAndPlace(*b.key);
    });
    for (const Near& n : near)
        ordered.Add(n.key->channel);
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
    ++m_jobs;

    if (kind == CSpsChannel::kPlcAddress) {
        if (area >= 0) {
            KeepPace();
            ReadFromSPS(area, block, first, last, unit);
        }
        return;
    }
    if (kind == CSpsChannel::kPlcStatus) {
        uint16_t status = 0;  // a driver that answers without a status word shows 0
        KeepPace();
        bool ok = ReadPlcStatus(status);
        Lock(kInfinite, "CSpsWorker::DoRead");
        if (m_places.count(job) != 0 && job->IsReadPending()) {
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
    if (m_places.count(job) != 0 && job->IsReadPending()) {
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
    ++m_jobs;

    if (kind == CSpsChannel::kPlcAddress) {
        if (area >= 0) {
            KeepPace();
            WriteToSPS(area, block, first, last, readFirst, unit);
        }
        return;
    }
    if (kind <= CSpsChannel::kSetMode)
        return;  // the mode switch is served at the start of every step
    Lock(kInfinite, "CSpsWorker::DoWrite");
    if (m_places.count(job) != 0 && job->IsWritePending())
        TakeSwitchWrite(job, kind - kFirstSwitchKind);
    Unlock();
}

}  // namespace driverkit
