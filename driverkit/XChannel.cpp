/*
 * Keeps the read and write requests of a channel as running numbers and puts channels in the order
 * in which a worker should serve them. A request raises its number, stamps a tick and wakes the
 * worker; it is pending until the done number catches up with it. SortJobs ranks the channels by
 * these states and ticks, and the completion methods store the answer and its code. Finishing a
 * write also brings in the next waiting one, which has kept its number and place from when it was
 * asked for. Requests are made under the worker's lock. The functions at the end parse item texts
 * and convert values.
 */
#include "driverkit/XChannel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <utility>

#include "driverkit/XWorker.h"
#include "xtarvo/XTarvo.h"

namespace driverkit {

namespace {
// The tick counter wraps after 2^32 ms. A value within the first day and one within the last day
// before the wrap are taken as neighbours across it, not as nearly 2^32 apart.
constexpr uint32_t kDay = 86400000u;         // W: one day in ms
constexpr uint32_t kNearWrap = 4208567296u;  // H: 2^32 - W
constexpr uint32_t kAtOnce = 300000u;        // a read "at once" is this overdue

// The next request number: never 0, so 0 can mean "none pending" in the links.
uint32_t NextNumber(uint32_t n) {
    ++n;
    return n == 0 ? 1 : n;
}

// The signed difference keeps the order across the wrap: for a = 1 and b = 4294967295 it is 2, so
// a is the later one. It holds while the two numbers are less than 2^31 apart; equal numbers give
// false.
bool SerialAfter(uint32_t a, uint32_t b) {
    return static_cast<int32_t>(a - b) > 0;
}

// Driver error code "Selected datatype not supported.".
constexpr int32_t kTypeNotSupported = -33;
}  // namespace

// A client's write that waits, with a copy of its value (the caller's text or element block
// is gone when it is taken), and the codes recent writes were answered with, so that each
// link hands out its own write's.
struct CXChannel::WaitingWrites {
    // Number, tick and order are those of the moment of asking, so a write does not lose its place
    // by waiting. The pointers inside value are null here; text and elements own the data.
    struct Write {
        uint32_t number = 0;
        uint32_t tick = 0;
        uint64_t order = 0;
        int32_t type = 0;
        XValue value{};
        std::u16string text;
        std::vector<uint8_t> elements;
        platform::DATE time = 0;
    };
    std::deque<Write> waiting;
    std::deque<std::pair<uint32_t, int32_t>> answered;  // number, driver error code

