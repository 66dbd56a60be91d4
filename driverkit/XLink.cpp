/*
 * Serves one client's item list: address texts become channels shared through a worker, requests
 * are noted as numbers on list entries, and answers are handed out once the worker has completed
 * them. Open binds the link to a worker, AddItem fills the lists, QueryRead and Write store
 * request numbers through ForEachListed, and Read, WriteReady and HandOut all collect through
 * CollectReady, which clears the numbers again. m_mutex guards the lists and the worker pointer;
 * where both locks are needed, the worker lock is taken inside it. Close gives back the channels
 * before the worker.
 */
#include "driverkit/XLink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <vector>

#include "base/Texte.h"
#include "base/XParser.h"
#include "driverkit/XCollector.h"
#include "driverkit/XShell.h"
#include "driverkit/XWorker.h"
#include "driverkit/XmlCommand.h"
#include "platform/text/NoCase.h"

namespace driverkit {

using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

namespace {

// One switch for all links of the process; atomic because it is set without any link's mutex.
std::atomic<bool> g_arrayLimit{false};

// The errors block of QueryRead and Write: count longs, zero-filled, also for count <= 0.
std::int32_t* NewErrorBlock(std::int32_t count) {
    // A negative count becomes 0 before the conversion, which would otherwise yield a huge size. A
    // count of 3 asks for 12 bytes.
    size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    auto* block = static_cast<std::int32_t*>(platform::CoTaskMemAlloc(n * sizeof(std::int32_t)));
    if (block && n)
        std::memset(block, 0, n * sizeof(std::int32_t));
    return block;
}

// Frees the caller's text and hands it the new one; false (text unchanged) without memory.
bool ReplaceText(BSTR* text, const std::string& utf8) {
    // The new text is made before the old one is freed, so a failure leaves the caller with a
    // valid text.
    BSTR fresh = platform::BstrFromUtf8(utf8);
    if (!fresh)
        return false;
    platform::SysFreeString(*text);
    *text = fresh;
    return true;
}

// Takes the worker lock for one data call.
class WorkerLock {
public:
    // A null worker is accepted and simply leaves nothing held, so callers need no test of their
    // own before the start.
    explicit WorkerLock(CXWorker* worker, const char* caller,
                        uint32_t timeout = xbase::CLockAble::kInfinite)
        : m_worker(worker) {
        // Forgetting the worker after a failed or timed-out Lock keeps the destructor from
        // unlocking what was not acquired.
        if (m_worker && !m_worker->Lock(timeout, caller))
            m_worker = nullptr;
    }
    ~WorkerLock() {
        if (m_worker)
            m_worker->Unlock();
    }
    bool Held() const { return m_worker != nullptr; }
    // A copy would unlock the same worker a second time.
    WorkerLock(const WorkerLock&) = delete;
    WorkerLock& operator=(const WorkerLock&) = delete;

private:
    CXWorker* m_worker;
};

}  // namespace

CXLink::CXLink() : m_texts(std::make_unique<xbase::CTexte>()) {
    m_texts->SetParent(this);
    m_texts->LoadDefaults();
    m_texts->SetLanguage(0);
}

CXLink::~CXLink() {
    // Named with its class because a destructor does not reach overrides of derived classes; their
    // part of Close must have run before this point.
    CXLink::Close();
    m_texts.reset();
}

xbase::CTexte* CXLink::GetTexts() const {
    return m_texts.get();
}
intptr_t CXLink::Reserved(intptr_t) {
    return 1;
}

int CXLink::GetVariantCode() {
    return -1;
}
std::string CXLink::GetTypeNameText() {
    return std::string();
}
std::unique_ptr<CXChannel> CXLink::ParseChannel(const std::string&) {
    return nullptr;
}

// CreateChannel judges a channel by its ParseProblem alone, so a refusal without a reason would
// pass as accepted. A reason the parser already gave is kept. The channel must not be null when
// `taken` is false.
std::unique_ptr<CXChannel> CXLink::Parsed(std::unique_ptr<CXChannel> channel, bool taken) {
    if (!taken && channel->ParseProblem().empty())
        channel->Refuse("it is no address of this server");
    return channel;
}

CXChannel* CXLink::CreateChannel(const std::string& address) {
    std::unique_ptr<CXChannel> channel = ParseChannel(address);
    // Ownership passes to the caller as a raw pointer; a refused channel is destroyed here with
    // its unique_ptr.
    return channel && channel->ParseProblem().empty() ? channel.release() : nullptr;
}
void CXLink::FormatItemText(std::string&) {}
void CXLink::LoadSpecialItems(std::string&) {}
int CXLink::IsSimulationSupported() {
    return 0;
}
int CXLink::IsSimulationActive() {
    return 0;
}
int CXLink::ToggleSimulation(std::string&) {
    return 0;
}
int CXLink::IsEditChannelSupported() {
    return 0;
}
int CXLink::IsSelectLanguageSupported() {
    return 1;
}
int CXLink::ConfigConnection(std::string&) {
    return 0;
}
int CXLink::ReservedOne(intptr_t) {
    return 0;
}
bool CXLink::ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) {
    // The qualified name selects the namespace's free function; the bare name would find this
    // member.
    return driverkit::ProcessXmlCommand(*this, text, ok, result);
}

