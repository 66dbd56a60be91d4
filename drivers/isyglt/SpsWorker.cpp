#include "drivers/isyglt/SpsWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/Format.h"
#include "base/LockScope.h"
#include "base/StringHelpers.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "drivers/isyglt/IsygltSettings.h"
#include "drivers/isyglt/SpsChannel.h"
#include "platform/serial/SerialSleep.h"
#include "platform/serial/ValueAge.h"
#include "platform/time/Tick.h"
#include "xtarvo/XTarvo.h"

namespace isyglt {

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using xtarvo::XA_READ;
using xtarvo::XA_WRITE;

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

namespace {

std::atomic<bool> g_observerAllowed{false};

constexpr char kOrderText[] = "$$$ORDER_";
constexpr size_t kOrderTextSize = sizeof kOrderText - 1;
// Reads due within this many ms join the order.
constexpr int32_t kDueAhead = 50;
// Areas M, SM, NA and NE: at most this many of their items per order.
constexpr int kMostLowAreaItems = 7;
// An aging walk serves every link's read for this long.
constexpr uint32_t kAgingPeriodMs = 50;
// A drain's record shows at most this many of the bytes it dropped.
constexpr size_t kMostDrainShown = 142;

CSpsChannel* AsSps(CXChannel* c) {
    return static_cast<CSpsChannel*>(c);
}

// The frame around the command and its data: text, length, data, checksum high byte first.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame(kOrderText, kOrderText + kOrderTextSize);
    frame.push_back(static_cast<uint8_t>(data.size()));
    uint32_t sum = 0;
    for (uint8_t b : data) {
        frame.push_back(b);
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>((sum >> 8) & 0xFF));
    frame.push_back(static_cast<uint8_t>(sum & 0xFF));
    return frame;
}

}  // namespace

CSpsWorker::CSpsWorker()
    : m_pacer([](std::string_view line) {
          std::fprintf(stderr, "ISYGLT: %.*s\n", static_cast<int>(line.size()), line.data());
      }) {
    // Start checks the connection text; the port is opened by the cycle, again and again while
    // it cannot be.
    SetStartNeedsValidConnection(true);
    SetWaitsWhenIdle(true);
}

CSpsWorker::~CSpsWorker() {
    for (CXChannel* c : m_channels)
        delete c;
}

bool CSpsWorker::IsObserverAllowed() {
    return g_observerAllowed.load();
}

void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CSpsWorker::SleepBetweenJobs() {
    Pause(m_pause.load());
}

// ---------------------------------------------------------------------------------------------
// Connection

bool CSpsWorker::Open(const std::string&, bool parseOnly) {
    const IsygltSettings* settings = SettingsAs<IsygltSettings>();
    if (!settings) {
        m_error.store(kErrorNoField);
        SetConnectionState(kStateError);
        return false;
    }
    const int index = settings->port;
    const uint32_t baud = settings->baud;
    m_portIndex.store(index);
    m_baud.store(baud);
    m_pause.store(settings->pause);
    m_observer.store(settings->observer);
    m_ackTimeout.store(settings->ackTimeout);
    m_valueTimeout.store(settings->valueTimeout);
    if (m_observer.load())
        g_observerAllowed.store(true);
    if (parseOnly)
        return true;
    if (!m_port.Open(xbase::Format("COM%d:%u,none,8,2", index + 1, baud))) {
        m_error.store(m_port.GetLastError() == CSerialFile::kInUse ? kErrorPortHeld
                                                                   : kErrorPortMissing);
        return false;
    }
    m_error.store(0);
    SetConnected(true);
    return true;
}

