#include "drivers/wago/SpsWorker.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <tuple>

#include "base/Format.h"
#include "base/LockScope.h"
#include "base/StringHelpers.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/HeldWrites.h"
#include "drivers/wago/ExceptionAttacher.h"
#include "drivers/wago/SpsChannel.h"
#include "xtarvo/XTarvo.h"

namespace wago {

using driverkit::CXChannel;
using driverkit::CXChannelArray;
using xtarvo::XA_READ_WRITE;

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

namespace {

CSpsChannel* AsSps(CXChannel* c) {
    return static_cast<CSpsChannel*>(c);
}

// Reads due within this many ms are taken now; later ones end a read block.
constexpr int32_t kReadSoon = 20;
constexpr int32_t kReadLater = 50;

}  // namespace

CSpsWorker::CSpsWorker() {
    // The cycle parses and opens the connection itself, on the worker thread.
    SetStartOpensConnection(false);
    SetCycleGuard("CXWorkerThread::InitInstance");
    SetWaitsWhenIdle(true);
}

CSpsWorker::~CSpsWorker() = default;

bool CSpsWorker::IsOnline() const {
    return true;
}
bool CSpsWorker::IsReady() const {
    return false;
}
int32_t CSpsWorker::GetLastError() const {
    return m_lastError.load();
}
int32_t CSpsWorker::GetModbusError() const {
    return 0;
}
void CSpsWorker::UpdateState() {}
bool CSpsWorker::ReadBlock(int32_t, int32_t, int32_t, int32_t) {
    return false;
}
bool CSpsWorker::WriteBlock(int32_t, int32_t, int32_t, int32_t) {
    return false;
}
uint16_t CSpsWorker::GetAnalogOutputWords() const {
    return 0;
}
uint16_t CSpsWorker::GetAnalogInputWords() const {
    return 0;
}
uint16_t CSpsWorker::GetDigitalOutputBits() const {
    return 0;
}
uint16_t CSpsWorker::GetDigitalInputBits() const {
    return 0;
}
void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}
void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CSpsWorker::SetBlockLimits(int maxRead, int maxWrite, int longItem) {
    const int most = static_cast<int>(kBufferBytes / 2);
    m_maxReadBlock.store(std::clamp(maxRead, 1, most));
    m_maxWriteBlock.store(std::clamp(maxWrite, 1, most));
    m_longItemLimit.store(std::clamp(longItem, 1, most));
}

// ---------------------------------------------------------------------------------------------
// The cycle

std::string CSpsWorker::ModbusErrorMark() {
    const int32_t modbusError = GetModbusError();
    return modbusError >= 1 ? xbase::Format("(E%d) ", modbusError) : std::string("(E] ");
}

void CSpsWorker::DoYourWork() {
    PrepareThreadForFaults();
    CXWorker::DoYourWork();
    Lock(kInfinite, "CSpsWorker::DoYourWork");
    const int phase = GetPhase();
    switch (phase) {
        case 0:
            Unlock();
            ShowState(kStateConnecting);
            if (!IsConnected())
                Open(GetConnection(), false);
            SetPhase(1);
            break;
        case 1:
            if (IsReady()) {
                SetConnected(true);
                SetPhase(2);
            } else {
                UpdateState();
                if (int32_t error = GetLastError()) {
                    for (CXChannel* c : m_channels) {
                        c->SetErrorCode(error);
                        c->CompleteRead();
                    }
                }
            }
            Unlock();
            break;
        case 4:
            // Closing from inside the cycle would wait for this very thread: the connection is
            // dropped and the worker stays idle instead.
            if (IsConnected()) {
                Disconnect();
                SetConnected(false);
            }
            ShowState(kStateStandby);
            SetPhase(-1);
            Unlock();
            break;
        default:
            ServeJobs(phase);
            break;
    }
    if (GetState() == kStateStandby)
        Pause(50);
    else
        SleepBetweenJobs();
}

