// IXTarvo across processes: the proxy turns each call into a request on the object's
// connection, the stub answers it in the server. Texts and element blocks are copied both
// ways; the caller ends up owning exactly what a call in its own process would have given it.
//
// Every pointer argument crosses as a presence byte, so the object itself answers E_POINTER
// for a null pointer. Scalar out-values cross in both directions: what the object does not
// write stays what the caller had there. An object that is an XRecordSource (RecordSink.h)
// hands the stub the records of Read and WriteReady, which go straight into the reply.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/activation/Marshal.h"
#include "xtarvo/RecordSink.h"
#include "xtarvo/XTarvo.h"

namespace xtarvo {

using namespace platform;

const IID IID_IXTarvo{0xF6EDB8E0, 0xF662, 0x4104, {0x84, 0x4C, 0xC8, 0xA9, 0x1C, 0x11, 0xCF, 0x5B}};

namespace {

enum Method : std::uint32_t {
    kOpen,
    kConfigConnection,
    kRequest,
    kGetTypeName,
    kAddItem,
    kNormalizeItemText,
    kGetSpecialItems,
    kGetState,
    kStart,
    kStop,
    kQueryRead,
    kRead,
    kWrite,
    kWriteReady,
    kReserved,
    kGetProtocolCode,
};

// Bytes a scalar code uses at the start of the value area; 0 for texts, arrays and codes
// that are not defined (those cross as an empty value).
constexpr std::size_t ScalarSizeOf(std::int32_t type) {
    switch (type) {
        case XT_DOUBLE:
        case XT_INT64:
            return 8;
        case XT_FLOAT:
        case XT_INT32:
        case XT_UINT32:
            return 4;
        case XT_INT16:
        case XT_UINT16:
            return 2;
        case XT_BOOL:
        case XT_INT8:
        case XT_UINT8:
            return 1;
        default:
            return 0;
    }
}

// The same as a table, for the runs of records: a look-up instead of a jump a record.
constexpr std::int32_t kTypeCodes = 32;
constexpr auto kScalarSizes = [] {
    std::array<std::uint8_t, kTypeCodes> sizes{};
    for (std::int32_t type = 0; type < kTypeCodes; ++type)
        sizes[static_cast<std::size_t>(type)] = static_cast<std::uint8_t>(ScalarSizeOf(type));
    return sizes;
}();
static_assert(XT_BIT_ARRAY < kTypeCodes);

inline std::size_t ScalarSize(std::int32_t type) {
    return static_cast<std::uint32_t>(type) < kTypeCodes
               ? kScalarSizes[static_cast<std::size_t>(type)]
               : 0;
}

// The bits of 8 bytes that a scalar of 1, 2, 4 or 8 bytes uses, by its size.
constexpr std::uint64_t kScalarBits[9] = {0, 0xFF, 0xFFFF, 0, 0xFFFFFFFF, 0, 0, 0, ~0ull};

// Calls `f` with a scalar's size (ScalarSize, not 0) as a constant of its own, so that a copy of
// the scalar is a few moves and no call.
template <class F>
decltype(auto) WithConstantSize(std::size_t size, F f) {
    switch (size) {
        case 8:
            return f(std::integral_constant<std::size_t, 8>());
        case 4:
            return f(std::integral_constant<std::size_t, 4>());
        case 2:
            return f(std::integral_constant<std::size_t, 2>());
        default:
            return f(std::integral_constant<std::size_t, 1>());
    }
}

void PutValue(WireWriter& w, std::int32_t type, const XValue& v) {
    if (std::size_t size = ScalarSize(type))
        return WithConstantSize(size, [&](auto n) { w.PutRaw(v.raw, n); });
    if (type == XT_TEXT) {
        w.PutBstr(v.text);
    } else if (std::size_t es = ElementSize(type)) {
        std::uint32_t count =
            (v.array.count > 0 && v.array.elements) ? static_cast<std::uint32_t>(v.array.count) : 0;
        w.PutU32(count);
        w.PutRaw(v.array.elements, count * es);
    }
}

// Reads a scalar of `size` bytes (ScalarSize) into the cleared value.
inline bool GetScalar(WireReader& r, std::size_t size, XValue& v) {
    std::memset(&v, 0, sizeof v);
    return WithConstantSize(size, [&](auto n) { return r.GetRaw(v.raw, n); });
}

// Reads a value, allocating its text or block; on failure nothing is left allocated.
bool GetValue(WireReader& r, std::int32_t type, XValue& v) {
    if (std::size_t size = ScalarSize(type))
        return GetScalar(r, size, v);
    std::memset(&v, 0, sizeof v);
    if (type == XT_TEXT)
        return r.GetBstr(v.text);
    if (std::size_t es = ElementSize(type)) {
        std::uint32_t count = 0;
        if (!r.GetCount(count, es) || count > 0x7FFFFFFFu)
            return false;
        if (count == 0)
            return true;
        void* block = CoTaskMemAlloc(count * es);
        if (!block || !r.GetRaw(block, count * es)) {
            CoTaskMemFree(block);
            return false;
        }
        v.array.count = static_cast<std::int32_t>(count);
        v.array.elements = block;
    }
    return true;  // a code that is not defined crosses as an empty value
}

// The fixed part of a record on the wire, ahead of its value: handle and type, time, status and
// reserved, each pair as the record holds it (copied straight, 8 bytes at a time).
constexpr std::size_t kRecordHead = 24;
static_assert(offsetof(XItemValue, type) == 4 && offsetof(XItemValue, reserved) == 36);

// Smallest encoding of one record, for bounding counts: its fixed part.
constexpr std::size_t kMinItemValue = kRecordHead;
constexpr std::size_t kMinWriteRequest = 16;

void CopyRecordHead(std::uint8_t* p, const XItemValue& x) {
    const auto* record = reinterpret_cast<const std::uint8_t*>(&x);
    std::memcpy(p, record + offsetof(XItemValue, handle), 8);
    std::memcpy(p + 8, record + offsetof(XItemValue, time), 8);
    std::memcpy(p + 16, record + offsetof(XItemValue, status), 8);
}

void PutRecords(WireWriter& w, const XItemValue* records, std::size_t count) {
    const XItemValue* x = records;
    const XItemValue* const end = records + count;
    while (x != end) {
        // A run of numbers, as most values are, through one pointer: each its head and 8 bytes
        // of its value, of which its size stays.
        std::uint8_t* const start = w.Room(static_cast<std::size_t>(end - x) * (kRecordHead + 8));
        std::uint8_t* p = start;
        for (; x != end; ++x) {
            const std::size_t size = ScalarSize(x->type);
            if (size == 0)
                break;
            CopyRecordHead(p, *x);
            std::memcpy(p + kRecordHead, x->value.raw, 8);
            p += kRecordHead + size;
        }
        w.Advance(static_cast<std::size_t>(p - start));
        if (x != end) {
            CopyRecordHead(w.Extend(kRecordHead), *x);
            PutValue(w, x->type, x->value);
            ++x;
        }
    }
}

void PutItemValues(WireWriter& w, const XItemValue* values, std::int32_t count) {
    std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    w.PutU32(n);
    PutRecords(w, values, n);
}

// Writes the records it gets into a reply, as PutItemValues writes those of a block.
class ReplySink final : public XRecordSink {
public:
    explicit ReplySink(WireWriter& w) : w_(w) {}
    void Put(const XItemValue* records, std::size_t n) override {
        PutRecords(w_, records, n);
        count += static_cast<std::uint32_t>(n);
    }
    std::uint32_t count = 0;

private:
    WireWriter& w_;
};

// A block of records as Read returns it; null with count 0 when the data is bad.
XItemValue* GetItemValues(WireReader& r, std::int32_t& count) {
    count = 0;
    std::uint32_t n = 0;
    if (!r.GetCount(n, kMinItemValue))
        return nullptr;
    auto* block = static_cast<XItemValue*>(CoTaskMemAlloc(n * sizeof(XItemValue)));
    if (!block)
        return nullptr;
    auto copyHead = [](XItemValue& x, const std::uint8_t* head) {
        auto* record = reinterpret_cast<std::uint8_t*>(&x);
        std::memcpy(record + offsetof(XItemValue, handle), head, 8);
        std::memcpy(record + offsetof(XItemValue, time), head + 8, 8);
        std::memcpy(record + offsetof(XItemValue, status), head + 16, 8);
    };
    XItemValue* x = block;
    XItemValue* const end = block + n;
    while (x != end) {
        // A run of numbers, as most values are, read in place: 8 bytes of each value, of which
        // its size stays; a run ends where a head and 8 bytes no longer fit, so that no read
        // passes the end.
        const std::uint8_t* const start = r.Rest();
        const std::uint8_t* p = start;
        if (r.left() >= kRecordHead + 8) {
            const std::uint8_t* const last = start + (r.left() - (kRecordHead + 8));
            for (; x != end && p <= last; ++x) {
                std::int32_t type = 0;
                std::memcpy(&type, p + offsetof(XItemValue, type), sizeof type);
                const std::size_t size = ScalarSize(type);
                if (size == 0)
                    break;
                copyHead(*x, p);
                std::uint64_t bits = 0;
                std::memcpy(&bits, p + kRecordHead, 8);
                bits &= kScalarBits[size];
                std::memcpy(x->value.raw, &bits, 8);
                std::memset(x->value.raw + 8, 0, 8);
                p += kRecordHead + size;
            }
            r.Skip(static_cast<std::size_t>(p - start));
        }
        if (x == end)
            break;
        // A text or an array, or what does not fit: through the checked reads.
        const std::uint8_t* head = nullptr;
        if (!r.Take(kRecordHead, head)) {
            FreeXItemValues(block, static_cast<std::int32_t>(x - block));
            return nullptr;
        }
        copyHead(*x, head);
        if (!GetValue(r, x->type, x->value)) {
            FreeXItemValues(block, static_cast<std::int32_t>(x - block));
            return nullptr;
        }
        ++x;
    }
    count = static_cast<std::int32_t>(n);
    return block;
}

void PutErrors(WireWriter& w, const std::int32_t* errors, std::int32_t count) {
    w.PutU8(errors != nullptr);
    if (!errors)
        return;
    std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    w.PutU32(n);
    w.PutRaw(errors, n * sizeof(std::int32_t));
}

// The errors block as the caller gets it; false when the data is bad.
bool GetErrors(WireReader& r, std::int32_t** errors) {
    std::uint8_t present = 0;
    if (!r.GetU8(present))
        return false;
    if (!present)
        return true;
    std::uint32_t n = 0;
    if (!r.GetCount(n, sizeof(std::int32_t)))
        return false;
    auto* block = static_cast<std::int32_t*>(CoTaskMemAlloc(n * sizeof(std::int32_t)));
    if (!block || !r.GetRaw(block, n * sizeof(std::int32_t))) {
        CoTaskMemFree(block);
        return false;
    }
    if (errors)
        *errors = block;
    else
        CoTaskMemFree(block);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Proxy

class XTarvoProxy final : public UnknownImpl<IXTarvo, IID_IXTarvo> {
public:
    explicit XTarvoProxy(std::shared_ptr<CallChannel> channel) : channel_(std::move(channel)) {}

    HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) override {
        WireWriter w = CallChannel::BeginCall(kOpen);
        w.PutBstr(connection);
        w.PutBstr(password);
        PutOut(w, ok);
        return Exchange(w, [&](WireReader& r) { return GetOut(r, ok); });
    }

    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override {
        WireWriter w = CallChannel::BeginCall(kConfigConnection);
        PutInOutText(w, connection);
        PutOut(w, changed);
        return Exchange(
            w, [&](WireReader& r) { return GetOut(r, changed) && GetInOutText(r, connection); });
    }

    HRESULT Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) override {
        WireWriter w = CallChannel::BeginCall(kRequest);
        PutInOutText(w, text);
        PutOut(w, info);
        PutOut(w, ok);
        return Exchange(w, [&](WireReader& r) {
            return GetOut(r, info) && GetOut(r, ok) && GetInOutText(r, text);
        });
    }

