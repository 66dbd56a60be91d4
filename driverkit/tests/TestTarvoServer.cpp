// A communication server for tests: IXTarvo over an in-memory item table shared by all its
// objects, as a PLC would be. Item addresses read "TYPE:NAME[:COUNT],ACCESS" with the type
// code, an element count for array types and the access "r", "rw", "w" or "w+". An item whose
// name begins with "fail" reads with status -45. Text commands (Request with "<?"):
// "<?calls" answers how many calls ran on the main thread and how many elsewhere.
//
// Started by activation with "-Embedding". It ends when it has had no object for 2 s, or
// 20 s after its start when no object was ever made. Its process id goes to
// "TestTarvoServer.pid" in the data root. $QUORVIX_TEST_PEER_UID sets the user id that
// peers must have.

#include "driverkit/tests/TestTarvoServer.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DataRoot.h"
#include "platform/activation/ActivationServer.h"
#include "platform/loop/MessageLoop.h"
#include "platform/text/NoCase.h"
#include "xtarvo/XTarvo.h"
#include "xtarvo/tests/TestServer.h"

using namespace platform;
using namespace xtarvo;
using xtarvo::test::ClassFactory;
using xtarvo::test::HandRecords;
using xtarvo::test::NewErrorsBlock;
using xtarvo::test::TestAddress;
using xtarvo::test::TestLinkBase;
using xtarvo::test::WritePidFile;

