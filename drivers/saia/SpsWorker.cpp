/*
 * Runs a device's work in small cycles: DoYourWork serves the mode switch, follows changes between
 * online and offline, opens the connection and then alternates one read job with one write job. A
 * job starts at the front of the sorted pending channels, grows over nearby addresses into a block
 * and passes through an image, a copy of the medium's elements kept in m_images under a text key.
 * Offline the jobs work on the images alone. Client calls share the channel list, jobs and images,
 * so these are used under the lock, which is released around block transfers with the device.
 */
#include "drivers/saia/SpsWorker.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/HeldWrites.h"
#include "drivers/saia/SpsChannel.h"
#include "xtarvo/Outcome.h"
#include "xtarvo/XTarvo.h"

namespace saia {

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using namespace xtarvo;

namespace {

// A read block starts with a channel due within this many ms and takes those due within the
// look-ahead.
constexpr int32_t kReadDue = 20;
// A channel due in 30 ms starts no block, since 30 is not below 20, but it joins one that another
// channel starts, since it is below 50.
constexpr int32_t kReadLookAhead = 50;
// The driver error code "Selected datatype not supported."
constexpr int32_t kTypeNotSupported = -33;

// The cast is unchecked: the worker must be given no channel of another class.
CSpsChannel* AsSps(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

using Clock = std::chrono::steady_clock;

// Whether a channel belongs to the block: same medium and number, its address inside, and a
// whole item (address -1) only to the job that starts at -1.
bool InBlock(const CSpsChannel* s, int32_t medium, int32_t block, int32_t first, int32_t end) {
    if (s->GetSpecialIndex() != CSpsChannel::kMediumItem || s->GetMedium() != medium ||
        s->GetBlockNumber() != block)
        return false;
    if (s->GetAddress() < 0)
        return first < 0;
    // The end is not included: from 10 to 13, R12 belongs and R13 does not. A whole job runs from
    // -1 to 0, so no indexed item falls into it.
    return s->GetAddress() >= first && s->GetAddress() < end;
}

void Grow(Image& image, size_t size) {
    // Only ever enlarges: elements already there stay, and added ones are 0 until a transfer or an
    // item fills them.
    if (image.size() < size)
        image.resize(size, 0);
}

// The characters of a text image: up to the first 0.
size_t TextLength(const Image& image) {
    // Without a 0 the whole image counts, so the result never exceeds its size.
    return static_cast<size_t>(std::find(image.begin(), image.end(), 0u) - image.begin());
}

}  // namespace

CSpsWorker::CSpsWorker() = default;
CSpsWorker::~CSpsWorker() = default;

// The failure paths call it under the lock, right before they ask GetErrorState.
void CSpsWorker::UpdateState() {}

// With this answer an online read fails; offline, ReadFromSPS and WriteText do not ask.
bool CSpsWorker::ReadBlock(int32_t, int32_t, int32_t, int32_t, Image&) {
    return false;
}

bool CSpsWorker::WriteBlock(int32_t, int32_t, int32_t, int32_t, Image&) {
    return false;
}

bool CSpsWorker::ReadPlcStatus(uint16_t&) {
    return false;
}

// 0 lets a range pass. Any other code ends the job's items through Refuse before a transfer
// starts, and while blocks are formed it keeps an address from joining.
int32_t CSpsWorker::RefuseBlock(int32_t, int32_t, int32_t, int32_t) const {
    return 0;
}

// Called at the end of a cycle with the lock released, so client calls can get in between two
// jobs.
void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}

int CSpsWorker::Release() {
    return AddLinkCount(-1);
}

// ---------------------------------------------------------------------------------------------
// Channels

bool CSpsWorker::FindChannel(CXChannel* channel, CXChannel*& equal) {
    // An unparsed channel has an empty text and matches nothing; equal is set only when the result
    // is true.
    std::string key;
    channel->FormatAddress(key);
    auto it = key.empty() ? m_registry.end() : m_registry.find(key);
    if (it == m_registry.end())
        return false;
    equal = it->second;
    return true;
}

bool CSpsWorker::AddChannel(CXChannel* channel) {
    std::string key;
    channel->FormatAddress(key);
    // A channel without an address text is accepted but never polled: it enters neither the
    // registry nor the channel list.
    if (key.empty())
        return true;
    m_registry[key] = channel;
    LockFor("CSpsWorker::AddChannel", kInfinite);
    // ServeSetMode finds its channel through this entry and not through the channel list.
    if (AsSps(channel)->GetSpecialIndex() == CSpsChannel::kSetMode)
        SetSwitchChannel(kSwitchMode, channel);
    channel->SetWorker(this);
    // Due from this cycle on, so the first read need not wait.
    channel->SetReadDueTick(GetCycleTick());
    m_channels.Add(channel);
    Unlock();
    return true;
}

bool CSpsWorker::RemoveChannel(CXChannel* channel) {
    std::string key;
    channel->FormatAddress(key);
    auto it = m_registry.find(key);
    // AddChannel overwrites an entry of equal text, so the entry may belong to another channel by
    // now, and that one must stay findable.
    if (it != m_registry.end() && it->second == channel)
        m_registry.erase(it);
    LockFor("CSpsWorker::RemoveChannel", kInfinite);
    // The channel leaves the list before the images are looked at: still listed, it would count as
    // a user of its own image and keep it alive.
    m_channels.RemoveFirst(channel);
    m_jobs.RemoveFirst(channel);
    DropUnusedImages(AsSps(channel));
    Unlock();
    return true;
}

void CSpsWorker::DropUnusedImages(const CSpsChannel* gone) {
    // Each text and each data-block start has an image of its own; once no item of that text
    // or block is left its images go with it, so items released by their clients leave nothing.
    const int32_t medium = gone->GetMedium(), block = gone->GetBlockNumber();
    // The other media have one image for all their addresses, which stays.
    if (gone->GetSpecialIndex() != CSpsChannel::kMediumItem ||
        (medium != kTexts && medium != kDataBlocks))
        return;
    // A single remaining item, whole or indexed, keeps all images of its text or block.
    for (CXChannel* c : m_channels) {
        const CSpsChannel* s = AsSps(c);
        if (s->GetSpecialIndex() == CSpsChannel::kMediumItem && s->GetMedium() == medium &&
            s->GetBlockNumber() == block)
            return;
    }
    if (medium == kTexts) {
        m_images.erase(ImageKey(kTexts, block, 0));
        return;
    }
    // The bracket is part of the prefix: DB5[ matches DB5[-1] and DB5[3] but not DB50[0]. The keys
    // are in order, so the matches form one run from lower_bound on.
    const std::string prefix = xbase::Format("DB%ld[", static_cast<long>(block));
    for (auto it = m_images.lower_bound(prefix);
         it != m_images.end() && it->first.compare(0, prefix.size(), prefix) == 0;)
        it = m_images.erase(it);
}

int CSpsWorker::GetChannelCount() {
    LockFor("CSpsWorker::GetChannelCount", kInfinite);
    const int n = m_channels.GetSize();
    Unlock();
    return n;
}

Image CSpsWorker::GetImage(const std::string& key) {
    LockFor("CSpsWorker::GetImage", kInfinite);
    auto it = m_images.find(key);
    // A copy, because the entry may change or be erased as soon as the lock is released.
    Image copy = it == m_images.end() ? Image() : it->second;
    Unlock();
    return copy;
}

int CSpsWorker::GetImageCount() {
    LockFor("CSpsWorker::GetImageCount", kInfinite);
    const int n = static_cast<int>(m_images.size());
    Unlock();
    return n;
}

// Decides which elements share an image. Plain media have one under their letter, indexed by
// address. A data block has one for each start index: the whole of DB5 (first -1) is DB5[-1], and
// a job from index 3 is DB5[3]. A medium without a letter gives an empty key, with which a
// transfer fails.
std::string CSpsWorker::ImageKey(int32_t medium, int32_t block, int32_t first) {
    // Each text its own image: texts are read whole from element 0.
    if (medium == kTexts)
        return xbase::Format("X%ld", static_cast<long>(block));
    if (medium == kDataBlocks)
        return xbase::Format("DB%ld[%d]", static_cast<long>(block), first);
    const char letter = MediumLetter(medium);
    return letter ? std::string(1, letter) : std::string();
}

// Names a job in the log. Unlike ImageKey it carries the start address of a plain medium, so two
// jobs on the same image can be told apart.
std::string CSpsWorker::TransferKey(int32_t medium, int32_t block, int32_t first) {
    if (medium == kDataBlocks)
        return xbase::Format("DB%ld[%d]", static_cast<long>(block), first);
    const char letter = medium == kTexts ? 'X' : MediumLetter(medium);
    if (!letter)
        return std::string();
    // A text job names its text, like its item.
    const long at = medium == kTexts ? block : first;
    return xbase::Format("%c%ld", letter, at);
}

// ---------------------------------------------------------------------------------------------
// The cycle

void CSpsWorker::CompleteRead(CSpsChannel* channel) {
    // The mark is what lets NeedsReading drop a write-only item after its first read; the due time
    // restarts at this cycle.
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
    channel->SetReadDueTick(GetCycleTick());
}

void CSpsWorker::FailAllChannels() {
    // The caller holds the lock. Completing the reads along with the error keeps them from staying
    // pending while the connection is down.
    const int32_t error = GetErrorState();
    for (CXChannel* c : m_channels) {
        c->SetErrorCode(error);
        CompleteRead(AsSps(c));
    }
}

// Runs in each cycle ahead of the phases, so the mode can be switched while the device is offline
// or its connection is still being opened.
void CSpsWorker::ServeSetMode() {
    // The channel is looked up under the lock each time: a client may remove it meanwhile.
    LockFor("CSpsWorker::DoYourWork:IsWritingNeeded", kInfinite);
    auto* mode = static_cast<CSpsChannel*>(GetSwitchChannel(kSwitchMode));
    if (mode && mode->IsWritePending()) {
        if (mode->GetKind() == kBit)
            SetOnline(mode->GetWriteScalar() != 0);
        // Asked again after SetOnline, so the item shows the mode in force rather than the number
        // written.
        const uint32_t on = IsOnline() ? 1 : 0;
        mode->SetValue(&on, 1, GetCycleTime());
        if (mode->IsInitialReadDone())
            CompleteRead(mode);
        mode->EndWrite(xtarvo::Outcome::Landed());
    }
    Unlock();
    LockFor("CSpsWorker::DoYourWork:IsReadingNeeded", kInfinite);
    mode = static_cast<CSpsChannel*>(GetSwitchChannel(kSwitchMode));
    if (mode && mode->IsReadPending()) {
        const uint32_t on = IsOnline() ? 1 : 0;
        mode->SetValue(&on, 1, GetCycleTime());
        mode->SetErrorCode(0);
        CompleteRead(mode);
    }
    Unlock();
}

uint32_t CSpsWorker::MsToNextJob() {
    return MsToFirstDue(m_channels);
}

void CSpsWorker::DoYourWork() {
    CXWorker::DoYourWork();
    ServeSetMode();

    LockFor("CSpsWorker::DoYourWork", kInfinite);
    const bool online = IsOnline();
    bool disconnect = false;
    // Going online starts over at kOpen with the connection marked as down, so nothing left from
    // an earlier online time is relied on.
    if (online && !m_wasOnline) {
        SetConnected(false);
        SetPhase(kOpen);
    } else if (!online && m_wasOnline && IsConnected()) {
        disconnect = true;
    }
    // Remembered for the next cycle, so each change of mode is acted on once.
    m_wasOnline = online;
    if (disconnect) {
        Disconnect();
        SetConnected(false);
    }
    const int phase = GetPhase();
    // Each case releases the lock itself: OpenConnection runs without it, and DoRead and DoWrite
    // take it when they need it.
    switch (phase) {
        case kOpen:
            Unlock();
            SetConnectionState(kStateConnecting);
            if (!IsConnected())
                OpenConnection(GetConnection(), false);
            LockFor("CSpsWorker::DoYourWork:doOpenConnection", kInfinite);
            // The lock was free while the connection was being opened; a phase set meanwhile is
            // left alone.
            if (GetPhase() == kOpen)
                SetPhase(kWaitOpen);
            Unlock();
            break;
        case kWaitOpen:
            // Offline needs no connection: the jobs go on and work on the images.
            if (!IsOnline() || IsConnected()) {
                SetPhase(kReadNext);
                Unlock();
                SetConnectionState(kStateRunning);
            } else {
                Unlock();
                LockFor("CSpsWorker::DoYourWork:doWaitOnIsOpen", kInfinite);
                UpdateState();
                // The items show the failed connection once it counts as an error.
                if (GetErrorState() != 0)
                    FailAllChannels();
                Unlock();
            }
            break;
        case kReadNext:
            // Changed before the job runs, so reads and writes take turns even when a job fails or
            // finds nothing to do, and neither kind can crowd out the other.
            SetPhase(kWriteNext);
            Unlock();
            DoRead();
            break;
        case kWriteNext:
            SetPhase(kReadNext);
            Unlock();
            DoWrite();
            break;
        default:
            Unlock();
            break;
    }

    // Standby thus runs at most five cycles a second.
    if (GetState() == kStateStandby)
        Pause(200);
    else
        SleepBetweenJobs();
}

// ---------------------------------------------------------------------------------------------
// Jobs

void CSpsWorker::GatherJobs(bool reads) {
    // Only channels with a pending request can start or join a block, and they sort ahead of
    // the others: sorting them alone gives the same jobs in the same order.
    m_jobs.clear();
    // Rebuilt for each job, as requests come and go between cycles. The caller holds the lock.
    for (CXChannel* c : m_channels)
        if (reads ? c->IsReadPending() : c->IsWritePending())
            m_jobs.Add(c);
    m_jobs.SortJobs(reads ? CXChannelArray::kReadJobs : CXChannelArray::kWriteJobs);
}

void CSpsWorker::FormReadBlock(CSpsChannel* first, int32_t& from, int32_t& end) {
    // The start is included and the end is not: R10 alone is 10 to 11, a whole item -1 to 0.
    from = first->GetAddress();
    end = from + 1;
    if (from < 0)
        return;  // a whole text or data block is a job of its own
    const int32_t span = m_readSpan > 1 ? m_readSpan : m_maxSpan;
    const int32_t medium = first->GetMedium(), block = first->GetBlockNumber();
    // An item the device cannot reach goes alone, and never spoils a block of reachable ones.
    if (RefuseBlock(medium, block, from, 1) != 0)
        return;
    for (size_t i = 1; i < m_jobs.size(); ++i) {
        CSpsChannel* s = AsSps(m_jobs[i]);
        // The list is sorted, so the first channel beyond the look-ahead ends the search.
        if (s->GetTimeToDue(1) >= kReadLookAhead)
            break;
        if (!s->IsSameBlock(*first) || s->GetSpecialIndex() != CSpsChannel::kMediumItem ||
            s->GetAddress() < 0 || !s->NeedsReading())
            continue;
        const int32_t a = s->GetAddress();
        // Gaps are allowed, since the elements between are merely read along. The size stays below
        // the span: from 10 with a span of 32, address 40 makes 31 elements and joins, while 41
        // would make 32 and does not. The device is asked about the enlarged range, not about the
        // single address.
        if (end - a < span && a + 1 - from < span &&
            RefuseBlock(medium, block, std::min(from, a),
                        std::max(end, a + 1) - std::min(from, a)) == 0) {
            from = std::min(from, a);
            end = std::max(end, a + 1);
        }
    }
}

void CSpsWorker::FormWriteBlock(CSpsChannel* first, int32_t& from, int32_t& end) {
    from = first->GetAddress();
    end = from + 1;
    if (from < 0)
        return;
    const int32_t span = m_writeSpan > 1 ? m_writeSpan : m_maxSpan;
    const int32_t medium = first->GetMedium(), block = first->GetBlockNumber();
    // A first item that the device cannot carry stays alone, so WriteToSPS refuses no other item
    // with it.
    if (RefuseBlock(medium, block, from, 1) != 0)
        return;
    std::vector<std::pair<int32_t, int32_t>> pending;
    for (size_t i = 1; i < m_jobs.size(); ++i) {
        CSpsChannel* s = AsSps(m_jobs[i]);
        if (s->GetTimeToDue(0) > 0)
            break;
        if (!s->IsSameBlock(*first) || s->GetSpecialIndex() != CSpsChannel::kMediumItem ||
            s->GetAddress() < 0 || !s->IsWritePending() || s->GetAccess() < XA_READ_WRITE)
            continue;
        // A run is a pair of first and last address, both included, so a single item gives the
        // same number twice.
        pending.emplace_back(s->GetAddress(), s->GetAddress());
    }
    // Only the run of consecutive pending addresses around the first: a gap would go out with
    // values nobody wrote.
    const auto run = driverkit::GrowTouchingRun(
        {from, from}, pending,
        [&](int32_t lo, int32_t hi) {
            // The last address is included here, hence the 1 added for the element count.
            return hi + 1 - lo < span && RefuseBlock(medium, block, lo, hi + 1 - lo) == 0;
        },
        [](size_t) {});
    // With 10 as the first item and 11 and 13 pending too, the run is 10 to 11: from is 10, end is
    // 12, and 13 waits for a later job.
    from = run.first;
    end = run.second + 1;
}

void CSpsWorker::ServeBuiltInRead(CSpsChannel* channel) {
    const int32_t special = channel->GetSpecialIndex();
    // PLC-Info and SetMode carry no value here; SetMode is served by the cycle.
    if (special >= CSpsChannel::kLogWriteJobs && special <= CSpsChannel::kLogLowLevel) {
        // The log switches must keep the order of their items: kLogReadJobs is 5, 5 - 4 is 1, so
        // it takes the switch right after kSwitchWriteJobs.
        const uint32_t on =
            IsLogSwitchOn(kSwitchWriteJobs + (special - CSpsChannel::kLogWriteJobs)) ? 1 : 0;
        channel->SetValue(&on, 1, GetCycleTime());
    }
    channel->SetErrorCode(0);
    CompleteRead(channel);
}

void CSpsWorker::DoRead() {
    LockFor("CSpsWorker::DoRead", kInfinite);
    GatherJobs(true);
    // Only the front of the sorted list can start a job, and a call serves one job at most.
    CSpsChannel* job = m_jobs.empty() ? nullptr : AsSps(m_jobs.front());
    if (!job) {
        Unlock();
        return;
    }
    const int32_t special = job->GetSpecialIndex();
    if (special == CSpsChannel::kMediumItem) {
        // A write-only item that has had its read, or one not due within kReadDue, starts no
        // block.
        if (!job->NeedsReading() || job->GetTimeToDue(1) >= kReadDue) {
            Unlock();
            return;
        }
        int32_t from = 0, end = 0;
        FormReadBlock(job, from, end);
        // Copied while the lock is held: ReadFromSPS gets numbers and looks the channels up again,
        // because a client may remove this one in between.
        const int32_t medium = job->GetMedium(), block = job->GetBlockNumber();
        Unlock();
        ReadFromSPS(medium, block, from, end);
        return;
    }
    if (special == CSpsChannel::kPlcStatus) {
        // The device is asked without the lock, so client calls need not wait for its answer.
        Unlock();
        uint16_t status = 0;
        const bool answered = ReadPlcStatus(status);
        LockFor("CSpsWorker::DoRead:choice_PLC_Status", kInfinite);
        // The channel may have gone while the device was asked.
        if (answered && m_channels.Contains(job) && job->IsReadPending()) {
            // A success without a status: the item says that there is none.
            job->SetErrorCode(kNoStatus);
            CompleteRead(job);
        } else if (m_channels.Contains(job)) {
            // Still pending, but behind the reads that are due.
            job->SetReadDueTick(GetCycleTick());
        }
        Unlock();
        return;
    }
    ServeBuiltInRead(job);
    Unlock();
}

void CSpsWorker::ServeBuiltInWrite(CSpsChannel* channel) {
    const int32_t special = channel->GetSpecialIndex();
    if (special >= CSpsChannel::kLogWriteJobs && special <= CSpsChannel::kLogLowLevel) {
        const int which = kSwitchWriteJobs + (special - CSpsChannel::kLogWriteJobs);
        if (channel->GetKind() == kBit)
            SetLogSwitch(which, channel->GetWriteScalar() != 0);
        // The item shows the written state at once, without waiting for its next read.
        const uint32_t on = channel->GetWriteScalar() != 0 ? 1 : 0;
        channel->SetValue(&on, 1, GetCycleTime());
        if (channel->IsInitialReadDone() || special == CSpsChannel::kLogLowLevel)
            CompleteRead(channel);
        channel->EndWrite(xtarvo::Outcome::Landed());
    } else {
        // Status and info take no value. Every built-in write is answered: one left pending
        // would stay first in the write order.
        channel->EndWrite(xtarvo::Outcome::NotSent(kTypeNotSupported));
    }
    NoteCompletion(false);
}

void CSpsWorker::DoWrite() {
    LockFor("CSpsWorker::DoWrite", kInfinite);
    GatherJobs(false);
    CSpsChannel* job = m_jobs.empty() ? nullptr : AsSps(m_jobs.front());
    if (!job || !job->IsWritePending()) {
        Unlock();
        return;
    }
    if (job->GetSpecialIndex() != CSpsChannel::kMediumItem) {
        // Served entirely under the lock, as no block goes to the device.
        ServeBuiltInWrite(job);
        Unlock();
        return;
    }
    if (job->GetAccess() < XA_READ_WRITE) {
        // Ended at once as not sent: left pending, it could come to the front again and hold up
        // the writes behind it.
        job->EndWrite(xtarvo::Outcome::NotSent(kTypeNotSupported));
        Unlock();
        return;
    }
    int32_t from = 0, end = 0;
    FormWriteBlock(job, from, end);
    const int32_t medium = job->GetMedium(), block = job->GetBlockNumber();
    Unlock();
    WriteToSPS(medium, block, from, end);
}

// ---------------------------------------------------------------------------------------------
// Block transfers

std::string CSpsWorker::DataText(const Image& image, int32_t medium, int32_t first,
                                 int32_t count) const {
    const bool bits = medium == kInputs || medium == kOutputs || medium == kFlags;
    // A whole item starts at -1, which is element 0 of the image. At most kLoggedValues elements
    // are listed, and none past the image's end.
    const size_t from = static_cast<size_t>(std::max(first, 0));
    const size_t n = static_cast<size_t>(std::min(std::max(count, 0), kLoggedValues));
    std::string text;
    for (size_t i = from; i < from + n && i < image.size(); ++i) {
        if (bits)
            text += image[i] != 0 ? '1' : '0';
        else
            xbase::AppendHex(text, static_cast<uint32_t>(image[i]), 8);
        text += ' ';
    }
    return text;
}

void CSpsWorker::Refuse(int32_t medium, int32_t block, int32_t first, int32_t end, bool reads,
                        int32_t code) {
    // Ends the items of a job that is not to reach the device. Reads get the code as their error;
    // of the writes only the pending ones end, as not sent, so nobody is left waiting. The log
    // entry follows after the lock is released, with -1 as its duration because no transfer ran.
    LockFor(reads ? "CSpsWorker::ReadFromSPS:2" : "CSpsWorker::WriteToSPS:B", kInfinite);
    const xbase::CXDateTime time = GetCycleTime();
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!InBlock(s, medium, block, first, end))
            continue;
        if (reads) {
            s->SetErrorCode(code);
            CompleteRead(s);
        } else if (s->IsWritePending()) {
            s->EndWrite(xtarvo::Outcome::NotSent(code));
        }
    }
    Unlock();
    LogTransfer(reads ? 1 : 0, time, TransferKey(medium, block, first), end - first,
                xbase::Format("%d", code), xbase::Format("Error = %d", code), -1);
}

