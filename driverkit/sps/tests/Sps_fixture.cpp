/*
 * Runs SPS workers against a PLC held in memory. Starting a link opens it on a collector of
 * CMemoryWorker or a class set by the test, and the worker turns block, byte and bit transfers
 * into copies between its block buffer and the word areas of the MemoryPlc behind s_plc. That
 * pointer is shared by the workers, so it has to be set before one opens. Fields of the MemoryPlc
 * inject failures, refusals and partly landed writes, while its transfers list records the
 * attempts.
 */
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "base/Format.h"
#include "driverkit/sps/SpsResources.h"
#include "driverkit/sps/tests/SpsFixture.h"

namespace driverkit::test {

HRESULT CTestSpsLink::Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) {
    if (!ok)
        return platform::E_POINTER;
    SetConnection(platform::Utf8FromBstr(connection));
    SetPassword(platform::Utf8FromBstr(password));
    *ok = platform::VARIANT_TRUE;
    return platform::S_OK;
}

HRESULT CTestSpsLink::GetTypeName(BSTR* name) {
    if (!name)
        return platform::E_POINTER;
    *name = platform::BstrFromUtf8(GetTypeNameText());
    return platform::S_OK;
}

HRESULT CTestSpsLink::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return platform::E_POINTER;
    // The qualified call picks the base class's Open, which takes a collector, not the BSTR method
    // above. A failed open shows only in *ok; the HRESULT stays S_OK.
    bool opened = CSpsLink::Open(m_collector ? m_collector : &MemoryCollector());
    *ok = opened ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
    return platform::S_OK;
}

HRESULT CTestSpsLink::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return platform::E_POINTER;
    *code = XP_S7_TCPIP;
    return platform::S_OK;
}

// The caller owns the channel. The cast is unchecked, so the link must be one that creates
// CSpsChannel objects.
std::unique_ptr<CSpsChannel> Parse(CSpsLink& link, const std::string& text) {
    AddSpsResources();
    return std::unique_ptr<CSpsChannel>(static_cast<CSpsChannel*>(link.CreateChannel(text)));
}

// An area comes into being, zeroed, at its first use under a key such as "3/10". Indexes are not
// checked: callers stay within 0 to 69999, which leaves room for a block of 256 starting at word
// 65535.
std::vector<uint16_t>& MemoryPlc::Area(int32_t area, int32_t block) {
    auto& words = areas[xbase::Format("%d/%d", area, block)];
    if (words.size() < 70000)
        words.resize(70000, 0);
    return words;
}

uint16_t MemoryPlc::Word(int32_t area, int32_t block, int32_t word) {
    return Area(area, block)[static_cast<size_t>(word)];
}

void MemoryPlc::SetWord(int32_t area, int32_t block, int32_t word, uint16_t value) {
    Area(area, block)[static_cast<size_t>(word)] = value;
}

// Not owned here: whoever sets it keeps the MemoryPlc alive while workers use it. Null stands for
// a PLC that cannot be reached.
MemoryPlc* CMemoryWorker::s_plc = nullptr;

QUORVIX_IMPLEMENT_SERIAL(CMemoryWorker, CSpsWorker, 1)

CMemoryWorker::CMemoryWorker() {
    // As the 3964R driver: merge reads over 64 words, writes over 32, blocks of 256.
    SetBlockLimits(64, 32, 256);
}

bool CMemoryWorker::Open(const std::string& text, bool parseOnly) {
    // Stepped by hand the worker was never started with its text: keep the parsed one.
    if (parseOnly || !text.empty())
        m_connectionText = text;
    const std::string& connection = m_connectionText;
    // The text after the last comma, or the whole text without one: "A,MASK,OFFLINE" gives
    // "OFFLINE".
    std::string last = connection.substr(
        connection.rfind(',') == std::string::npos ? 0 : connection.rfind(',') + 1);
    SetOnline(last != "OFFLINE" && last != "RANDOM");
    // ",MASK" anywhere: inputs are read through the input mask.
    m_inputMapping = m_maskOn = connection.find(",MASK") != std::string::npos;
    SetRandomValues(last == "RANDOM");
    // A parse must leave no trace in the PLC, so it ends before the open is counted.
    if (parseOnly)
        return true;
    if (s_plc)
        ++s_plc->opens;
    SetConnected(s_plc != nullptr);
    if (!IsConnected())
        m_error = -1;
    UpdateState();
    return IsConnected();
}

bool CMemoryWorker::Disconnect() {
    if (s_plc)
        ++s_plc->disconnects;
    return true;
}

// Passes on m_error even when it is 0, but only a nonzero code changes the state; a cleared error
// does not leave kStateError here.
void CMemoryWorker::UpdateState() {
    SetLastError(m_error);
    if (m_error != 0)
        SetState(kStateError);
}