    HRESULT GetTypeName(BSTR* name) override { return TextCall(kGetTypeName, name); }

    HRESULT AddItem(BSTR address, XItemRef* ref) override {
        WireWriter w = CallChannel::BeginCall(kAddItem);
        w.PutBstr(address);
        PutOut(w, ref);
        return Exchange(w, [&](WireReader& r) { return GetOut(r, ref); });
    }

    HRESULT NormalizeItemText(BSTR* text, VARIANT_BOOL* ok) override {
        WireWriter w = CallChannel::BeginCall(kNormalizeItemText);
        PutInOutText(w, text);
        PutOut(w, ok);
        return Exchange(w, [&](WireReader& r) { return GetOut(r, ok) && GetInOutText(r, text); });
    }

    HRESULT GetSpecialItems(BSTR* list) override { return TextCall(kGetSpecialItems, list); }

    HRESULT GetState(std::int32_t* state) override { return ScalarCall(kGetState, state); }

    HRESULT Start(VARIANT_BOOL* ok) override { return ScalarCall(kStart, ok); }

    HRESULT Stop() override {
        WireWriter w = CallChannel::BeginCall(kStop);
        return Exchange(w, [](WireReader&) { return true; });
    }

    HRESULT QueryRead(std::int32_t count, const XReadRequest* requests,
                      std::int32_t** errors) override {
        WireWriter w = CallChannel::BeginCall(kQueryRead);
        w.PutI32(count);
        w.PutU8(requests != nullptr);
        if (requests && count > 0)
            w.PutRaw(requests, static_cast<std::size_t>(count) * sizeof(XReadRequest));
        w.PutU8(errors != nullptr);
        return Exchange(w, [&](WireReader& r) { return GetErrors(r, errors); });
    }