// Takes m_mutex, which is not recursive, so code already holding it must use WorkerInLock instead.
CXWorker* CXLink::GetWorker() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_worker;
}

CXCollector* CXLink::GetCollector() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_collector;
}

bool CXLink::IsOpen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_collector && m_worker;
}

// The mutex is held throughout, so two concurrent calls cannot both bind. Collector and worker are
// stored only after the collector delivered a worker, which keeps the two pointers either both set
// or both null.
bool CXLink::Open(CXCollector* collector, const std::string& connection, const std::string& key) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if ((m_collector && m_worker) || !collector)
        return false;
    CXWorker* worker = collector->GetWorker(this, connection, key);
    if (!worker) {
        m_collector = nullptr;
        return false;
    }
    m_collector = collector;
    m_worker = worker;
    worker->SetRecentLink(this);
    return true;
}

int CXLink::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    bool keep = false;
    // A link that was not opened skips the releases but still has its lists and marks reset.
    if (m_collector && m_worker) {
        // m_items has one entry per use, so a channel added twice is released twice. This must
        // precede ReleaseWorker, which may delete the worker.
        for (CXChannel* channel : m_items)
            m_worker->ReleaseChannel(channel);
        // The worker may outlive this link; it must not ask a deleted link for anything.
        m_worker->ClearRecentLink(this);
        m_collector->ReleaseWorker(this, m_worker);
        // A class that keeps its workers keeps the link bound too: it counts as open, so a
        // second start of the same object is refused.
        keep = m_collector->KeepsWorkers();
    }
    // Without this the lists would name channels that are deleted by now.
    m_items.clear();
    m_readList.clear();
    m_writeList.clear();
    // m_nextUse is not reset: its values only have to grow, not start at 0.
    m_firstUse.clear();
    // The marks count the answers of the worker just left; compared with another worker's counts
    // they could match by chance and hide due answers.
    m_seenCompletions[0] = m_seenCompletions[1] = kNotSeen;
    m_seenAnswers = kNotSeen;
    if (!keep) {
        m_collector = nullptr;
        m_worker = nullptr;
    }
    return 0;
}

