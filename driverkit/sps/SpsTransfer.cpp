// The block transfers of the PLC worker: merging due channels into one block, the read and the
// write of a block through the driver or the simulation images, and the texts of its errors.

#include <algorithm>
#include <chrono>

#include "base/ErrorText.h"
#include "base/Format.h"
#include "base/StringHelpers.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/HeldWrites.h"
#include "driverkit/sps/SpsChannel.h"
#include "driverkit/sps/SpsWorker.h"
#include "platform/log/ProgramLog.h"
#include "platform/resources/Resources.h"
#include "xtarvo/XTarvo.h"

namespace driverkit {

namespace {

constexpr int32_t kSocketError = -35;

CSpsChannel* AsSps(CXChannel* channel) {
    return static_cast<CSpsChannel*>(channel);
}

using Clock = std::chrono::steady_clock;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The channels of a block

template <typename Take>
void CSpsWorker::ForEachInside(int32_t area, int32_t block, int32_t first, int32_t last,
                               Take take) {
    auto found = m_blocks.find({area, block});
    if (found == m_blocks.end())
        return;
    // A channel ends at or after its word address.
    const BlockChannels& channels = found->second;
    for (auto it = channels.lower_bound({first, nullptr});
         it != channels.end() && it->first <= last; ++it)
        if (it->second->IsInside(first, last))
            take(it->second);
}

// ---------------------------------------------------------------------------------------------
// Merging

bool CSpsWorker::MergeReadBlock(const CXChannelArray& candidates, int32_t& first, int32_t& last) {
    if (candidates.empty())
        return false;
    CSpsChannel* job = AsSps(candidates.front());
    first = job->GetWordAddress();
    last = job->GetLastWord();
    int32_t limit = m_readMerge;
    if (last - job->GetWordAddress() >= limit)
        limit = m_maxBlock;
    for (size_t i = 1; i < candidates.size(); ++i) {
        CSpsChannel* c = AsSps(candidates[i]);
        if (c->GetTimeToDue(1) >= 50)
            break;
        if (!c->IsSameBlock(*job) || c->GetSpecial() != CSpsChannel::kPlcAddress)
            continue;
        if (last - c->GetWordAddress() < limit && c->GetLastWord() - first < limit) {
            first = std::min(first, c->GetWordAddress());
            last = std::max(last, c->GetLastWord());
        }
    }
    return true;
}

std::pair<int32_t, int32_t> CSpsWorker::WriteSpan(const CSpsChannel* channel, bool bytes) {
    int32_t first = 0, last = 0;
    if (bytes && channel->GetWrittenBytes(first, last))
        return {first, last};
    if (bytes)
        return {2 * channel->GetWordAddress(), 2 * channel->GetLastWord() + 1};
    return {channel->GetWordAddress(), channel->GetLastWord()};
}

bool CSpsWorker::MergeWriteBlock(const CXChannelArray& candidates, int32_t& first, int32_t& last,
                                 bool& readFirst) {
    readFirst = false;
    if (candidates.empty())
        return false;
    CSpsChannel* job = AsSps(candidates.front());
    const bool bytes = CanWriteBytes(job->GetArea());
    // A job wider than the merge limit is still written, alone in its block.
    int32_t limit = m_writeMerge;
    if (job->GetLastWord() - job->GetWordAddress() >= limit)
        limit = m_maxBlock;
    std::vector<CSpsChannel*> pool;
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (size_t i = 1; i < candidates.size(); ++i) {
        CSpsChannel* c = AsSps(candidates[i]);
        if (c->GetTimeToDue(0) > 0)
            break;
        if (!c->IsSameBlock(*job) || c->GetSpecial() != CSpsChannel::kPlcAddress ||
            !c->IsWritePending())
            continue;
        pool.push_back(c);
        spans.push_back(WriteSpan(c, bytes));
    }
    // Only writes that touch join: the block carries their words (or bytes) and no others.
    const int32_t unit = bytes ? 2 : 1;
    std::vector<CSpsChannel*> taken{job};
    const auto run = GrowTouchingRun(
        WriteSpan(job, bytes), spans,
        [&](int32_t from, int32_t to) { return to / unit - from / unit < limit; },
        [&](size_t i) { taken.push_back(pool[i]); });
    first = run.first / unit;
    last = run.second / unit;
    int32_t n = last - first + 1;
    if (n <= 0 || n > m_maxBlock)
        return n > 0;  // the transfer refuses it
    readFirst = HasUnwrittenBits(taken, first, last, bytes);
    return true;
}

bool CSpsWorker::HasUnwrittenBits(const std::vector<CSpsChannel*>& channels, int32_t first,
                                  int32_t last, bool bytes) {
    int32_t n = last - first + 1;
    if (n <= 0 || n > m_maxBlock)
        return true;
    std::fill(m_scratch.begin(), m_scratch.begin() + n, uint16_t{0});
    for (CSpsChannel* c : channels)
        c->EncodeValue(m_scratch.data(), n, first, CSpsChannel::Encode::kMark);
    if (!bytes)
        return std::any_of(m_scratch.begin(), m_scratch.begin() + n,
                           [](uint16_t w) { return w != 0xFFFF; });
    // Bytes the block carries: from the first marked one to the last. A byte of them that is
    // not marked whole holds bits no write sets.
    int32_t from = 0, to = 0;
    if (!MarkedBytes(n, from, to))
        return true;
    for (int32_t b = from; b <= to; ++b)
        if (ScratchByte(b) != 0xFF)
            return true;
    return false;
}

uint8_t CSpsWorker::ScratchByte(int32_t at) const {
    const uint16_t w = m_scratch[static_cast<size_t>(at / 2)];
    return static_cast<uint8_t>(at % 2 == 0 ? w >> 8 : w & 0xFF);
}

bool CSpsWorker::MarkedBytes(int32_t words, int32_t& from, int32_t& to) const {
    from = -1;
    for (int32_t b = 0; b < 2 * words; ++b) {
        if (ScratchByte(b) == 0)
            continue;
        if (from < 0)
            from = b;
        to = b;
    }
    return from >= 0;
}

namespace {

// A single bit of a byte-addressed area: what a driver's bit write carries.
bool IsLoneBit(const CSpsChannel* s) {
    return s->GetType() == XT_BOOL && s->GetBit() >= 0 && s->GetBit() <= 7 &&
           s->GetUnit() == CSpsChannel::kByteUnit;
}

}  // namespace

std::vector<CSpsChannel*> CSpsWorker::PendingWrites(int32_t area, int32_t block, int32_t first,
                                                    int32_t last) {
    std::vector<CSpsChannel*> pending, alone;
    ForEachInside(area, block, first, last, [&](CSpsChannel* s) {
        int32_t access = s->GetAccess();
        // While bits go alone, one asked for meanwhile waits for its own job.
        if (access >= XA_READ_WRITE && access <= XA_WRITE_PLUS && s->IsWritePending())
            (m_bitsGoAlone && IsLoneBit(s) ? alone : pending).push_back(s);
    });
    // Those, and a bit's write that waits behind its pending one, go out in a later block: a
    // write asked for after one of them to a word they share waits for that block too, or it
    // would land first.
    HoldBackNewerWrites(pending, alone, [](const CSpsChannel& a, const CSpsChannel& b) {
        return a.GetWordAddress() <= b.GetLastWord() && b.GetWordAddress() <= a.GetLastWord();
    });
    // A block written item by item: this part's writes alone.
    if (m_part.first <= m_part.second) {
        const bool bytes = CanWriteBytes(area);
        std::erase_if(pending, [&](const CSpsChannel* s) {
            const auto span = WriteSpan(s, bytes);
            return span.first < m_part.first || span.second > m_part.second;
        });
    }
    // Oldest write first: channels that meet in one word (devices that name it, items of
    // other types) are encoded and sent in the order the clients wrote them.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const CSpsChannel* a, const CSpsChannel* b) {
                         return a->GetWriteOrder() < b->GetWriteOrder();
                     });
    return pending;
}