    HRESULT Read(std::int32_t* count, XItemValue** values) override {
        return ValuesCall(kRead, count, values);
    }

    HRESULT Write(std::int32_t count, const XWriteRequest* requests,
                  std::int32_t** errors) override {
        WireWriter w = CallChannel::BeginCall(kWrite);
        w.PutI32(count);
        w.PutU8(requests != nullptr);
        if (requests) {
            std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : 0;
            w.PutU32(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                w.PutI32(requests[i].handle);
                w.PutI32(requests[i].type);
                w.PutF64(requests[i].time);
                PutValue(w, requests[i].type, requests[i].value);
            }
        }
        w.PutU8(errors != nullptr);
        return Exchange(w, [&](WireReader& r) { return GetErrors(r, errors); });
    }

    HRESULT WriteReady(std::int32_t* count, XItemValue** results) override {
        return ValuesCall(kWriteReady, count, results);
    }

    HRESULT Reserved(std::int32_t value) override {
        WireWriter w = CallChannel::BeginCall(kReserved);
        w.PutI32(value);
        return Exchange(w, [](WireReader&) { return true; });
    }

    HRESULT GetProtocolCode(std::int32_t* code) override {
        return ScalarCall(kGetProtocolCode, code);
    }

private:
    // Sends, then lets `read` take the out-values. A reply that does not parse closes the
    // connection: the call failed, later calls find the server gone.
    template <class Read>
    HRESULT Exchange(WireWriter& w, Read read) {
        HRESULT hr = S_OK;
        ReplyBuffer buffer;
        WireReader r;
        if (!channel_->Call(w, hr, buffer.bytes, r))
            return hr;
        if (!read(r) || !r.AtEnd()) {
            channel_->Abandon();
            return RPC_S_CALL_FAILED_HR;
        }
        return hr;
    }

