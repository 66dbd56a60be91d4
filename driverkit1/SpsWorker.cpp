/*
 * Runs the cyclic exchange between a set of channels and a PLC line: each cycle serves the special
 * items, then takes one step of a connection phase machine, which alternates a read step and a
 * write step once the line is ready. Neighbouring channels are joined into one block, moved
 * through the driver slots a subclass overrides, and the result is handed back to the channels
 * inside it. The worker lock guards the channel lists and is released while a block is on the
 * line, so channels are looked up again afterwards. Word buffers per unit and area carry the data
 * both ways, and off line they stand in for the PLC.
 */
#include "driverkit1/SpsWorker.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "driverkit/sps/HeldWrites.h"
#include "driverkit1/SpsChannel.h"
#include "platform/serial/ValueAge.h"
#include "platform/time/Tick.h"
#include "xtarvo/XTarvo.h"

namespace driverkit1 {

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using namespace xtarvo;

namespace {

// The special items the worker serves itself.
enum Special : int32_t {
    // The numbering carries meaning: ServeSpecialList tests 1 to 4 as a range, DoRead tests 7 to
    // 10 as a range, and LogSwitchOf counts from 7. A new item put between them would be taken for
    // one of these groups.
    kOnline = 1,
    kStatusText = 2,
    kParameterText = 3,
    kConnect = 4,
    kPlcStatus = 5,
    kLogWriteJobs = 7,
    kLogReadJobs = 8,
    kLogCommunication = 9,
    kLogLowLevel = 10
};

// This generation's tray pictures.
enum Tray : int {
    kTrayRunning = 0,
    kTrayRunningDialUp = 1,
    kTrayError = 2,
    kTrayStandby = 3,
    kTrayConnecting = 4,
    kTrayConnectingDialUp = 5
};

// A read block starts when its first channel is due within this many ms and takes channels
// due within the look-ahead.
constexpr int32_t kReadDue = 20;
constexpr int32_t kReadLookAhead = 50;
// The driver error code "Selected datatype not supported."
constexpr int32_t kTypeNotSupported = -33;
// Every link of a worker ages its values before its reads: one walk serves them all a while.
constexpr uint32_t kAgingPeriodMs = 50;

// The log switch a log special item shows and sets.
int LogSwitchOf(int32_t special) {
    // The four log items must stand in the same order as the worker's log switches: item 9 gives 9
    // - 7 = 2, the second switch after kSwitchWriteJobs.
    return special - kLogWriteJobs + driverkit::CXWorker::kSwitchWriteJobs;
}

// The cast is unchecked, so whatever enters m_channels has to be a CSpsChannel; the cycle applies
// it to each entry.
CSpsChannel* AsSps(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

// Decides only how DataText prints a word: for these two areas as a single 0 or 1, for the others
// as hex.
bool IsBitArea(int32_t area) {
    return area == CSpsChannel::kInputs || area == CSpsChannel::kOutputs;
}

// Whether a channel of the block's unit, area and block number lies wholly inside [start, end).
bool Inside(const CSpsChannel* s, int32_t unit, int32_t area, int32_t block, int32_t start,
            int32_t end) {
    // The end is exclusive and the channel must fit completely: for a block [10, 14) a channel at
    // [12, 14) counts, one at [13, 15) does not. Special items never match, whatever their
    // addresses hold.
    return s->GetSpecialIndex() == CSpsChannel::kPlcAddress && s->GetArea() == area &&
           s->GetBlockNumber() == block && s->GetUnit() == unit && s->GetStartAddress() >= start &&
           s->GetEndAddress() <= end;
}

}  // namespace

CSpsWorker::CSpsWorker() {
    SetStartNeedsValidConnection(true);
    SetJobLineTimeWidth(4);
}

CSpsWorker::~CSpsWorker() = default;

// ---------------------------------------------------------------------------------------------
// Driver slots

void CSpsWorker::OnCommError() {}
// An override has to place the words at their absolute addresses in the buffer, because
// ReadFromSPS hands each channel the words from its own start address on. Without an override
// every block read on line fails.
bool CSpsWorker::ReadBlock(int32_t, int32_t, int32_t, int32_t, int32_t, std::vector<uint16_t>&) {
    return false;
}
// The words to send stand at index start of the buffer, not at 0, and the buffer may reach beyond
// the block.
bool CSpsWorker::WriteBlock(int32_t, int32_t, int32_t, int32_t, int32_t,
                            const std::vector<uint16_t>&) {
    return false;
}
// False leaves a status item pending with a new due tick instead of answering it, see DoRead.
bool CSpsWorker::ReadPlcStatus(uint16_t&) {
    return false;
}
void CSpsWorker::SetStatusText(const std::string&, bool) {}
bool CSpsWorker::GetStatusText(std::string&) {
    return false;
}
bool CSpsWorker::GetParameterText(std::string&) {
    return false;
}
// One cycle makes one read or one write step, so this default adds 20 ms to each pair of them.
void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}
void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Being on line is enough by itself, also for a dial-up worker; the request matters only for a
// dial-up worker that is off line.
bool CSpsWorker::MayConnect() const {
    return (IsDialUp() && IsConnectRequested()) || IsOnline();
}

int CSpsWorker::GetTrayState(int state) const {
    switch (state) {
        case kStateError:
            return kTrayError;
        case kStateConnecting:
            return IsDialUp() ? kTrayConnectingDialUp : kTrayConnecting;
        case kStateRunning:
            return IsDialUp() ? kTrayRunningDialUp : kTrayRunning;
        default:
            return kTrayStandby;
    }
}

std::string CSpsWorker::GetParameter() {
    // The text has a mutex of its own and is returned as a copy, so callers need neither the
    // worker lock nor a reference that a later StoreParameter could change under them.
    std::lock_guard<std::mutex> lock(m_parameterMutex);
    return m_parameter;
}

void CSpsWorker::StoreParameter(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_parameterMutex);
    m_parameter = text;
}

// ---------------------------------------------------------------------------------------------
// Channel registry