namespace {

// Written once at the top of main, before a class is registered and calls can arrive, and only
// read after that, so it needs no lock.
std::thread::id g_mainThread;
std::atomic<int> g_callsOnMain{0}, g_callsElsewhere{0};

// Each interface method of Link calls this first, before it checks its arguments, so refused calls
// count too. The thread tells the apartments apart: the single-threaded server is tied to the loop
// of the main thread.
void CountCall() {
    (std::this_thread::get_id() == g_mainThread ? g_callsOnMain : g_callsElsewhere)++;
}

// One item's value in three forms: numbers of every scalar type as a double, texts as UTF-8,
// arrays as raw bytes. `type` says which one is served, and `count` is -1 for an item that is no
// array.
struct TableItem {
    std::int32_t type = 0;
    std::int32_t count = -1;
    double number = 0;
    std::string text;
    std::vector<std::uint8_t> elements;
    double time = 0;
};

// The "PLC": items by name.
std::mutex g_tableMutex;
// Items are never erased, so they outlive the links that made them and a value written through one
// link is read by the others. Where a link holds its own mutex_ as well, that one is taken first
// and g_tableMutex second. Keep this order, or two calls can block each other.
std::map<std::string, TableItem> g_table;

// Splits at the last comma, then reads the front. "8:Motor:4,rw" gives access "rw" and the body
// "8:Motor:4"; the first scan takes type 8 and "Motor" and stops at 7 of 9 characters, the second
// takes ":4" and ends at 9. On false `a` may already hold the access.
bool ParseAddress(const std::string& text, TestAddress& a) {
    auto comma = text.rfind(',');
    if (comma == std::string::npos)
        return false;
    // Lower-cased first, so that an address from NormalizeItemText, which is all upper case, still
    // names its access.
    a.access = xtarvo::test::ParseTestAccess(platform::text::ToLowerAscii(text.substr(comma + 1)));
    if (a.access == 0)
        return false;
    std::string body = text.substr(0, comma);
    char name[128] = {};
    int type = 0, count = -1, used = 0;
    // %n does not count in the result, so 2 means that type and name were both read. The width of
    // 127 leaves room for the closing zero. A longer name stops the scan early and fails below, as
    // no ":" follows.
    if (std::sscanf(body.c_str(), "%d:%127[A-Za-z0-9_]%n", &type, name, &used) < 2)
        return false;
    if (static_cast<std::size_t>(used) != body.size()) {
        int more = 0;
        // The body must be used up to its end: in "1:A:3x" the scans take 3 and 2 of 6 characters,
        // so the address is refused. A count of 0 or less is refused as well.
        if (std::sscanf(body.c_str() + used, ":%d%n", &count, &more) < 1 || count < 1 ||
            static_cast<std::size_t>(used + more) != body.size())
            return false;
    }
    if (!xtarvo::test::ValidTestType(type, count))
        return false;
    a.type = type, a.count = count, a.name = name;
    return true;
}

// The caller must hold g_tableMutex, also while it uses the reference. The first address that
// names an item fixes its type and count; a later one with others gets the item as it is, so the
// caller has to compare them.
TableItem& ItemFor(const TestAddress& a) {
    auto [it, fresh] = g_table.try_emplace(a.name);
    if (fresh) {
        TableItem& t = it->second;
        t.type = a.type, t.count = a.count;
        t.text = "text of " + a.name;
        t.number = 1.5;
        if (a.count > 0) {
            t.elements.resize(static_cast<std::size_t>(a.count) * ElementSize(a.type));
            // Bytes that differ by place show a shifted or cut array at once: 2 elements of 4
            // bytes hold 1 to 8.
            for (std::size_t i = 0; i < t.elements.size(); ++i)
                t.elements[i] = static_cast<std::uint8_t>(i + 1);
        }
        t.time = 45000.25;
    }
    return it->second;
}

// Texts and arrays are fresh allocations that belong to whoever receives the value, so the table's
// own data never leaves the process. The caller must hold g_tableMutex. Integers cut the fraction:
// the initial 1.5 reads as 1.
void FillValue(const TableItem& t, XValue& v) {
    // Clears the whole value, not only the member set below, so an unknown type or an empty array
    // leaves zeros and a null pointer.
    std::memset(&v, 0, sizeof v);
    switch (t.type) {
        case XT_DOUBLE:
            v.dbl = t.number;
            break;
        case XT_TEXT:
            v.text = BstrFromUtf8(t.text);
            break;
        case XT_FLOAT:
            v.flt = static_cast<float>(t.number);
            break;
        case XT_BOOL:
            v.b = t.number != 0;
            break;
        case XT_INT8:
            v.i8 = static_cast<std::int8_t>(t.number);
            break;
        case XT_UINT8:
            v.u8 = static_cast<std::uint8_t>(t.number);
            break;
        case XT_INT16:
            v.i16 = static_cast<std::int16_t>(t.number);
            break;
        case XT_UINT16:
            v.u16 = static_cast<std::uint16_t>(t.number);
            break;
        case XT_INT32:
            v.i32 = static_cast<std::int32_t>(t.number);
            break;
        case XT_UINT32:
            v.u32 = static_cast<std::uint32_t>(t.number);
            break;
        case XT_INT64:
            v.i64 = static_cast<std::int64_t>(t.number);
            break;
        default:
            if (ElementSize(t.type) && !t.elements.empty()) {
                v.array.count = t.count;
                v.array.elements = CoTaskMemAlloc(t.elements.size());
                std::memcpy(v.array.elements, t.elements.data(), t.elements.size());
            }
    }
}

// `type` picks the member of `v` to read and must be the item's own type. Write makes sure of that
// before it calls. The caller must hold g_tableMutex.
void StoreValue(TableItem& t, std::int32_t type, const XValue& v, double time) {
    t.time = time;
    switch (type) {
        case XT_DOUBLE:
            t.number = v.dbl;
            break;
        case XT_TEXT:
            t.text = Utf8FromBstr(v.text);
            break;
        case XT_FLOAT:
            t.number = v.flt;
            break;
        case XT_BOOL:
        case XT_UINT8:
            t.number = v.u8;
            break;
        case XT_INT8:
            t.number = v.i8;
            break;
        case XT_INT16:
            t.number = v.i16;
            break;
        case XT_UINT16:
            t.number = v.u16;
            break;
        case XT_INT32:
            t.number = v.i32;
            break;
        case XT_UINT32:
            t.number = v.u32;
            break;
        case XT_INT64:
            t.number = static_cast<double>(v.i64);
            break;
        default:
            if (std::size_t es = ElementSize(type); es && v.array.elements && v.array.count > 0) {
                // An array never changes its size: for 4 elements of 2 bytes, a write of 2
                // elements replaces the first 4 bytes and keeps the rest, and a write of 6 is cut
                // to 8 bytes.
                std::size_t n =
                    std::min(t.elements.size(), static_cast<std::size_t>(v.array.count) * es);
                std::memcpy(t.elements.data(), v.array.elements, n);
            }
    }
}

// Shared by all links, so a handle of one link is never valid in another. Counting starts well
// above 0, which AddItem returns for a refused item.
std::atomic<std::int32_t> g_nextHandle{1000};

// One client's connection: its item entries and their flags belong to the link and are guarded by
// mutex_, while the values lie in the shared table. Reads and writes take two calls each:
// QueryRead or Write marks entries, and Read or WriteReady collects the marked ones and clears the
// marks.
class Link final : public TestLinkBase {
public:
    HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) override {
        CountCall();
        if (!ok)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        password_ = Utf8FromBstr(password);  // kept, never shown
        std::string text = Utf8FromBstr(connection);
        // An empty text or one that begins with "bad" is refused, which lets a test provoke a
        // failed Open. The refusal goes into `ok`; the call itself still returns S_OK.
        bool accepted = !text.empty() && text.rfind("bad", 0) != 0;
        connection_ = accepted ? text : std::string();
        *ok = accepted ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }

    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override {
        CountCall();
        if (!connection || !changed)
            return E_POINTER;
        std::string text = Utf8FromBstr(*connection);
        if (text.rfind("cancel", 0) == 0) {
            *changed = VARIANT_FALSE;  // the caller's text stays the caller's
            return S_OK;
        }
        // The text was copied above, so the caller's string can be freed before the pointer is
        // given a new one. The caller then owns the new string.
        SysFreeString(*connection);
        *connection = BstrFromUtf8(text + ";edited");
        *changed = VARIANT_TRUE;
        return *connection ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) override {
        CountCall();
        if (!text || !info || !ok)
            return E_POINTER;
        std::string s = Utf8FromBstr(*text);
        if (s == "<?calls") {
            // This call has already been counted, so the sum of the two numbers is at least 1.
            std::string answer = "main=" + std::to_string(g_callsOnMain.load()) +
                                 " other=" + std::to_string(g_callsElsewhere.load());
            SysFreeString(*text);
            *text = BstrFromUtf8(answer);
            *ok = VARIANT_TRUE;
            return S_OK;
        }
        TestAddress a;
        // On refusal the caller's text and info stay untouched. On success the text is replaced by
        // the canonical form of the address.
        if (!ParseAddress(s, a)) {
            *ok = VARIANT_FALSE;
            return S_OK;
        }
        *info = {0, a.access, a.type};
        SysFreeString(*text);
        *text = BstrFromUtf8(a.Canonical());
        *ok = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT GetTypeName(BSTR* name) override {
        CountCall();
        if (!name)
            return E_POINTER;
        *name = BstrFromUtf8("Test Tarvo Server");
        return *name ? S_OK : E_OUTOFMEMORY;
    }

    // Refusals are not errors: the call returns S_OK with handle 0 when the link is not started,
    // the address does not parse, or the name already holds an item of another type or count. The
    // reference is filled first, so each of these exits leaves it valid.
    HRESULT AddItem(BSTR address, XItemRef* ref) override {
        CountCall();
        if (!ref)
            return E_POINTER;
        *ref = {0, 0, 0, -1};
        TestAddress a;
        std::lock_guard lock(mutex_);
        if (!started_ || !ParseAddress(Utf8FromBstr(address), a))
            return S_OK;
        {
            std::lock_guard table(g_tableMutex);
            const TableItem& t = ItemFor(a);
            if (t.type != a.type || t.count != a.count)
                return S_OK;  // the name holds another item
        }
        Entry e;
        e.name = a.name;
        e.access = a.access;
        e.type = a.type;
        // Every access but plain read may write, while all entries start in the read list, also
        // those for writing only.
        e.inWriteList = a.access != XA_READ;
        std::int32_t handle = g_nextHandle++;
        entries_[handle] = e;
        // Kept beside the map so that Collect hands out values in the order in which the items
        // were added.
        order_.push_back(handle);
        *ref = {handle, a.access, a.type, a.count};
        return S_OK;
    }

    HRESULT NormalizeItemText(BSTR* text, VARIANT_BOOL* ok) override {
        CountCall();
        if (!text || !ok)
            return E_POINTER;
        // Names in the table are case-sensitive, so "1:tank,r" becomes "1:TANK,R" and addresses
        // another item than before.
        const std::string s = platform::text::ToUpperAscii(Utf8FromBstr(*text));
        SysFreeString(*text);
        *text = BstrFromUtf8(s);
        *ok = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT GetSpecialItems(BSTR* list) override {
        CountCall();
        if (!list)
            return E_POINTER;
        *list = BstrFromUtf8("STATUS\nPID");
        return S_OK;
    }

    HRESULT GetState(std::int32_t* state) override {
        CountCall();
        if (!state)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *state = started_ ? XS_COMMUNICATING : XS_STANDBY;
        return S_OK;
    }

    HRESULT Start(VARIANT_BOOL* ok) override {
        CountCall();
        if (!ok)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        *ok = started_ ? VARIANT_FALSE : VARIANT_TRUE;
        started_ = true;
        return S_OK;
    }

    // Drops all entries, so their handles are answered with -1 from now on. The table keeps the
    // values: an item added again after the next Start shows what was last written.
    HRESULT Stop() override {
        CountCall();
        std::lock_guard lock(mutex_);
        started_ = false;
        entries_.clear();
        order_.clear();
        return S_OK;
    }

    HRESULT QueryRead(std::int32_t count, const XReadRequest* requests,
                      std::int32_t** errors) override {
        CountCall();
        if (!requests || !errors)
            return E_POINTER;
        // Only marks the entries; the values come with the next Read. A handle named twice is
        // accepted twice but gives one value, as the mark is a flag and not a count.
        return AnswerEach(count, requests, errors, [this](const XReadRequest& r) {
            auto it = entries_.find(r.handle);
            bool ok = r.handle != 0 && it != entries_.end() && it->second.inReadList;
            if (ok)
                it->second.readRequested = true;
            return ok;
        });
    }

    HRESULT Read(std::int32_t* count, XItemValue** values) override {
        CountCall();
        if (!count || !values)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        return Collect(
            count, values,
            [](Entry& e) {
                if (!e.readRequested)
                    return false;
                // Clearing the mark here makes each request good for one value.
                e.readRequested = false;
                // An entry for writing gives its start value once. After that QueryRead answers
                // its handle with -1.
                if (e.access >= XA_WRITE)
                    e.inReadList = false;  // read once
                return true;
            },
            true);
    }

    HRESULT Write(std::int32_t count, const XWriteRequest* requests,
                  std::int32_t** errors) override {
        CountCall();
        if (!errors || (!requests && count > 0))
            return E_POINTER;
        // No lock is taken here because AnswerEach takes mutex_ itself, and locking it twice on
        // one thread is not allowed.
        return AnswerEach(count, requests, errors, [this](const XWriteRequest& r) {
            auto it = entries_.find(r.handle);
            // The type check protects StoreValue, which would otherwise read a member of the value
            // that the client did not set.
            bool ok = it != entries_.end() && it->second.inWriteList && r.type == it->second.type;
            if (ok) {
                std::lock_guard table(g_tableMutex);
                StoreValue(g_table[it->second.name], r.type, r.value, r.time);
                // A flag, so two writes before the next WriteReady are reported once, with the
                // later value.
                it->second.writeDone = true;
            }
            return ok;
        });
    }

    HRESULT WriteReady(std::int32_t* count, XItemValue** results) override {
        CountCall();
        if (!count || !results)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        // The exchange returns the old flag and clears it in one step, so a finished write is
        // reported a single time.
        return Collect(
            count, results, [](Entry& e) { return std::exchange(e.writeDone, false); }, false);
    }

    HRESULT Reserved(std::int32_t) override {
        CountCall();
        return S_OK;
    }

    HRESULT GetProtocolCode(std::int32_t* code) override {
        CountCall();
        if (!code)
            return E_POINTER;
        *code = driverkit::test::kTestProtocolCode;
        return S_OK;
    }

private:
    // `inReadList` and `inWriteList` say what the client may ask for; `readRequested` and
    // `writeDone` say what the next Read and WriteReady have to deliver.
    struct Entry {
        std::string name;
        std::int32_t access = 0, type = 0;
        bool inReadList = true, inWriteList = false, readRequested = false, writeDone = false;
    };

    // The errors block of QueryRead and Write: 0 for each request `accept` takes, -1 for the
    // others.
    template <class Request, class Accept>
    HRESULT AnswerEach(std::int32_t count, const Request* requests, std::int32_t** errors,
                       Accept accept) {
        // Allocated before the lock and before the first request is handled, so when memory runs
        // out no entry has been changed.
        std::int32_t* block = NewErrorsBlock(count);
        if (!block)
            return E_OUTOFMEMORY;
        // A negative count is treated as 0, as the cast alone would turn it into a huge number.
        std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n; ++i)
            block[i] = accept(requests[i]) ? 0 : -1;
        *errors = block;
        return S_OK;
    }

    // The caller must hold mutex_. `take` both chooses an entry and clears its mark, so it must
    // run just once for each entry.
    template <class Take>
    HRESULT Collect(std::int32_t* count, XItemValue** values, Take take, bool withStatus) {
        std::vector<XItemValue> ready;
        // Held over the whole loop, so all values of one answer come from the same state of the
        // table.
        std::lock_guard table(g_tableMutex);
        for (std::int32_t h : order_) {
            // order_ and entries_ are filled and cleared together, so the lookup always finds its
            // entry and adds none.
            Entry& e = entries_[h];
            if (!take(e))
                continue;
            const TableItem& t = g_table[e.name];
            XItemValue x{};
            x.handle = h;
            x.type = t.type;
            FillValue(t, x.value);
            x.time = t.time;
            // Only Read asks for the status: an item named "fail1" reads with -45, while
            // WriteReady reports its writes with 0.
            x.status = withStatus && e.name.rfind("fail", 0) == 0 ? -45 : 0;
            ready.push_back(x);
        }
        return HandRecords(ready, count, values);
    }

    std::mutex mutex_;
    std::string connection_, password_;
    bool started_ = false;
    std::map<std::int32_t, Entry> entries_;
    std::vector<std::int32_t> order_;
};

}  // namespace