bool CSpsWorker::Close() {
    // The thread performs the stop step before the port goes.
    while (GetPhase() != -1 && IsThreadRunning()) {
        SetPhase(4);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    bool ok = CXWorker::Close();
    m_port.Close();
    return ok;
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
            // While the port waits for its next try, the device stays failed.
            if (IsConnected() || m_pacer.Due())
                SetConnectionState(kStateConnecting);
            if (!IsConnected() && m_pacer.Due()) {
                if (Open(GetConnection(), false)) {
                    m_pacer.Succeeded();
                } else {
                    m_pacer.Failed(m_port.GetLastErrorText());
                    SetConnectionState(kStateError);
                }
            }
            SetPhase(1);
            break;
        case 1:
            if (IsConnected()) {
                SetPhase(2);
                Unlock();
                break;
            }
            // The port is not there (yet): the items say why, and the next step tries again
            // once the pacer lets it.
            if (int32_t error = GetLastError()) {
                for (CXChannel* c : m_channels) {
                    c->SetErrorCode(error);
                    AsSps(c)->MarkRead(GetCycleTick());
                }
            }
            SetPhase(0);
            Unlock();
            break;
        case 4:
            SetConnectionState(kStateStandby);
            SetPhase(-1);
            Unlock();
            break;
        default:
            ServeJobs(phase);
            if (m_port.IsLineLost())
                LoseLine();
            break;
    }
    if (GetState() == kStateStandby)
        Pause(200);
    else
        SleepBetweenJobs();
}

void CSpsWorker::LoseLine() {
    const std::string why = m_port.GetLastErrorText();
    m_port.Close();
    SetConnected(false);
    // Whatever the line carried is gone with it; the new one starts out of step.
    LoseStep();
    m_error.store(kErrorPortMissing);
    SetConnectionState(kStateError);
    // Logged as the first failure of a streak; the reopening tries that follow are not.
    m_pacer.Failed(
        xbase::Format("COM%d failed while open: %s", m_portIndex.load() + 1, why.c_str()));
    SetPhase(0);
}

void CSpsWorker::DoRead() {
    JobMap jobs;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::DoRead");
        if (m_channels.empty())
            return;
        m_channels.SortJobs(CXChannelArray::kReadJobs);
        int added = 0, lowAreaItems = 0;
        // Writes awaiting their read-back go first, alone: their order is short. One no read
        // brought back within the value bound fails, its fate unknown.
        std::erase_if(m_unconfirmed, [this](const Queued& q) { return !StillServed(q); });
        std::vector<Queued> expired;
        std::erase_if(m_unconfirmed, [&](Queued& q) {
            if (platform::TickElapsed(q.sentAt, platform::TickCount()) <= GetValueBound())
                return false;
            expired.push_back(std::move(q));
            return true;
        });
        FailWrites(expired, xtarvo::Outcome::Unanswered(0), "not read back");
        for (const Queued& q : m_unconfirmed) {
            const bool low = q.channel->GetAreaCode() <= 3;
            const int n = static_cast<int>(q.bytes.size());
            if ((low && lowAreaItems == kMostLowAreaItems) || added + n > kMostRequested)
                continue;
            lowAreaItems += low ? 1 : 0;
            for (const Written& w : q.bytes)
                jobs[w.address] = 0;
            added += n;
        }
        const int limit = added > 0 ? 0 : m_readLimit;
        for (CXChannel* x : m_channels) {
            if (added >= limit)
                break;
            CSpsChannel* c = AsSps(x);
            if ((c->GetAccess() >= XA_WRITE && c->IsInitialReadDone()) || !c->IsReadPending() ||
                c->GetTimeToDue(1) >= kDueAhead)
                continue;
            if (c->GetAreaCode() <= 3 && ++lowAreaItems > kMostLowAreaItems)
                break;
            const int n = c->ByteCount();
            if ((n == 2 && added > limit - 3) || (n == 4 && added > limit - 5))
                continue;
            for (int i = 0; i < n; ++i)
                jobs[c->BusAddress(i)] = 0;
            added += n;
        }
    }
    if (jobs.empty())
        return;
    const bool good = SendRequestData(jobs);
    m_readLimit = good ? std::min(2 * m_readLimit, kMostRequested)
                       : std::max(m_readLimit / 2, kFewestRequested);
}