// Works on uses, not on addresses. With uses A, B, A, the first call for A removes the last entry
// and keeps A's handle valid; the second removes the remaining one and takes A off both lists.
bool CXLink::ReleaseItem(int32_t handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto entry = m_readList.find(handle);
    if (!m_collector || !m_worker || entry == m_readList.end())
        return false;
    // Copied out now because erasing the handle below invalidates `entry`.
    CXChannel* channel = entry->second.channel;
    // The latest use goes; the lists keep the handle while another use holds it.
    auto use = std::find(m_items.rbegin(), m_items.rend(), channel);
    if (use == m_items.rend())
        return false;
    // A reverse iterator's base() points one element further on, so it is advanced once first to
    // erase exactly the use that was found.
    m_items.erase(std::next(use).base());
    if (std::find(m_items.begin(), m_items.end(), channel) == m_items.end()) {
        m_readList.erase(handle);
        m_writeList.erase(handle);
        // If the channel is added again later, it gets a new place behind the items present by
        // then.
        m_firstUse.erase(channel);
    }
    // Comes last because the channel may be gone afterwards, and the lists must not name it by
    // then.
    m_worker->ReleaseChannel(channel);
    return true;
}

// Reads m_worker without locking: the caller holds m_mutex, as AddItem does.
CXChannel* CXLink::AddChannel(const std::string& address) {
    if (!m_worker)
        return nullptr;
    return m_worker->ShareChannel(CreateChannel(address));
}

// Sets the stop flag only when no other link uses the worker, so one client cannot halt another's
// connection. The count and the flag are handled under one hold of the worker lock. The answer is
// 1 in either case.
int CXLink::StopRunning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_worker) {
        WorkerLock workerLock(m_worker, "CXLink::StopRunning");
        if (m_worker->GetLinkCount() <= 1)
            m_worker->SetStopRunning(true);
    }
    return 1;
}

int CXLink::ShowObserver() {
    // GetWorker has released m_mutex before the shell is called; before the start the shell gets
    // null.
    Shell().ShowObserver(GetWorker());
    return 0;
}

// Reads one or two digits after "COM" in either case and ignores what follows: "com3" gives 2,
// "COM12:9600" gives 11. Three digits in a row, as in "COM123", give -1, and so does "COM0",
// because n stays 0.
int CXLink::GetComPortIndex(const std::string& text) {
    const std::string t = platform::text::ToUpperAscii(text);
    if (t.size() < 4 || t.compare(0, 3, "COM") != 0)
        return -1;
    std::string rest = t.substr(3);
    // The cast matters because isdigit is undefined for negative char values. The size tests below
    // come first so that no index runs past the end.
    auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(rest[i])) != 0; };
    // Cuts the text at the first non-digit after position 0: "1,9600" becomes "1". With three
    // leading digits neither branch cuts, and the length test below refuses the text.
    if (rest.size() == 1 || !digit(1))
        rest.resize(1);
    else if (rest.size() == 2 || !digit(2))
        rest.resize(2);
    if (rest.size() > 2)
        return -1;
    int n = 0;
    for (char c : rest) {
        // Catches a first character that is no digit: "COMX" leaves n at 0 and so gives -1.
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        n = n * 10 + (c - '0');
    }
    return n - 1;
}

HRESULT CXLink::Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) {
    if (!text || !info || !ok)
        return E_POINTER;
    std::string address = platform::Utf8FromBstr(*text);
    if (address.size() >= 2 && address[0] == '<' && address[1] == '?') {
        // Refusal questions are answered here, before the overridable command handler sees the
        // text.
        if (AnswerRefusal(address)) {
            if (!ReplaceText(text, address))
                return E_OUTOFMEMORY;
            *ok = VARIANT_TRUE;
            return S_OK;
        }
        HRESULT result = S_OK;
        if (ProcessXmlCommand(text, ok, &result))
            return result;
    }
    // This channel only checks the address and is destroyed on return; nothing is added to the
    // link's lists.
    std::unique_ptr<CXChannel> channel(CreateChannel(address));
    if (!channel) {
        *ok = VARIANT_FALSE;
        // A refused address is no call failure: the verdict is in *ok, and neither *text nor *info
        // is touched.
        return S_OK;
    }
    std::string canonical;
    channel->FormatAddress(canonical);
    // An accepted address comes back in the channel's own spelling.
    if (!ReplaceText(text, canonical))
        return E_OUTOFMEMORY;
    *info = XItemInfo{0, channel->GetAccess(), channel->GetType()};
    *ok = VARIANT_TRUE;
    return S_OK;
}