bool CMemoryWorker::ReadBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    m_error = 0;
    if (!s_plc)
        return false;
    // Recorded before the failure checks, so failed and refused reads are listed too.
    s_plc->transfers.push_back({false, area, block, start, count});
    // Keeps what the caller had put into the buffer, which the copy at the end overwrites.
    s_plc->lastMask.assign(GetBlockBuffer(), GetBlockBuffer() + count);
    if (s_plc->failReads) {
        m_error = s_plc->failReads;
        if (s_plc->lost)
            NoteConnectionLost();
        return false;
    }
    // With refuseFrom 100, a read of 10 words from 90 passes and one of 11 is refused.
    // Independently, refuseReads set to 2 refuses the next two reads.
    if ((s_plc->refuseFrom >= 0 && start + count > s_plc->refuseFrom) ||
        s_plc->refuseReads.load() > 0) {
        --s_plc->refuseReads;
        m_error = -4;
        NoteJobRefused();
        return false;
    }
    auto& words = s_plc->Area(area, block);
    for (int32_t i = 0; i < count; ++i)
        GetBlockBuffer()[i] = words[static_cast<size_t>(start + i)];
    return true;
}

bool CMemoryWorker::WriteBlock(int32_t area, int32_t block, int32_t start, int32_t count) {
    m_error = 0;
    if (!s_plc)
        return false;
    s_plc->transfers.push_back({true, area, block, start, count});
    // The exchange empties the hook before it runs, so it fires once even if it causes another
    // write. It runs ahead of the checks below and can still decide how this write ends.
    if (auto during = std::exchange(s_plc->duringWrite, nullptr))
        during();
    if (FailsWrite())
        return LandFirstWords(area, block, start, count);
    if (s_plc->refuseWritesFrom >= 0 && start + count > s_plc->refuseWritesFrom) {
        m_error = -4;
        NoteJobRefused();
        return LandFirstWords(area, block, start, count);
    }
    auto& words = s_plc->Area(area, block);
    for (int32_t i = 0; i < count; ++i)
        words[static_cast<size_t>(start + i)] = GetBlockBuffer()[i];
    return true;
}

// Stores the start of a write that fails: with count 10 and landFirst 4, four words reach the PLC.
// The result is false in each case, so callers return it directly as their own failure; the
// partial landing is noted only if at least one word was stored.
bool CMemoryWorker::LandFirstWords(int32_t area, int32_t block, int32_t start, int32_t count) {
    const int32_t landed = std::min(count, s_plc->landFirst.load());
    if (landed <= 0)
        return false;
    auto& words = s_plc->Area(area, block);
    for (int32_t i = 0; i < landed; ++i)
        words[static_cast<size_t>(start + i)] = GetBlockBuffer()[i];
    NoteLandedInPart();
    return false;
}

bool CMemoryWorker::CanWriteBits(int32_t) const {
    return s_plc && s_plc->bitWrites;
}

bool CMemoryWorker::CanWriteBytes(int32_t) const {
    return s_plc && s_plc->byteWrites;
}

bool CMemoryWorker::WriteBytes(int32_t area, int32_t block, int32_t start, int32_t count,
                               int32_t offset) {
    m_error = 0;
    if (!s_plc)
        return false;
    // Start and count are bytes here, not words as in WriteBlock; the last flag marks such an
    // entry.
    s_plc->transfers.push_back({true, area, block, start, count, true});
    if (auto during = std::exchange(s_plc->duringWrite, nullptr))
        during();
    if (FailsWrite())
        return false;
    // The even byte of a word is its high half, in the PLC and in the block buffer.
    auto& words = s_plc->Area(area, block);
    // Source and target may differ in parity. With offset 1, start 4 and count 1, the low half of
    // buffer word 0 goes into the high half of PLC word 2, whose low half is kept.
    for (int32_t i = 0; i < count; ++i) {
        const int32_t from = offset + i, to = start + i;
        const uint16_t w = GetBlockBuffer()[from / 2];
        const uint8_t b = static_cast<uint8_t>(from % 2 == 0 ? w >> 8 : w);
        uint16_t& t = words[static_cast<size_t>(to / 2)];
        t = to % 2 == 0 ? static_cast<uint16_t>((t & 0x00FF) | b << 8)
                        : static_cast<uint16_t>((t & 0xFF00) | b);
    }
    return true;
}

// Clears m_unanswered first, so that a flag from an earlier write does not outlive it. Needs s_plc
// to be set, which the callers check.
bool CMemoryWorker::FailsWrite() {
    m_unanswered = false;
    if (!s_plc->failWrites)
        return false;
    m_error = s_plc->failWrites;
    m_unanswered = s_plc->unanswered;
    if (s_plc->lost)
        NoteConnectionLost();
    return true;
}

