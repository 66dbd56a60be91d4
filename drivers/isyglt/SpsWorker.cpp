#include "drivers/isyglt/SpsWorker.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "base/Format.h"
#include "base/LockScope.h"
#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "drivers/isyglt/SpsChannel.h"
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

// A decimal field as the settings dialog writes it; an empty one reads as 0.
uint32_t Field(const std::string& text) {
    long v = std::strtol(text.c_str(), nullptr, 10);
    return v < 0 ? 0 : static_cast<uint32_t>(v);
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

bool CSpsWorker::Open(const std::string& connection, bool parseOnly) {
    std::vector<std::string> fields;
    size_t at = 0;
    for (;;) {
        size_t comma = connection.find(',', at);
        if (comma == std::string::npos) {
            if (at < connection.size())
                fields.push_back(connection.substr(at));
            break;
        }
        fields.push_back(connection.substr(at, comma - at));
        at = comma + 1;
    }
    int32_t error = 0;
    int index = -1;
    uint32_t baud = 19200;
    if (fields.empty()) {
        error = kErrorNoField;
    } else if ((index = driverkit::CXLink::GetComPortIndex(fields[0])) < 0) {
        error = kErrorPortName;
    } else if (fields.size() > 1) {
        baud = Field(fields[1]);
        if (baud != 9600 && baud != 19200 && baud != 38400)
            error = kErrorBaudRate;
    }
    if (error) {
        m_error.store(error);
        SetConnectionState(kStateError);
        return false;
    }
    m_portIndex.store(index);
    m_baud.store(baud);
    if (fields.size() > 2)
        m_pause.store(fields[2].empty() ? kDefaultPause
                                        : std::max<uint32_t>(Field(fields[2]) & 0xFFFF, kMinPause));
    if (fields.size() > 3)
        m_observer.store(std::strtol(fields[3].c_str(), nullptr, 10) > 0);
    if (fields.size() > 4)
        m_ackTimeout.store(Field(fields[4]));
    if (fields.size() > 5)
        m_valueTimeout.store(Field(fields[5]));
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
        for (CXChannel* x : m_channels) {
            CSpsChannel* c = AsSps(x);
            if ((c->GetAccess() >= XA_WRITE && c->IsInitialReadDone()) || !c->IsReadPending() ||
                c->GetTimeToDue(1) >= kDueAhead)
                continue;
            if (c->GetAreaCode() <= 3 && ++lowAreaItems > kMostLowAreaItems)
                break;
            const int n = c->ByteCount();
            if ((n == 2 && added > kMostRequested - 3) || (n == 4 && added > kMostRequested - 5))
                continue;
            for (int i = 0; i < n; ++i)
                jobs[c->BusAddress(i)] = 0;
            added += n;
            if (added >= kMostRequested)
                break;
        }
    }
    if (!jobs.empty())
        SendRequestData(jobs);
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
        CSpsChannel* first = AsSps(m_channels.GetAt(0));
        if (first->GetAccess() == XA_READ || !first->IsWritePending()) {
            m_noWritesAt = requests;
            return;
        }
        if (first->IsBool()) {
            setBit = true;
            const uint32_t key = first->BusAddress(first->BitByte()) |
                                 (static_cast<uint32_t>(first->GetBit()) << 16);
            jobs[key] = static_cast<uint16_t>((first->WriteBit() ? 0xFF00 : 0) | first->BitMask());
            m_queued.push_back({first, first->GetHandle(), first->GetWriteRequest()});
        } else {
            int count = 0;
            for (CXChannel* x : m_channels) {
                CSpsChannel* c = AsSps(x);
                if (c->GetAccess() == XA_READ || !c->IsWritePending() || c->IsBool())
                    continue;
                // A write that went unanswered goes alone when its turn comes: in company it
                // could keep the others' order from being answered too.
                if (c->IsWriteRetried() && c != first)
                    continue;
                const int n = c->ByteCount();
                if (count + n > kMostWritten)
                    continue;
                // Two writes to one byte go in separate orders, so neither is lost.
                bool overlaps = false;
                for (int i = 0; i < n; ++i)
                    overlaps = overlaps || jobs.count(c->BusAddress(i));
                if (overlaps)
                    continue;
                for (int i = 0; i < n; ++i)
                    jobs[c->BusAddress(i)] = c->WriteByte(i);
                if (n > 1)
                    c->ClearArrival();
                count += n;
                m_queued.push_back({c, c->GetHandle(), c->GetWriteRequest()});
                if (c->IsWriteRetried())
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

void CSpsWorker::RetryWrites(const std::vector<Queued>& queued) {
    for (const Queued& q : queued) {
        if (CSpsChannel* c = StillServed(q)) {
            c->RetryWrite();
            // The item reads as failed, not as the value the bus still holds, until the write
            // lands; a read waiting for it is answered so.
            c->SetErrorCode(kErrorWrite);
            c->MarkRead(GetCycleTick());
        }
    }
}

void CSpsWorker::CompleteWrites(const std::vector<Queued>& queued) {
    for (const Queued& q : queued) {
        if (CSpsChannel* c = StillServed(q)) {
            c->SetWriteErrorCode(0);
            c->MarkWritten(q.number);
        }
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
    // Whatever is left of an earlier, failed exchange must not pass for an answer to this one.
    m_port.Purge(CSerialFile::kRxAbort | CSerialFile::kRxClear);
    m_port.Write(bytes, count);
    Record(0, meaning, bytes, count);
    return true;
}

void CSpsWorker::Record(int direction, const char* meaning, const uint8_t* bytes, size_t count) {
    if (!m_observer.load())
        return;
    std::string data;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            data += ' ';
        data += xbase::Format("%02X", bytes[i]);
    }
    LogTransfer(direction, xbase::CXDateTime::GetNow(), meaning, static_cast<long>(count), data, "",
                0);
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
            return false;
        }
        const uint8_t code = b[3];
        bool result = false;
        if (ackAwaited && code == kAck) {
            result = true;
        } else if (code <= 22) {
            codeAddress = static_cast<uint16_t>(code * 256 + b[4]);
            value = b[5];
            result = !ackAwaited;
        }
        Record(1, ReplyMeaning(code, ackAwaited), b, 7);
        if (result)
            return true;
        if (passed >= kMostForeignReplies)
            return false;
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
    bool good = SendFrame(frame.data(), frame.size(), "REQUEST DATA") && WaitForAck();
    std::set<uint32_t> arrived;
    int foreign = 0;
    // After one failed reply the rest of the order is lost: waiting on for each would hold
    // the worker for the value time-out per address.
    while (good && arrived.size() < jobs.size()) {
        uint16_t address = 0;
        uint8_t value = 0;
        if (!WaitForValue(address, value)) {
            good = false;
        } else if (auto it = jobs.find(address); it != jobs.end() && !arrived.count(address)) {
            it->second = value;
            arrived.insert(address);
        } else if (++foreign > kMostForeignReplies) {
            good = false;
        }
    }
    xbase::CLockScope lock(*this, "CSpsWorker::SendRequestData");
    // The device's state follows its last exchange: a bus that fails is no running device.
    SetConnectionState(good ? kStateRunning : kStateError);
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
                // A write still to land keeps its failure on the item.
                c->SetErrorCode(c->IsWriteRetried() ? kErrorWrite : 0);
                c->TakeByte(i, static_cast<uint8_t>(it->second), time);
            }
        }
        if (!named)
            continue;
        if (!good) {
            c->SetErrorCode(kErrorRead);
            c->MarkRead(GetCycleTick());
        } else if (c->IsComplete()) {
            c->MarkRead(GetCycleTick());
        }
    }
    return good;
}

