/*
 * Turns the read and write requests waiting on the worker's items into block transfers of 16-bit
 * words. DoYourWork opens the connection, waits until it is ready and then hands each step to
 * ServeJobs. DoRead and DoWrite start from the first item of the sorted jobs, widen the block with
 * neighbours under the lock, and release it before ReadFromSPS or WriteToSPS runs. Those two share
 * one buffer: a write that leaves bits uncovered first fills it through ReadFromSPS, then lays its
 * values on top.
 */
#include "drivers/brask/SpsWorker.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "driverkit/XShell.h"
#include "drivers/brask/SpsChannel.h"
#include "xtarvo/XTarvo.h"

namespace brask {

QUORVIX_IMPLEMENT_CLASS(CSpsWorker, driverkit::CXWorker)

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using namespace xtarvo;

namespace {

// The unchecked cast is valid because AddChannel admits nothing but CSpsChannel items to
// m_channels.
CSpsChannel* AsSps(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

// The first read job is asked to be due this soon; items due this soon join its block.
constexpr int32_t kReadDueNow = 20;
constexpr int32_t kReadDueSoon = 50;
constexpr uint32_t kStandbyPause = 200;
constexpr uint32_t kJobPause = 10;

bool HasUnservedWrite(const CXChannel* c) {
    return c->GetWriteRequest() != 0 && c->IsWritePending();
}

}  // namespace

CSpsWorker::CSpsWorker() {
    SetListsTextless(true);
    SetWaitsWhenIdle(true);
}
CSpsWorker::~CSpsWorker() = default;

// A buffer length of 16 gives 2 * (2 * 16 + 1) = 66 bytes, just the 33 words of MD1-16, whose 64
// bytes start at byte 1 of word 0. Both vectors must stay the same size: DoWrite leaves a block
// too long for m_marks to the size check on m_buffer in WriteToSPS.
void CSpsWorker::SetBlockLimits(int32_t readSpan, int32_t writeSpan, int32_t bufferLength) {
    m_readSpan = std::max(readSpan, 1);
    m_writeSpan = std::max(writeSpan, 1);
    m_bufferLength = std::max(bufferLength, 1);
    // The widest item: an array of double words as long as the buffer, from an odd byte.
    std::size_t bytes = 2 * (2 * static_cast<std::size_t>(m_bufferLength) + 1);
    m_buffer.assign(bytes, 0);
    m_marks.assign(bytes, 0);
}

void CSpsWorker::UpdateState() {}
bool CSpsWorker::ReadBlock(int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool CSpsWorker::WriteBlock(int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool CSpsWorker::IsAreaReachable(int32_t) const {
    return true;
}
void CSpsWorker::SleepBetweenJobs() {
    Pause(kJobPause);
}
void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// ---------------------------------------------------------------------------------------------
// Items

bool CSpsWorker::AddChannel(CXChannel* channel) {
    // dynamic_cast also turns a null pointer into a refusal, and the base class sees only items
    // that passed.
    return dynamic_cast<CSpsChannel*>(channel) && CXListWorker::AddChannel(channel);
}

// Also called for items that got an error instead of a value. Their first read then counts as
// done, so a write-only item starts no further read job in DoRead.
void CSpsWorker::MarkRead(CSpsChannel* channel) {
    channel->SetInitialReadDone(true);
    channel->CompleteRead();
    channel->SetReadTime(GetCycleTime());
}

// Selects by position alone, so it also reaches items the job did not pick: a read-only item
// inside a written block gets the new value too. fn must not add or remove items while m_channels
// is being walked.
template <typename Fn>
void CSpsWorker::ForEachInBlock(int32_t area, int32_t block, int32_t start, int32_t end, Fn fn) {
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (s->GetArea() == area && s->GetBlock() == block && s->IsInside(start, end))
            fn(s);
    }
}

// ---------------------------------------------------------------------------------------------
// The cycle

void CSpsWorker::DoYourWork() {
    CXWorker::DoYourWork();
    Lock(kInfinite, "CSpsWorker::DoYourWork");
    const int phase = GetPhase();
    switch (phase) {
        case 0:
            Unlock();
            SetConnectionState(kStateConnecting);
            // Open runs without the lock. Its result is not looked at here; phase 1 asks IsReady
            // on each step until the connection stands.
            if (!IsConnected())
                Open(GetConnection(), false);
            SetPhase(1);
            break;
        case 1: {
            bool ready = IsReady();
            if (ready) {
                SetConnected(true);
                SetPhase(2);
            }
            Unlock();
            if (!ready) {
                // The lock was given back above, so it is taken anew for the items. While the
                // error code is 0 their reads simply stay pending.
                Lock(kInfinite, "CSpsWorker::DoYourWork");
                UpdateState();
                if (int32_t error = GetLastError()) {
                    for (CXChannel* c : m_channels) {
                        c->SetErrorCode(error);
                        MarkRead(AsSps(c));
                    }
                }
                Unlock();
            }
            break;
        }
        default:
            // The lock taken above is still held when ServeJobs is entered; this branch does not
            // release it.
            ServeJobs(phase);
            break;
    }
    if (GetState() == kStateStandby)
        Pause(kStandbyPause);
    else
        SleepBetweenJobs();
}

void CSpsWorker::DoRead() {
    Lock(kInfinite, "CSpsWorker::DoRead");
    if (m_channels.empty()) {
        Unlock();
        return;
    }
    CXChannelArray jobs = m_channels;
    jobs.SortJobs(CXChannelArray::kReadJobs);
    CSpsChannel* r = AsSps(jobs.front());
    bool start = (r->GetAccess() <= XA_READ_WRITE || !r->IsInitialReadDone()) &&
                 r->GetReadRequest() != 0 && r->IsReadPending() && r->GetTimeToDue(1) < kReadDueNow;
    int32_t first = r->GetWord(), last = r->GetLastWord();
    if (start) {
        // An item as wide as the span is measured against the buffer length instead. With both at
        // 16, the 33 words of MD1-16 exceed either limit, so no neighbour widens that block.
        int32_t limit = m_readSpan;
        if (last - first + 1 >= limit)
            limit = m_bufferLength;
        for (std::size_t i = 1; i < jobs.size(); ++i) {
            CSpsChannel* c = AsSps(jobs[i]);
            if (c->GetTimeToDue(1) >= kReadDueSoon)
                break;
            if (!c->IsSameBlock(*r))
                continue;
            // Both distances are checked, so the block keeps to the limit whichever side grows.
            // With a limit of 16 and word 0 first, word 15 joins and word 16 does not. Gaps are
            // allowed, since a read overwrites nothing.
            if (last - c->GetWord() < limit && c->GetLastWord() - first < limit) {
                first = std::min(first, c->GetWord());
                last = std::max(last, c->GetLastWord());
            }
        }
    }
    int32_t area = r->GetArea(), block = r->GetBlock();
    Unlock();
    if (start)
        ReadFromSPS(area, block, first, last);
}

bool CSpsWorker::ReadFromSPS(int32_t area, int32_t block, int32_t start, int32_t end) {
    int32_t count = end - start + 1;
    bool fits = count > 0 && 2 * static_cast<std::size_t>(count) <= m_buffer.size();
    std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
    if (!IsAreaReachable(area)) {
        // Nothing to read there: the items say so, and no reconnect follows.
        Lock(kInfinite, "CSpsWorker::ReadFromSPS");
        ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
            s->SetErrorCode(kNoSuchData);
            MarkRead(s);
        });
        Unlock();
        return false;
    }
    bool ok = fits && ReadBlock(area, block, start, count);
    if (!ok)
        m_error.store(kTransferFailed);
    Lock(kInfinite, "CSpsWorker::ReadFromSPS");
    if (ok) {
        SetConnectionState(kStateRunning);
        xbase::CXDateTime time = GetCycleTime();
        ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
            s->SetErrorCode(0);
            s->Decode(m_buffer.data(), start, time);
            MarkRead(s);
        });
    } else {
        UpdateState();
        // UpdateState can be overridden and may change the stored error, so the code is fetched
        // after it. A code of 0 leaves the reads pending.
        int32_t code = GetLastError();
        ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
            s->SetErrorCode(code);
            if (code != 0)
                MarkRead(s);
        });
    }
    Unlock();
    return ok;
}