// Works in three steps: copy the image under the lock, let the device fill the copy without it,
// then store the copy and hand its values to the items under the lock again. The items are
// completed whether or not the read succeeds.
bool CSpsWorker::ReadFromSPS(int32_t medium, int32_t block, int32_t first, int32_t end) {
    const bool whole = first < 0;
    // A whole data block reads all its indexes; a text is read whole in any case.
    const int32_t from = whole ? 0 : first;
    // For a whole item this is 0 - (-1) = 1, which serves for a text; a data block is asked for
    // kDataBlockItems instead.
    int32_t count = end - first;
    if (whole && medium == kDataBlocks)
        count = kDataBlockItems;
    // An address beyond the device's reach never grows an image.
    if (const int32_t refused = RefuseBlock(medium, block, from, count); refused != 0) {
        Refuse(medium, block, first, end, true, refused);
        return false;
    }
    const std::string key = ImageKey(medium, block, first);
    const Clock::time_point begin = Clock::now();
    if (IsLowLevelLogOn())
        WriteLogHeading("READ entry", true);

    // The device fills a copy: data calls may look at the images meanwhile.
    LockFor("CSpsWorker::ReadFromSPS", kInfinite);
    Image image = m_images[key];
    Unlock();
    bool ok = !key.empty();
    // Offline no device is asked and the stored image is the answer. An empty key fails without a
    // call.
    if (ok && IsOnline()) {
        // A text comes whole from element 0: no characters of an older, longer one stay.
        if (medium == kTexts)
            image.clear();
        else
            Grow(image, static_cast<size_t>(from + count));
        ok = ReadBlock(medium, block, from, count, image);
    }
    // Offline the image is the PCD; indexes past a text read as 0. A whole block keeps the
    // length the library gave it.
    if (ok && !whole)
        Grow(image, static_cast<size_t>(end));
    long ms = -1;
    if (ok) {
        if (IsLowLevelLogOn())
            WriteLogHeading("READ done", true);
        ms = TransferMs(begin);
        // Both branches take the lock, which is then held until the values are handed out.
        LockFor("CSpsWorker::ReadFromSPS:1", kInfinite);
        SetConnectionState(kStateRunning);
    } else {
        if (IsLowLevelLogOn())
            WriteLogHeading("READ failed", true);
        LockFor("CSpsWorker::ReadFromSPS:2", kInfinite);
        UpdateState();
    }
    if (ok && !key.empty())
        m_images[key] = image;
    const Image& values = ok ? image : m_images[key];
    // If this is 0 even after a failed read, the items take the values of the stored image;
    // otherwise they take the code and keep their values.
    const int32_t error = GetErrorState();
    const xbase::CXDateTime time = GetCycleTime();
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!InBlock(s, medium, block, first, end))
            continue;
        if (error != 0) {
            s->SetErrorCode(error);
        } else {
            s->SetErrorCode(0);
            // Images are indexed by address: R100 is element 100, and a whole item begins at
            // element 0.
            const size_t at = s->GetAddress() < 0 ? 0 : static_cast<size_t>(s->GetAddress());
            if (at < values.size())
                s->SetValue(values.data() + at, values.size() - at, time);
        }
        // Done after an error too, or the request would stay pending.
        CompleteRead(s);
    }
    const std::string data =
        ok ? DataText(values, medium, first, count) : xbase::Format("%d", error);
    Unlock();
    LogTransfer(1, time, TransferKey(medium, block, first), count, data,
                ok ? std::string() : xbase::Format("Error = %d", error), ms);
    return ok;
}