    // Takes over what the value points to. A null text becomes an empty one, and the length comes
    // from the string itself, so embedded zero characters survive.
    static Write Copy(int32_t type, const XValue& value, platform::DATE time) {
        Write w;
        w.type = type;
        w.value = value;
        w.time = time;
        if (type == xtarvo::XT_TEXT) {
            if (value.text)
                w.text.assign(value.text, platform::SysStringLen(value.text));
            w.value.text = nullptr;
        } else if (xtarvo::IsArrayType(type)) {
            // A count of zero or less, or a missing element block, is copied as an empty array.
            const size_t count = value.array.count > 0 && value.array.elements
                                     ? static_cast<size_t>(value.array.count)
                                     : 0;
            const auto* bytes = static_cast<const uint8_t*>(value.array.elements);
            w.elements.assign(bytes, bytes + count * xtarvo::ElementSize(type));
            // Only the count is kept in the value; TakeWaitingWrite sets the pointer to the copied
            // elements later.
            w.value.array = XArray{static_cast<int32_t>(count), 0, nullptr};
        }
        return w;
    }
};

// Defined here because the unique_ptr can only destroy WaitingWrites where that type is complete.
CXChannel::WaitingWritesPtr::WaitingWritesPtr() = default;
CXChannel::WaitingWritesPtr::~WaitingWritesPtr() = default;
// A copied channel starts without waiting writes, as the queue belongs to the channel the clients
// asked.
CXChannel::WaitingWritesPtr::WaitingWritesPtr(const WaitingWritesPtr&)
    : std::unique_ptr<WaitingWrites>() {}
// The target keeps its own queue when another channel is assigned to it.
CXChannel::WaitingWritesPtr& CXChannel::WaitingWritesPtr::operator=(const WaitingWritesPtr&) {
    return *this;
}

CXChannel::CXChannel() = default;
CXChannel::~CXChannel() = default;

// Returns false so that a caller can store the reason and leave in a single statement.
bool CXChannel::Refuse(std::string why) {
    m_problem = std::move(why);
    return false;
}

// Access takes part in the ranking of SortJobs, so the worker is told that its order of reads may
// have changed.
void CXChannel::SetAccess(int32_t access) {
    m_access = access;
    NoteReadChange();
}

void CXChannel::NoteReadChange() {
    if (m_worker)
        m_worker->ReadStateChanged(this);
}
// Zero means that the value was not taken, so a channel type that does not override this refuses
// client writes.
int32_t CXChannel::SetWriteValue(int32_t, const XValue&, platform::DATE) {
    return 0;
}
int32_t CXChannel::GetValue(int32_t&, XValue&, platform::DATE&) {
    return 0;
}
int32_t CXChannel::GetAccess() const {
    return m_access;
}
int32_t CXChannel::GetType() const {
    return 6;
}
int32_t CXChannel::GetSize() const {
    return 0;
}
void CXChannel::FormatAddress(std::string&) const {}
// Without an override all addresses are equal, and the stable sort leaves such channels in list
// order.
int CXChannel::CompareAddress(const CXChannel&) const {
    return 0;
}
bool CXChannel::IsSameBlock(const CXChannel&) const {
    return false;
}

// Positive when this channel's request is the later one. Numbers are treated like ticks around the
// wrap: 5 counts as later than 4294967290.
int CXChannel::CompareWriteRequest(const CXChannel& other) const {
    uint32_t a = m_writeRequest, b = other.m_writeRequest;
    if (a == b)
        return 0;
    if (a < kDay && b >= kNearWrap)
        return 1;
    if (b < kDay && a >= kNearWrap)
        return -1;
    return a < b ? -1 : 1;
}

// Returns the number to pass to IsReadDone, or 0 without a worker. At cycle tick 1000000 a delay
// of 500 makes the read due at 1000500, while flag 1 makes it due at 700000, ahead of reads that
// are only slightly late.
uint32_t CXChannel::RequestRead(uint32_t delay, uint16_t flag) {
    if (!m_worker)
        return 0;
    uint32_t cycle = CXWorker::ReadRequestTick(*m_worker);
    m_readDueTick = flag == 1 ? cycle - kAtOnce : cycle + delay;
    m_readRequest = NextNumber(m_readRequest);
    // Such a channel is answered within this call, so the returned number is already done.
    if (IsServedAtOnce()) {
        m_initialReadDone = 1;
        CompleteRead();
    }
    NoteReadChange();
    m_worker->WakeWorker();
    return m_readRequest;
}

uint32_t CXChannel::RequestWrite() {
    if (!m_worker)
        return 0;
    m_writeTick = m_worker->GetRequestTick();
    // Counting goes on from m_writeIssued, which also covers numbers given to waiting writes;
    // counting from m_writeRequest could hand out one of those again.
    m_writeRequest = m_writeIssued = NextNumber(m_writeIssued);
    // Under the worker lock, as every request: the count is this write's own.
    m_worker->NoteWriteRequest();
    m_writeOrder = m_worker->GetWriteRequests();
    if (IsServedAtOnce())
        CompleteWrite();
    m_worker->WakeWorker();
    return m_writeRequest;
}

// For other types a newer value simply replaces the pending one. With bits that would lose a
// pulse: writing 1 and then 0 straight after would send only the 0.
bool CXChannel::KeepsEveryWrite() const {
    const int32_t type = GetType();
    return type == xtarvo::XT_BOOL || type == xtarvo::XT_BIT_ARRAY;
}

// On 0 the write was accepted and number identifies it for a later answer; any other result is the
// code of the refusal, and number stays 0. Only a bit type whose previous write is still pending
// goes into the queue.
int32_t CXChannel::RequestClientWrite(int32_t type, const XValue& value, platform::DATE time,
                                      uint32_t& number) {
    number = 0;
    if (!m_worker || !KeepsEveryWrite() || !IsWritePending()) {
        // A value the channel cannot take is no write: the old value must not go out instead.
        if (!SetWriteValue(type, value, time))
            return xtarvo::WriteCode(xtarvo::Outcome::NotSent(kTypeNotSupported));
        number = RequestWrite();
        return 0;
    }
    // The pending write's value stays until it is answered: the value is taken when this
    // write's turn comes.
    if (!m_waiting)
        m_waiting.reset(new WaitingWrites);
    // A full queue refuses the new write and leaves those already accepted untouched.
    if (m_waiting->waiting.size() >= kWaitingWritesMax)
        return xtarvo::WriteCode(xtarvo::Outcome::NotSent(0));
    WaitingWrites::Write w = WaitingWrites::Copy(type, value, time);
    w.number = m_writeIssued = NextNumber(m_writeIssued);
    w.tick = m_worker->GetRequestTick();
    m_worker->NoteWriteRequest();
    w.order = m_worker->GetWriteRequests();
    m_waiting->waiting.push_back(std::move(w));
    number = m_writeIssued;
    return 0;
}

// Runs after each finished write. The loop ends when a write has become pending or the queue is
// empty, so writes that are refused here do not block those behind them.
void CXChannel::TakeWaitingWrite() {
    while (m_waiting && !m_waiting->waiting.empty() && !IsWritePending()) {
        WaitingWrites::Write w = std::move(m_waiting->waiting.front());
        // Removed before it is processed, because SetWriteDone calls this method again and must
        // find the next write at the front.
        m_waiting->waiting.pop_front();
        XValue value = w.value;
        // The rebuilt text lives for this pass only, like the element block in w, so SetWriteValue
        // has to copy what it wants to keep.
        platform::Bstr text;
        if (w.type == xtarvo::XT_TEXT) {
            text.Attach(
                platform::SysAllocStringLen(w.text.data(), static_cast<uint32_t>(w.text.size())));
            value.text = text.get();
        } else if (xtarvo::IsArrayType(w.type)) {
            value.array.elements = w.elements.empty() ? nullptr : w.elements.data();
        }
        // Set before the value is tried, so that a refusal too is answered under this write's own
        // number.
        m_writeRequest = w.number;
        m_writeTick = w.tick;
        m_writeOrder = w.order;
        if (!SetWriteValue(w.type, value, w.time)) {
            // Refused as it would have been when asked for: answered with the reason.
            m_writeErrorCode = xtarvo::WriteCode(xtarvo::Outcome::NotSent(kTypeNotSupported));
            SetWriteDone(w.number);
            continue;
        }
        if (m_worker) {
            // A worker that found no write to do looks again.
            m_worker->NoteWriteRequest();
            m_worker->WakeWorker();
        }
    }
}

uint64_t CXChannel::GetWaitingWriteOrder() const {
    return m_waiting && !m_waiting->waiting.empty() ? m_waiting->waiting.front().order : 0;
}

// Searches from the newest answer back. If the channel never had a queue or the answer has dropped
// out of the list, the code of the last finished write is given.
int32_t CXChannel::GetWriteErrorCodeOf(uint32_t number) const {
    if (m_waiting)
        for (auto it = m_waiting->answered.rbegin(); it != m_waiting->answered.rend(); ++it)
            if (it->first == number)
                return it->second;
    return m_writeErrorCode;
}

// The number stays, so the write remains pending. Its distance to due becomes 1, which places it
// behind the writes that are due now.
void CXChannel::RequeueWrite() {
    if (m_worker)
        m_writeTick = m_worker->GetCycleTick() + 1;
}

void CXChannel::CompleteRead() {
    SetReadDone(m_readRequest);
}

// The worker may pass the number it started with: if 7 is done and request 8 came in meanwhile,
// the channel stays pending and is read again.
void CXChannel::SetReadDone(uint32_t number) {
    m_readDone = number;
    NoteReadChange();
    if (m_worker) {
        m_worker->NoteAnswered(m_handle);
        m_worker->NoteCompletion(true);
    }
}

void CXChannel::CompleteWrite() {
    SetWriteDone(m_writeRequest);
}

// Answers all writes up to the number in one step. With 9 already done, a late 8 changes nothing.
void CXChannel::CompleteWriteUpTo(uint32_t number) {
    // Serial numbers: the done number never moves back.
    if (SerialAfter(number, m_writeDone))
        SetWriteDone(number);
}

// Returns false when the outcome keeps the write queued; nothing is answered then. Otherwise the
// code must be stored first, because SetWriteDone files it together with the number.
bool CXChannel::EndWrite(const xtarvo::Outcome& outcome, uint32_t number) {
    if (xtarvo::StaysQueued(outcome))
        return false;
    m_writeErrorCode = xtarvo::WriteCode(outcome);
    CompleteWriteUpTo(number);
    return true;
}

void CXChannel::SetWriteDone(uint32_t number) {
    m_writeDone = number;
    if (m_waiting) {
        // A link may hand out its answer after later writes were answered.
        m_waiting->answered.emplace_back(number, m_writeErrorCode);
        // The oldest answers go first once the list is full.
        if (m_waiting->answered.size() > 2 * kWaitingWritesMax)
            m_waiting->answered.pop_front();
    }
    if (m_worker)
        m_worker->NoteCompletion(false);
    // Comes last: it needs the new done number to see the channel free, and a refused write inside
    // it overwrites m_writeErrorCode, which by now is on record.
    TakeWaitingWrite();
}

// Milliseconds from n to t, negative when t is overdue: t = 1500 and n = 1000 give 500. Across the
// wrap, t = 100 and n = 4294967000 give 395, one less than the plain difference modulo 2^32.
int32_t CXChannel::TickDistance(uint32_t t, uint32_t n) {
    if (n > t) {
        // t just after the wrap while n is just before it: t lies in the future.
        if (t < kDay && n >= kNearWrap)
            return static_cast<int32_t>(t - n - 1);
        return static_cast<int32_t>(t - n);
    }
    // t just before the wrap while n is just after it: t is overdue.
    if (n < kDay && t >= kNearWrap)
        return static_cast<int32_t>(t - n + 1);
    return static_cast<int32_t>(t - n);
}

// A kind above 0 asks for the read, anything else for the write.
int32_t CXChannel::GetTimeToDue(int kind) const {
    uint32_t n = m_worker ? m_worker->GetCycleTick() : 0;
    return TickDistance(kind > 0 ? m_readDueTick : m_writeTick, n);
}

bool CXChannel::IsReadPending() const {
    return m_readRequest != 0 && SerialAfter(m_readRequest, m_readDone);
}

bool CXChannel::IsWritePending() const {
    return m_writeRequest != 0 && SerialAfter(m_writeRequest, m_writeDone);
}

// Older numbers count as done along with the newest answered one; 0, which stands for no request,
// is never done.
bool CXChannel::IsReadDone(uint32_t number) const {
    return number != 0 && m_readRequest != 0 && !SerialAfter(number, m_readDone);
}

bool CXChannel::IsWriteDone(uint32_t number) const {
    return number != 0 && m_writeRequest != 0 && !SerialAfter(number, m_writeDone);
}

namespace {

struct JobKey {
    CXChannel* channel;
    int rank;      // 0 first, 1 after
    bool pending;  // only ordered within rank 0
    int32_t due;
    // Writes: where the pending write stands among the worker's writes. Writes asked for while
    // the worker was held in a transfer share its tick: they still go in the order asked for.
    uint64_t order;
};

// Orders by rank, then pending before idle, then the most overdue first, so -300000 comes before
// -20. Write jobs are sorted with it as well.
bool ReadOrder(const JobKey& a, const JobKey& b) {
    if (a.rank != b.rank)
        return a.rank < b.rank;
    // Settles everything outside rank 0 in one step: two channels of rank 1 compare as equal and
    // keep their list order.
    if (a.rank != 0 || a.pending != b.pending)
        return a.rank == 0 && a.pending;
    if (!a.pending)
        return false;
    if (a.due != b.due)
        return a.due < b.due;
    if (a.order != b.order)
        return a.order < b.order;
    return a.channel->CompareAddress(*b.channel) < 0;
}

}  // namespace

// Reorders the list in place without adding or dropping a channel. Any mode other than the read
// and write jobs sorts by address alone.
void CXChannelArray::SortJobs(int mode) {
    std::vector<JobKey> keys;
    keys.reserve(size());
    for (CXChannel* c : *this) {
        JobKey k{c, 0, false, 0, 0};
        if (mode == kReadJobs) {
            // With access above 2 a channel takes its place among the reads only until its initial
            // read is done; after that it goes to the end.
            k.rank = (c->GetAccess() > 2 && c->IsInitialReadDone()) ? 1 : 0;
            k.pending = c->IsReadPending();
            if (k.pending)
                k.due = c->GetTimeToDue(1);
        } else if (mode == kWriteJobs) {
            k.rank = c->GetAccess() >= 2 ? 0 : 1;
            k.pending = c->IsWritePending();
            if (k.pending) {
                k.due = c->GetTimeToDue(0);
                k.order = c->GetWriteOrder();
            }
        }
        keys.push_back(k);
    }
    // A stable merge sort on keys taken once: a channel's compare that is not a strict order
    // then misorders at worst, it cannot run past the list.
    if (mode == kReadJobs || mode == kWriteJobs) {
        std::stable_sort(keys.begin(), keys.end(), ReadOrder);
    } else {
        std::stable_sort(keys.begin(), keys.end(), [](const JobKey& a, const JobKey& b) {
            return a.channel->CompareAddress(*b.channel) < 0;
        });
    }
    for (size_t i = 0; i < keys.size(); ++i)
        (*this)[i] = keys[i].channel;
    DumpJobs(mode);
}

// The worker is taken from the first channel, so a list is expected to hold channels of a single
// worker.
void CXChannelArray::DumpJobs(int mode) const {
    if (empty() || (mode != kReadJobs && mode != kWriteJobs))
        return;
    CXWorker* worker = front()->GetWorker();
    if (!worker)
        return;
    if (mode == kReadJobs && worker->IsReadJobLogOn()) {
        worker->WriteLogHeading("Readjobs", true);
        for (size_t i = 0; i < size(); ++i) {
            const CXChannel* c = (*this)[i];
            std::string text;
            c->FormatAddress(text);
            text += c->IsReadPending() ? "   IsReadingNeeded: TRUE " : "   IsReadingNeeded: FALSE";
            text += c->IsInitialReadDone() ? "   IsInitialReadDone: TRUE"
                                           : "   IsInitialReadDone: FALSE";
            worker->LogJobLine(static_cast<uint16_t>(i), c->GetTimeToDue(1), text);
        }
    } else if (mode == kWriteJobs && worker->IsWriteJobLogOn()) {
        worker->WriteLogHeading("Writejobs", true);
        for (size_t i = 0; i < size(); ++i) {
            const CXChannel* c = (*this)[i];
            // Idle channels are left out but still counted, so the logged index is the position in
            // the whole list and may have gaps.
            if (!c->IsWritePending())
                continue;
            std::string text;
            c->FormatAddress(text);
            worker->LogJobLine(static_cast<uint16_t>(i), c->GetTimeToDue(0), text);
        }
    }
}

// The remaining channels keep their order; the channel itself is not destroyed.
bool CXChannelArray::RemoveFirst(CXChannel* channel) {
    auto it = std::find(begin(), end(), channel);
    if (it == end())
        return false;
    erase(it);
    return true;
}

bool CXChannelArray::Contains(const CXChannel* channel) const {
    return std::find(begin(), end(), channel) != end();
}

// Brings an item text into the form AccessOfSuffix expects: "db10, w4, rw" becomes "DB10W4RW".
std::string CompactItemText(const std::string& text) {
    std::string s;
    for (char c : text)
        if (c != ' ' && c != ',')
            s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Only the beginning is compared, so the two-letter forms must be tested before the single "W" and
// "R", which would match them as well. No suffix means read; 0 means that none fits.
int32_t AccessOfSuffix(const std::string& rest) {
    if (rest.compare(0, 2, "RW") == 0 || rest.compare(0, 2, "WR") == 0)
        return XA_READ_WRITE;
    if (rest.compare(0, 2, "W+") == 0)
        return XA_WRITE_PLUS;
    if (!rest.empty() && rest[0] == 'W')
        return XA_WRITE;
    if (rest.empty() || rest[0] == 'R')
        return XA_READ;
    return 0;
}

std::string NoAccessSuffixText(const std::string& rest) {
    return "'" + rest + "' is no access suffix (,r ,rw ,w ,w+)";
}

// Reads digits from pos and leaves pos behind them. The limit is tested after each digit, so long
// input cannot overflow: with limit 255, "256" fails at its last digit. On failure value is
// untouched. The limit itself must fit into 32 bits signed.
bool ReadDecimal(const std::string& text, size_t& pos, int64_t limit, int32_t& value) {
    int64_t n = 0;
    const size_t begin = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
        n = n * 10 + (text[pos] - '0');
        if (n > limit)
            return false;
        ++pos;
    }
    if (pos == begin)
        return false;
    value = static_cast<int32_t>(n);
    return true;
}

// Read access has no suffix, which matches AccessOfSuffix taking an empty one as read.
const char* AccessSuffix(int32_t access) {
    switch (access) {
        case XA_READ_WRITE:
            return ",rw";
        case XA_WRITE:
            return ",w";
        case XA_WRITE_PLUS:
            return ",w+";
        default:
            return "";
    }
}

// A type that is not listed gives 0, which the caller cannot tell from a real zero.
uint32_t UnsignedOfValue(int32_t type, const XValue& value) {
    switch (type) {
        case XT_BOOL:
            return value.b != 0 ? 1 : 0;
        case XT_UINT8:
            return value.u8;
        case XT_UINT16:
            return value.u16;
        case XT_UINT32:
            return value.u32;
        default:
            return 0;
    }
}

// Higher bits are cut off, so 300 stored as XT_UINT8 becomes 44. False means that the type is not
// covered and value is unchanged.
bool PutUnsignedValue(int32_t type, uint32_t v, XValue& value) {
    switch (type) {
        case XT_BOOL:
        case XT_UINT8:
            value.u8 = static_cast<uint8_t>(v);
            return true;
        case XT_UINT16:
            value.u16 = static_cast<uint16_t>(v);
            return true;
        case XT_UINT32:
            value.u32 = v;
            return true;
        default:
            return false;
    }
}

// The result is cut toward zero, so -2.7 gives -2. NaN is tested first because it would fail both
// comparisons and reach the cast, which is undefined for it; the bounds are returned directly for
// the same reason, as a double at the limit may not fit into the integer.
int64_t TruncateToRange(double d, int64_t lo, int64_t hi) {
    if (std::isnan(d))
        return 0;
    if (d <= static_cast<double>(lo))
        return lo;
    if (d >= static_cast<double>(hi))
        return hi;
    return static_cast<int64_t>(d);
}

}  // namespace driverkit