CSpsWorker::Key CSpsWorker::KeyOf(const CXChannel* channel) {
    // The unit is part of the key, so the same address text on two units makes two channels. A
    // channel of another class gets -1 as its unit.
    std::string text;
    channel->FormatAddress(text);
    const auto* sps = dynamic_cast<const CSpsChannel*>(channel);
    return {sps ? sps->GetUnit() : -1, text};
}

// A channel without an address text is never reported as a duplicate, and equal is left untouched
// whenever the answer is false.
bool CSpsWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    Key key = KeyOf(channel);
    if (key.second.empty())
        return false;
    auto it = m_registry.find(key);
    if (it == m_registry.end())
        return false;
    equal = it->second;
    return true;
}

bool CSpsWorker::AddChannel(CXChannel* channel) {
    // A channel without an address text is accepted but enters neither the registry nor the lists,
    // so the cycle never serves it.
    Key key = KeyOf(channel);
    if (key.second.empty())
        return true;
    m_registry[key] = channel;
    // The lock covers the two lists the cycle walks; the registry serves the lookup by key only. A
    // special item goes into both lists, so it takes part in DoRead and DoWrite as well as in
    // ServeSpecialList.
    Lock(kInfinite, "CSpsWorker::AddChannel");
    if (AsSps(channel)->GetSpecialIndex() > CSpsChannel::kPlcAddress)
        m_specials.Add(channel);
    channel->SetWorker(this);
    channel->SetReadDueTick(GetCycleTick());
    m_channels.Add(channel);
    Unlock();
    return true;
}

bool CSpsWorker::RemoveChannel(CXChannel* channel) {
    // The pointer is compared too, because AddChannel overwrites the entry of an equal key:
    // removing the older of two such channels must not take the newer one out of the lookup.
    auto it = m_registry.find(KeyOf(channel));
    if (it != m_registry.end() && it->second == channel)
        m_registry.erase(it);
    Lock(kInfinite, "CSpsWorker::RemoveChannel");
    m_channels.RemoveFirst(channel);
    m_specials.RemoveFirst(channel);
    Unlock();
    return true;
}

int CSpsWorker::GetChannelCount() {
    Lock(kInfinite, "CSpsWorker::GetChannelCount");
    int n = m_channels.GetSize();
    Unlock();
    return n;
}

// ---------------------------------------------------------------------------------------------
// The cycle

void CSpsWorker::CompleteRead(CSpsChannel* channel) {
    // Ends a read whether it succeeded or failed. Callers set the value and the error code first,
    // since the request counts as answered from here on.
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
    channel->SetReadDueTick(GetCycleTick());
}

void CSpsWorker::ShowFlag(CSpsChannel* channel, bool on) {
    channel->SetReadScalar(on ? 1 : 0, XT_BOOL, GetCycleTime());
}

// Runs in every cycle, whatever the phase. DoRead and DoWrite run only once the line is ready, so
// a worker in standby could not be switched on line or told to connect through its own items if
// those waited for the write step.
void CSpsWorker::ServeSpecialList() {
    Lock(kInfinite, "CSpsWorker::ServeSpecialList");
    for (CXChannel* c : m_specials) {
        CSpsChannel* s = AsSps(c);
        const int32_t special = s->GetSpecialIndex();
        if (s->IsWritePending() &&
            (special == kOnline || special == kConnect || special == kParameterText)) {
            // Only the low byte counts: 1 and -1 switch on, 256 (0x100) has a zero low byte and
            // switches off.
            const bool on = (s->GetWriteScalar() & 0xFF) != 0;
            if (special == kOnline) {
                SetOnline(on);
                ShowFlag(s, on);
            } else if (special == kConnect) {
                SetConnectRequested(on);
                ShowFlag(s, on);
            } else {
                StoreParameter(s->GetWriteText());
                s->SetReadText(s->GetWriteText(), GetCycleTime());
            }
            // Before the first read is done, the write does not complete one; a read that is
            // pending then is answered by the branch below in the same pass, after the switch has
            // taken effect.
            if (s->IsInitialReadDone())
                CompleteRead(s);
            s->EndWrite(xtarvo::Outcome::Landed());
        }
        // Items 1 to 4 need no line and are answered here; the PLC status and the log switches are
        // left to DoRead. When a text getter answers false, the item keeps its previous text and
        // its read still ends with error 0.
        if (s->IsReadPending() && special >= kOnline && special <= kConnect) {
            std::string text;
            if (special == kOnline)
                ShowFlag(s, IsOnline());
            else if (special == kConnect)
                ShowFlag(s, IsConnectRequested());
            else if (special == kStatusText ? GetStatusText(text) : GetParameterText(text))
                s->SetReadText(text, GetCycleTime());
            s->SetErrorCode(0);
            CompleteRead(s);
        }
    }
    Unlock();
}

void CSpsWorker::FailAllChannels() {
    // Takes no lock itself, so the caller must hold it for the walk. Every channel is failed,
    // pending or not and special items included.
    const int32_t error = m_lastError.load();
    for (CXChannel* c : m_channels) {
        c->SetErrorCode(error);
        CompleteRead(AsSps(c));
    }
}

uint32_t CSpsWorker::MsToNextJob() {
    return MsToFirstDue(m_channels);
}