void CSpsWorker::DoWrite() {
    JobMap jobs;
    bool setBit = false;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::DoWrite");
        m_queued.clear();
        // No write requested since a turn found none to do: nothing to look for.
        const uint64_t requests = GetWriteRequests();
        if (m_channels.empty() || requests == m_noWritesAt)
            return;
        m_channels.SortJobs(CXChannelArray::kWriteJobs);
        const auto pending = [](const CSpsChannel* c) {
            return c->GetAccess() != XA_READ && c->IsWritePending();
        };
        if (!pending(AsSps(m_channels.GetAt(0)))) {
            m_noWritesAt = requests;
            return;
        }
        // Writes that meet in one byte go out oldest first, and none while one awaits its
        // read-back: a read-back must find the bytes as its own write left them.
        struct Claim {
            uint8_t mask;
            uint64_t order;  // 0: awaiting its read-back
            const CSpsChannel* channel;
        };
        std::multimap<uint16_t, Claim> claims;
        for (const Queued& q : m_unconfirmed)
            for (const Written& w : q.bytes)
                claims.insert({w.address, {w.mask, 0, q.channel}});
        const auto written = [](const CSpsChannel* c) {
            std::vector<Written> bytes;
            if (c->IsBool()) {
                const uint8_t mask = c->BitMask();
                bytes.push_back({c->BusAddress(c->BitByte()),
                                 static_cast<uint8_t>(c->WriteBit() ? mask : 0), mask});
            } else {
                for (int i = 0; i < c->ByteCount(); ++i)
                    bytes.push_back({c->BusAddress(i), c->WriteByte(i), 0xFF});
            }
            return bytes;
        };
        for (CXChannel* x : m_channels) {
            const CSpsChannel* c = AsSps(x);
            if (!pending(c))
                break;
            if (!AwaitsReadBack(c))
                for (const Written& w : written(c))
                    claims.insert({w.address, {w.mask, c->GetWriteOrder(), c}});
        }
        const auto mayGo = [&](const CSpsChannel* c, const std::vector<Written>& bytes) {
            if (!pending(c) || AwaitsReadBack(c))
                return false;
            for (const Written& w : bytes) {
                const auto [from, to] = claims.equal_range(w.address);
                for (auto it = from; it != to; ++it) {
                    const Claim& k = it->second;
                    if (k.channel != c && (k.mask & w.mask) != 0 && k.order < c->GetWriteOrder())
                        return false;
                }
            }
            return true;
        };
        CSpsChannel* first = nullptr;
        for (CXChannel* x : m_channels) {
            CSpsChannel* c = AsSps(x);
            if (!pending(c))
                break;
            if (mayGo(c, written(c))) {
                first = c;
                break;
            }
        }
        if (!first)
            return;
        if (first->IsBool()) {
            setBit = true;
            const uint32_t key = first->BusAddress(first->BitByte()) |
                                 (static_cast<uint32_t>(first->GetBit()) << 16);
            jobs[key] = static_cast<uint16_t>((first->WriteBit() ? 0xFF00 : 0) | first->BitMask());
            m_queued.push_back(
                {first, first->GetHandle(), first->GetWriteRequest(), written(first)});
        } else {
            int count = 0;
            for (CXChannel* x : m_channels) {
                CSpsChannel* c = AsSps(x);
                if (!pending(c))
                    break;
                // A write of an item whose last write failed goes alone when its turn comes: in
                // company it could keep the others' order from being answered too.
                if (c->IsBool() || (c->IsWriteAlone() && c != first))
                    continue;
                const int n = c->ByteCount();
                std::vector<Written> bytes = written(c);
                if (count + n > kMostWritten || !mayGo(c, bytes))
                    continue;
                for (const Written& w : bytes)
                    jobs[w.address] = w.value;
                if (n > 1)
                    c->ClearArrival();
                count += n;
                m_queued.push_back({c, c->GetHandle(), c->GetWriteRequest(), std::move(bytes)});
                if (c->IsWriteAlone())
                    break;
            }
        }
    }
    if (jobs.empty())
        return;
    if (setBit)
        SendSetBit(jobs);
    else
        SendSetBytes(jobs);
}