bool CSpsWorker::WriteWholeBlock(int32_t block) {
    // As many items as the block read last (or, never read, as the client gave), from item 0.
    const std::string key = ImageKey(kDataBlocks, block, -1);
    std::vector<CSpsChannel*> written;
    LockFor("CSpsWorker::WriteToSPS", kInfinite);
    const xbase::CXDateTime time = GetCycleTime();
    Image image = m_images[key];
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!InBlock(s, kDataBlocks, block, -1, 0) || s->GetAccess() < XA_READ_WRITE ||
            !s->IsWritePending())
            continue;
        // In a block never read, the first pending array that is not empty sets the length, cut to
        // kDataBlockItems.
        if (image.empty())
            image.resize(std::min<size_t>(s->GetWriteArray().size(), kDataBlockItems), 0);
        // A shorter array replaces only its own items: three values on an image of 100 change
        // items 0 to 2, and items 3 to 99 go out as the image had them. A longer array is cut.
        s->GetWriteValue(image.data(), image.size(), time);
        written.push_back(s);
    }
    Unlock();
    const auto count = static_cast<int32_t>(image.size());
    // Without a stored image and without values there is nothing to send, so an empty array ends
    // here with a refusal.
    if (const int32_t refused =
            count == 0 ? kTypeNotSupported : RefuseBlock(kDataBlocks, block, 0, count);
        refused != 0) {
        Refuse(kDataBlocks, block, -1, 0, false, refused);
        return false;
    }

    long ms = -1;
    // SendImage returns with the lock held, so the new image and the items change together; the
    // Unlock further down belongs to it.
    const xtarvo::Outcome outcome =
        SendImage(true, IsOnline(), kDataBlocks, block, 0, count, key, image, ms);
    const bool ok = outcome.IsLanded();
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!ok || !InBlock(s, kDataBlocks, block, -1, 0))
            continue;
        // The written values become the read values at once, so no extra read is needed to show
        // them.
        s->SetValue(image.data(), image.size(), time);
        s->SetErrorCode(0);
        CompleteRead(s);
    }
    // Comes after the values are set, so they are in place when the writes end.
    EndWrites(written, outcome);
    Unlock();
    LogTransfer(0, time, TransferKey(kDataBlocks, block, -1), count,
                DataText(image, kDataBlocks, 0, count), std::string(), ms);
    return ok;
}