void CSpsWorker::DoWrite() {
    Lock(kInfinite, "CSpsWorker::DoWrite");
    if (m_channels.empty()) {
        Unlock();
        return;
    }
    CXChannelArray jobs = m_channels;
    jobs.SortJobs(CXChannelArray::kWriteJobs);
    CSpsChannel* q = AsSps(jobs.front());
    if (q->GetAccess() < XA_READ_WRITE || !HasUnservedWrite(q)) {
        Unlock();
        return;
    }
    int32_t first = q->GetWord(), last = q->GetLastWord();
    int32_t limit = m_writeSpan;
    if (last - first + 1 >= limit)
        limit = m_bufferLength;
    std::vector<CSpsChannel*> taken{q};
    for (std::size_t i = 1; i < jobs.size(); ++i) {
        CSpsChannel* c = AsSps(jobs[i]);
        if (c->GetTimeToDue(1) > 0)
            break;
        if (!c->IsSameBlock(*q) || !HasUnservedWrite(c))
            continue;
        if (last - c->GetWord() >= limit || c->GetLastWord() - first >= limit)
            continue;
        first = std::min(first, c->GetWord());
        last = std::max(last, c->GetLastWord());
        taken.push_back(c);
    }
    // The block ends at the first gap between the writes, in the order they were taken.
    int32_t end = q->GetLastWord();
    std::size_t walked = 1;
    for (; walked < taken.size(); ++walked) {
        CSpsChannel* c = taken[walked];
        // Words 5, 6 and 9: 6 - 5 is 1 and continues the block, 9 - 6 is 3 and ends it. The
        // distance counts from the highest word so far, so after words 5 and 4 a write to word 3
        // ends the block as well.
        if (!HasUnservedWrite(c) || c->GetWord() - end > 1 || end - c->GetWord() > 1)
            break;
        end = std::max(end, c->GetLastWord());
    }
    taken.resize(walked);
    // first and last may still include writes cut off at the gap, so the bounds are worked out
    // again from what is left.
    int32_t start = q->GetWord();
    for (CSpsChannel* c : taken)
        start = std::min(start, c->GetWord());
    for (CSpsChannel* c : taken)
        end = std::max(end, c->GetLastWord());
    // Bytes that no write covers must be read first, or they would be overwritten.
    bool readFirst = false;
    std::size_t bytes = 2 * static_cast<std::size_t>(end - start + 1);
    // A block longer than m_marks skips this step; WriteToSPS turns it down for its size before
    // any transfer.
    if (bytes <= m_marks.size()) {
        std::fill(m_marks.begin(), m_marks.end(), uint8_t{0});
        for (CSpsChannel* c : taken)
            c->Encode(m_marks.data(), start, CSpsChannel::Coding::kMark);
        // MB10 alone marks FF 00 in its word, so the word is read first; MW10 marks FF FF and goes
        // straight out.
        readFirst = std::any_of(m_marks.begin(), m_marks.begin() + static_cast<long>(bytes),
                                [](uint8_t b) { return b != 0xFF; });
    }
    int32_t area = q->GetArea(), block = q->GetBlock();
    Unlock();
    WriteToSPS(area, block, start, end, readFirst);
}