CSpsChannel* CSpsWorker::StillServed(const Queued& q) const {
    return m_channels.Contains(q.channel) && q.channel->GetHandle() == q.handle ? q.channel
                                                                                : nullptr;
}

void CSpsWorker::FailWrites(const std::vector<Queued>& queued, const xtarvo::Outcome& outcome,
                            const char* why) {
    const int32_t code = xtarvo::WriteCode(outcome);
    std::string items;
    long named = 0;
    for (const Queued& q : queued) {
        CSpsChannel* c = StillServed(q);
        if (!c)
            continue;
        // Never sent again: it may have landed, and a program of the bus may have changed the
        // byte since. A write asked for meanwhile stays pending and goes out.
        c->EndWrite(outcome, q.number);
        c->SetWriteAlone(true);
        // Until the item's next read brings what the bus holds, it reads as failed; a read
        // waiting for it is answered so.
        c->SetErrorCode(code);
        c->MarkRead(GetCycleTick());
        std::string text;
        c->FormatAddress(text);
        items += (items.empty() ? "" : " ") + text;
        ++named;
    }
    if (named && m_observer.load())
        LogTransfer(0, xbase::CXDateTime::GetNow(),
                    xtarvo::IsFateUnknown(code) ? "FATE UNKNOWN" : "NOT LANDED", named,
                    items + ": " + why + ", not sent again", why, 0);
}

void CSpsWorker::CompleteWrites(const std::vector<Queued>& queued) {
    for (const Queued& q : queued) {
        if (CSpsChannel* c = StillServed(q)) {
            c->EndWrite(xtarvo::Outcome::Landed(), q.number);
            c->SetWriteAlone(false);
        }
    }
}

void CSpsWorker::ShowWritten(const std::vector<Queued>& queued) {
    std::map<uint16_t, Written> bytes;
    for (const Queued& q : queued)
        for (const Written& w : q.bytes)
            bytes[w.address] = w;
    for (CXChannel* x : m_channels) {
        CSpsChannel* c = AsSps(x);
        const bool writeOnly = c->GetAccess() >= XA_WRITE;
        bool named = false;
        for (int i = 0; i < c->ByteCount(); ++i) {
            auto it = bytes.find(c->BusAddress(i));
            if (it == bytes.end())
                continue;
            named = true;
            if (writeOnly) {
                const Written& w = it->second;
                const int shift = 8 * (c->ByteCount() - 1 - i);
                const auto before = static_cast<uint8_t>(c->GetRawValue() >> shift);
                c->TakeByte(i, static_cast<uint8_t>((before & ~w.mask) | (w.value & w.mask)),
                            GetCycleTime());
            }
        }
        if (!named)
            continue;
        if (writeOnly) {
            c->SetErrorCode(0);
            if (c->IsComplete())
                c->MarkRead(GetCycleTick());
        } else if (c->IsReadPending() && c->GetTimeToDue(1) > 0) {
            c->SetReadDueTick(GetCycleTick());
        }
    }
}

bool CSpsWorker::AwaitsReadBack(const CSpsChannel* channel) const {
    for (const Queued& q : m_unconfirmed)
        if (q.channel == channel && StillServed(q))
            return true;
    return false;
}

std::set<const CSpsChannel*> CSpsWorker::ConfirmWrites(const JobMap& jobs) {
    std::vector<Queued> landed, lost, waiting;
    for (Queued& q : m_unconfirmed) {
        if (!StillServed(q))
            continue;
        bool read = true, same = true;
        for (const Written& w : q.bytes) {
            auto it = jobs.find(w.address);
            read = read && it != jobs.end();
            same = same && read && ((it->second ^ w.value) & w.mask) == 0;
        }
        (!read ? waiting : same ? landed : lost).push_back(std::move(q));
    }
    m_unconfirmed = std::move(waiting);
    CompleteWrites(landed);
    FailWrites(lost, xtarvo::Outcome::NotLanded(), "read back other bytes");
    std::set<const CSpsChannel*> failed;
    for (const Queued& q : lost)
        failed.insert(q.channel);
    return failed;
}