// Phases run from kOpen over kWaitReady into kReadNext and kWriteNext, which hand over to each
// other every cycle; kDisconnect ends in kIdle. One cycle takes one such step, so special items
// and switches are looked at again between any two transfers.
void CSpsWorker::DoYourWork() {
    // Both switches are sampled before the special items are served, so that one written in this
    // very cycle shows up below as a change: wasOnline false and online true starts the opening.
    const bool wasOnline = IsOnline();
    const bool wasRequested = IsConnectRequested();
    CXWorker::DoYourWork();
    ServeSpecialList();

    Lock(kInfinite, "CSpsWorker::DoYourWork");
    const bool online = IsOnline();
    bool disconnect = false;
    if (online && !wasOnline) {
        // Forces a fresh opening: kOpen skips OpenConnection as long as the worker counts as
        // connected.
        SetConnected(false);
        SetPhase(kOpen);
    } else if (!online && wasOnline && IsConnected()) {
        // The phase stays as it is, so a worker that was reading and writing goes on doing so
        // against its buffers.
        disconnect = true;
    }
    // Comes after the on-line test and overrides its phase. A dial-up worker switched on line
    // without a request first gets kOpen and then kIdle here. With the request standing in both
    // samples no branch applies and the phase runs on.
    if (IsDialUp()) {
        const bool requested = IsConnectRequested();
        if (wasRequested && !requested) {
            SetPhase(kDisconnect);
        } else if (!wasRequested && requested) {
            SetPhase(kOpen);
        } else if (!wasRequested && !requested) {
            SetPhase(kIdle);
            SetConnectionState(kStateStandby);
            SetStatusText("Disconnected.", false);
        }
    }
    // The step below works on the phase as it stood under the lock; what it sets itself takes
    // effect in the next cycle.
    const int phase = GetPhase();
    Unlock();
    if (disconnect) {
        // Off line at once, in the same cycle; the driver's line is closed without the lock.
        Disconnect();
        SetConnected(false);
    }

    switch (phase) {
        case kOpen:
            SetConnectionState(kStateConnecting);
            // A failed opening leaves the phase at kOpen, so the next cycle tries again. A dial-up
            // worker goes on only while its request stands.
            if (IsConnected() || OpenConnection(GetConnection(), false)) {
                if (!IsDialUp() || IsConnectRequested())
                    SetPhase(kWaitReady);
            }
            break;
        case kWaitReady:
            if (IsReady()) {
                SetPhase(kReadNext);
                // While the state awaits an answer, a ready line alone is not shown as running;
                // TakeTransferResult sets that state after the first good block. Off line there is
                // no such wait.
                if (!m_stateAwaitsAnswer.load() || !IsOnline())
                    SetConnectionState(kStateRunning);
            } else {
                // Clients see the failed connection on every item.
                Lock(kInfinite, "CSpsWorker::DoYourWork");
                OnCommError();
                // Without a recorded error the items go on waiting: completing them with code 0
                // would pass for a successful read.
                if (m_lastError.load() != 0)
                    FailAllChannels();
                Unlock();
            }
            break;
        case kReadNext:
            // The next phase is set before the step runs, so a phase that gets set during the
            // transfer is kept and not overwritten afterwards. The write step does the same.
            SetPhase(kWriteNext);
            DoRead();
            break;
        case kWriteNext:
            SetPhase(kReadNext);
            DoWrite();
            break;
        case kDisconnect:
            // The line may already have been closed above when the worker went off line in this
            // cycle.
            if (IsConnected()) {
                Disconnect();
                SetConnected(false);
            }
            SetConnectionState(kStateStandby);
            SetPhase(kIdle);
            break;
        default:
            break;
    }

    // A switch written in standby can wait for the rest of this longer pause before a cycle sees
    // it.
    if (GetState() == kStateStandby)
        Pause(200);
    else
        SleepBetweenJobs();
}

// ---------------------------------------------------------------------------------------------
// Read step

void CSpsWorker::FormReadBlock(CSpsChannel* first, int32_t& start, int32_t& end) {
    // Grows the block around the most urgent read; the caller holds the lock and has filled
    // m_jobs. Gaps are read along: from [100, 102) a due channel at [110, 112) makes it [100,
    // 112), ten words instead of two requests. The span stays below the limit, so a limit of 60
    // allows 59 words.
    start = first->GetStartAddress();
    end = first->GetEndAddress();
    int32_t limit = m_maxReadBlock.load();
    // An item that alone reaches the normal limit is not cut; it goes under the long limit, where
    // neighbours may still join. If it reaches that one too, it travels alone.
    if (end - start >= limit)
        limit = m_maxLongBlock.load();
    for (size_t i = 1; i < m_jobs.size(); ++i) {
        CSpsChannel* s = AsSps(m_jobs[i]);
        if (!s->IsReadPending())
            continue;
        // The break relies on the sorting done by GatherJobs: once one pending read is 50 ms or
        // more away, those behind it are not looked at.
        if (s->GetTimeToDue(1) >= kReadLookAhead)
            break;
        if (!s->IsSameBlock(*first))
            continue;
        const int32_t from = std::min(start, s->GetStartAddress());
        const int32_t to = std::max(end, s->GetEndAddress());
        // Too far away only rules out this channel; a nearer one further down the list can still
        // join.
        if (to - from >= limit)
            continue;
        start = from;
        end = to;
    }
}

// Rebuilds m_jobs for a single step, its first entry being the job that step serves. The caller
// holds the lock, and the pointers are to be used only until it is released.
void CSpsWorker::GatherJobs(bool reads) {
    // Only channels with a pending request can start or join a block, and they sort ahead of
    // the others: sorting them alone gives the same jobs in the same order.
    m_jobs.clear();
    for (CXChannel* c : m_channels)
        if (reads ? c->IsReadPending() : c->IsWritePending())
            m_jobs.Add(c);
    m_jobs.SortJobs(reads ? CXChannelArray::kReadJobs : CXChannelArray::kWriteJobs);
}

