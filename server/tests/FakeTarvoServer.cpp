// The scripted communication server of the device proxy's tests; FakeTarvoServer.h says how
// a test drives it.

#include "server/tests/FakeTarvoServer.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/DataRoot.h"
#include "platform/activation/ActivationServer.h"
#include "platform/loop/MessageLoop.h"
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

// Shared by all objects of the process, so two objects never hand out the same number; main
// replaces the starting value before any object exists.
std::atomic<std::int32_t> g_nextHandle{1001};
std::atomic<int> g_nextObject{1};
// Keeps the threads of this process from mixing their lines in the record or reading the script at
// once. It does not hold back the test, which is another process.
std::mutex g_fileMutex;

// The payload stays text until MakeValue turns it into the given type, so a script may state a
// type other than the item's own.
struct ScriptedValue {
    std::int32_t type = 0, status = 0;
    std::string payload;
};

// The defaults describe a server that accepts everything. The word lists are matched as parts of a
// text, whereas values and writeStatus are looked up by the exact item name. A state of -1 means
// that none was scripted.
struct Script {
    bool open = true, start = true, numbered = false;
    HRESULT openHr = S_OK, stateHr = S_OK;
    int state = -1;
    std::string typeName = "Fake Tarvo Server";
    std::vector<std::string> refuse, noAccess, writeFail, writeHold, twice;
    std::map<std::string, ScriptedValue> values;
    std::vector<ScriptedValue> strays;
    std::map<std::string, std::int32_t> writeStatus;
    std::string properties = "1";
    std::string config = "CONFIGURED";
    int checkMs = 0;
};

// Reads the file afresh on every call, so a test changes the server's behaviour in mid-run by
// rewriting it. A missing file gives the defaults and unknown commands are ignored. Repeated
// refuse lines add up, while a repeated value line for the same name replaces the earlier one.
Script ReadScript() {
    std::lock_guard lock(g_fileMutex);
    Script s;
    std::ifstream in(DataRoot() / "FakeTarvo.script");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string cmd, a;
        words >> cmd;
        // Takes the remainder of the line without its leading blanks but with the inner ones, so
        // texts may consist of several words; with nothing left it gives an empty string.
        auto rest = [&] {
            std::string r;
            std::getline(words >> std::ws, r);
            return r;
        };
        // Flags are written as 0 or 1, while the HRESULTs are hexadecimal text: "openhr 80004005"
        // makes Open return E_FAIL.
        if (cmd == "open")
            words >> s.open;
        else if (cmd == "openhr")
            words >> std::hex >> a, s.openHr = static_cast<HRESULT>(std::stoul(a, nullptr, 16));
        else if (cmd == "start")
            words >> s.start;
        else if (cmd == "numbered")
            words >> s.numbered;
        else if (cmd == "state")
            words >> s.state;
        else if (cmd == "statehr")
            words >> a, s.stateHr = static_cast<HRESULT>(std::stoul(a, nullptr, 16));
        else if (cmd == "typename")
            s.typeName = rest();
        else if (cmd == "refuse")
            words >> a, s.refuse.push_back(a);
        else if (cmd == "checkms")
            words >> s.checkMs;
        else if (cmd == "noaccess")
            words >> a, s.noAccess.push_back(a);
        else if (cmd == "twice")
            words >> a, s.twice.push_back(a);
        else if (cmd == "writefail")
            words >> a, s.writeFail.push_back(a);
        else if (cmd == "writehold")
            words >> a, s.writeHold.push_back(a);
        else if (cmd == "writestatus") {
            std::int32_t st = 0;
            words >> a >> st;
            s.writeStatus[a] = st;
        } else if (cmd == "value") {
            // "value T 8 0 42" stores type 8, status 0 and payload "42" under T.
            ScriptedValue v;
            words >> a >> v.type >> v.status;
            v.payload = rest();
            s.values[a] = v;
        } else if (cmd == "stray") {
            // A stray has neither name nor status: it belongs to no item, and its status stays 0.
            ScriptedValue v;
            words >> v.type;
            v.payload = rest();
            s.strays.push_back(v);
        } else if (cmd == "properties")
            s.properties = rest();
        else if (cmd == "config")
            s.config = rest();
    }
    return s;
}