// ---------------------------------------------------------------------------------------------
// Keeping step

CSpsWorker::Exchange::Exchange(CSpsWorker& w) : worker(w) {
    worker.m_exchangeSince.store(platform::TickCount());
    worker.m_exchanging.store(true);
}

CSpsWorker::Exchange::~Exchange() {
    worker.m_exchanging.store(false);
}

void CSpsWorker::LoseStep() {
    m_step.Lose();
    NoteStepLost();
}

void CSpsWorker::NoteStepLost() {
    m_stepLost = true;
    m_stepLostAt = platform::TickCount();
    m_failedStep.store(GetCycleTick());
    m_failedOnce.store(true);
}

bool CSpsWorker::Settled() {
    platform::SerialPort* line = m_port.Line();
    if (!line) {
        LoseStep();
        return false;
    }
    if (m_step.Settle(*line))
        return true;
    NoteStepLost();
    return false;
}

void CSpsWorker::AgeValues() {
    const platform::ValueAge age(HeldAfter(), GetValueBound());
    const uint32_t now = platform::TickCount();
    const bool holding = m_exchanging.load() && age.Held(now, m_exchangeSince.load());
    const bool failed = m_failedOnce.load();
    if (!holding && !failed)
        return;
    const uint32_t failedStep = m_failedStep.load();
    xbase::CLockScope lock(*this, "CSpsWorker::AgeValues");
    // Every link of the worker asks before its reads: one walk serves them all for a while.
    if (m_aged && now - m_agedAt < kAgingPeriodMs)
        return;
    m_aged = true;
    m_agedAt = now;
    for (CXChannel* x : m_channels) {
        CSpsChannel* c = AsSps(x);
        // An item that shows an error keeps it until a read succeeds; one never read again
        // (write only) shows what it wrote.
        if (c->GetErrorCode() != 0 || !c->HasFreshTick() || c->GetAccess() >= XA_WRITE)
            continue;
        const uint32_t fresh = c->GetFreshTick();
        // A pending read is due its client's rate after the value was read.
        const int32_t rate = CXChannel::TickDistance(c->GetReadDueTick(), fresh);
        if (!age.TooOld(now, fresh, static_cast<uint32_t>(std::max(rate, 0)), holding,
                        failed && platform::ValueAge::FailedSince(failedStep, fresh)))
            continue;
        c->SetErrorCode(xtarvo::kGeneralReadError);
        if (c->IsReadPending())
            c->MarkRead(GetCycleTick());
    }
}

// ---------------------------------------------------------------------------------------------
// Orders

std::vector<uint8_t> CSpsWorker::BuildRequestData(const JobMap& jobs) {
    std::vector<uint8_t> data{7, static_cast<uint8_t>(jobs.size())};
    for (const auto& [key, value] : jobs) {
        data.push_back(static_cast<uint8_t>((key >> 8) & 0xFF));
        data.push_back(static_cast<uint8_t>(key & 0xFF));
    }
    return Frame(data);
}

std::vector<uint8_t> CSpsWorker::BuildSetBit(const JobMap& jobs) {
    const auto& [key, value] = *jobs.begin();
    return Frame({1, static_cast<uint8_t>((key >> 8) & 0xFF), static_cast<uint8_t>(key & 0xFF),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value & 0xFF)});
}

std::vector<uint8_t> CSpsWorker::BuildSetBytes(const JobMap& jobs) {
    std::vector<uint8_t> data{5, static_cast<uint8_t>(jobs.size())};
    for (const auto& [key, value] : jobs) {
        data.push_back(static_cast<uint8_t>((key >> 8) & 0xFF));
        data.push_back(static_cast<uint8_t>(key & 0xFF));
        data.push_back(static_cast<uint8_t>(value & 0xFF));
    }
    return Frame(data);
}