// Serves only the first job, as one block or one special item per call. The lock is dropped before
// the line is used, so clients can add, remove and write channels during a slow transfer.
void CSpsWorker::DoRead() {
    Lock(kInfinite, "CSpsWorker::DoRead");
    GatherJobs(true);
    CSpsChannel* job = m_jobs.empty() ? nullptr : AsSps(m_jobs.front());
    if (!job || !job->IsReadPending()) {
        Unlock();
        return;
    }
    const int32_t special = job->GetSpecialIndex();
    if (special == CSpsChannel::kPlcAddress) {
        // With 25 ms to go nothing starts yet; at 19 ms the block starts and takes along channels
        // up to 49 ms away.
        if (!job->NeedsReading() || job->GetTimeToDue(1) >= kReadDue) {
            Unlock();
            return;
        }
        int32_t start = 0, end = 0;
        FormReadBlock(job, start, end);
        // Copied while the lock is held, because the job may be removed as soon as it is released.
        const int32_t unit = job->GetUnit(), area = job->GetArea(), block = job->GetBlockNumber();
        Unlock();
        ReadFromSPS(unit, area, block, start, end);
        return;
    }
    if (special == kPlcStatus) {
        Unlock();
        uint16_t status = 0;
        const bool ok = ReadPlcStatus(status);
        Lock(kInfinite, "CSpsWorker::DoRead");
        // The channel may have gone while the driver was asked.
        if (m_channels.Contains(job) && job->IsReadPending()) {
            if (ok) {
                job->SetReadScalar(status, XT_UINT16, GetCycleTime());
                job->SetErrorCode(0);
                CompleteRead(job);
            } else {
                // Still pending, but behind the reads that are due: a status the driver cannot
                // give must not hold up every other read.
                job->SetReadDueTick(GetCycleTick());
            }
        }
        Unlock();
        return;
    }
    if (special >= kLogWriteJobs && special <= kLogLowLevel)
        ShowFlag(job, IsLogSwitchOn(LogSwitchOf(special)));
    // Reached by every special item except the PLC status, so that none stays pending at the head
    // of the jobs and holds up the reads behind it.
    job->SetErrorCode(0);
    CompleteRead(job);
    Unlock();
}

// ---------------------------------------------------------------------------------------------
// Write step

bool CSpsWorker::IsSingleWrite(int32_t area) const {
    // Registers and outputs have separate switches; other areas are written as blocks in any case.
    return (area == CSpsChannel::kRegisters && IsRegistersSingly()) ||
           (area == CSpsChannel::kOutputs && IsCoilsSingly());
}

// In contrast to reading, gaps are not bridged. With single writes the block is just the first
// item, which WriteToSPS then sends register by register.
void CSpsWorker::FormWriteBlock(CSpsChannel* first, int32_t& start, int32_t& end) {
    start = first->GetStartAddress();
    end = first->GetEndAddress();
    if (IsSingleWrite(first->GetArea()))
        return;
    int32_t limit = m_maxWriteBlock.load();
    if (end - start >= limit)
        limit = m_maxLongBlock.load();
    // Spans of registers, last one included.
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (size_t i = 1; i < m_jobs.size(); ++i) {
        CSpsChannel* s = AsSps(m_jobs[i]);
        // Relies on the order of the write jobs, as the read block does on its own: the first
        // write not yet due ends the search.
        if (s->GetTimeToDue(0) > 0)
            break;
        if (!s->IsSameBlock(*first) || !s->IsWritePending() || s->GetAccess() < XA_READ_WRITE ||
            !s->HasWriteWords())
            continue;
        // The spans name their last register: [10, 12) goes in as 10 to 11, and run.second + 1
        // below restores the exclusive end. The limit test adds the same 1, so blocks stay below
        // the limit exactly as in FormReadBlock.
        spans.emplace_back(s->GetStartAddress(), s->GetEndAddress() - 1);
    }
    // Only writes that touch the block join it: a gap would go out with words nobody wrote.
    const auto run = driverkit::GrowTouchingRun(
        {start, end - 1}, spans,
        [limit](int32_t from, int32_t to) { return to + 1 - from < limit; }, [](size_t) {});
    start = run.first;
    end = run.second + 1;
}

// Runs under the caller's lock. Parameter and connect writes are handled in ServeSpecialList as
// well; this path takes those that arrived after the list was served in this cycle.
void CSpsWorker::ServeSpecialWrite(CSpsChannel* channel) {
    const int32_t special = channel->GetSpecialIndex();
    const bool on = (channel->GetWriteScalar() & 0xFF) != 0;
    switch (special) {
        case kParameterText:
            StoreParameter(channel->GetWriteText());
            channel->SetReadText(channel->GetWriteText(), GetCycleTime());
            break;
        case kConnect:
            SetConnectRequested(on);
            ShowFlag(channel, on);
            break;
        case kLogWriteJobs:
        case kLogReadJobs:
        case kLogCommunication:
        case kLogLowLevel:
            SetLogSwitch(LogSwitchOf(special), on);
            ShowFlag(channel, on);
            break;
        default:
            break;
    }
    if (channel->IsInitialReadDone() || special == kLogLowLevel)
        CompleteRead(channel);
    // Every special write is answered: one left pending would stay first in the write order.
    channel->EndWrite(xtarvo::Outcome::Landed());
}

void CSpsWorker::DoWrite() {
    Lock(kInfinite, "CSpsWorker::DoWrite");
    GatherJobs(false);
    CSpsChannel* job = m_jobs.empty() ? nullptr : AsSps(m_jobs.front());
    if (!job || !job->IsWritePending()) {
        Unlock();
        return;
    }
    if (job->GetSpecialIndex() != CSpsChannel::kPlcAddress) {
        ServeSpecialWrite(job);
        Unlock();
        return;
    }
    if (job->GetAccess() < XA_READ_WRITE) {
        Unlock();
        return;
    }
    if (!job->HasWriteWords()) {
        // An array write short of elements: the missing ones would go out as stale words.
        job->EndWrite(xtarvo::Outcome::NotSent(kTypeNotSupported));
        Unlock();
        return;
    }
    int32_t start = 0, end = 0;
    // Only the block's place leaves the lock. WriteToSPS collects the channels again, so a write
    // that has ended or a channel removed in between is not sent.
    FormWriteBlock(job, start, end);
    const int32_t unit = job->GetUnit(), area = job->GetArea(), block = job->GetBlockNumber();
    Unlock();
    WriteToSPS(unit, area, block, start, end);
}

// ---------------------------------------------------------------------------------------------
// Block transfers

const char* CSpsWorker::AreaText(int32_t area) {
    // More than a log text: it is part of the buffer key, so inputs and outputs share one buffer
    // through "COIL", and the empty answer is how ReadFromSPS recognises an area it cannot read.
    switch (area) {
        case CSpsChannel::kRegisters:
            return "REG";
        case CSpsChannel::kInputs:
        case CSpsChannel::kOutputs:
            return "COIL";
        case CSpsChannel::kInputRegisters:
            return "IR";
        case CSpsChannel::kDiArea:
            return "DI";
        default:
            return "";
    }
}