void CSpsWorker::FormBlock(bool write, int32_t& start, int32_t& last) {
    CSpsChannel* first = AsSps(m_channels.GetAt(0));
    start = first->GetWordAddress();
    last = first->GetLastRegister();
    const int maxBlock = write ? m_maxWriteBlock.load() : m_maxReadBlock.load();
    int limit = last - start + 1 >= maxBlock ? m_longItemLimit.load() : maxBlock;
    limit = std::min(limit, static_cast<int>(kBufferBytes / 2));
    std::vector<std::pair<int32_t, int32_t>> spans;
    for (int i = 1; i < m_channels.GetSize(); ++i) {
        CSpsChannel* c = AsSps(m_channels.GetAt(i));
        if (write) {
            if (!c->IsWritePending() || c->GetTimeToDue(0) > 0)
                break;
            if (c->GetAccess() < XA_READ_WRITE)
                continue;
        } else if (!c->IsReadPending() || c->GetTimeToDue(1) >= kReadLater) {
            break;
        }
        if (c->GetSpecialIndex() != CSpsChannel::kProcess || !first->IsSameBlock(*c))
            continue;
        const int32_t a = c->GetWordAddress(), b = c->GetLastRegister();
        if (write) {
            spans.emplace_back(a, b);
            continue;
        }
        const int32_t s = std::min(start, a), l = std::max(last, b);
        if (l - s + 1 > limit)
            continue;
        start = s;
        last = l;
    }
    if (!write)
        return;
    // A write block takes only writes that touch it: registers in a gap would be written back
    // with what was read just before, losing what the PLC changed meanwhile.
    std::tie(start, last) = driverkit::GrowTouchingRun(
        {start, last}, spans, [limit](int32_t s, int32_t l) { return l - s + 1 <= limit; },
        [](size_t) {});
}

void CSpsWorker::DoRead() {
    Lock(kInfinite, "CSpsWorker::DoRead");
    m_channels.SortJobs(CXChannelArray::kReadJobs);
    if (m_channels.empty()) {
        Unlock();
        return;
    }
    CSpsChannel* first = AsSps(m_channels.GetAt(0));
    if (const int32_t k = first->GetSpecialIndex(); k >= 1) {
        uint16_t value = 0;
        switch (k) {
            case 1:
                value = GetAnalogOutputWords();
                break;
            case 2:
                value = GetAnalogInputWords();
                break;
            case 3:
                value = GetDigitalOutputBits();
                break;
            default:
                value = GetDigitalInputBits();
                break;
        }
        first->SetSpecialValue(value, GetCycleTime());
        first->SetErrorCode(0);
        first->SetInitialReadDone(true);
        first->CompleteRead();
        Unlock();
        return;
    }
    if ((first->GetAccess() > XA_READ_WRITE && first->IsInitialReadDone()) ||
        !first->IsReadPending() || first->GetTimeToDue(1) >= kReadSoon) {
        Unlock();
        return;
    }
    const int32_t area = first->GetArea();
    int32_t start = 0, last = 0;
    FormBlock(false, start, last);
    Unlock();
    ReadFromSPS(area, 0, start, last);
}

void CSpsWorker::DoWrite() {
    Lock(kInfinite, "CSpsWorker::DoWrite");
    m_channels.SortJobs(CXChannelArray::kWriteJobs);
    if (m_channels.empty()) {
        Unlock();
        return;
    }
    CSpsChannel* first = AsSps(m_channels.GetAt(0));
    if (first->GetSpecialIndex() != CSpsChannel::kProcess || first->GetAccess() < XA_READ_WRITE ||
        !first->IsWritePending()) {
        Unlock();
        return;
    }
    const int32_t area = first->GetArea();
    int32_t start = 0, last = 0;
    FormBlock(true, start, last);
    Unlock();
    WriteToSPS(area, 0, start, last);
}

// ---------------------------------------------------------------------------------------------
// Block transfers