bool CSpsWorker::SendFrame(const uint8_t* bytes, size_t count, const char* meaning) {
    // Bytes that wait before an order goes out answer nothing of it: the line is out of step.
    if (m_port.HasInput())
        LoseStep();
    if (platform::SerialPort* line = m_port.Line(); line && m_step.MustDrain()) {
        m_step.SetQuiet(m_ackTimeout.load());
        const platform::LineStep::Dropped dropped = m_step.Drain(*line, kMostDrainShown);
        if (dropped.count)
            Record(1, "???", dropped.bytes.data(), dropped.bytes.size(), dropped.count);
    }
    // A port closed or lost before the order: none of it went out.
    if (!m_port.IsOpen() || m_port.IsLineLost())
        return false;
    m_step.Asked(true);
    // From here the order may reach the bus, also when the line fails under it.
    m_port.Write(bytes, count);
    Record(0, meaning, bytes, count);
    return true;
}

void CSpsWorker::Record(int direction, const char* meaning, const uint8_t* bytes, size_t count,
                        size_t total) {
    if (!m_observer.load())
        return;
    std::string data;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            data += ' ';
        xbase::AppendHex(data, bytes[i], 2);
    }
    LogTransfer(direction, xbase::CXDateTime::GetNow(), meaning,
                static_cast<long>(total ? total : count), data, "", 0);
}

const char* CSpsWorker::ReplyMeaning(uint8_t code, bool ackAwaited) {
    static const char* const kTexts[] = {"DatError",   "AnfDaten", "PowerON",
                                         "AnfSeiteNr", "BusError", "FrameTimeErr"};
    if (code <= 22)
        return "DATA";
    if (code == kAck)
        return ackAwaited ? "OK" : "OK?";
    if (code >= 29 && code <= 34)
        return kTexts[code - 29];
    return "???";
}

bool CSpsWorker::ReceiveReply(uint16_t& codeAddress, uint8_t& value, uint32_t timeoutMs) {
    const bool ackAwaited = codeAddress == kAck;
    for (int passed = 0;; ++passed) {
        uint8_t b[7] = {};
        size_t got = 0;
        bool whole = true;
        for (size_t i = 0; i < 7 && whole; ++i) {
            if (!m_port.ReadByte(b[i], timeoutMs)) {
                whole = false;
                break;
            }
            ++got;
            if (i < 3 && b[i] != '$')
                whole = false;
        }
        if (whole && static_cast<uint8_t>(b[3] + b[4] + b[5]) != b[6])
            whole = false;
        if (!whole) {
            Record(1, "???", b, got);
            LoseStep();
            return false;
        }
        const uint8_t code = b[3];
        Record(1, ReplyMeaning(code, ackAwaited), b, 7);
        if (code == kAck || code <= 22) {
            // The reply of the kind awaited is taken; the other kind is no reply to this wait.
            if (ackAwaited != (code == kAck)) {
                LoseStep();
                return false;
            }
            if (!ackAwaited) {
                codeAddress = static_cast<uint16_t>(code * 256 + b[4]);
                value = b[5];
            }
            return true;
        }
        // The bus's notices carry nothing of an order: passed over.
        if (passed >= kMostForeignReplies) {
            LoseStep();
            return false;
        }
    }
}

bool CSpsWorker::WaitForAck() {
    uint16_t code = kAck;
    uint8_t value = 0;
    return ReceiveReply(code, value, m_ackTimeout.load());
}

bool CSpsWorker::WaitForValue(uint16_t& busAddress, uint8_t& value) {
    busAddress = 0;
    value = 0;
    return ReceiveReply(busAddress, value, m_valueTimeout.load());
}