    // The reply's memory stays with the calling thread for its next call, unless it was large
    // (a Read of thousands of items gives its megabytes back when done).
    struct ReplyBuffer {
        std::vector<std::uint8_t>& bytes = Kept();
        ~ReplyBuffer() {
            if (bytes.capacity() > 256 * 1024)
                bytes = std::vector<std::uint8_t>();
        }
        static std::vector<std::uint8_t>& Kept() {
            thread_local std::vector<std::uint8_t> kept;
            return kept;
        }
    };

    // A plain out-value crosses both ways: present flag and the caller's value.
    template <class T>
    static void PutOut(WireWriter& w, const T* p) {
        w.PutU8(p != nullptr);
        if (p)
            w.PutRaw(p, sizeof(T));
    }
    template <class T>
    static bool GetOut(WireReader& r, T* p) {
        if (!p)
            return true;
        T v;
        if (!r.GetRaw(&v, sizeof v))
            return false;
        *p = v;
        return true;
    }

    static void PutInOutText(WireWriter& w, BSTR* text) {
        w.PutU8(text != nullptr);
        if (text)
            w.PutBstr(*text);
    }
    // The server says whether it replaced the text; only then is the caller's text freed
    // and the new one stored.
    static bool GetInOutText(WireReader& r, BSTR* text) {
        std::uint8_t replaced = 0;
        if (!r.GetU8(replaced))
            return false;
        if (!replaced)
            return true;
        BSTR fresh = nullptr;
        if (!r.GetBstr(fresh) || !text) {
            SysFreeString(fresh);
            return false;
        }
        SysFreeString(*text);
        *text = fresh;
        return true;
    }