// Registers one factory under two class ids, one for each apartment, so a test picks the threading
// by the class it activates and gets the same Link behind both.
int main() {
    g_mainThread = std::this_thread::get_id();
    WritePidFile("TestTarvoServer.pid");
    // Declared before `sta`, which keeps using it, so it is destroyed after it.
    MessageLoop loop;
    ActivationServer mta(Apartment::MultiThreaded);
    ActivationServer sta(Apartment::SingleThreaded, &loop);
    // Set before the classes are registered, so the limit already holds for the first client.
    if (const char* uid = std::getenv("QUORVIX_TEST_PEER_UID")) {
        const auto peer = static_cast<std::uint32_t>(std::strtoul(uid, nullptr, 10));
        mta.SetAllowedPeerUid(peer);
        sta.SetAllowedPeerUid(peer);
    }
    auto factory =
        ComPtr<IClassFactory>::Adopt(new ClassFactory<Link>([]() -> Link* { return new Link; }));
    if (Failed(mta.RegisterClassObject(driverkit::test::CLSID_TestTarvoMta, factory.get())) ||
        Failed(sta.RegisterClassObject(driverkit::test::CLSID_TestTarvoSta, factory.get())))
        return 1;

    xtarvo::test::ServeTestLinksUntilIdle(loop);
    // The loop has ended by now, so the classes are withdrawn before main returns and the objects
    // they use go away.
    sta.RevokeAll();
    mta.RevokeAll();
    // Gone: a test must not find this id later, when it may name another process.
    std::error_code ec;
    // With the error code a file that is already gone does not throw, and the server still ends
    // with 0.
    std::filesystem::remove(DataRoot() / "TestTarvoServer.pid", ec);
    return 0;
}