bool CSpsWorker::SendRequestData(JobMap& jobs) {
    const std::vector<uint8_t> frame = BuildRequestData(jobs);
    bool good = false;
    {
        Exchange exchange(*this);
        good = SendFrame(frame.data(), frame.size(), "REQUEST DATA") && WaitForAck();
        std::set<uint32_t> arrived;
        // After one failed reply the rest of the order is lost: waiting on for each would hold
        // the worker for the value time-out per address.
        while (good && arrived.size() < jobs.size()) {
            uint16_t address = 0;
            uint8_t value = 0;
            if (!WaitForValue(address, value)) {
                good = false;
            } else if (auto it = jobs.find(address);
                       it != jobs.end() && arrived.insert(address).second) {
                it->second = value;
            } else {
                // An address not asked for, or asked for and answered: another order's reply.
                LoseStep();
                good = false;
            }
        }
        good = good && Settled();
    }
    // Exactly its own replies, and quiet behind them: the line is in step again.
    if (good)
        m_step.Own();
    xbase::CLockScope lock(*this, "CSpsWorker::SendRequestData");
    // The device's state follows its last exchange: a bus that fails is no running device.
    SetConnectionState(good ? kStateRunning : kStateError);
    // Before the values: a write that landed is done; one whose bytes read back otherwise fails,
    // and its item shows that with this read.
    const std::set<const CSpsChannel*> failed =
        good ? ConfirmWrites(jobs) : std::set<const CSpsChannel*>{};
    const xbase::CXDateTime time = GetCycleTime();
    for (CXChannel* x : m_channels) {
        CSpsChannel* c = AsSps(x);
        bool named = false;
        for (int i = 0; i < c->ByteCount(); ++i) {
            auto it = jobs.find(c->BusAddress(i));
            if (it == jobs.end())
                continue;
            named = true;
            if (good) {
                c->SetErrorCode(failed.count(c) ? xtarvo::WriteCode(xtarvo::Outcome::NotLanded())
                                                : 0);
                c->TakeByte(i, static_cast<uint8_t>(it->second), time);
            }
        }
        if (!named)
            continue;
        if (!good) {
            c->SetErrorCode(xtarvo::kGeneralReadError);
            c->MarkRead(GetCycleTick());
        } else if (c->IsComplete()) {
            c->NoteFresh(GetCycleTick());
            c->MarkRead(GetCycleTick());
        }
    }
    return good;
}

bool CSpsWorker::SendSetBit(const JobMap& jobs) {
    if (jobs.empty())
        return false;
    return SendWrite(BuildSetBit(jobs), "SET BIT");
}

bool CSpsWorker::SendSetBytes(const JobMap& jobs) {
    if (jobs.empty())
        return false;
    return SendWrite(BuildSetBytes(jobs), "SET BYTE(S)");
}

bool CSpsWorker::SendWrite(const std::vector<uint8_t>& frame, const char* meaning) {
    bool sent = false, ok = false, own = false;
    {
        Exchange exchange(*this);
        sent = SendFrame(frame.data(), frame.size(), meaning);
        ok = sent && WaitForAck();
        // Taken while the line was out of step, or soon after it was (a bus that repeats its
        // replies late shows it now and then only), the acknowledgement may have been another
        // order's.
        own = m_step.InStep() &&
              (!m_stepLost ||
               platform::TickElapsed(m_stepLostAt, platform::TickCount()) > GetValueBound());
        ok = ok && Settled();
    }
    std::vector<Queued> queued = std::exchange(m_queued, {});
    xbase::CLockScope lock(*this, "CSpsWorker::SendWrite");
    // None of it went out: the writes stay pending and go out once the port is back.
    if (!sent)
        return false;
    if (ok)
        SetConnectionState(kStateRunning);
    if (ok && own) {
        CompleteWrites(queued);
        ShowWritten(queued);
        return true;
    }
    // Unacknowledged (its acknowledgement may have been lost on the line), or acknowledged where
    // the acknowledgement may have been another order's: shown landed only once a read brings
    // the written bytes back. One order that goes unanswered holds up only its own items: the
    // device's state follows the reads.
    for (Queued& q : queued) {
        q.sentAt = platform::TickCount();
        m_unconfirmed.push_back(std::move(q));
    }
    return ok;
}

}  // namespace isyglt