std::string CXLink::AddressProblem(const std::string& address) {
    const std::unique_ptr<CXChannel> channel = ParseChannel(address);
    // Also empty when the class reads no addresses at all, so an empty reason alone does not prove
    // that the address is accepted.
    return channel ? channel->ParseProblem() : std::string();
}

bool CXLink::IsRefusalQuestion(const std::string& text) {
    // Spares plain addresses the XML parse.
    if (text.compare(0, 2, "<?") != 0)
        return false;
    xbase::CXParser request;
    if (!request.Parse(text))
        return false;
    const xbase::CXParserElement* asked = request.Root().FindElement("request", false);
    return asked && (asked->FindElement("ConnectionRefusal", false) ||
                     asked->FindElement("AddressRefusal", false));
}

bool CXLink::AnswerRefusal(std::string& text) {
    xbase::CXParser request;
    if (!request.Parse(text))
        return false;
    const xbase::CXParserElement* asked = request.Root().FindElement("request", false);
    if (!asked)
        return false;
    // The connection's reason is the default; an AddressRefusal element replaces it and wins when
    // the request holds both. With neither element the document is left to the command handler.
    const char* kind = "ConnectionRefusal";
    std::string reason = m_connectionRefusal;
    if (const xbase::CXParserElement* address = asked->FindElement("AddressRefusal", false)) {
        kind = "AddressRefusal";
        const xbase::CXAttribute* text = address->FindAttribute("Address", false);
        // Without an Address attribute there is nothing to check, and the reason stays empty.
        reason = text ? AddressProblem(text->TextValue()) : std::string();
    } else if (!asked->FindElement("ConnectionRefusal", false)) {
        return false;
    }
    xbase::CXParser answer;
    answer.Root().AddChild(std::make_unique<xbase::CXParserObject>(
        &answer.Root(), xbase::CXParserObject::kProcessing,
        "xml version=\"1.0\" encoding=\"utf-8\" standalone='no'"));
    // Yields a result element holding one element of the asked kind with its Reason, which may be
    // empty.
    answer.Root().AddElement("result")->AddElement(kind)->AddAttribute("Reason", reason);
    return answer.SaveToString(text);
}

HRESULT CXLink::AddItem(BSTR address, XItemRef* ref) {
    if (!ref)
        return E_POINTER;
    *ref = XItemRef{0, 0, 0, -1};
    // Held to the end, so that the channel cannot be released by a concurrent Close before it is
    // on the lists.
    std::lock_guard<std::mutex> lock(m_mutex);
    CXChannel* channel = AddChannel(platform::Utf8FromBstr(address));
    // A refused address or a link without a worker also returns S_OK; the client recognises it by
    // the handle 0 set above.
    if (!channel)
        return S_OK;
    {
        // Read first: the mark is the worker thread's, so it changes under the worker lock.
        WorkerLock workerLock(m_worker, "CXLink::AddItem");
        channel->SetInitialReadDone(false);
    }
    int32_t handle = channel->GetHandle();
    // Adding an address twice gives two uses here but one entry in each map. emplace leaves an
    // existing entry alone, so a request already pending on it survives.
    m_items.Add(channel);
    m_firstUse.emplace(channel, m_nextUse++);  // a later use keeps the first one's place
    m_readList.emplace(handle, Entry{channel, 0});
    // Read-only items stay off this list, which is why Write answers -1 for them.
    if (channel->GetAccess() != XA_READ)
        m_writeList.emplace(handle, Entry{channel, 0});
    *ref = XItemRef{handle, channel->GetAccess(), channel->GetType(), channel->GetSize()};
    return S_OK;
}

HRESULT CXLink::NormalizeItemText(BSTR* text, VARIANT_BOOL* ok) {
    if (!text || !ok)
        return E_POINTER;
    std::string s = platform::Utf8FromBstr(*text);
    FormatItemText(s);
    if (!ReplaceText(text, s))
        return E_OUTOFMEMORY;
    *ok = VARIANT_TRUE;
    return S_OK;
}