bool CMemoryWorker::WriteBit(int32_t area, int32_t block, int32_t byte, int32_t bit, bool on) {
    m_error = 0;
    if (!s_plc)
        return false;
    // A bit write is listed under its word index with count 0, which tells it from a block write.
    s_plc->transfers.push_back({true, area, block, byte / 2, 0});
    if (FailsWrite())
        return false;
    // The even byte of a word is its high half.
    const uint16_t mask = static_cast<uint16_t>(1u << (bit + (byte % 2 == 0 ? 8 : 0)));
    // Byte 4, bit 2 is bit 10 of word 2 (mask 0x0400); byte 5, bit 2 is bit 2 of the same word
    // (mask 0x0004).
    uint16_t& word = s_plc->Area(area, block)[static_cast<size_t>(byte / 2)];
    word = on ? static_cast<uint16_t>(word | mask) : static_cast<uint16_t>(word & ~mask);
    return true;
}

// A negative m_status means there is no status to give; the output is then left as it was.
bool CMemoryWorker::ReadPlcStatus(uint16_t& status) {
    if (m_status < 0)
        return false;
    status = static_cast<uint16_t>(m_status);
    return true;
}

// Every pending read in list order; the job is the least by time to due and address, the first
// in the list among equals; behind it the channels the merge can take, stably sorted the same
// way.
CSpsChannel* CMemoryWorker::ScannedReadJob(CXChannelArray& ordered) {
    // The time to due is taken once per channel, so that all comparisons work on the same number.
    struct Pending {
        CSpsChannel* channel;
        int32_t due;
    };
    auto before = [](const Pending& a, const Pending& b) {
        return a.due != b.due ? a.due < b.due : a.channel->CompareSps(*b.channel) < 0;
    };
    std::vector<Pending> pending;
    for (CXChannel* c : GetChannels())
        if (IsReadCandidate(c))
            pending.push_back({static_cast<CSpsChannel*>(c), c->GetTimeToDue(1)});
    if (pending.empty())
        return nullptr;
    const Pending job = *std::min_element(pending.begin(), pending.end(), before);
    ordered.Add(job.channel);
    // Only plain PLC addresses can be merged; a special job goes alone.
    if (job.channel->GetSpecial() != CSpsChannel::kPlcAddress)
        return job.channel;
    const int32_t jobFirst = job.channel->GetWordAddress(), jobLast = job.channel->GetLastWord();
    // A job that already fills the merge limit may grow to a whole block. With 64 and 256, a job
    // of words 0 to 63 keeps the limit 64, and one of 0 to 64 gets 256.
    const int32_t limit =
        jobLast - jobFirst >= GetReadMergeLimit() ? GetMaxBlockLength() : GetReadMergeLimit();
    std::vector<Pending> near;
    for (const Pending& p : pending) {
        CSpsChannel* c = p.channel;
        if (c == job.channel || p.due >= 50 || c->GetSpecial() != CSpsChannel::kPlcAddress ||
            !c->IsSameBlock(*job.channel))
            continue;
        // Each candidate is measured against the job alone. For a job of words 100 to 103 and
        // limit 64, one starting at 40 or ending at 163 fits, though both together span more than
        // the limit.
        if (jobLast - c->GetWordAddress() < limit && c->GetLastWord() - jobFirst < limit)
            near.push_back(p);
    }
    std::stable_sort(near.begin(), near.end(), before);
    for (const Pending& p : near)
        ordered.Add(p.channel);
    return job.channel;
}

// Leaves the order to SortJobs and returns the front. Unlike the scan above, the list holds every
// candidate, also those that cannot be merged with the job.
CSpsChannel* CMemoryWorker::SortedReadJob(CXChannelArray& ordered) {
    for (CXChannel* c : GetChannels())
        if (IsReadCandidate(c))
            ordered.Add(c);
    ordered.SortJobs(CXChannelArray::kReadJobs);
    return ordered.empty() ? nullptr : static_cast<CSpsChannel*>(ordered.front());
}

// A worker stepped by hand notes the pause instead of sleeping, so tests can check the waits
// without spending them.
void CMemoryWorker::Pause(uint32_t ms) {
    if (m_manual)
        m_pauses.push_back(ms);
    else
        CSpsWorker::Pause(ms);
}

CXCollector& MemoryCollector() {
    static CXCollector collector(QUORVIX_CLASS(CMemoryWorker));
    return collector;
}

QUORVIX_IMPLEMENT_SERIAL(CHeldWorker, CMemoryWorker, 1)

bool CHeldWorker::Open(const std::string& connection, bool parseOnly) {
    // The switch is read at the parse only; the base class then evaluates the same text for its
    // own suffixes.
    if (parseOnly)
        SetAnswerLog(connection.find(",NOLOG") == std::string::npos);
    return CMemoryWorker::Open(connection, parseOnly);
}

// Does not call the base class, so the worker's loop serves no jobs; the short sleep keeps it from
// spinning.
void CHeldWorker::DoYourWork() {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CXCollector& HeldCollector() {
    static CXCollector collector(QUORVIX_CLASS(CHeldWorker));
    return collector;
}

}  // namespace driverkit::test