bool CSpsWorker::WasRefused() const {
    return false;
}
bool CSpsWorker::WasRefusedUntouched() const {
    return false;
}

xtarvo::Outcome CSpsWorker::WriteOutcome(bool ok) const {
    xtarvo::TransferEnd end;
    end.landed = ok;
    // Offline the images never fail; online the coupler's answer, or its silence, decides.
    end.sentAny = !ok && IsOnline() && WasUnanswered();
    end.refused = !ok && WasRefused();
    end.lineLost = GetLastError() == kConnectionLost;
    end.reason = GetLastError();
    return xtarvo::OutcomeOf(end, true);
}

std::string CSpsWorker::OutcomeText(const xtarvo::Outcome& outcome) {
    if (outcome.IsLanded())
        return std::string();
    // A write that waits for the connection shows why it could not go.
    return xbase::Format(
        "%d", static_cast<int>(xtarvo::StaysQueued(outcome) ? xtarvo::ReadCode(outcome)
                                                            : xtarvo::WriteCode(outcome)));
}

std::string CSpsWorker::AddressText(int32_t area, int32_t start) const {
    switch (area) {
        case CSpsChannel::kAnalogInputs:
            return xbase::Format("%%IW%d", start);
        case CSpsChannel::kAnalogOutputs:
            return xbase::Format("%%QW%d", start);
        case CSpsChannel::kDigitalInputs:
            return xbase::Format("%%IX%d", start);
        case CSpsChannel::kDigitalOutputs:
            return xbase::Format("%%QX%d", start);
        case CSpsChannel::kRegisters:
            return xbase::Format("%%RW%d", start);
        default:
            return xbase::Format("%%MW%d", start - CSpsChannel::kFlagBase);
    }
}

std::string CSpsWorker::DataText(int32_t count) const {
    std::string text;
    const int n = std::min<int>(count, kLoggedWords);
    for (int i = 0; i < n; ++i) {
        // The observer shows each register with its first byte as the low one.
        unsigned v = m_buffer[2 * i] | (m_buffer[2 * i + 1] << 8);
        xbase::AppendHex(text, v, 4);
        text += ' ';
    }
    return text;
}

std::vector<uint16_t>& CSpsWorker::Image(int32_t area) {
    static const char* const kKeys[] = {"IW", "QW", "IX", "QX", "RW", "MW"};
    return m_images[area >= 0 && area <= 5 ? kKeys[area] : "MW"];
}

std::vector<uint16_t> CSpsWorker::GetImage(const std::string& key) {
    xbase::CLockScope lock(*this, "CSpsWorker::GetImage");
    auto it = m_images.find(key);
    return it == m_images.end() ? std::vector<uint16_t>() : it->second;
}

std::vector<CSpsChannel*> CSpsWorker::ChannelsIn(int32_t area, int32_t start, int32_t last) {
    // Only channels lying wholly in the block: an overhanging one waits for a block of its own.
    std::vector<CSpsChannel*> in;
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (s->GetSpecialIndex() == CSpsChannel::kProcess && s->GetArea() == area &&
            s->GetWordAddress() >= start && s->GetLastRegister() <= last)
            in.push_back(s);
    }
    return in;
}