bool CSpsWorker::WriteText(int32_t block, int32_t first, int32_t end) {
    // A text goes whole: the characters an indexed item changes are set in the text as the
    // PCD holds it.
    const std::string key = ImageKey(kTexts, block, first);
    if (const int32_t refused = RefuseBlock(kTexts, block, 0, 1); refused != 0) {
        Refuse(kTexts, block, first, end, false, refused);
        return false;
    }
    Image image;
    bool ok = true;
    // Read afresh rather than taken from m_images, as the PCD may have changed the text since. If
    // this fails, nothing is sent and the writes collected below end with that failure.
    if (IsOnline())
        ok = ReadBlock(kTexts, block, 0, 1, image);
    LockFor("CSpsWorker::WriteToSPS", kInfinite);
    if (!IsOnline())
        image = m_images[key];
    const xbase::CXDateTime time = GetCycleTime();
    std::vector<CSpsChannel*> written;
    size_t length = TextLength(image);
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!InBlock(s, kTexts, block, first, end) || s->GetAccess() < XA_READ_WRITE ||
            !s->IsWritePending())
            continue;
        // Collected ahead of the test of ok, so the writes get their end after a failed read as
        // well.
        written.push_back(s);
        if (!ok)
            continue;
        if (s->GetAddress() < 0) {
            // One element more than the text has, left at 0 as its end; the size passed on keeps
            // GetWriteValue away from it.
            image.assign(s->GetWriteText().size() + 1, 0);
            length = s->GetWriteValue(image.data(), image.size() - 1, time);
        } else {
            const auto at = static_cast<size_t>(s->GetAddress());
            // A character past the end extends the text with blanks.
            Grow(image, at + 2);
            // With AB in the PCD and Z written to index 4, the image has grown to 6 elements: 2
            // and 3 become blanks, 4 becomes Z, the length becomes 5, and element 5 is left for
            // the closing 0.
            for (size_t i = length; i < at; ++i)
                image[i] = ' ';
            s->GetWriteValue(image.data() + at, 1, time);
            // A character is one byte while the item's value has 32 bits: 0x141 becomes 0x41.
            image[at] &= 0xFF;
            length = std::max(length, at + 1);
            if (image[at] == 0)
                length = at;  // a 0 character ends the text there
        }
    }
    Unlock();
    // Cuts off what lies behind the end, so the image holds just the characters and one 0.
    Grow(image, length + 1);
    image[length] = 0;
    image.resize(length + 1);

    long ms = -1;
    const xtarvo::Outcome outcome = SendImage(ok, IsOnline() && length > 0, kTexts, block, 0,
                                              static_cast<int32_t>(length), key, image, ms);
    ok = outcome.IsLanded();
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        // These bounds take in the whole item together with the indexed ones, since a new text can
        // change what each of them shows.
        if (ok && InBlock(s, kTexts, block, -1, 0x7FFFFFFF)) {
            const size_t at = s->GetAddress() < 0 ? 0 : static_cast<size_t>(s->GetAddress());
            if (at < image.size())
                s->SetValue(image.data() + at, image.size() - at, time);
            s->SetErrorCode(0);
            CompleteRead(s);
        }
    }
    EndWrites(written, outcome);
    Unlock();
    LogTransfer(0, time, TransferKey(kTexts, block, first), static_cast<long>(length),
                DataText(image, kTexts, 0, static_cast<int32_t>(length)), std::string(), ms);
    return ok;
}