    HRESULT TextCall(Method m, BSTR* out) {
        WireWriter w = CallChannel::BeginCall(m);
        w.PutU8(out != nullptr);
        return Exchange(w, [&](WireReader& r) {
            std::uint8_t present = 0;
            if (!r.GetU8(present))
                return false;
            if (!present)
                return true;
            BSTR text = nullptr;
            if (!r.GetBstr(text) || !out) {
                SysFreeString(text);
                return false;
            }
            *out = text;
            return true;
        });
    }

    template <class T>
    HRESULT ScalarCall(Method m, T* out) {
        WireWriter w = CallChannel::BeginCall(m);
        PutOut(w, out);
        return Exchange(w, [&](WireReader& r) { return GetOut(r, out); });
    }

    HRESULT ValuesCall(Method m, std::int32_t* count, XItemValue** values) {
        WireWriter w = CallChannel::BeginCall(m);
        w.PutU8(count != nullptr);
        w.PutU8(values != nullptr);
        return Exchange(w, [&](WireReader& r) {
            std::uint8_t written = 0;
            if (!r.GetU8(written))
                return false;
            if (!written)
                return true;  // nothing ready: the caller's values stay
            std::int32_t n = 0;
            XItemValue* block = GetItemValues(r, n);
            if (!block || !count || !values) {
                FreeXItemValues(block, n);
                return false;
            }
            *count = n;
            *values = block;
            return true;
        });
    }

    std::shared_ptr<CallChannel> channel_;
};

// ---------------------------------------------------------------------------------------------
// Stub

// Holds a text the stub made for the call and frees it at the end.
struct TextSlot {
    BSTR text = nullptr;
    ~TextSlot() { SysFreeString(text); }
};

class XTarvoStub final : public Stub {
public:
    explicit XTarvoStub(IXTarvo* object)
        : object_(ComPtr<IXTarvo>::Adopt(object)), records_(dynamic_cast<XRecordSource*>(object)) {}