// Names the block in the job log: unit 1, registers from 100 gives "001-R100". Inputs and outputs
// stay apart here although they share a buffer.
std::string CSpsWorker::BlockKey(int32_t unit, int32_t area, int32_t start) {
    const long s = start;
    switch (area) {
        case CSpsChannel::kRegisters:
            return xbase::Format("%03d-R%ld", unit, s);
        case CSpsChannel::kInputs:
            return xbase::Format("%03d-I%ld", unit, s);
        case CSpsChannel::kOutputs:
            return xbase::Format("%03d-O%ld", unit, s);
        case CSpsChannel::kInputRegisters:
            return xbase::Format("%03d-IR%ld", unit, s);
        case CSpsChannel::kDiArea:
            return xbase::Format("%03d-DI%ld", unit, s);
        default:
            return std::string();
    }
}

std::vector<uint16_t>& CSpsWorker::Buffer(int32_t unit, int32_t area) {
    // The first use creates an empty buffer; callers grow it to the block's end before they index
    // into it.
    return m_buffers[{unit, AreaText(area)}];
}

std::vector<uint16_t> CSpsWorker::GetAreaBuffer(int32_t unit, int32_t area) {
    // Looks up without creating and returns a copy; an area never transferred gives an empty
    // vector.
    auto it = m_buffers.find({unit, AreaText(area)});
    return it == m_buffers.end() ? std::vector<uint16_t>() : it->second;
}

std::string CSpsWorker::DataText(const std::vector<uint16_t>* buffer, int32_t area, int32_t start,
                                 int32_t count, bool failed) const {
    // A failed transfer that got a reply shows the reply, for example "Function = 0x83,
    // ExceptionCode = 0x02", because the buffer holds nothing new. Otherwise the words are listed,
    // at most kLoggedWords of them and never past the buffer's end; without a buffer the text is
    // empty.
    const int32_t reply = m_replyFunction.load();
    if (failed && reply >= 0)
        return xbase::Format("Function = 0x%02X, ExceptionCode = 0x%02X",
                             static_cast<unsigned>(reply),
                             static_cast<unsigned>(m_exceptionCode.load()));
    std::string text;
    if (!buffer)
        return text;
    const size_t from = static_cast<size_t>(std::max(start, 0));
    const size_t n = static_cast<size_t>(std::min(std::max(count, 0), kLoggedWords));
    const bool bits = IsBitArea(area);
    for (size_t i = from; i < from + n && i < buffer->size(); ++i) {
        if (bits)
            text += (*buffer)[i] != 0 ? '1' : '0';
        else
            xbase::AppendHex(text, static_cast<uint32_t>((*buffer)[i]), 8);
        text += ' ';
    }
    return text;
}

std::string CSpsWorker::ErrorText(bool failed) const {
    if (!failed)
        return std::string();
    const int32_t code = m_driverError.load();
    if (code == -5)
        return "Checksum-Error in Response)";
    if (code == -4)
        return "Error (e.g.Timeout)";
    return xbase::Format("Error = %d", static_cast<int>(code));
}

std::chrono::steady_clock::time_point CSpsWorker::BeginTransfer(const char* kind) {
    const auto begin = std::chrono::steady_clock::now();
    if (IsLowLevelLogOn())
        WriteLogHeading(std::string(kind) + " entry", true);
    // Cleared before each transfer, so one that gets no reply does not inherit the refusal of the
    // one before. The exception code is not reset here and therefore means something only together
    // with a reply.
    m_replyFunction.store(-1);
    m_landedInPart = false;
    return begin;
}

long CSpsWorker::EndTransfer(const char* kind, bool ok,
                             std::chrono::steady_clock::time_point begin) {
    if (IsLowLevelLogOn())
        WriteLogHeading(std::string(kind) + (ok ? " done" : " failed"), true);
    // A failed transfer has no duration and is logged with -1.
    return ok ? TransferMs(begin) : -1;
}

void CSpsWorker::TakeTransferResult(bool ok) {
    // Reads and clears the loss in one step, so one loss is reported once. A caller that needs the
    // flag must read it before this call, and must hold the lock for the walk below.
    const bool lost = m_connectionLost.exchange(false);
    if (ok) {
        SetConnectionState(kStateRunning);
        m_lastError.store(0);
        return;
    }
    OnCommError();
    m_lastError.store(kBlockFailed);
    if (!lost)
        return;
    // A lost line concerns all PLC items, not just this block's. Special items do not live on the
    // line and keep their values.
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (s->GetSpecialIndex() != CSpsChannel::kPlcAddress)
            continue;
        s->SetErrorCode(LostStatus());
        CompleteRead(s);
    }
}

// Reads each item of a refused block by itself and leaves out the gaps: a block [10, 20) with
// items at [10, 12) and [18, 20) becomes two requests of two words. An empty result means that the
// block's own error stands for its items.
std::vector<CSpsWorker::Piece> CSpsWorker::ReadItemByItem(int32_t unit, int32_t area, int32_t block,
                                                          int32_t start, int32_t end,
                                                          std::vector<uint16_t>& buffer) {
    std::vector<Piece> pieces;
    Lock(kInfinite, "CSpsWorker::ReadItemByItem");
    for (CXChannel* c : m_channels) {
        const CSpsChannel* s = AsSps(c);
        // Pending or not, every channel inside is taken, since ReadFromSPS updates them all.
        if (Inside(s, unit, area, block, start, end))
            pieces.push_back({s->GetStartAddress(), s->GetEndAddress(), false, false, {}, {}});
    }
    Unlock();
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    // Channels at the same address need one request only; unique finds them because the sort puts
    // equal start and end side by side.
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const Piece& a, const Piece& b) {
                                 return a.start == b.start && a.end == b.end;
                             }),
                 pieces.end());
    // One item alone: the refusal was its own.
    if (pieces.size() == 1 && pieces[0].start == start && pieces[0].end == end)
        return {};
    // A failure without the PLC's refusal (a lost line, silence) ends the pieces.
    SendPieces(
        false, unit, area, pieces, buffer,
        [&](const Piece& p) {
            return ReadBlock(unit, area, block, p.start, p.end - p.start, buffer);
        },
        [this] { return IsRefusal(); });
    return pieces;
}