// Texts go out whole, and so do data blocks without an index; the rest goes out as the run that
// FormWriteBlock formed.
bool CSpsWorker::WriteToSPS(int32_t medium, int32_t block, int32_t first, int32_t end) {
    if (medium == kTexts)
        return WriteText(block, first, end);
    if (medium == kDataBlocks && first < 0)
        return WriteWholeBlock(block);
    const int32_t count = end - first;
    const std::string key = ImageKey(medium, block, first);
    if (key.empty() || first < 0 || count <= 0)
        return false;
    if (const int32_t refused = RefuseBlock(medium, block, first, count); refused != 0) {
        Refuse(medium, block, first, end, false, refused);
        return false;
    }

    std::vector<CSpsChannel*> written;
    LockFor("CSpsWorker::WriteToSPS", kInfinite);
    const xbase::CXDateTime time = GetCycleTime();
    // New values go into a copy: if the write fails, m_images still holds the earlier contents.
    Image image = m_images[key];
    Grow(image, static_cast<size_t>(end));
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!InBlock(s, medium, block, first, end) || s->GetAccess() < XA_READ_WRITE ||
            !s->IsWritePending())
            continue;
        const auto at = static_cast<size_t>(s->GetAddress());
        // The element exists, because the address lies below end and the image was grown to end.
        s->GetWriteValue(image.data() + at, image.size() - at, time);
        written.push_back(s);
    }
    Unlock();

    long ms = -1;
    const xtarvo::Outcome outcome =
        SendImage(true, IsOnline(), medium, block, first, count, key, image, ms);
    const bool ok = outcome.IsLanded();
    // A failed write keeps the items' read values and ends its writes with its outcome.
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (!ok || !InBlock(s, medium, block, first, end))
            continue;
        const auto at = static_cast<size_t>(s->GetAddress());
        s->SetValue(image.data() + at, image.size() - at, time);
        s->SetErrorCode(0);
        CompleteRead(s);
    }
    EndWrites(written, outcome);
    Unlock();
    LogTransfer(0, time, TransferKey(medium, block, first), count,
                DataText(image, medium, first, count), std::string(), ms);
    return ok;
}