std::vector<CSpsWorker::Piece> CSpsWorker::ReadItemByItem(int32_t area, int32_t block,
                                                          int32_t start, int32_t last) {
    std::vector<Piece> pieces;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::ReadItemByItem");
        for (CSpsChannel* c : ChannelsIn(area, start, last))
            pieces.push_back({c->GetWordAddress(), c->GetLastRegister(), false, 0, false});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    });
    pieces.erase(std::unique(pieces.begin(), pieces.end(),
                             [](const Piece& a, const Piece& b) {
                                 return a.first == b.first && a.last == b.last;
                             }),
                 pieces.end());
    // One item alone: the refusal was its own.
    if (pieces.size() == 1 && pieces[0].first == start && pieces[0].last == last)
        return {};
    std::array<uint8_t, kBufferBytes> blockWords{};
    for (Piece& p : pieces) {
        const int32_t count = p.last - p.first + 1;
        std::string address = AddressText(area, p.first);
        const auto t0 = std::chrono::steady_clock::now();
        std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
        p.ok = ReadBlock(area, block, p.first, count);
        const long ms = WholeTransferMs(t0);
        const bool refused = !p.ok && WasRefused();
        p.refused = refused;
        if (!p.ok)
            address = ModbusErrorMark() + address;
        {
            xbase::CLockScope lock(*this, "CSpsWorker::ReadItemByItem");
            UpdateState();
            p.error = GetLastError();
        }
        LogTransfer(1, GetCycleTime(), address, count, DataText(count),
                    p.ok ? std::string() : xbase::Format("%d", p.error), ms);
        if (p.ok)
            std::copy_n(m_buffer.begin(), 2 * count,
                        blockWords.begin() + 2 * static_cast<size_t>(p.first - start));
        else if (!refused)
            break;
    }
    m_buffer = blockWords;
    return pieces;
}

bool CSpsWorker::ReadFromSPS(int32_t area, int32_t block, int32_t start, int32_t last) {
    std::vector<Piece> pieces;
    return ReadSplitting(area, block, start, last, pieces);
}

bool CSpsWorker::ReadSplitting(int32_t area, int32_t block, int32_t start, int32_t last,
                               std::vector<Piece>& pieces) {
    const int32_t count = last - start + 1;
    std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
    std::string address = AddressText(area, start);
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    const bool valid = start >= 0 && count > 0 && static_cast<size_t>(count) * 2 <= kBufferBytes;
    if (!valid) {
        ok = false;
    } else if (IsOnline()) {
        ok = ReadBlock(area, block, start, count);
    } else {
        xbase::CLockScope lock(*this, "CSpsWorker::ReadFromSPS");
        std::vector<uint16_t>& image = Image(area);
        if (image.size() < static_cast<size_t>(start + count))
            image.resize(static_cast<size_t>(start + count));
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t w = image[static_cast<size_t>(start + i)];
            m_buffer[2 * i] = static_cast<uint8_t>(w >> 8);
            m_buffer[2 * i + 1] = static_cast<uint8_t>(w & 0xFF);
        }
        ok = true;
    }
    const long ms = WholeTransferMs(t0);
    if (!ok)
        address = ModbusErrorMark() + address;
    int32_t error = 0;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::ReadFromSPS");
        UpdateState();
        error = GetLastError();
    }
    LogTransfer(1, GetCycleTime(), address, count, DataText(count),
                ok ? std::string() : xbase::Format("%d", error), ms);
    // A block the coupler refused (an address beyond its image, say) is read again item by
    // item, so that only the items it refuses fail.
    pieces.clear();
    if (!ok && valid && IsOnline() && WasRefused())
        pieces = ReadItemByItem(area, block, start, last);
    const bool whole = ok || (!pieces.empty() && std::all_of(pieces.begin(), pieces.end(),
                                                             [](const Piece& p) { return p.ok; }));
    {
        xbase::CLockScope lock(*this, "CSpsWorker::ReadFromSPS");
        const xbase::CXDateTime now = GetCycleTime();
        const bool anyRead =
            ok || std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.ok; });
        // The state and last error of the last exchange.
        if (!pieces.empty())
            error = GetLastError();
        if (anyRead && error != kConnectionLost)
            ShowState(kStateRunning);
        if (error == kConnectionLost)
            FailAllItems(error);
        for (CSpsChannel* c : ChannelsIn(area, start, last)) {
            bool read = ok;
            int32_t itemError = error;
            if (!ok && error != kConnectionLost) {
                for (const Piece& p : pieces) {
                    if (p.first == c->GetWordAddress() && p.last == c->GetLastRegister()) {
                        read = p.ok;
                        itemError = p.ok ? 0 : p.error;
                    }
                }
            }
            if (read) {
                c->SetErrorCode(0);
                c->SetValueFromImage(
                    m_buffer.data() + (c->GetWordAddress() - start) * 2,
                    kBufferBytes - static_cast<size_t>(c->GetWordAddress() - start) * 2, now);
                c->SetInitialReadDone(true);
                c->CompleteRead();
                c->SetReadDueTick(GetCycleTick());
            } else {
                // A failure that asks for no reconnection leaves the read pending.
                c->SetErrorCode(itemError);
                if (itemError != 0)
                    c->CompleteRead();
            }
        }
    }
    return whole;
}