// Each piece is a full transfer with its own log line. After a failed piece goesOn decides whether
// the rest is tried; pieces that were not reached keep sent = false, by which callers tell
// "failed" from "never sent".
void CSpsWorker::SendPieces(bool write, int32_t unit, int32_t area, std::vector<Piece>& pieces,
                            const std::vector<uint16_t>& buffer,
                            const std::function<bool(const Piece&)>& move,
                            const std::function<bool()>& goesOn) {
    const xbase::CXDateTime time = GetCycleTime();
    const char* kind = write ? "WRITE" : "READ";
    for (Piece& piece : pieces) {
        const int32_t count = piece.end - piece.start;
        const auto begin = BeginTransfer(kind);
        piece.sent = true;
        piece.ok = move(piece);
        // Taken straight after the move: the BeginTransfer of the next piece clears the reply it
        // is derived from.
        piece.outcome = piece.ok ? xtarvo::Outcome::Landed() : OutcomeOfLastTransfer(write);
        if (xtarvo::IsFateUnknown(xtarvo::WriteCode(piece.outcome)))
            piece.why = WhyWriteFate();
        const long ms = EndTransfer(kind, piece.ok, begin);
        LogTransfer(write ? 0 : 1, time, BlockKey(unit, area, piece.start), count,
                    DataText(&buffer, area, piece.start, count, !piece.ok), ErrorText(!piece.ok),
                    ms);
        if (!piece.ok && !goesOn())
            break;
    }
}

// Callers pass true for a refusal or an invalid block as well, because neither shows that the line
// has failed. The step is stored before the flag, as AgeValues reads the flag first and must then
// find the step that belongs to it.
void CSpsWorker::NoteTransfer(bool ok, uint32_t step) {
    if (ok)
        return;
    m_failedStep.store(step);
    m_failedOnce.store(true);
}

// Marks values as stale when the line has been held or has failed for too long, so that a client
// does not take an old value for a current one. This can run during a hanging transfer because the
// transfer does not hold the lock.
void CSpsWorker::AgeValues() {
    const platform::ValueAge age(m_heldMs.load(), m_valueBoundMs.load());
    if (!age.Ages())
        return;
    const uint32_t now = platform::TickCount();
    // A worker waiting for its next job is not held by the line.
    const bool held = !IsWaitingForWork() && age.Held(now, GetCycleTick());
    const bool failed = m_failedOnce.load();
    if (!held && !failed)
        return;
    const uint32_t failedStep = m_failedStep.load();
    Lock(kInfinite, "CSpsWorker::AgeValues");
    // Tested under the lock, so that of several links arriving together only one walks the
    // channels. The unsigned difference survives the tick's wrap: from 0xFFFFFFF0 to 10 it is 26
    // ms.
    if (now - m_agedAt < kAgingPeriodMs) {
        Unlock();
        return;
    }
    m_agedAt = now;
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        // An item that already shows an error keeps it until a read succeeds.
        if (s->GetSpecialIndex() != CSpsChannel::kPlcAddress || s->GetErrorCode() != 0 ||
            !s->HasFreshTick())
            continue;
        const uint32_t fresh = s->GetFreshTick();
        // A pending read is due its client's rate after the value was read (later when asked
        // later); one not asked for has no rate.
        const int32_t rate = CXChannel::TickDistance(s->GetReadDueTick(), fresh);
        // A due tick that lies before the read gives a negative distance; it is raised to 0, since
        // -5 cast to unsigned would become a rate of over four billion ms.
        if (!age.TooOld(now, fresh, static_cast<uint32_t>(std::max(rate, 0)), held,
                        failed && platform::ValueAge::FailedSince(failedStep, fresh)))
            continue;
        s->SetErrorCode(StaleStatus());
        // A client that is waiting gets the stale status at once instead of waiting for the line
        // to come free.
        if (s->IsReadPending())
            CompleteRead(s);
    }
    Unlock();
}

bool CSpsWorker::IsRefusal() const {
    // As in Modbus, a refusal repeats the function with its top bit set: 0x03 is refused with
    // 0x83. The -1 of "no reply" has that bit too, hence the test for reply >= 0.
    const int32_t reply = m_replyFunction.load();
    return reply >= 0 && (reply & 0x80) != 0;
}

int32_t CSpsWorker::FailureOfLastTransfer(bool) const {
    // Exception 2, the illegal data address of Modbus, is told apart so that the client sees a
    // missing address and not a general failure.
    return IsRefusal() && m_exceptionCode.load() == 2 ? kNoSuchData : kBlockFailed;
}

xtarvo::Outcome CSpsWorker::OutcomeOfLastTransfer(bool write) const {
    xtarvo::TransferEnd end;
    // An answer that leaves what became of the request open is no refusal.
    const bool unanswered = IsOnline() && WasUnanswered();
    end.refused = IsRefusal() && !unanswered;
    end.sentAny = unanswered;
    end.landedInPart = m_landedInPart;
    end.lineLost = IsLineDown();
    end.reason = FailureOfLastTransfer(write);
    return xtarvo::OutcomeOf(end, write);
}

void CSpsWorker::TellWriteFate(const WriteFate&) {}