    bool Invoke(std::uint32_t method, WireReader& in, HRESULT& hr, WireWriter& out) override {
        IXTarvo* o = object_.get();
        switch (method) {
            case kOpen: {
                TextSlot connection, password;
                Out<VARIANT_BOOL> ok;
                if (!in.GetBstr(connection.text) || !in.GetBstr(password.text) || !ok.Get(in) ||
                    !in.AtEnd())
                    return false;
                hr = o->Open(connection.text, password.text, ok.ptr());
                ok.Put(out);
                return true;
            }
            case kConfigConnection: {
                InOutText text;
                Out<VARIANT_BOOL> changed;
                if (!text.Get(in) || !changed.Get(in) || !in.AtEnd())
                    return false;
                hr = o->ConfigConnection(text.ptr(), changed.ptr());
                changed.Put(out);
                // OK replaces the text, also when the new one could not be made (null).
                text.Put(out, changed.present && changed.value == VARIANT_TRUE);
                return true;
            }
            case kRequest: {
                InOutText text;
                Out<XItemInfo> info;
                Out<VARIANT_BOOL> ok;
                if (!text.Get(in) || !info.Get(in) || !ok.Get(in) || !in.AtEnd())
                    return false;
                hr = o->Request(text.ptr(), info.ptr(), ok.ptr());
                info.Put(out);
                ok.Put(out);
                text.Put(out, Succeeded(hr) && ok.present && ok.value == VARIANT_TRUE);
                return true;
            }
            case kGetTypeName:
                return TextCall(in, hr, out, &IXTarvo::GetTypeName);
            case kAddItem: {
                TextSlot address;
                Out<XItemRef> ref;
                if (!in.GetBstr(address.text) || !ref.Get(in) || !in.AtEnd())
                    return false;
                hr = o->AddItem(address.text, ref.ptr());
                ref.Put(out);
                return true;
            }
            case kNormalizeItemText: {
                InOutText text;
                Out<VARIANT_BOOL> ok;
                if (!text.Get(in) || !ok.Get(in) || !in.AtEnd())
                    return false;
                hr = o->NormalizeItemText(text.ptr(), ok.ptr());
                ok.Put(out);
                text.Put(out, Succeeded(hr) && ok.present && ok.value == VARIANT_TRUE);
                return true;
            }
            case kGetSpecialItems:
                return TextCall(in, hr, out, &IXTarvo::GetSpecialItems);
            case kGetState:
                return ScalarCall(in, hr, out, &IXTarvo::GetState);
            case kStart:
                return ScalarCall(in, hr, out, &IXTarvo::Start);
            case kStop:
                if (!in.AtEnd())
                    return false;
                hr = o->Stop();
                return true;
            case kQueryRead: {
                std::int32_t count = 0;
                std::uint8_t hasRequests = 0, hasErrors = 0;
                std::vector<XReadRequest> requests;
                if (!in.GetI32(count) || !in.GetU8(hasRequests))
                    return false;
                if (hasRequests && count > 0) {
                    if (static_cast<std::size_t>(count) > in.left() / sizeof(XReadRequest))
                        return false;
                    requests.resize(static_cast<std::size_t>(count));
                    in.GetRaw(requests.data(), requests.size() * sizeof(XReadRequest));
                }
                if (!in.GetU8(hasErrors) || !in.AtEnd())
                    return false;
                // A null request array with a positive count reaches the object as it is.
                const XReadRequest* p =
                    hasRequests ? (requests.empty() ? &empty_.read : requests.data()) : nullptr;
                std::int32_t* errors = nullptr;
                hr = o->QueryRead(count, p, hasErrors ? &errors : nullptr);
                PutErrors(out, errors, count);
                CoTaskMemFree(errors);
                return true;
            }
            case kRead:
                return ValuesCall(in, hr, out, true);
            case kWrite: {
                std::int32_t count = 0;
                std::uint8_t hasRequests = 0, hasErrors = 0;
                WriteRequests requests;
                if (!in.GetI32(count) || !in.GetU8(hasRequests))
                    return false;
                if (hasRequests && !requests.Get(in))
                    return false;
                if (!in.GetU8(hasErrors) || !in.AtEnd())
                    return false;
                // The records cross as many as the count says; another count is refused.
                if (hasRequests &&
                    requests.items.size() != static_cast<std::size_t>(std::max(count, 0)))
                    return false;
                const XWriteRequest* p =
                    hasRequests ? (requests.items.empty() ? &empty_.write : requests.items.data())
                                : nullptr;
                std::int32_t* errors = nullptr;
                hr = o->Write(count, p, hasErrors ? &errors : nullptr);
                PutErrors(out, errors, count);
                CoTaskMemFree(errors);
                return true;
            }
            case kWriteReady:
                return ValuesCall(in, hr, out, false);
            case kReserved: {
                std::int32_t v = 0;
                if (!in.GetI32(v) || !in.AtEnd())
                    return false;
                hr = o->Reserved(v);
                return true;
            }
            case kGetProtocolCode:
                return ScalarCall(in, hr, out, &IXTarvo::GetProtocolCode);
        }
        return false;
    }

private:
    template <class T>
    struct Out {
        bool present = false;
        T value{};
        bool Get(WireReader& r) {
            std::uint8_t p = 0;
            if (!r.GetU8(p))
                return false;
            present = p != 0;
            return !present || r.GetRaw(&value, sizeof value);
        }
        T* ptr() { return present ? &value : nullptr; }
        void Put(WireWriter& w) const {
            if (present)
                w.PutRaw(&value, sizeof value);
        }
    };

    // The stub's copy of an in/out text. The object frees it only when it replaces it, and
    // then leaves the new one here; either way the slot frees what it holds at the end.
    struct InOutText {
        bool present = false;
        TextSlot slot;
        bool Get(WireReader& r) {
            std::uint8_t p = 0;
            if (!r.GetU8(p))
                return false;
            present = p != 0;
            return !present || r.GetBstr(slot.text);
        }
        BSTR* ptr() { return present ? &slot.text : nullptr; }
        void Put(WireWriter& w, bool replaced) const {
            replaced = replaced && present;
            w.PutU8(replaced);
            if (replaced)
                w.PutBstr(slot.text);
        }
    };