void CSpsWorker::FailAllItems(int32_t error) {
    for (CXChannel* c : m_channels) {
        CSpsChannel* s = AsSps(c);
        if (s->GetSpecialIndex() != CSpsChannel::kProcess)
            continue;
        s->SetErrorCode(error);
        s->CompleteRead();
    }
}

void CSpsWorker::FailOrPostponeWrites(int32_t area, int32_t start, int32_t last) {
    xbase::CLockScope lock(*this, "CSpsWorker::WriteToSPS");
    const int32_t error = GetLastError();
    // On a lost connection the writes wait for the next one, in the order they were asked for.
    // The coupler refused the read (an address beyond its image, say): it would refuse the
    // write as well. The item learns it, and the writes behind it go out.
    const xtarvo::Outcome outcome = error == kConnectionLost ? xtarvo::Outcome::LineLost(error)
                                                             : xtarvo::Outcome::NotSent(error);
    for (CSpsChannel* c : ChannelsIn(area, start, last)) {
        if (c->GetAccess() >= XA_READ_WRITE && c->IsWritePending())
            c->EndWrite(outcome);
    }
}

namespace {

bool IsRegisterBit(const CSpsChannel* c) {
    return c->GetBitNumber() >= 0 && c->GetSizeClass() == CSpsChannel::kWord;
}

// Oldest write first: items of several devices that name one register are put into the block
// (and bits sent) in the order the clients wrote them, so the register keeps the newest.
std::vector<CSpsChannel*> OldestWriteFirst(std::vector<CSpsChannel*> channels) {
    std::stable_sort(channels.begin(), channels.end(),
                     [](const CSpsChannel* a, const CSpsChannel* b) {
                         return a->GetWriteOrder() < b->GetWriteOrder();
                     });
    return channels;
}

}  // namespace

std::vector<CSpsChannel*> CSpsWorker::BlockWrites(int32_t area, int32_t start, int32_t last,
                                                  bool bitsAlone, int32_t& from, int32_t& to) {
    std::vector<CSpsChannel*> going, out;
    for (CSpsChannel* c : ChannelsIn(area, start, last)) {
        if (c->GetAccess() < XA_READ_WRITE || !c->IsWritePending())
            continue;
        // Bits asked for meanwhile wait for their own turn.
        (bitsAlone && IsRegisterBit(c) ? out : going).push_back(c);
    }
    // Those, and a bit's write that waits behind its pending one, go out in a later turn: a
    // write asked for after one of them to a register they share waits for that turn too, or
    // it would land first.
    driverkit::HoldBackNewerWrites(going, out, [](const CSpsChannel& a, const CSpsChannel& b) {
        return a.GetWordAddress() <= b.GetLastRegister() &&
               b.GetWordAddress() <= a.GetLastRegister();
    });
    std::erase_if(going, [&](const CSpsChannel* c) {
        return c->GetWordAddress() < from || c->GetLastRegister() > to;
    });
    if (going.empty())
        return going;
    // The registers of one held back, or between, are no write's of this block.
    std::tie(from, to) = driverkit::NarrowToRun(going, [](const CSpsChannel& c) {
        return std::make_pair(c.GetWordAddress(), c.GetLastRegister());
    });
    return OldestWriteFirst(std::move(going));
}