// Reads one block and answers every channel inside it, with a value or an error. The transfer and
// any repeats by item run without the lock, the distribution runs under it. True means that all of
// it was read, in one go or in pieces.
bool CSpsWorker::ReadFromSPS(int32_t unit, int32_t area, int32_t block, int32_t start,
                             int32_t end) {
    const int32_t count = end - start;
    // An invalid block never reaches the line but still runs through to the end, so that its
    // channels get an error instead of staying pending. The upper bound also limits how far the
    // buffer can grow.
    const bool valid = *AreaText(area) != '\0' && start >= 0 && count > 0 && end <= kMaxBufferWords;
    const auto begin = BeginTransfer("READ");

    std::vector<uint16_t>* buffer = nullptr;
    bool ok = false;
    if (valid) {
        buffer = &Buffer(unit, area);
        // The index is the address, so reading [100, 102) needs 102 words. The buffer only grows
        // and new words start at 0, which is also what an off-line read of an address never
        // written returns.
        if (buffer->size() < static_cast<size_t>(end))
            buffer->resize(static_cast<size_t>(end), 0);
        // Off line the buffer's words are the simulated PLC.
        ok = IsOnline() ? ReadBlock(unit, area, block, start, count, *buffer) : true;
    }
    const long ms = EndTransfer("READ", ok, begin);
    const uint32_t step = GetCycleTick();
    NoteTransfer(ok || !valid || IsRefusal(), step);
    const xbase::CXDateTime time = GetCycleTime();
    LogTransfer(1, time, BlockKey(unit, area, start), count,
                DataText(buffer, area, start, count, !ok), ErrorText(!ok), ms);
    const int32_t blockError = ok ? 0 : xtarvo::ReadCode(OutcomeOfLastTransfer(false));
    // A block the PLC refused (an exception reply: an address it does not have, say) is read
    // again item by item, so that only the items it refuses fail.
    std::vector<Piece> pieces;
    if (!ok && buffer && IsRefusal())
        pieces = ReadItemByItem(unit, area, block, start, end, *buffer);
    // The test for empty pieces is needed because all_of is true for an empty range: a block that
    // failed without being split would count as read.
    const bool whole = ok || (!pieces.empty() && std::all_of(pieces.begin(), pieces.end(),
                                                             [](const Piece& p) { return p.ok; }));

    Lock(kInfinite, "CSpsWorker::ReadFromSPS");
    // Values read before the line was lost are not served: every item waits for the next one.
    const bool lost = m_connectionLost.load();
    // Clears the loss flag, hence the copy above. It also ends all PLC items when the line was
    // lost; the loop below then gives this block's items their final code.
    TakeTransferResult(whole);
    const int order = GetWordOrder();
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        // Only channels wholly inside: the words of one reaching past the block were not read.
        if (!Inside(s, unit, area, block, start, end))
            continue;
        bool read = ok;
        // Each item's own refusal, or the block's when it was not read in pieces.
        int32_t error = lost              ? LostStatus()
                        : !pieces.empty() ? FailureOfLastTransfer(false)
                                          : blockError;
        if (!ok && !lost)
            for (const Piece& p : pieces)
                if (p.start == s->GetStartAddress() && p.end == s->GetEndAddress()) {
                    read = read || p.ok;
                    // An item whose piece was never sent keeps the error set above, the reason of
                    // the failure that ended the pieces.
                    if (!p.ok && p.sent)
                        error = xtarvo::ReadCode(p.outcome);
                }
        if (!read) {
            // Value and fresh tick stay as they are; only the error tells the client that the read
            // failed.
            s->SetErrorCode(error);
        } else {
            s->SetErrorCode(0);
            const size_t at = static_cast<size_t>(s->GetStartAddress());
            if (buffer && at < buffer->size())
                s->SetValueFromWords(buffer->data() + at, buffer->size() - at, time, order);
            s->SetFreshTick(step);
        }
        CompleteRead(s);
    }
    Unlock();
    return whole;
}