// Returns with the lock held on success and on failure; the caller updates its items and then
// unlocks. ok tells whether the steps before succeeded, send whether the device is to be called.
// With ok true and send false, as offline, storing the image is the whole write and it counts as
// landed.
xtarvo::Outcome CSpsWorker::SendImage(bool ok, bool send, int32_t medium, int32_t block,
                                      int32_t first, int32_t count, const std::string& key,
                                      Image& image, long& ms) {
    const Clock::time_point begin = Clock::now();
    if (IsLowLevelLogOn())
        WriteLogHeading("WRITE entry", true);
    // A failure before the write's own call (the read of a text) sent none of it.
    const bool called = ok && send;
    if (called)
        ok = WriteBlock(medium, block, first, count, image);
    ms = -1;
    if (ok) {
        if (IsLowLevelLogOn())
            WriteLogHeading("WRITE done", true);
        ms = TransferMs(begin);
        LockFor("CSpsWorker::WriteToSPS:A", kInfinite);
        SetConnectionState(kStateRunning);
        // Stored on success only, so a failed write leaves no trace in the images.
        m_images[key] = image;
    } else {
        if (IsLowLevelLogOn())
            WriteLogHeading("WRITE failed", true);
        LockFor("CSpsWorker::WriteToSPS:B", kInfinite);
        UpdateState();
    }
    xtarvo::TransferEnd end;
    end.landed = ok;
    // Refusal and missing answer are asked for only after this write's own call; after a failed
    // read of a text they would tell of the read.
    end.refused = !ok && called && WasRefused();
    end.sentAny = !ok && called && WasUnanswered();
    // A line found gone by the write's own call may have taken the request with it: only one
    // found gone before it (by the read of a text) keeps the write queued.
    end.lineLost = !ok && !called && WasLineLost();
    end.reason = GetErrorState();
    return xtarvo::OutcomeOf(end, true);
}

void CSpsWorker::EndWrites(const std::vector<CSpsChannel*>& written,
                           const xtarvo::Outcome& outcome) {
    for (CSpsChannel* s : written) {
        // The channels were collected before the lock was released for the transfer; one removed
        // since then must not be touched. The caller holds the lock.
        if (m_channels.Contains(s))
            s->EndWrite(outcome);
    }
}

void CSpsWorker::SetSpans(int32_t read, int32_t write, int32_t max) {
    // A read or write span of 1 or less leaves that direction to the maximum when blocks are
    // formed.
    m_readSpan = read;
    m_writeSpan = write;
    m_maxSpan = max;
}

void CSpsWorker::Pause(uint32_t ms) {
    // The calling thread sleeps here, so the cycle calls it with the lock released.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace saia