bool CSpsWorker::CanWriteRegisterBits() const {
    return false;
}

CSpsWorker::BitWrite CSpsWorker::WriteRegisterBit(int32_t, int32_t, int32_t, bool) {
    return BitWrite::kUnsupported;
}

bool CSpsWorker::WriteRegisterBitsAlone(int32_t area, int32_t start, int32_t last) {
    if (!IsOnline() || !CanWriteRegisterBits() ||
        (area != CSpsChannel::kRegisters && area != CSpsChannel::kFlags))
        return false;
    struct Bit {
        Pending pending;
        bool on;
    };
    std::vector<Bit> bits;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::WriteRegisterBitsAlone");
        // Registers that an older write of a whole register or more covers: a bit asked for
        // after it waits for a later turn, since the block would set it back.
        std::vector<std::pair<int32_t, int32_t>> older;
        for (CSpsChannel* c : OldestWriteFirst(ChannelsIn(area, start, last))) {
            if (c->GetAccess() < XA_READ_WRITE || !c->IsWritePending())
                continue;
            if (!IsRegisterBit(c)) {
                older.emplace_back(c->GetWordAddress(), c->GetLastRegister());
                continue;
            }
            const int32_t reg = c->GetWordAddress();
            if (std::any_of(older.begin(), older.end(),
                            [reg](const auto& r) { return r.first <= reg && reg <= r.second; }))
                continue;
            // The bit as the write puts it into an empty register.
            std::array<uint8_t, 4> word{};
            if (!c->PutValueIntoImage(word.data(), word.size(), GetCycleTime()))
                continue;
            const uint16_t value = static_cast<uint16_t>((word[0] << 8) | word[1]);
            bits.push_back({{c, c->GetWriteRequest()}, ((value >> c->GetBitNumber()) & 1) != 0});
        }
    }
    for (const Bit& b : bits) {
        CSpsChannel* c = b.pending.channel;
        const int32_t reg = c->GetWordAddress(), bit = c->GetBitNumber();
        const auto t0 = std::chrono::steady_clock::now();
        const BitWrite result = WriteRegisterBit(area, reg, bit, b.on);
        if (result == BitWrite::kUnsupported)
            return false;
        const bool ok = result == BitWrite::kWritten;
        const long ms = WholeTransferMs(t0);
        xtarvo::Outcome outcome;
        {
            xbase::CLockScope lock(*this, "CSpsWorker::WriteRegisterBitsAlone");
            if (ok)
                ShowState(kStateRunning);
            UpdateState();
            if (GetLastError() == kConnectionLost)
                FailAllItems(kConnectionLost);
            outcome = WriteOutcome(ok);
            c->EndWrite(outcome, b.pending.number);
            if (ok) {
                // The item shows the bit it wrote, and a read waiting is answered with it, as a
                // block write answers its items' reads; the register's other bits come with
                // the reads of their own items.
                std::array<uint8_t, 4> word{};
                if (c->PutValueIntoImage(word.data(), word.size(), GetCycleTime())) {
                    c->SetErrorCode(0);
                    c->SetValueFromImage(word.data(), word.size(), GetCycleTime());
                    c->SetInitialReadDone(true);
                    c->CompleteRead();
                }
            }
        }
        std::string address = AddressText(area, reg) + xbase::Format(".%d", bit);
        if (!ok)
            address = ModbusErrorMark() + address;
        LogTransfer(0, GetCycleTime(), address, 1, b.on ? "1" : "0", OutcomeText(outcome), ms);
        // After a failure that is no refusal the bits behind it wait for their next turn.
        if (!ok && !WasRefused())
            return true;
    }
    return true;
}