bool CSpsWorker::SendSetBit(const JobMap& jobs) {
    if (jobs.empty())
        return false;
    const std::vector<uint8_t> frame = BuildSetBit(jobs);
    const bool ok = SendFrame(frame.data(), frame.size(), "SET BIT") && WaitForAck();
    const std::vector<Queued> queued = std::exchange(m_queued, {});
    xbase::CLockScope lock(*this, "CSpsWorker::SendSetBit");
    if (!ok) {
        // One order that goes unanswered fails its own items only: the device's state follows
        // the reads.
        RetryWrites(queued);
        return false;
    }
    SetConnectionState(kStateRunning);
    const auto& [key, value] = *jobs.begin();
    const uint16_t address = static_cast<uint16_t>(key & 0xFFFF);
    const uint8_t mask = static_cast<uint8_t>(value & 0xFF);
    const uint8_t state = static_cast<uint8_t>(value >> 8);
    for (CXChannel* x : m_channels) {
        CSpsChannel* c = AsSps(x);
        if (!c->IsBool() || c->BusAddress(c->BitByte()) != address || c->BitMask() != mask)
            continue;
        c->SetErrorCode(0);
        c->TakeByte(c->BitByte(), state, GetCycleTime());
        if (c->IsComplete())
            c->MarkRead(GetCycleTick());
    }
    CompleteWrites(queued);
    return true;
}

bool CSpsWorker::SendSetBytes(const JobMap& jobs) {
    if (jobs.empty())
        return false;
    const std::vector<uint8_t> frame = BuildSetBytes(jobs);
    const bool ok = SendFrame(frame.data(), frame.size(), "SET BYTE(S)") && WaitForAck();
    const std::vector<Queued> queued = std::exchange(m_queued, {});
    xbase::CLockScope lock(*this, "CSpsWorker::SendSetBytes");
    if (!ok) {
        // One order that goes unanswered fails its own items only: the device's state follows
        // the reads.
        RetryWrites(queued);
        return false;
    }
    SetConnectionState(kStateRunning);
    for (CXChannel* x : m_channels) {
        CSpsChannel* c = AsSps(x);
        bool named = false;
        for (int i = 0; i < c->ByteCount(); ++i) {
            auto it = jobs.find(c->BusAddress(i));
            if (it == jobs.end())
                continue;
            named = true;
            c->SetErrorCode(0);
            c->TakeByte(i, static_cast<uint8_t>(it->second), GetCycleTime());
        }
        if (named && c->IsComplete())
            c->MarkRead(GetCycleTick());
    }
    CompleteWrites(queued);
    return true;
}

}  // namespace isyglt