bool CSpsWorker::WriteToSPS(int32_t area, int32_t block, int32_t start, int32_t end,
                            bool readFirst) {
    int32_t count = end - start + 1;
    bool fits = count > 0 && 2 * static_cast<std::size_t>(count) <= m_buffer.size();
    // Clearing the buffer keeps words of an earlier transfer from going out when no read precedes
    // the write.
    std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
    if (!IsAreaReachable(area)) {
        // Nothing to write there: the writes end with the error, the values stay as read.
        Lock(kInfinite, "CSpsWorker::WriteToSPS");
        ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
            if (s->GetAccess() >= XA_READ_WRITE && HasUnservedWrite(s))
                s->EndWrite(xtarvo::Outcome::NotSent(kNoSuchData));
        });
        Unlock();
        return false;
    }
    if (!fits) {
        // No transfer carries it: it never goes.
        EndWrites(area, block, start, end, xtarvo::Outcome::NotSent(0));
        return false;
    }
    if (readFirst && !ReadFromSPS(area, block, start, end)) {
        EndWrites(area, block, start, end, xtarvo::Outcome::LineLost(kTransferFailed));
        return false;
    }
    // The items written, with the request whose value goes out.
    std::vector<std::pair<CSpsChannel*, uint32_t>> written;
    Lock(kInfinite, "CSpsWorker::WriteToSPS");
    ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
        // Only what is asked to be written now: an older value would overwrite the PLC's.
        if (s->GetAccess() >= XA_READ_WRITE && HasUnservedWrite(s)) {
            s->Encode(m_buffer.data(), start, CSpsChannel::Coding::kValue);
            // The lock is released during the transfer, and a newer write may be asked for
            // meanwhile. The number kept here ties the outcome to the request that was sent.
            written.emplace_back(s, s->GetWriteRequest());
        }
    });
    Unlock();
    bool ok = WriteBlock(area, block, start, count);
    if (!ok) {
        // The runtime did not answer: it is opened again, and the writes wait for it.
        m_error.store(kTransferFailed);
        EndWrites(area, block, start, end, xtarvo::Outcome::LineLost(kTransferFailed));
    }
    Lock(kInfinite, "CSpsWorker::WriteToSPS");
    if (ok) {
        SetConnectionState(kStateRunning);
        xbase::CXDateTime time = GetCycleTime();
        // What was sent serves as the new reading for the items in the block, without another
        // transfer.
        ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
            s->SetErrorCode(0);
            s->Decode(m_buffer.data(), start, time);
            MarkRead(s);
        });
        for (auto [s, number] : written) {
            // An item may have left the worker during the unlocked transfer, so its pointer is
            // looked up before it is used.
            if (m_channels.Contains(s))
                s->EndWrite(xtarvo::Outcome::Landed(), number);
        }
    } else {
        UpdateState();
    }
    Unlock();
    return ok;
}

void CSpsWorker::EndWrites(int32_t area, int32_t block, int32_t start, int32_t end,
                           const xtarvo::Outcome& outcome) {
    Lock(kInfinite, "CSpsWorker::EndWrites");
    // One kept queued is tried again behind the writes waiting now: a block the soft PLC does
    // not take holds up no other.
    ForEachInBlock(area, block, start, end, [&](CSpsChannel* s) {
        if (HasUnservedWrite(s) && !s->EndWrite(outcome))
            s->RequeueWrite();
    });
    Unlock();
}

}  // namespace brask