bool CSpsWorker::WriteToSPS(int32_t area, int32_t block, int32_t blockStart, int32_t blockLast) {
    // A register bit goes out alone where the coupler can: a read and a write of its register
    // would set back what the coupler's program changed in between.
    const bool bitsAlone = WriteRegisterBitsAlone(area, blockStart, blockLast);
    bool keepsBits = false;
    // The registers read and written: only those the writes that go now cover.
    int32_t start = blockStart, last = blockLast;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::WriteToSPS");
        const std::vector<CSpsChannel*> going =
            BlockWrites(area, blockStart, blockLast, bitsAlone, start, last);
        if (going.empty())
            return false;  // nothing written
        for (CSpsChannel* c : going)
            keepsBits = keepsBits || !c->WritesWholeRegisters();
    }
    const int32_t count = last - start + 1;
    // The read first keeps the neighbours of a bit and the registers around the values.
    std::vector<Piece> pieces;
    const bool whole = ReadSplitting(area, block, start, last, pieces);
    // A refused block read again item by item, each piece read or refused on its own.
    const bool split =
        !whole && !pieces.empty() &&
        std::all_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.ok || p.refused; });
    if (!whole && !split) {
        FailOrPostponeWrites(area, start, last);
        return false;
    }
    // Bits written in their whole registers keep the others as read: no pause between.
    if (!keepsBits)
        Pause(20);
    // The registers that hold what the coupler has now.
    std::vector<bool> known(static_cast<size_t>(count), whole);
    for (const Piece& p : pieces) {
        for (int32_t r = p.first; p.ok && r <= p.last; ++r)
            known[static_cast<size_t>(r - start)] = true;
    }
    std::vector<Pending> written;
    // The writes that go now, within what was read: a write that left meanwhile narrows it.
    int32_t from = start, to = last;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::WriteToSPS");
        const xbase::CXDateTime now = GetCycleTime();
        for (CSpsChannel* c : BlockWrites(area, blockStart, blockLast, bitsAlone, from, to)) {
            const int32_t first = c->GetWordAddress(), end = c->GetLastRegister();
            const bool read =
                std::all_of(known.begin() + (first - start), known.begin() + (end - start + 1),
                            [](bool k) { return k; });
            if (!read && !c->WritesWholeRegisters()) {
                // Its registers were refused: the bits it does not write cannot be kept.
                int32_t error = 0;
                for (const Piece& p : pieces) {
                    if (p.first == first && p.last == end && p.error != 0)
                        error = p.error;
                }
                c->EndWrite(xtarvo::Outcome::Refused(error));
                continue;
            }
            const size_t offset = static_cast<size_t>(first - start) * 2;
            if (c->PutValueIntoImage(m_buffer.data() + offset, kBufferBytes - offset, now)) {
                written.push_back({c, c->GetWriteRequest()});
            } else {
                // A value that does not fit the block never goes out: answered failed at once.
                c->EndWrite(xtarvo::Outcome::NotSent(0));
            }
        }
    }
    if (written.empty())
        return false;
    const std::array<uint8_t, kBufferBytes> words = m_buffer;
    const std::vector<std::vector<Pending>> groups = Groups(written);
    if (split) {
        WriteGroupByGroup(area, block, start, words, groups);
        return false;
    }
    if (from > start)
        std::copy(words.begin() + 2 * static_cast<size_t>(from - start), words.end(),
                  m_buffer.begin());
    if (WriteWords(area, block, from, to, written, groups.size() > 1))
        return true;
    // The coupler refused the block without carrying any of it out (an item beyond its
    // registers, say): each group goes out on its own, so only the refused one fails.
    if (groups.size() > 1 && IsOnline() && WasRefusedUntouched())
        WriteGroupByGroup(area, block, start, words, groups);
    return false;
}