// Opens, appends and closes for each line, so the test can read the record while the server runs
// and earlier lines outlast a killed process.
void Log(const std::string& line) {
    std::lock_guard lock(g_fileMutex);
    std::string flat = line;
    // One call must stay one line of the record, so line breaks inside XML requests become blanks;
    // a CR LF pair leaves two of them.
    for (char& c : flat)
        if (c == '\r' || c == '\n')
            c = ' ';
    std::ofstream out(DataRoot() / "FakeTarvo.log", std::ios::app);
    out << flat << "\n";
}

// Matches parts of the text, not whole words: "BAD" finds 8:T7BAD,rw, but "T1" would also find
// T10. An empty list matches nothing.
bool Contains(const std::vector<std::string>& words, const std::string& text) {
    for (const std::string& w : words)
        if (text.find(w) != std::string::npos)
            return true;
    return false;
}

// One to 64 letters, digits or underscores. The cast is needed because isalnum is undefined for
// negative char values, which UTF-8 bytes can be.
bool ValidName(const std::string& name) {
    if (name.empty() || name.size() > 64)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// A bare name is a read/write 16-bit word.
bool ParseAddress(const std::string& text, TestAddress& a) {
    // Tried before anything else, since a bare name has neither colon nor comma and would fail the
    // checks below.
    if (ValidName(text)) {
        a.type = XT_UINT16, a.access = XA_READ_WRITE;
        a.name = text;
        return true;
    }
    // The access is what follows the last comma and the rest is split at colons: 8:T,rw gives type
    // 8 and name T, and 8:T:4,rw also a count of 4. On failure the result may be partly filled, so
    // callers use it only after true.
    auto comma = text.rfind(',');
    if (comma == std::string::npos)
        return false;
    std::string access = text.substr(comma + 1);
    a.access = xtarvo::test::ParseTestAccess(access);
    if (a.access == 0)
        return false;
    std::istringstream parts(text.substr(0, comma));
    std::string type, count;
    if (!std::getline(parts, type, ':') || !std::getline(parts, a.name, ':') || !ValidName(a.name))
        return false;
    // Text that is no number becomes 0 here; whether type and count go together is left to
    // ValidTestType.
    a.type = std::atoi(type.c_str());
    if (std::getline(parts, count, ':'))
        a.count = std::atoi(count.c_str());
    return xtarvo::test::ValidTestType(a.type, a.count);
}

// An empty text gives no parts, "1,,2" gives three with an empty one in the middle, and a trailing
// comma adds none.
std::vector<std::string> SplitComma(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream in(text);
    std::string p;
    while (std::getline(in, p, ','))
        parts.push_back(p);
    return parts;
}

// The argument's type fixes the element's width, which is why each caller casts first; the bytes
// are appended in the machine's own order.
template <class T>
void PutElement(std::vector<std::uint8_t>& bytes, T v) {
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    bytes.insert(bytes.end(), b, b + sizeof v);
}

// A value of the type from a payload text (see the header).
void MakeValue(std::int32_t type, const std::string& payload, XValue& v) {
    // Clears the whole union, so an unknown type or a null array leaves zeros instead of stray
    // pointers.
    std::memset(&v, 0, sizeof v);
    const double d = std::strtod(payload.c_str(), nullptr);
    // Base 0 lets a script write 0x2A for 42, but also reads 010 as octal 8. Numbers too large for
    // the type are cut by the casts below: 300 as XT_UINT8 becomes 44.
    const long long n = std::strtoll(payload.c_str(), nullptr, 0);
    const unsigned long long u = std::strtoull(payload.c_str(), nullptr, 0);
    switch (type) {
        case XT_DOUBLE:
            v.dbl = d;
            return;
        case XT_TEXT:
            v.text = BstrFromUtf8(payload);
            return;
        case XT_FLOAT:
            v.flt = static_cast<float>(d);
            return;
        case XT_BOOL:
        case XT_UINT8:
            v.u8 = static_cast<std::uint8_t>(u);
            return;
        case XT_INT8:
            v.i8 = static_cast<std::int8_t>(n);
            return;
        case XT_INT16:
            v.i16 = static_cast<std::int16_t>(n);
            return;
        case XT_UINT16:
            v.u16 = static_cast<std::uint16_t>(u);
            return;
        case XT_INT32:
            v.i32 = static_cast<std::int32_t>(n);
            return;
        case XT_UINT32:
            v.u32 = static_cast<std::uint32_t>(u);
            return;
        case XT_INT64:
            v.i64 = n;
            return;
        default:
            break;
    }
    if (!ElementSize(type))
        return;
    // "null" gives an array without elements and count 0; "null 3" also has no elements but claims
    // a count of 3, the number starting after one separating character.
    if (payload.rfind("null", 0) == 0) {
        v.array.count = payload.size() > 5 ? std::atoi(payload.c_str() + 5) : 0;
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> parts = SplitComma(payload);
    for (const std::string& p : parts) {
        double e = std::strtod(p.c_str(), nullptr);
        unsigned long long eu = std::strtoull(p.c_str(), nullptr, 0);
        long long en = std::strtoll(p.c_str(), nullptr, 0);
        switch (type) {
            case XT_ARRAY12:
                PutElement(bytes, e);
                break;
            case XT_FLOAT_ARRAY:
                PutElement(bytes, static_cast<float>(e));
                break;
            case XT_INT8_ARRAY:
                PutElement(bytes, static_cast<std::int8_t>(en));
                break;
            case XT_UINT8_ARRAY:
            case XT_BIT_ARRAY:
                PutElement(bytes, static_cast<std::uint8_t>(eu));
                break;
            case XT_INT16_ARRAY:
                PutElement(bytes, static_cast<std::int16_t>(en));
                break;
            case XT_UINT16_ARRAY:
                PutElement(bytes, static_cast<std::uint16_t>(eu));
                break;
            case XT_INT32_ARRAY:
                PutElement(bytes, static_cast<std::int32_t>(en));
                break;
            case XT_UINT32_ARRAY:
                PutElement(bytes, static_cast<std::uint32_t>(eu));
                break;
            default:
                PutElement(bytes, static_cast<std::int64_t>(en));
                break;
        }
    }
    // The element block is allocated anew for each value and belongs to it, to be released with
    // it.
    v.array.count = static_cast<std::int32_t>(parts.size());
    v.array.elements = CoTaskMemAlloc(bytes.size());
    std::memcpy(v.array.elements, bytes.data(), bytes.size());
}

// A deep copy, so that both values can be freed independently. The target is overwritten without
// being freed, so a caller that reuses one must free its old content first, as Write does.
void CopyValue(std::int32_t type, const XValue& from, XValue& to) {
    to = from;
    if (type == XT_TEXT) {
        // Copies by length, which keeps text with embedded zero characters whole.
        to.text = from.text ? SysAllocStringLen(from.text, SysStringLen(from.text)) : nullptr;
    } else if (std::size_t es = ElementSize(type);
               es && from.array.elements && from.array.count > 0) {
        std::size_t n = es * static_cast<std::size_t>(from.array.count);
        to.array.elements = CoTaskMemAlloc(n);
        std::memcpy(to.array.elements, from.array.elements, n);
    } else if (es) {
        // The plain assignment above has copied the pointer too; it is cleared so that two values
        // never own one block. The count is kept as it was.
        to.array.elements = nullptr;
    }
}

// How a written value appears in the record: numbers in hex, floats with %g, texts as they are.
std::string ValueText(std::int32_t type, const XValue& v) {
    char buf[64];
    auto hex = [&](unsigned long long x) {
        std::snprintf(buf, sizeof buf, "0x%llX", x);
        return std::string(buf);
    };
    auto real = [&](double x) {
        std::snprintf(buf, sizeof buf, "%g", x);
        return std::string(buf);
    };
    switch (type) {
        case XT_DOUBLE:
            return real(v.dbl);
        case XT_TEXT:
            return "'" + Utf8FromBstr(v.text) + "'";
        case XT_FLOAT:
            return real(v.flt);
        case XT_BOOL:
        case XT_INT8:
        case XT_UINT8:
            // Signed types are read through the unsigned member, so an XT_INT8 of -1 appears as
            // 0xFF and not widened to 64 bits.
            return hex(v.u8);
        case XT_INT16:
        case XT_UINT16:
            return hex(v.u16);
        case XT_INT32:
        case XT_UINT32:
            return hex(v.u32);
        case XT_INT64:
            return hex(static_cast<unsigned long long>(v.i64));
        default:
            break;
    }
    std::size_t es = ElementSize(type);
    if (!es)
        return "?";
    std::string s = "[";
    const auto* p = static_cast<const std::uint8_t*>(v.array.elements);
    // Without an element block the result is "[]", whatever the count says.
    for (std::int32_t i = 0; p && i < v.array.count; ++i, p += es) {
        if (i)
            s += ",";
        if (type == XT_FLOAT_ARRAY) {
            float f;
            std::memcpy(&f, p, 4);
            s += real(f);
        } else if (type == XT_ARRAY12) {
            double f;
            std::memcpy(&f, p, 8);
            s += real(f);
        } else {
            // Only the element's own bytes are copied into the zeroed number, which gives its
            // value on a little-endian machine: a 16-bit -1 appears as 0xFFFF.
            unsigned long long x = 0;
            std::memcpy(&x, p, es);
            s += hex(x);
        }
    }
    return s + "]";
}

// One communication object as a client sees it. AddItem creates the entries; QueryRead marks them
// and the next Read delivers the marked ones; Write stores a value and the next WriteReady reports
// it. Most refusals travel in the out-parameters while the call itself returns S_OK.
class Link final : public TestLinkBase {
public:
    // The numbering is fixed when the object is created, unlike the other settings, so all lines
    // of one object have the same form even if the script changes.
    Link() : number_(g_nextObject++), numbered_(ReadScript().numbered) {}
    ~Link() override {
        // Each entry owns a copy of the value last written to it; one never written holds type 0
        // and a zeroed value.
        for (auto& [h, e] : entries_)
            FreeXValue(e.writtenType, e.written);
    }

    // The scripted verdict and the HRESULT are independent, so a test can combine a successful
    // call with a refused connection or the reverse.
    HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) override {
        if (!ok)
            return E_POINTER;
        Script s = ReadScript();
        Note("Open '" + Utf8FromBstr(connection) + "' '" + Utf8FromBstr(password) + "'");
        *ok = s.open ? VARIANT_TRUE : VARIANT_FALSE;
        return s.openHr;
    }

    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override {
        if (!connection || !changed)
            return E_POINTER;
        // Copied before the BSTR is freed below, because the new text is built from the old one:
        // COM1 comes back as COM1;edited.
        std::string text = Utf8FromBstr(*connection);
        Note("ConfigConnection '" + text + "'");
        if (text.rfind("cancel", 0) == 0) {
            *changed = VARIANT_FALSE;  // the text stays the caller's
            return S_OK;
        }
        SysFreeString(*connection);
        *connection = BstrFromUtf8(text + ";edited");
        *changed = VARIANT_TRUE;
        return S_OK;
    }

    // Serves two kinds of text: one starting with "<?" is an XML request, anything else an item
    // address to check. If refused, the caller's text stays untouched and the call still returns
    // S_OK.
    HRESULT Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) override {
        if (!text || !info || !ok)
            return E_POINTER;
        std::string s = Utf8FromBstr(*text);
        Note("Request '" + s + "'");
        // The answer starts as a refusal, so each early return below needs to do nothing more.
        Script script = ReadScript();
        *ok = VARIANT_FALSE;
        if (s.rfind("<?", 0) == 0) {
            std::string answer;
            // With "properties none" the request succeeds but its answer is no XML, which puts the
            // caller's parsing to the test.
            if (s.find("<properites") != std::string::npos) {
                answer = script.properties == "none"
                             ? "no xml here"
                             : "<?xml version=\"1.0\"?><properites bIsOnEditChannelSupported=\"0\" "
                               "bIsSelectLanguageSupported=\"" +
                                   script.properties + "\"/>";
            } else if (s.find("<OnConfigConnection") != std::string::npos) {
                answer = "<?xml version=\"1.0\"?><result><OnConfigConnection Connection=\"" +
                         script.config + "\"/></result>";
            } else {
                // Other XML requests are refused, including the question why an address was turned
                // down.
                return S_OK;
            }
            SysFreeString(*text);
            *text = BstrFromUtf8(answer);
            *ok = VARIANT_TRUE;
            return S_OK;
        }
        // The delay applies to address checks only and is spent without holding mutex_, so several
        // slow checks can overlap.
        if (script.checkMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(script.checkMs));
        TestAddress a;
        if (Contains(script.refuse, s) || !ParseAddress(s, a))
            return S_OK;
        *info = {0, a.access, a.type};
        // The caller gets the canonical spelling back in place of its own; the old BSTR is freed
        // because the parameter passes in both directions.
        SysFreeString(*text);
        *text = BstrFromUtf8(a.Canonical());
        *ok = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT GetTypeName(BSTR* name) override {
        if (!name)
            return E_POINTER;
        Note("GetTypeName");
        *name = BstrFromUtf8(ReadScript().typeName);
        return S_OK;
    }

    // A refused address is answered with handle 0 and S_OK. Items can be added only between Start
    // and Stop.
    HRESULT AddItem(BSTR address, XItemRef* ref) override {
        if (!ref)
            return E_POINTER;
        std::string text = Utf8FromBstr(address);
        *ref = {0, 0, 0, -1};
        Script s = ReadScript();
        TestAddress a;
        // The file mutex is taken inside this one, by Note here and by ReadScript in Start. The
        // order must never be reversed, or two calls could block each other.
        std::lock_guard lock(mutex_);
        if (started_ && !Contains(s.refuse, text) && ParseAddress(text, a)) {
            // The canonical form is the key, so different spellings of one address share a handle.
            // Adding an address again returns its old handle and makes no second entry, which
            // keeps each handle in order_ just once.
            std::string key = a.Canonical();
            auto it = handles_.find(key);
            std::int32_t handle = it != handles_.end() ? it->second : g_nextHandle++;
            if (it == handles_.end()) {
                handles_[key] = handle;
                // The entry keeps the access from the address even where "noaccess" makes the
                // answer report 0.
                entries_[handle] = Entry{a.name, a.type, a.access};
                order_.push_back(handle);
            }
            *ref = {handle, Contains(s.noAccess, text) ? 0 : a.access, a.type, a.count};
        }
        // Recorded last because the line ends with the handle given out, which is 0 for a refused
        // address.
        Note("AddItem " + text + " " + std::to_string(ref->handle));
        return S_OK;
    }

    HRESULT NormalizeItemText(BSTR* text, VARIANT_BOOL* ok) override {
        if (!text || !ok)
            return E_POINTER;
        *ok = VARIANT_TRUE;
        return S_OK;
    }

    HRESULT GetSpecialItems(BSTR* list) override {
        if (!list)
            return E_POINTER;
        *list = BstrFromUtf8("");
        return S_OK;
    }

    // A scripted state of 0 or more wins; otherwise the answer follows Start and Stop.
    HRESULT GetState(std::int32_t* state) override {
        if (!state)
            return E_POINTER;
        Script s = ReadScript();
        Note("GetState");
        std::lock_guard lock(mutex_);
        *state = s.state >= 0 ? s.state : started_ ? XS_COMMUNICATING : XS_STANDBY;
        return s.stateHr;
    }

    // A second Start without a Stop in between is answered with false, as is any Start while the
    // script says "start 0".
    HRESULT Start(VARIANT_BOOL* ok) override {
        if (!ok)
            return E_POINTER;
        Note("Start");
        std::lock_guard lock(mutex_);
        *ok = ReadScript().start && !started_ ? VARIANT_TRUE : VARIANT_FALSE;
        started_ = true;
        return S_OK;
    }

    // Entries and handles stay, so after a restart the same address gets the same handle again.
    HRESULT Stop() override {
        Note("Stop");
        std::lock_guard lock(mutex_);
        started_ = false;
        return S_OK;
    }

    // Only marks the items; their values come with the next Read. An unknown handle gets -1 in its
    // slot of the error block and does not fail the others or the call.
    HRESULT QueryRead(std::int32_t count, const XReadRequest* requests,
                      std::int32_t** errors) override {
        if (!errors || (!requests && count > 0))
            return E_POINTER;
        // A negative count is treated as 0, and requests may be null as long as nothing is asked
        // for.
        std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        std::int32_t* block = NewErrorsBlock(count);
        std::string line = "QueryRead";
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n; ++i) {
            const XReadRequest& r = requests[i];
            // Each request appears in the record as handle:delay:atOnce.
            line += " " + std::to_string(r.handle) + ":" + std::to_string(r.delay) + ":" +
                    std::to_string(r.atOnce);
            auto it = entries_.find(r.handle);
            bool ok = it != entries_.end();
            if (ok)
                it->second.readRequested = true;
            block[i] = ok ? 0 : -1;
        }
        Note(line);
        *errors = block;
        return S_OK;
    }

    // Delivers the marked items in the order they were added, then the strays.
    HRESULT Read(std::int32_t* count, XItemValue** values) override {
        if (!count || !values)
            return E_POINTER;
        Script s = ReadScript();
        Note("Read");
        std::vector<XItemValue> out;
        std::lock_guard lock(mutex_);
        for (std::int32_t h : order_) {
            Entry& e = entries_[h];
            // Taking the mark clears it: several QueryRead calls before one Read bring a single
            // value, and a Read without a new request brings none for the item.
            if (!std::exchange(e.readRequested, false))
                continue;
            auto sv = s.values.find(e.name);
            // An item without a scripted value answers 0 in its own type with status 0.
            ScriptedValue v = sv != s.values.end() ? sv->second : ScriptedValue{e.type, 0, "0"};
            out.push_back(Record(h, v));
            // Puts a second record with the same handle but another value into the same answer, so
            // a test can see which of the two the client keeps.
            if (Contains(s.twice, e.name)) {
                v.payload = v.type == XT_TEXT ? "second" : "77";
                out.push_back(Record(h, v));
            }
        }
        // Strays come with every Read, requested or not, all under one fixed handle.
        for (const ScriptedValue& v : s.strays)
            out.push_back(Record(999999, v));
        return HandRecords(out, count, values);
    }

    // Stores the values and returns at once; completion is reported by WriteReady. Refused slots
    // hold -1 while the call still returns S_OK.
    HRESULT Write(std::int32_t count, const XWriteRequest* requests,
                  std::int32_t** errors) override {
        if (!errors || (!requests && count > 0))
            return E_POINTER;
        Script s = ReadScript();
        std::size_t n = count > 0 ? static_cast<std::size_t>(count) : 0;
        std::int32_t* block = NewErrorsBlock(count);
        std::string line = "Write";
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < n; ++i) {
            const XWriteRequest& r = requests[i];
            line += " " + std::to_string(r.handle) + ":" + std::to_string(r.type) + ":" +
                    ValueText(r.type, r.value);
            auto it = entries_.find(r.handle);
            // The handle check must come first, as the other two conditions use the entry found.
            bool ok = it != entries_.end() && it->second.access != XA_READ &&
                      !Contains(s.writeFail, it->second.name);
            if (ok) {
                Entry& e = it->second;
                // The earlier value is freed by its own type before the new type replaces it; in
                // the other order a text or array would be released wrongly.
                FreeXValue(e.writtenType, e.written);
                e.writtenType = r.type;
                // The request's memory remains the caller's, so the entry needs its own copy
                // beyond this call.
                CopyValue(r.type, r.value, e.written);
                // A held write is accepted with 0 but never reported. Removing the word from the
                // script later does not release it; only a new write can be reported.
                e.writeDone = !Contains(s.writeHold, e.name);
            }
            block[i] = ok ? 0 : -1;
        }
        Note(line);
        *errors = block;
        return S_OK;
    }

    // Reports each finished write once. Two writes to one item before this call give a single
    // result carrying the later value.
    HRESULT WriteReady(std::int32_t* count, XItemValue** results) override {
        if (!count || !results)
            return E_POINTER;
        Script s = ReadScript();
        Note("WriteReady");
        std::vector<XItemValue> out;
        std::lock_guard lock(mutex_);
        for (std::int32_t h : order_) {
            Entry& e = entries_[h];
            if (!std::exchange(e.writeDone, false))
                continue;
            XItemValue x{};
            x.handle = h;
            x.type = e.writtenType;
            // The result gets its own copy because the entry keeps the stored one until the next
            // write or its end.
            CopyValue(e.writtenType, e.written, x.value);
            // A fixed time that differs from the one in Read's records, so the two kinds of result
            // can be told apart.
            x.time = 46000.5;
            // Looked up now and not at the write, so the script may still change the status in
            // between.
            auto st = s.writeStatus.find(e.name);
            x.status = st != s.writeStatus.end() ? st->second : 0;
            out.push_back(x);
        }
        return HandRecords(out, count, results);
    }

    HRESULT Reserved(std::int32_t) override { return S_OK; }

    HRESULT GetProtocolCode(std::int32_t* code) override {
        if (!code)
            return E_POINTER;
        *code = 99;
        return S_OK;
    }