HRESULT CXLink::GetSpecialItems(BSTR* list) {
    if (!list)
        return E_POINTER;
    std::string names;
    LoadSpecialItems(names);
    // Allocated before *list is written, so a failure leaves the caller's pointer as it was.
    BSTR fresh = platform::BstrFromUtf8(names);
    if (!fresh)
        return E_OUTOFMEMORY;
    *list = fresh;
    return S_OK;
}

HRESULT CXLink::GetState(std::int32_t* state) {
    if (!state)
        return E_POINTER;
    // A link without a worker reports standby, not an error.
    CXWorker* worker = GetWorker();
    *state = worker ? worker->GetState() : XS_STANDBY;
    return S_OK;
}

HRESULT CXLink::Stop() {
    // Called virtually, unlike in the destructor, so a class's own Close runs.
    Close();
    return S_OK;
}

HRESULT CXLink::Reserved(std::int32_t) {
    return S_OK;
}

HRESULT CXLink::GetTypeName(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = platform::BstrFromUtf8(GetTypeNameText());
    return *name ? S_OK : E_OUTOFMEMORY;
}

// One bad request does not stop the others: the call returns S_OK and each request's result is in
// the errors block, which passes to the caller. Both locks are held for the whole batch. After
// Close the lists are empty, so each request gets -1.
template <typename Job, typename Take>
HRESULT CXLink::ForEachListed(std::int32_t count, const Job* requests, std::int32_t** errors,
                              List& list, const char* caller, Take take) {
    if (!errors || (!requests && count > 0))
        return E_POINTER;
    std::int32_t* block = NewErrorBlock(count);
    if (!block)
        return E_OUTOFMEMORY;
    *errors = block;
    // The caller still gets a block, and no lock is taken.
    if (count <= 0)
        return S_OK;
    std::lock_guard<std::mutex> lock(m_mutex);
    WorkerLock workerLock(m_worker, caller);
    for (std::int32_t i = 0; i < count; ++i) {
        const Job& r = requests[i];
        // Handle 0 is what AddItem reports for a refused item, so it is not looked up.
        auto it = r.handle != 0 ? list.find(r.handle) : list.end();
        block[i] = it == list.end() ? -1 : take(r, it->second);
    }
    return S_OK;
}

HRESULT CXLink::QueryRead(std::int32_t count, const XReadRequest* requests, std::int32_t** errors) {
    const bool ignoreFlag = m_ignoreReadFlag;
    return ForEachListed(count, requests, errors, m_readList, "CXLink::QueryRead",
                         [ignoreFlag](const XReadRequest& r, Entry& entry) -> std::int32_t {
                             // A new request replaces the number of one still pending, so Read
                             // then waits for the newer one.
                             entry.number = entry.channel->RequestRead(
                                 static_cast<uint32_t>(r.delay), ignoreFlag ? 0 : r.atOnce);
                             return 0;
                         });
}

HRESULT CXLink::Write(std::int32_t count, const XWriteRequest* requests, std::int32_t** errors) {
    return ForEachListed(count, requests, errors, m_writeList, "CXLink::Write",
                         [](const XWriteRequest& r, Entry& entry) -> std::int32_t {
                             uint32_t number = 0;
                             const std::int32_t refused =
                                 entry.channel->RequestClientWrite(r.type, r.value, r.time, number);
                             // A refused write keeps the previous number, so the result of an
                             // earlier accepted write stays due.
                             if (refused == 0)
                                 entry.number = number;
                             return refused;
                         });
}

HRESULT CXLink::Read(std::int32_t* count, XItemValue** values) {
    if (!count || !values)
        return E_POINTER;
    return CollectBlock(count, values, true);
}

HRESULT CXLink::WriteReady(std::int32_t* count, XItemValue** results) {
    if (!count || !results)
        return E_POINTER;
    return CollectBlock(count, results, false);
}