std::vector<CSpsChannel*> CSpsWorker::BlockWrites(int32_t area, int32_t block, int32_t first,
                                                  int32_t last, int32_t& from, int32_t& to) {
    std::vector<CSpsChannel*> going = PendingWrites(area, block, first, last);
    std::erase_if(going, [&](const CSpsChannel* s) {
        return s->GetWordAddress() < from || s->GetLastWord() > to;
    });
    if (going.empty())
        return going;
    // The block spans the words (or bytes) of these writes alone, without a gap: past one left
    // by a write held back, the writes wait for a later block.
    const int32_t unit = CanWriteBytes(area) ? 2 : 1;
    const auto run =
        NarrowToRun(going, [unit](const CSpsChannel& c) { return WriteSpan(&c, unit == 2); });
    from = run.first / unit;
    to = run.second / unit;
    return going;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string CSpsWorker::AddressText(int32_t area, int32_t block, int32_t first,
                                    int32_t unit) const {
    return AddressTextAt(area, block, unit == CSpsChannel::kByteUnit ? 2 * first : first);
}

std::string CSpsWorker::AddressTextAt(int32_t area, int32_t block, int32_t n) const {
    switch (area) {
        case CSpsChannel::kFlags:
            return xbase::Format("MW%d", n);
        case CSpsChannel::kInputs:
            return IsInputMapping() ? xbase::Format("E!DB%d.DW%d", GetInputBlock(), n)
                                    : xbase::Format("EW%d", n);
        case CSpsChannel::kOutputs:
            return xbase::Format("AW%d", n);
        case CSpsChannel::kDataBlock:
            return xbase::Format("DB%d.DW%d", block, n);
        case CSpsChannel::kExtDataBlock:
            return xbase::Format("DX%d.DW%d", block, n);
        case CSpsChannel::kCounters:
            return xbase::Format("ZW%d", n);
        case CSpsChannel::kTimers:
            return xbase::Format("TW%d", n);
        default:
            return std::string();
    }
}

std::string CSpsWorker::DataText(int32_t count, bool write) const {
    std::string text;
    int32_t shown = std::min<int32_t>({count, kLoggedWords, static_cast<int32_t>(m_buffer.size())});
    text.reserve(static_cast<size_t>(std::max(shown, 0)) * 5 + 3);
    for (int32_t i = 0; i < shown; ++i) {
        xbase::AppendHex(text, m_buffer[static_cast<size_t>(i)], 4);
        text += ' ';
    }
    if (write && count > kLoggedWords)
        text += "...";
    return text;
}

bool CSpsWorker::GetErrorText(std::string& text, int32_t code, uint32_t socketError) {
    int id = -1;
    if (code == 0)
        id = 5000;
    else if (code == kSocketError && socketError != 0) {
        std::string system;
        xbase::FormatErrorCode(system, socketError, true);
        text = xbase::Format("Socket Error [%08X]: %s", socketError, system.c_str());
        return true;
    } else if (code == -44)
        id = 5045;
    else if (code == -45)
        id = 5044;
    else if (code <= -1 && code >= -43)
        id = 5000 - code;
    else {
        switch (code) {
            case -56:
                id = 5056;
                break;
            case -57:
                id = 5059;
                break;
            case -58:
                id = 5060;
                break;
            case -59:
                id = 5057;
                break;
            case -60:
                id = 5061;
                break;
            case -61:
                id = 5062;
                break;
            case -62:
                id = 5058;
                break;
            case -63:
                id = 5063;
                break;
            case kWriteUnanswered:
            case kWriteInPart:
                id = 5000 - code;
                break;
            default:
                break;
        }
    }
    if (id < 0 || !platform::LoadResourceString(static_cast<uint32_t>(id), text))
        text = xbase::Format("Unknown Error code: %d.", code);
    return true;
}

bool CSpsWorker::GetErrorText(std::string& text, int32_t code) const {
    return GetErrorText(text, code, m_socketError.load());
}

void CSpsWorker::LogTransferEnd(int direction, const xbase::CXDateTime& time,
                                const std::string& address, long count, const std::string& data,
                                int32_t code, long durationMs) {
    std::string error;
    if (code != 0)
        GetErrorText(error, code);
    LogTransfer(direction, time, address, count, data, error, durationMs);
}

int32_t CSpsWorker::FailureCode(bool ok, bool write) const {
    if (int32_t error = m_lastError.load())
        return error;
    if (ok)
        return 0;
    // A driver that failed without naming an error: the table's general one.
    const xtarvo::Outcome failed = xtarvo::Outcome::NotSent(0);
    return write ? xtarvo::WriteCode(failed) : xtarvo::ReadCode(failed);
}

xtarvo::Outcome CSpsWorker::WriteOutcome(bool ok, bool refused, bool inPart, bool lost,
                                         bool notLanded) const {
    xtarvo::TransferEnd end;
    end.landed = ok;
    end.refused = refused;
    end.landedInPart = inPart;
    end.notLanded = notLanded;
    // Offline the images never fail; online the driver says whether its request went out.
    end.sentAny = !ok && MayConnect() && WasUnanswered();
    end.lineLost = lost;
    end.reason = m_lastError.load();
    return xtarvo::OutcomeOf(end, true);
}

void CSpsWorker::TellWriteFate(const xtarvo::Outcome& outcome, const std::string& what) {
    using xtarvo::Fate;
    if (outcome.fate != Fate::kUnanswered && outcome.fate != Fate::kLandedInPart &&
        outcome.fate != Fate::kNotLanded)
        return;
    const std::string& title = GetTitle();
    platform::LogError("%s%sthe write of %s %s", title.c_str(), title.empty() ? "" : ": ",
                       what.c_str(), xtarvo::WriteFateText(outcome.fate));
}

int32_t CSpsWorker::LoggedCode(const xtarvo::Outcome& outcome) {
    // A write that waits for the line shows why it could not go.
    return xtarvo::StaysQueued(outcome) ? xtarvo::ReadCode(outcome) : xtarvo::WriteCode(outcome);
}

// ---------------------------------------------------------------------------------------------
// Block read and write

bool CSpsWorker::ReadFromSPS(int32_t area, int32_t block, int32_t first, int32_t last,
                             int32_t unit) {
    bool refused = false;
    return ReadBlockFor(false, area, block, first, last, unit, refused);
}

bool CSpsWorker::ReadBlockFor(bool beforeWrite, int32_t area, int32_t block, int32_t first,
                              int32_t last, int32_t unit, bool& refused, bool* lost) {
    int32_t count = last - first + 1;
    bool fits = count > 0 && count <= m_maxBlock;
    std::fill(m_buffer.begin(), m_buffer.end(), uint16_t{0});
    std::string address = AddressText(area, block, first, unit);
    Clock::time_point start = Clock::now();
    if (IsLowLevelLogOn())
        WriteLogHeading("READ entry", true);

    if (fits && area == CSpsChannel::kInputs && IsInputMaskOn()) {
        // The driver learns from the set bits which inputs the items use.
        Lock(kInfinite, "CSpsWorker::ReadFromSPS");
        for (CXChannel* c : m_channels) {
            CSpsChannel* s = AsSps(c);
            if (s->GetArea() == CSpsChannel::kInputs && s->IsInside(first, last))
                s->EncodeValue(m_buffer.data(), count, first, CSpsChannel::Encode::kOnes);
        }
        Unlock();
    }

    m_jobRefused.store(false);
    bool ok = fits && ReadBlockOrImage(area, block, first, count);
    refused = m_jobRefused.exchange(false) && !ok;
    NoteTransfer(ok || refused);
    if (refused && !m_splitting && !beforeWrite && ReadItemByItem(area, block, first, last, unit))
        return true;
    // A refused read before a write leaves the items' reads to their own jobs.
    const bool answer = !(refused && beforeWrite && !m_splitting);
    long ms = -1;
    if (ok) {
        if (IsLowLevelLogOn())
            WriteLogHeading("READ done", true);
        ms = TransferMs(start);
        Lock(kInfinite, "CSpsWorker::ReadFromSPS");
        SetConnectionState(kStateRunning);
    } else {
        if (IsLowLevelLogOn())
            WriteLogHeading("READ failed", true);
        Lock(kInfinite, "CSpsWorker::ReadFromSPS");
    }
    UpdateState();
    int32_t code = FailureCode(ok, false);
    xbase::CXDateTime time = GetCycleTime();
    if (answer) {
        ForEachInside(area, block, first, last, [&](CSpsChannel* s) {
            s->SetErrorCode(code);
            if (code == 0) {
                s->DecodeValue(m_buffer.data(), count, first, time);
                m_stale.erase(s);
                NoteFresh(s);
            }
            CompleteRead(s);
        });
    }
    const bool wasLost = m_connectionLost.exchange(false);
    if (wasLost)
        FailLostConnection(code);
    if (lost)
        *lost = wasLost;
    Unlock();

    LogTransferEnd(1, time, address, count, DataText(count, false), code, ms);
    return ok;
}

bool CSpsWorker::ReadItemByItem(int32_t area, int32_t block, int32_t first, int32_t last,
                                int32_t unit) {
    std::vector<std::pair<int32_t, int32_t>> parts;
    Lock(kInfinite, "CSpsWorker::ReadItemByItem");
    ForEachInside(area, block, first, last, [&](CSpsChannel* s) {
        parts.emplace_back(s->GetWordAddress(), s->GetLastWord());
    });
    Unlock();
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    if (parts.size() < 2)
        return false;
    // Each read answers the channels of its words, with their value or their own error.
    m_splitting = true;
    for (const auto& [from, to] : parts)
        ReadFromSPS(area, block, from, to, unit);
    m_splitting = false;
    return true;
}

bool CSpsWorker::WriteItemByItem(int32_t area, int32_t block, int32_t first, int32_t last,
                                 int32_t unit) {
    // The parts: each item's words, or its bytes where the driver writes bytes.
    const bool bytes = CanWriteBytes(area);
    const int32_t per = bytes ? 2 : 1;
    std::vector<std::pair<int32_t, int32_t>> parts;
    Lock(kInfinite, "CSpsWorker::WriteItemByItem");
    for (CSpsChannel* s : PendingWrites(area, block, first, last))
        parts.push_back(WriteSpan(s, bytes));
    Unlock();
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    if (parts.size() < 2)
        return false;
    // Each write ends the writes of its part, landed or with their own error. A part whose
    // writes an earlier, wider part took writes nothing.
    m_splitting = true;
    for (const auto& part : parts) {
        m_part = part;
        const int32_t from = part.first / per, to = part.second / per;
        Lock(kInfinite, "CSpsWorker::WriteItemByItem");
        bool readFirst = HasUnwrittenBits(PendingWrites(area, block, from, to), from, to, bytes);
        Unlock();
        WriteToSPS(area, block, from, to, readFirst, unit);
    }
    m_part = {0, -1};
    m_splitting = false;
    return true;
}

bool CSpsWorker::WriteBitsAlone(int32_t area, int32_t block, int32_t first, int32_t last) {
    if (!CanWriteBits(area) || !MayConnect())
        return false;
    struct Bit {
        CSpsChannel* channel;
        uint32_t number;  // the write whose value goes out
        int32_t byte, bit;
        bool on;
        std::string address;
    };
    std::vector<Bit> bits;
    Lock(kInfinite, "CSpsWorker::WriteBitsAlone");
    const std::vector<CSpsChannel*> pending = PendingWrites(area, block, first, last);
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        CSpsChannel* s = *it;
        if (!IsLoneBit(s))
            continue;
        // A bit asked for after a write of its word waits for a later job: the block would
        // otherwise set it back with the older value.
        const int32_t word = s->GetWordAddress();
        if (std::any_of(pending.begin(), it, [word](const CSpsChannel* older) {
                return !IsLoneBit(older) && older->GetWordAddress() <= word &&
                       word <= older->GetLastWord();
            }))
            continue;
        std::string address;
        s->FormatAddress(address);
        bits.push_back({s, s->GetWriteRequest(), s->GetByteAddress(), s->GetBit(),
                        (s->GetWriteScalar() & 1) != 0, std::move(address)});
    }
    Unlock();
    for (const Bit& b : bits) {
        Clock::time_point start = Clock::now();
        if (IsLowLevelLogOn())
            WriteLogHeading("WRITE entry", true);
        m_jobRefused.store(false);
        const bool ok = WriteBit(area, block, b.byte, b.bit, b.on);
        const bool refused = m_jobRefused.exchange(false) && !ok;
        const bool lost = m_connectionLost.exchange(false);
        // Named before its item is answered: a client that learns of it finds it in the log.
        TellWriteFate(WriteOutcome(ok, refused, false, lost),
                      b.address.substr(0, b.address.find(',')));
        long ms = -1;
        if (IsLowLevelLogOn())
            WriteLogHeading(ok ? "WRITE done" : "WRITE failed", true);
        if (ok)
            ms = TransferMs(start);
        Lock(kInfinite, "CSpsWorker::WriteBitsAlone");
        if (ok)
            SetConnectionState(kStateRunning);
        UpdateState();
        const int32_t code = FailureCode(ok, true);
        const xtarvo::Outcome outcome = WriteOutcome(ok, refused, false, lost);
        const xbase::CXDateTime time = GetCycleTime();
        if (m_places.count(b.channel) != 0) {
            if (code == 0 && !AwaitReadBack(b.channel)) {
                // The channel shows the bit it wrote; the PLC's other bits are not known here.
                const int32_t word = b.channel->GetWordAddress();
                uint16_t words[2] = {0, 0};
                b.channel->EncodeValue(words, 2, word, CSpsChannel::Encode::kValue);
                b.channel->SetErrorCode(0);
                b.channel->DecodeValue(words, 2, word, time);
                CompleteRead(b.channel);
            }
            // A write asked for while this one went out stays pending: its value is not sent.
            b.channel->EndWrite(outcome, b.number);
        }
        if (lost)
            FailLostConnection(code);
        Unlock();
        LogTransferEnd(0, time, b.address, 1, b.on ? "1" : "0", LoggedCode(outcome), ms);
    }
    return true;
}