private:
    // With numbering on, the start of the third object reads "#3 Start"; otherwise just "Start".
    void Note(const std::string& line) const {
        Log(numbered_ ? "#" + std::to_string(number_) + " " + line : line);
    }

    struct Entry {
        std::string name;
        std::int32_t type = 0, access = 0;
        bool readRequested = false, writeDone = false;
        std::int32_t writtenType = 0;
        XValue written{};
    };

    // Builds a new value on each call, so two records of one item never share a text or an element
    // block.
    static XItemValue Record(std::int32_t handle, const ScriptedValue& v) {
        XItemValue x{};
        x.handle = handle;
        x.type = v.type;
        MakeValue(v.type, v.payload, x.value);
        x.time = 45000.25;
        x.status = v.status;
        return x;
    }

    const int number_;
    const bool numbered_;
    // Guards started_ and the three containers below: calls may arrive on several threads at once.
    std::mutex mutex_;
    bool started_ = false;
    std::map<std::string, std::int32_t> handles_;
    std::map<std::int32_t, Entry> entries_;
    // Handles in the order the items were added, which is the order of delivery.
    std::vector<std::int32_t> order_;
};

}  // namespace

int main() {
    // Handles differ from those of an earlier process, as a real server's would.
    {
        // Without the file the extraction leaves 1001 in place. That process stores 101001 for the
        // next, which leaves 100000 numbers to each, so a client still using a handle from a
        // killed server is found out.
        std::int32_t base = 1001;
        std::ifstream(DataRoot() / "FakeTarvo.handles") >> base;
        g_nextHandle = base;
        std::ofstream(DataRoot() / "FakeTarvo.handles", std::ios::trunc) << base + 100000 << "\n";
    }
    // Written before the class is registered, so the file is already there when a client reaches
    // the server.
    WritePidFile("FakeTarvo.pid");
    MessageLoop loop;
    ActivationServer server(Apartment::MultiThreaded);
    // Adopt takes over the reference the new factory is born with, so none is left over at the
    // end.
    auto factory =
        ComPtr<IClassFactory>::Adopt(new ClassFactory<Link>([]() -> Link* { return new Link; }));
    if (Failed(server.RegisterClassObject(quorvix::test::CLSID_FakeTarvo, factory.get())))
        return 1;

    // Blocks until the links are idle; only then is the class withdrawn and the process ended.
    xtarvo::test::ServeTestLinksUntilIdle(loop);
    server.RevokeAll();
    return 0;
}