// Full batches reach the sink while CollectReady still holds the link's mutex, so the sink must
// not call back into methods that lock it. Only the last flush runs after the locks are released.
HRESULT CXLink::HandOut(bool reads, XRecordSink& sink) {
    // In batches on the stack: the sink copies each, then its texts and blocks go.
    constexpr std::size_t kBatch = 32;
    XItemValue batch[kBatch];
    std::size_t n = 0;
    auto flush = [&] {
        sink.Put(batch, n);
        for (std::size_t i = 0; i < n; ++i)
            FreeXValue(batch[i].type, batch[i].value);
        n = 0;
    };
    const HRESULT hr = CollectReady(
        reads, [](std::size_t) { return true; },
        [&](std::size_t) -> XItemValue& { return batch[n] = XItemValue{}; },
        [&](std::size_t) {
            if (++n == kBatch)
                flush();
        });
    // Delivers the remainder: 70 records go out as 32, 32 and 6. With nothing ready the sink gets
    // a Put of 0 records.
    flush();
    return hr;
}

// *count and *values are written when the worker was busy or when there are records; if nothing is
// ready, `begin` is not called and both stay as the caller set them.
HRESULT CXLink::CollectBlock(std::int32_t* count, XItemValue** values, bool reads) {
    XItemValue* block = nullptr;
    std::size_t n = 0;
    const HRESULT hr = CollectReady(
        reads,
        [&](std::size_t ready) {
            if (ready == 0) {
                // The worker was busy: the caller is told so by an empty answer.
                *count = 0;
                *values = nullptr;
                return true;
            }
            n = ready;
            block = static_cast<XItemValue*>(platform::CoTaskMemAlloc(n * sizeof(XItemValue)));
            if (block)
                std::memset(static_cast<void*>(block), 0, n * sizeof(XItemValue));
            // False makes CollectReady put the request numbers back and return E_OUTOFMEMORY.
            return block != nullptr;
        },
        [&](std::size_t i) -> XItemValue& { return block[i]; }, [](std::size_t) {});
    if (block) {
        *count = static_cast<std::int32_t>(n);
        *values = block;
    }
    return hr;
}

void CXLink::BeforeHandOut(bool) {}