bool CSpsWorker::WriteToSPS(int32_t area, int32_t block, int32_t first, int32_t last,
                            bool readFirst, int32_t unit) {
    const int32_t blockFirst = first, blockLast = last;
    int32_t count = last - first + 1;
    bool fits = count > 0 && count <= m_maxBlock;
    std::fill(m_buffer.begin(), m_buffer.end(), uint16_t{0});
    struct Restore {
        bool& flag;
        bool was;
        ~Restore() { flag = was; }
    } restore{m_bitsGoAlone, m_bitsGoAlone};

    if (fits) {
        // Bits go out alone where the driver can: a read-modify-write of their words would
        // set back what the PLC changed in between. What is left goes out as a block.
        if (readFirst)
            m_bitsGoAlone = WriteBitsAlone(area, block, first, last) || m_bitsGoAlone;
        Lock(kInfinite, "CSpsWorker::WriteToSPS");
        // The block shrinks to the words of the writes that go now.
        const std::vector<CSpsChannel*> going =
            BlockWrites(area, block, blockFirst, blockLast, first, last);
        if (!going.empty()) {
            count = last - first + 1;
            readFirst = HasUnwrittenBits(going, first, last, CanWriteBytes(area));
        }
        Unlock();
        if (going.empty())
            return true;
        std::fill(m_buffer.begin(), m_buffer.end(), uint16_t{0});
    }

    // Ends the pending writes of the block, none of which went out.
    auto failWrites = [&](const xtarvo::Outcome& outcome) {
        Lock(kInfinite, "CSpsWorker::WriteToSPS");
        for (CSpsChannel* s : PendingWrites(area, block, first, last))
            s->EndWrite(outcome);
        Unlock();
    };

    if (fits && readFirst) {
        // The block goes out only from the PLC's own words around the written ones: without
        // them the bits the block does not write would be overwritten. A block whose read the
        // PLC refused is written item by item instead.
        bool refused = false, lost = false;
        bool ok = ReadBlockFor(true, area, block, first, last, unit, refused, &lost);
        if (!ok && refused && !m_splitting && WriteItemByItem(area, block, first, last, unit))
            return true;
        int32_t code = FailureCode(ok, false);
        if (code != 0) {
            failWrites(refused ? xtarvo::Outcome::Refused(code)
                       : lost  ? xtarvo::Outcome::LineLost(code)
                               : xtarvo::Outcome::NotSent(code));
            return false;
        }
    }

    // The channels written, each with the write whose value goes out.
    std::vector<std::pair<CSpsChannel*, uint32_t>> written;
    if (fits) {
        Lock(kInfinite, "CSpsWorker::WriteToSPS");
        // Within what was read: a write that left meanwhile narrows the block.
        int32_t from = first, to = last;
        for (CSpsChannel* s : BlockWrites(area, block, blockFirst, blockLast, from, to)) {
            s->EncodeValue(m_buffer.data(), count, first, CSpsChannel::Encode::kValue);
            written.emplace_back(s, s->GetWriteRequest());
        }
        Unlock();
        if (!written.empty() && from > first)
            std::copy(m_buffer.begin() + (from - first), m_buffer.end(), m_buffer.begin());
        first = from;
        last = to;
        count = last - first + 1;
        // No write left in the block (taken by an earlier part of a split one): nothing goes
        // out, above all not words no item wrote.
        if (written.empty())
            return true;
    }
    // Where the driver writes bytes, the block carries those its writes set and no others.
    Bytes bytes{0, 0};
    if (fits && CanWriteBytes(area)) {
        std::fill(m_scratch.begin(), m_scratch.begin() + count, uint16_t{0});
        for (const auto& [s, number] : written)
            s->EncodeValue(m_scratch.data(), count, first, CSpsChannel::Encode::kMark);
        int32_t from = 0, to = 0;
        if (MarkedBytes(count, from, to))
            bytes = {2 * first + from, to - from + 1};
    }

    std::string address = bytes.count > 0 ? AddressTextAt(area, block, bytes.start)
                                          : AddressText(area, block, first, unit);
    Clock::time_point start = Clock::now();
    if (IsLowLevelLogOn())
        WriteLogHeading("WRITE entry", true);
    m_jobRefused.store(false);
    m_landedInPart.store(false);
    m_notLanded.store(false);
    bool ok = fits && WriteBlockOrImage(area, block, first, count, bytes);
    // A block part of which landed is told as of unknown fate and never sent again, nor is one
    // the PLC answered and read back holding other words.
    const bool notLanded = m_notLanded.exchange(false) && !ok;
    const bool inPart = m_landedInPart.exchange(false) && !ok && !notLanded;
    const bool refused = m_jobRefused.exchange(false) && !ok && !inPart && !notLanded;
    const bool lost = m_connectionLost.exchange(false);
    NoteTransfer(ok || refused);
    // The device refused the block and none of it landed: each item goes out alone, so that a
    // refused one fails only itself.
    if (refused && !m_splitting && WriteItemByItem(area, block, first, last, unit))
        return true;
    // Named before its items are answered: a client that learns of it finds it in the log.
    if (fits) {
        const bool inBytes = bytes.count > 0 && (bytes.start % 2 != 0 || bytes.count % 2 != 0);
        const int32_t units = inBytes ? bytes.count : bytes.count > 0 ? bytes.count / 2 : count;
        TellWriteFate(
            WriteOutcome(ok, refused, inPart, lost, notLanded),
            xbase::Format("%d %s%s at %s", static_cast<int>(units), inBytes ? "byte" : "word",
                          units == 1 ? "" : "s", address.c_str()));
    }
    long ms = -1;
    if (ok) {
        if (IsLowLevelLogOn())
            WriteLogHeading("WRITE done", true);
        ms = TransferMs(start);
        Lock(kInfinite, "CSpsWorker::WriteToSPS");
        SetConnectionState(kStateRunning);
    } else {
        if (IsLowLevelLogOn())
            WriteLogHeading("WRITE failed", true);
        Lock(kInfinite, "CSpsWorker::WriteToSPS");
    }
    UpdateState();
    int32_t code = FailureCode(ok, true);
    // Neither failed nor landed (unanswered, or landed in part): the PLC may hold the values, or
    // some of them, so the items claim neither. A block too long for the buffer never left.
    const xtarvo::Outcome outcome =
        fits ? WriteOutcome(ok, refused, inPart, lost, notLanded) : xtarvo::Outcome::NotSent(code);
    xbase::CXDateTime time = GetCycleTime();
    if (code == 0) {
        ForEachInside(area, block, first, last, [&](CSpsChannel* s) {
            // A channel with bytes the block did not carry learns them from its next read.
            int32_t from = 0, to = 0;
            if (AwaitReadBack(s) ||
                (bytes.count > 0 && (!s->GetCoveredBytes(from, to) || from < bytes.start ||
                                     to >= bytes.start + bytes.count)))
                return;
            s->SetErrorCode(0);
            s->DecodeValue(m_buffer.data(), count, first, time);
            CompleteRead(s);
        });
    }
    if (lost)
        FailLostConnection(code);
    // A failed write keeps the channels' values; its writes end with the outcome. A write asked
    // for while the block went out stays pending: its value was not in the block.
    for (const auto& [s, number] : written) {
        if (m_places.count(s) != 0)
            s->EndWrite(outcome, number);
    }
    Unlock();
    if (!fits)
        failWrites(outcome);
    LogTransferEnd(0, time, address, count, DataText(count, true), LoggedCode(outcome), ms);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Simulation images

std::vector<uint16_t>& CSpsWorker::Image(int32_t area, int32_t block) {
    std::string name;
    switch (area) {
        case CSpsChannel::kFlags:
            name = "MW";
            break;
        case CSpsChannel::kInputs:
            name = "EW";
            break;
        case CSpsChannel::kOutputs:
            name = "AW";
            break;
        case CSpsChannel::kDataBlock:
            name = xbase::Format("DB%05d", block & 0xFFFF);
            break;
        case CSpsChannel::kExtDataBlock:
            name = xbase::Format("DX%05d", block & 0xFFFF);
            break;
        case CSpsChannel::kCounters:
            name = "ZW";
            break;
        default:
            name = "TW";
            break;
    }
    return m_images[name];
}

std::vector<uint16_t> CSpsWorker::GetImage(int32_t area, int32_t block) {
    return Image(area, block);
}

bool CSpsWorker::ReadBlockOrImage(int32_t area, int32_t block, int32_t first, int32_t count) {
    if (first < 0 || count <= 0 || count > m_maxBlock)
        return false;
    std::vector<uint16_t>& image = Image(area, block);
    bool online = MayConnect();
    bool ok = online ? ReadBlock(area, block, first, count) : true;
    size_t end = static_cast<size_t>(first) + static_cast<size_t>(count);
    if (image.size() < end)
        image.resize(end, 0);
    uint16_t* at = image.data() + first;
    if (online) {
        if (!ok)
            return false;
        std::copy(m_buffer.begin(), m_buffer.begin() + count, at);
    } else if (IsRandomMode()) {
        // Draws of 0..32767 as the C library's generator makes them.
        auto draw = [this] {
            m_random = m_random * 214013u + 2531011u;
            return static_cast<int>((m_random >> 16) & 0x7FFF);
        };
        for (int32_t i = 0; i < count; ++i) {
            int r1 = draw(), r2 = draw(), r3 = draw();
            m_buffer[static_cast<size_t>(i)] =
                static_cast<uint16_t>((r1 > 16383 ? 1 : 0) + r2 + r3);
        }
    } else {
        std::copy(at, at + count, m_buffer.begin());
    }
    return ok;
}

bool CSpsWorker::WriteBlockOrImage(int32_t area, int32_t block, int32_t first, int32_t count,
                                   Bytes bytes) {
    if (first < 0 || count <= 0 || count > m_maxBlock)
        return false;
    const int32_t offset = bytes.start - 2 * first;
    if (bytes.count > 0 && (offset < 0 || offset + bytes.count > 2 * count))
        return false;
    bool online = MayConnect();
    bool ok = true;
    if (online)
        ok = bytes.count > 0 ? WriteBytes(area, block, bytes.start, bytes.count, offset)
                             : WriteBlock(area, block, first, count);
    // The image follows every write, so a later switch to offline shows the last values.
    std::vector<uint16_t>& image = Image(area, block);
    size_t end = static_cast<size_t>(first) + static_cast<size_t>(count);
    if (image.size() < end)
        image.resize(end, 0);
    if (bytes.count <= 0) {
        std::copy(m_buffer.begin(), m_buffer.begin() + count, image.begin() + first);
        return ok;
    }
    // Only the bytes written: the high half of a word is its lower byte.
    for (int32_t b = offset; b < offset + bytes.count; ++b) {
        const uint16_t from = m_buffer[static_cast<size_t>(b / 2)];
        uint16_t& to = image[static_cast<size_t>(first + b / 2)];
        to = b % 2 == 0 ? static_cast<uint16_t>((to & 0x00FF) | (from & 0xFF00))
                        : static_cast<uint16_t>((to & 0xFF00) | (from & 0x00FF));
    }
    return ok;
}

}  // namespace driverkit