std::vector<std::vector<CSpsWorker::Pending>> CSpsWorker::Groups(std::vector<Pending> items) {
    std::sort(items.begin(), items.end(), [](const Pending& a, const Pending& b) {
        return a.channel->GetWordAddress() < b.channel->GetWordAddress();
    });
    std::vector<std::vector<Pending>> groups;
    int32_t last = -1;
    for (const Pending& p : items) {
        // A group: the items that share a register with one before them.
        if (groups.empty() || p.channel->GetWordAddress() > last)
            groups.emplace_back();
        groups.back().push_back(p);
        last = groups.back().size() == 1 ? p.channel->GetLastRegister()
                                         : std::max(last, p.channel->GetLastRegister());
    }
    return groups;
}

void CSpsWorker::WriteGroupByGroup(int32_t area, int32_t block, int32_t start,
                                   const std::array<uint8_t, kBufferBytes>& words,
                                   const std::vector<std::vector<Pending>>& groups) {
    bool goOn = true;
    for (const std::vector<Pending>& group : groups) {
        int32_t first = group.front().channel->GetWordAddress(), last = first;
        for (const Pending& p : group)
            last = std::max(last, p.channel->GetLastRegister());
        if (!goOn) {
            // Never sent: tried again later, behind the writes that wait now.
            xbase::CLockScope lock(*this, "CSpsWorker::WriteGroupByGroup");
            for (const Pending& p : group)
                p.channel->PostponeWrite(GetCycleTick());
            continue;
        }
        std::fill(m_buffer.begin(), m_buffer.end(), uint8_t{0});
        std::copy_n(words.begin() + 2 * static_cast<size_t>(first - start),
                    2 * static_cast<size_t>(last - first + 1), m_buffer.begin());
        // After a failure that is no refusal the groups behind it do not go out.
        goOn = WriteWords(area, block, first, last, group, false) || WasRefused();
    }
}

bool CSpsWorker::WriteWords(int32_t area, int32_t block, int32_t start, int32_t last,
                            const std::vector<Pending>& written, bool mayGoInParts) {
    const int32_t count = last - start + 1;
    std::string address = AddressText(area, start);
    const std::string data = DataText(count);
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = false;
    if (IsOnline()) {
        ok = WriteBlock(area, block, start, count);
    } else {
        xbase::CLockScope lock(*this, "CSpsWorker::WriteToSPS");
        std::vector<uint16_t>& image = Image(area);
        if (image.size() < static_cast<size_t>(start + count))
            image.resize(static_cast<size_t>(start + count));
        for (int32_t i = 0; i < count; ++i)
            image[static_cast<size_t>(start + i)] =
                static_cast<uint16_t>((m_buffer[2 * i] << 8) | m_buffer[2 * i + 1]);
        ok = true;
    }
    const long ms = WholeTransferMs(t0);
    if (!ok)
        address = ModbusErrorMark() + address;
    xtarvo::Outcome outcome;
    {
        xbase::CLockScope lock(*this, "CSpsWorker::WriteToSPS");
        const xbase::CXDateTime now = GetCycleTime();
        if (ok)
            ShowState(kStateRunning);
        UpdateState();
        if (GetLastError() == kConnectionLost)
            FailAllItems(kConnectionLost);
        // A failed write is answered with its outcome (one that got no answer as of unknown
        // fate). A block the coupler refused untouched is answered by its parts instead.
        outcome = WriteOutcome(ok);
        const bool inParts = !ok && mayGoInParts && IsOnline() && WasRefusedUntouched();
        for (const Pending& p : inParts ? std::vector<Pending>() : written)
            p.channel->EndWrite(outcome, p.number);
        if (ok) {
            for (CSpsChannel* c : ChannelsIn(area, start, last)) {
                const size_t offset = static_cast<size_t>(c->GetWordAddress() - start) * 2;
                c->SetErrorCode(0);
                c->SetValueFromImage(m_buffer.data() + offset, kBufferBytes - offset, now);
                c->SetInitialReadDone(true);
                c->CompleteRead();
            }
        }
    }
    LogTransfer(0, GetCycleTime(), address, count, data, OutcomeText(outcome), ms);
    return ok;
}

}  // namespace wago