template <class Begin, class Each, class Placed>
HRESULT CXLink::CollectReady(bool reads, Begin begin, Each each, Placed placed) {
    // Runs before any lock is taken, so an override may call methods that lock m_mutex.
    BeforeHandOut(reads);
    std::lock_guard<std::mutex> lock(m_mutex);
    WorkerLock workerLock(m_worker, reads ? "CXLink::Read" : "CXLink::WriteReady", m_readyLockWait);
    // Held() is also false without a worker, so m_worker is tested too: an unopened link is not a
    // busy one.
    if (m_worker && !workerLock.Held()) {
        // The cycle holds the worker: no answers this time rather than a blocked client.
        begin(0);
        return S_OK;
    }
    List& list = reads ? m_readList : m_writeList;
    // Nothing answered since the last walk handed out all that was done: a pass of a link
    // with thousands of items then costs no walk at all.
    uint64_t& seen = m_seenCompletions[reads ? 0 : 1];
    const uint64_t completions = m_worker ? m_worker->GetCompletions(reads) : kNotSeen;
    if (completions != kNotSeen && completions == seen)
        return S_OK;
    // Cleared up front so that leaving early with answers still due makes the next call look
    // again; only a complete pass stores the count below.
    seen = kNotSeen;
    bool limit = g_arrayLimit.load();
    int arrays = 0;
    // Taken entries get number 0 at once, so an item added twice is handed out once; the
    // numbers come back when no block can be had.
    std::vector<std::pair<List::iterator, uint32_t>>& ready = m_ready;
    ready.clear();
    bool cut = false;
    // Returns false only to end the walk; entries with nothing pending or not yet done are passed
    // over.
    auto take = [&](CXChannel* channel, List::iterator it) {
        if (it == list.end() || it->second.number == 0)
            return true;
        bool done = reads ? channel->IsReadDone(it->second.number)
                          : channel->IsWriteDone(it->second.number);
        if (!done)
            return true;
        // With arrays A, B and C done, A and B are taken and C stops the walk. C's number is
        // untouched, so it stays due.
        if (limit && IsArrayType(channel->GetType()) && ++arrays > 2) {
            cut = true;
            return false;
        }
        // The number is saved before it is cleared: it is needed to undo the taking and to look up
        // the write's result.
        ready.emplace_back(it, it->second.number);
        it->second.number = 0;
        return true;
    };
    // A read is only ever done through an answer, and all that were done had been handed out
    // when the log ended at m_seenAnswers: the items answered since, in the items' order, are
    // what a walk of all items would find.
    const int32_t* answered = nullptr;
    const int32_t* answeredEnd = nullptr;
    const uint64_t answersEnd = reads && m_worker ? m_worker->GetAnsweredEnd() : kNotSeen;
    // When the worker's log cannot answer from the mark on, the full walk below is used. Writes
    // take the full walk as well.
    if (reads && m_worker && m_seenAnswers != kNotSeen &&
        m_worker->AnsweredSince(m_seenAnswers, answered, answeredEnd)) {
        std::vector<std::pair<uint64_t, List::iterator>>& due = m_due;
        due.clear();
        for (; answered != answeredEnd; ++answered) {
            // Handles not on this link's list are skipped. One answered twice may enter `due`
            // twice, but `take` clears its number the first time.
            auto it = list.find(*answered);
            if (it == list.end() || it->second.number == 0)
                continue;
            auto use = m_firstUse.find(it->second.channel);
            if (use != m_firstUse.end())
                due.emplace_back(use->second, it);
        }
        // Answers arrive in any order: places 5 and 0 answered in that order are handed out as 0,
        // then 5.
        std::sort(due.begin(), due.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [use, it] : due)
            if (!take(it->second.channel, it))
                break;
    } else {
        for (CXChannel* channel : m_items)
            if (!take(channel, list.find(channel->GetHandle())))
                break;
    }
    // After a cut some answers before the log's end are still due, so the mark cannot move there
    // and the next call walks all items.
    if (reads)
        m_seenAnswers = cut ? kNotSeen : answersEnd;
    // A cut cannot lead here, since two arrays have been taken by then, so the pass was complete
    // and its count may be stored.
    if (ready.empty()) {
        seen = completions;
        return S_OK;
    }
    if (!begin(ready.size())) {
        for (auto& [it, number] : ready)
            it->second.number = number;  // the answers stay due for the next call
        // The mark was already moved past these answers; without this the next pass would start
        // behind them and miss them.
        if (reads)
            m_seenAnswers = kNotSeen;
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < ready.size(); ++i) {
        CXChannel* channel = ready[i].first->second.channel;
        XItemValue& v = each(i);
        v.handle = channel->GetHandle();
        // The value first: a channel that takes its status with the value sets it there.
        channel->GetValue(v.type, v.value, v.time);
        // A write's status is asked by its saved number, since the entry's own is already 0.
        v.status = reads ? channel->GetErrorCode() : channel->GetWriteErrorCodeOf(ready[i].second);
        placed(i);
    }
    // Erased only after all records are filled, because the loop above reaches the channels
    // through these entries. Erasing from an unordered_map leaves the other iterators valid.
    if (reads) {
        // Write-only items are read once: their first value takes them off the read list.
        for (auto& [it, number] : ready)
            if (it->second.channel->GetAccess() > XA_READ_WRITE)
                list.erase(it);
    }
    if (!cut)
        seen = completions;
    return S_OK;
}

// Takes effect with the next collecting call of any link; a pass already running keeps the value
// it read.
void CXLink::SetArrayLimitForTest(bool on) {
    g_arrayLimit.store(on);
}

}  // namespace driverkit