    struct WriteRequests {
        std::vector<XWriteRequest> items;
        ~WriteRequests() {
            for (auto& x : items)
                FreeXValue(x.type, x.value);
        }
        bool Get(WireReader& r) {
            std::uint32_t n = 0;
            if (!r.GetCount(n, kMinWriteRequest))
                return false;
            items.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                XWriteRequest x{};
                if (!r.GetI32(x.handle) || !r.GetI32(x.type) || !r.GetF64(x.time) ||
                    !GetValue(r, x.type, x.value))
                    return false;
                items.push_back(x);
            }
            return true;
        }
    };

    bool TextCall(WireReader& in, HRESULT& hr, WireWriter& out, HRESULT (IXTarvo::*m)(BSTR*)) {
        std::uint8_t present = 0;
        if (!in.GetU8(present) || !in.AtEnd())
            return false;
        TextSlot text;
        hr = (object_.get()->*m)(present ? &text.text : nullptr);
        out.PutU8(present);
        if (present)
            out.PutBstr(text.text);
        return true;
    }

    template <class T>
    bool ScalarCall(WireReader& in, HRESULT& hr, WireWriter& out, HRESULT (IXTarvo::*m)(T*)) {
        Out<T> v;
        if (!v.Get(in) || !in.AtEnd())
            return false;
        hr = (object_.get()->*m)(v.ptr());
        v.Put(out);
        return true;
    }

    // Read (`reads`) or WriteReady. Its values are written only when the object handed out
    // some: else the caller's stay.
    bool ValuesCall(WireReader& in, HRESULT& hr, WireWriter& out, bool reads) {
        std::uint8_t hasCount = 0, hasValues = 0;
        if (!in.GetU8(hasCount) || !in.GetU8(hasValues) || !in.AtEnd())
            return false;
        if (records_ && hasCount && hasValues) {
            // The records straight into the reply, their count set once known.
            const std::size_t written = out.Size();
            out.PutU8(1);
            const std::size_t countAt = out.Size();
            out.PutU32(0);
            ReplySink sink(out);
            hr = records_->HandOut(reads, sink);
            if (sink.count == 0 || Failed(hr)) {
                out.CutTo(written);
                out.PutU8(0);
            } else {
                out.SetU32At(countAt, sink.count);
            }
            return true;
        }
        std::int32_t count = 0;
        XItemValue* values = nullptr;
        auto m = reads ? &IXTarvo::Read : &IXTarvo::WriteReady;
        hr = (object_.get()->*m)(hasCount ? &count : nullptr, hasValues ? &values : nullptr);
        out.PutU8(values != nullptr);
        if (values) {
            PutItemValues(out, values, count);
            FreeXItemValues(values, count);
        }
        return true;
    }

    // Where a zero-length request array points, so that the object sees a non-null array.
    union {
        XReadRequest read;
        XWriteRequest write;
    } empty_{};
    ComPtr<IXTarvo> object_;
    XRecordSource* records_;  // the object, when it hands out its records one by one
};

struct AutoRegister {
    AutoRegister() { RegisterXTarvoMarshaler(); }
};
// Every program that names IID_IXTarvo links this file and so gets the marshaler.
const AutoRegister g_autoRegister;

}  // namespace

namespace {

// Frees a value's text or block, leaving the value as it is.
void ReleaseXValue(std::int32_t type, const XValue& value) {
    if (type == XT_TEXT)
        SysFreeString(value.text);
    else if (ElementSize(type))
        CoTaskMemFree(value.array.elements);
}

}  // namespace

void FreeXValue(std::int32_t type, XValue& value) {
    ReleaseXValue(type, value);
    std::memset(&value, 0, sizeof value);
}

void FreeXItemValues(XItemValue* values, std::int32_t count) {
    if (!values)
        return;
    // The records go with the block: no need to clear them. Numbers hold nothing.
    for (std::int32_t i = 0; i < count; ++i)
        if (!ScalarSize(values[i].type))
            ReleaseXValue(values[i].type, values[i].value);
    CoTaskMemFree(values);
}

void RegisterXTarvoMarshaler() {
    RegisterMarshaler(
        IID_IXTarvo,
        [](std::shared_ptr<CallChannel> channel) -> IUnknown* {
            return new XTarvoProxy(std::move(channel));
        },
        [](void* object) -> std::unique_ptr<Stub> {
            return std::make_unique<XTarvoStub>(static_cast<IXTarvo*>(object));
        });
}

}  // namespace xtarvo