// Collects the pending writes inside the block under the lock, sends them without it, then takes
// the lock again to end each write and show the written values. True means that everything landed
// or nothing was left to send.
bool CSpsWorker::WriteToSPS(int32_t unit, int32_t area, int32_t block, int32_t start, int32_t end) {
    // An empty range stands for one word: start and end both 7 become [7, 8). An end before the
    // start stays negative and is rejected below.
    const int32_t count = end == start ? 1 : end - start;
    end = start + count;
    const bool writable = area == CSpsChannel::kRegisters || area == CSpsChannel::kInputs ||
                          area == CSpsChannel::kOutputs;
    const bool valid = writable && start >= 0 && count > 0 && end <= kMaxBufferWords;
    const int order = GetWordOrder();

    std::vector<uint16_t>* buffer = nullptr;
    // The channels written, with the request whose value goes out: one asked for during the
    // transfer stays pending.
    std::unordered_map<CSpsChannel*, uint32_t> written;
    std::unordered_set<CSpsChannel*> refused;
    Lock(kInfinite, "CSpsWorker::WriteToSPS");
    const xbase::CXDateTime time = GetCycleTime();
    if (valid) {
        buffer = &Buffer(unit, area);
        if (buffer->size() < static_cast<size_t>(end))
            buffer->resize(static_cast<size_t>(end), 0);
    }
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!Inside(s, unit, area, block, start, end) || s->GetAccess() < XA_READ_WRITE ||
            !s->IsWritePending())
            continue;
        const size_t at = static_cast<size_t>(s->GetStartAddress());
        // Values are placed at their absolute addresses in the shared buffer, so where two writes
        // overlap, the channel later in the list decides the common words.
        if (buffer && s->GetWriteWords(buffer->data() + at, buffer->size() - at, time, order) > 0)
            written.emplace(s, s->GetWriteRequest());
        else
            refused.insert(s);
    }
    // A write without words for the PLC is answered as failed at once.
    for (CSpsChannel* s : refused)
        s->EndWrite(xtarvo::Outcome::NotSent(valid ? kTypeNotSupported : kBlockFailed));
    Unlock();
    // An invalid block has nothing in written either, but goes on so that the failure is logged
    // and kept in m_lastError.
    if (written.empty() && valid)
        return true;  // nothing to send: every write of the block has gone meanwhile

    const auto begin = BeginTransfer("WRITE");
    bool ok = valid;
    // Off line nothing is sent and the write counts as landed: its words already stand in the
    // buffer, where the next off-line read finds them.
    if (valid && IsOnline()) {
        if (IsSingleWrite(area)) {
            // One request per register: the device takes no more in this mode. One that fails
            // after others landed leaves the item's words in part in the PLC.
            for (int32_t i = 0; ok && i < count; ++i) {
                // With three registers and a failure at the second, i is 1 and the first has
                // landed, so the write is partial. A failure at i = 0 has changed nothing.
                ok = WriteBlock(unit, area, block, start + i, 1, *buffer);
                if (!ok && i > 0)
                    NoteLandedInPart();
            }
        } else {
            ok = WriteBlock(unit, area, block, start, count, *buffer);
        }
    }
    const long ms = EndTransfer("WRITE", ok, begin);
    LogTransfer(0, time, BlockKey(unit, area, start), count,
                DataText(buffer, area, start, count, !ok), ErrorText(!ok), ms);
    NoteTransfer(ok || !valid || IsRefusal(), GetCycleTick());
    const xtarvo::Outcome blockOutcome =
        ok ? xtarvo::Outcome::Landed() : OutcomeOfLastTransfer(true);
    const std::string blockWhy =
        xtarvo::IsFateUnknown(xtarvo::WriteCode(blockOutcome)) ? WhyWriteFate() : "";
    // A block the PLC refused with nothing carried out (exception 1 to 3 to its only request)
    // goes again item by item, so that only the refused items fail. After any other failure
    // part of it may have landed: nothing goes again.
    std::vector<Piece> pieces;
    if (!ok && buffer && IsRefusal() && !m_landedInPart && m_exceptionCode.load() >= 1 &&
        m_exceptionCode.load() <= 3 && !IsSingleWrite(area)) {
        // The map has no order; WriteItemByItem sorts the pieces before it merges them.
        for (const auto& [s, request] : written)
            pieces.push_back({s->GetStartAddress(), s->GetEndAddress(), false, false, {}, {}});
        pieces = WriteItemByItem(unit, area, block, std::move(pieces), *buffer);
    }
    const auto landed = [&](const CSpsChannel* s) {
        // Applies to every channel inside, also one that asked for no write, since its words in
        // the PLC have changed too. With pieces the test is for containment, because a merged
        // piece can cover several items.
        if (ok)
            return Inside(s, unit, area, block, start, end);
        for (const Piece& p : pieces)
            if (p.ok && Inside(s, unit, area, block, p.start, p.end))
                return true;
        return false;
    };
    // A write's own refusal, or the block's when it did not go in pieces; with why its fate
    // is unknown when it is.
    const auto failure = [&](const CSpsChannel* s) -> std::pair<xtarvo::Outcome, std::string> {
        if (pieces.empty())
            return {blockOutcome, blockWhy};
        for (const Piece& p : pieces)
            if (p.sent && Inside(s, unit, area, block, p.start, p.end))
                return {p.outcome, p.why};
        // Never sent, behind a piece that failed: waits for the line when it is gone.
        const xtarvo::Outcome last = OutcomeOfLastTransfer(true);
        return {last.fate == xtarvo::Fate::kLineLost ? last : xtarvo::Outcome::NotSent(last.reason),
                std::string()};
    };
    const bool whole = ok || (!pieces.empty() && std::all_of(pieces.begin(), pieces.end(),
                                                             [](const Piece& p) { return p.ok; }));

    std::vector<WriteFate> untold;
    Lock(kInfinite, "CSpsWorker::WriteToSPS");
    TakeTransferResult(whole);
    // Walks the current list and uses written only for the lookup, so a channel removed during the
    // transfer is not touched here.
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        const bool done = buffer && landed(s);
        if (done) {
            // The PLC now holds the words.
            const size_t at = static_cast<size_t>(s->GetStartAddress());
            s->SetValueFromWords(buffer->data() + at, buffer->size() - at, time, order);
            s->SetErrorCode(0);
            s->SetFreshTick(GetCycleTick());
            CompleteRead(s);
        }
        // A failed write keeps the values; its writes end with the block's outcome.
        if (auto it = written.find(s); it != written.end()) {
            const auto [outcome, why] = done ? std::pair<xtarvo::Outcome, std::string>(
                                                   xtarvo::Outcome::Landed(), std::string())
                                             : failure(s);
            // Gathered under the lock and told after it is released, so that an override of
            // TellWriteFate does not hold up the channels.
            if (s->EndWrite(outcome, it->second) &&
                xtarvo::IsFateUnknown(xtarvo::WriteCode(outcome)))
                untold.push_back({unit, area, s->StartText(), s->GetWordCount(), why});
        }
    }
    Unlock();
    // Each item named as its own device writes it.
    for (const WriteFate& write : untold)
        TellWriteFate(write);
    return whole;
}

std::vector<CSpsWorker::Piece> CSpsWorker::WriteItemByItem(int32_t unit, int32_t area,
                                                           int32_t block, std::vector<Piece> pieces,
                                                           const std::vector<uint16_t>& buffer) {
    // Writes that overlap go out together: no word is sent twice.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.start < b.start; });
    std::vector<Piece> merged;
    for (const Piece& p : pieces) {
        // Strictly less: [10, 13) and [12, 14) become [10, 14), while [10, 12) and [12, 14) only
        // touch and stay two requests that can fail separately.
        if (!merged.empty() && p.start < merged.back().end)
            merged.back().end = std::max(merged.back().end, p.end);
        else
            merged.push_back(p);
    }
    if (merged.size() < 2)
        return {};  // one item alone: the refusal was its own
    // A failure that is not a refusal with nothing carried out ends the pieces: the rest fail
    // unsent.
    SendPieces(
        true, unit, area, merged, buffer,
        [&](const Piece& p) {
            return WriteBlock(unit, area, block, p.start, p.end - p.start, buffer);
        },
        [this] {
            // The same condition that allowed the split in WriteToSPS: only a refusal that changed
            // nothing in the PLC lets the next piece go out.
            const int32_t exception = m_exceptionCode.load();
            return IsRefusal() && !m_landedInPart && exception >= 1 && exception <= 3;
        });
    return merged;
}

}  // namespace driverkit1
