#include "drivers/rybus/BusObjects.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>

#include "drivers/rybus/BlockCodec.h"
#include "drivers/rybus/DeviceStringInfo.h"
#include "platform/time/OleDate.h"

namespace rybus {

namespace {

using platform::E_FAIL;
using platform::E_INVALIDARG;
using platform::E_NOTIMPL;
using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using xtarvo::XValue;
using Path = std::vector<int>;

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view SkipBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

HRESULT NameOut(const std::string& name, platform::BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = platform::BstrFromUtf8(name);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// The common part of every node: its reference count, its parent and its live children.
class CRYBusNode {
public:
    explicit CRYBusNode(CRYBusNode* parent) : parent_(parent) {
        if (parent_)
            parent_->AddRefNode();
    }
    // Enters the parent's list once constructed: another thread's lookup calls the child's
    // virtual functions and must never meet it half made.
    template <class Node>
    static Node* Attached(Node* child) {
        if (child && child->parent_) {
            std::lock_guard lock(child->parent_->childMutex_);
            child->parent_->children_.push_back(child);
        }
        return child;
    }
    virtual ~CRYBusNode() {
        if (parent_)
            parent_->ReleaseNode();
    }
    CRYBusNode(const CRYBusNode&) = delete;
    CRYBusNode& operator=(const CRYBusNode&) = delete;

    virtual bool IsRoot() const { return false; }
    virtual std::string FormatName() const = 0;
    virtual HRESULT QueryNode(const IID& iid, void** object) = 0;
    // A new child named by `component`; `rest` is the text after it, `whole` this level's text.
    virtual HRESULT CreateChild(std::string_view component, std::string_view rest,
                                std::string_view whole, const IID& iid, void** object) = 0;

    // Reads give with `age` how old the value is (ms; -1 unknown), as CRYIoLibrary does.
    virtual HRESULT ReadDigital(Path&, int, bool*, std::int32_t*) { return E_NOTIMPL; }
    virtual HRESULT WriteDigital(Path&, int, bool) { return E_NOTIMPL; }
    virtual HRESULT ReadDigitals(Path&, int, int, std::uint8_t*, std::size_t, std::int32_t*) {
        return E_NOTIMPL;
    }
    virtual HRESULT WriteDigitals(Path&, int, int, const std::uint8_t*) { return E_NOTIMPL; }
    virtual HRESULT ReadAnalog(Path&, int, std::int16_t*, std::int32_t*) { return E_NOTIMPL; }
    virtual HRESULT WriteAnalog(Path&, int, std::int16_t) { return E_NOTIMPL; }
    virtual HRESULT ReadString(int, Path&, int, std::uint8_t*, std::size_t) { return E_NOTIMPL; }
    virtual HRESULT WriteString(int, Path&, int, const std::uint8_t*, std::size_t) {
        return E_NOTIMPL;
    }

    std::string FullName() const {
        if (!parent_ || parent_->IsRoot())
            return FormatName();
        return parent_->FullName() + "." + FormatName();
    }

    ULONG AddRefNode() { return ++refs_; }
    ULONG ReleaseNode() {
        ULONG left = --refs_;
        if (left == 0) {
            Detach();
            delete this;
        }
        return left;
    }

    HRESULT FindPath(const char* path, const IID& iid, void** object);

protected:
    CRYBusNode* parent_;

private:
    // Leaves the parent's list while still whole, so a lookup never meets it half destroyed.
    void Detach() {
        if (parent_) {
            std::lock_guard lock(parent_->childMutex_);
            std::erase(parent_->children_, this);
        }
    }

    // A live child of that printed name with a new reference, or null. A child on its way out
    // (no references left) is not found.
    CRYBusNode* LiveChild(std::string_view component) {
        std::lock_guard lock(childMutex_);
        for (CRYBusNode* c : children_) {
            if (!SameText(c->FormatName(), component))
                continue;
            ULONG n = c->refs_.load();
            while (n != 0 && !c->refs_.compare_exchange_weak(n, n + 1)) {
            }
            if (n != 0)
                return c;
        }
        return nullptr;
    }

    std::atomic<ULONG> refs_{1};
    std::mutex childMutex_;
    std::vector<CRYBusNode*> children_;
};

HRESULT CRYBusNode::FindPath(const char* path, const IID& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    std::string_view whole = SkipBlanks(path ? std::string_view(path) : std::string_view());
    if (whole.empty())
        return E_INVALIDARG;
    std::size_t dot = whole.find('.');
    std::string_view component = whole.substr(0, dot);
    std::string_view rest =
        dot == std::string_view::npos ? std::string_view() : whole.substr(dot + 1);
    CRYBusNode* child = LiveChild(component);
    if (!child)
        return CreateChild(component, rest, whole, iid, object);
    HRESULT hr = E_FAIL;
    if (!rest.empty()) {
        IRYBusNode* node = nullptr;
        if (child->QueryNode(IID_IRYBusNode, reinterpret_cast<void**>(&node)) == S_OK) {
            hr = node->Find(std::string(rest).c_str(), iid, object);
            node->Release();
            if (hr != S_OK) {
                *object = nullptr;
                hr = E_FAIL;
            }
        }
    }
    if (hr != S_OK)
        hr = child->QueryNode(iid, object);
    child->ReleaseNode();
    return hr;
}

class CRYNumbered;

// Status, ID or Error of a station or block: part of its owner, counted with it.
class CRYStatusItem final : public IRYBusItem {
public:
    enum Which { kStatus, kId, kError };
    CRYStatusItem(CRYNumbered* owner, Which which) : owner_(owner), which_(which) {}

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (iid == platform::IID_IUnknown || iid == IID_IRYBusItem) {
            *object = static_cast<IRYBusItem*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return platform::E_NOINTERFACE;
    }
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetType(std::int32_t* type) override {
        if (!type)
            return E_POINTER;
        *type = which_ == kStatus ? xtarvo::XT_UINT32 : xtarvo::XT_INT32;
        return S_OK;
    }
    HRESULT GetAccess(std::int32_t* access) override {
        if (!access)
            return E_POINTER;
        *access = which_ == kId ? kAccessReadWrite : kAccessRead;
        return S_OK;
    }
    HRESULT GetSource(std::int32_t* source) override {
        if (!source)
            return E_POINTER;
        *source = 2;
        return S_OK;
    }
    HRESULT GetName(platform::BSTR* name) override;
    HRESULT GetInfo(xtarvo::XItemInfo* info) override {
        if (!info)
            return E_POINTER;
        GetAccess(&info->access);
        return GetType(&info->type);
    }
    HRESULT GetValue(std::int32_t* type, XValue* value, double* time, HRESULT* status) override;
    HRESULT SetValue(std::int32_t type, const XValue* value, double time, HRESULT* status) override;
    HRESULT IsSameName(IRYBusItem* other, std::int32_t reserved) override;
    HRESULT Read() override { return S_OK; }
    HRESULT Write() override { return S_OK; }

    static const char* Name(Which w) { return w == kStatus ? "Status" : w == kId ? "ID" : "Error"; }

private:
    CRYNumbered* owner_;
    Which which_;
};

// A station or a block: a number (its ID item), a flags word (Status), the last result (Error),
// and the bookkeeping around its bus requests.
class CRYNumbered : public CRYBusNode {
public:
    explicit CRYNumbered(CRYBusNode* parent) : CRYBusNode(parent) {}
    virtual void SetNumber(long long number) = 0;
    virtual int Number() const = 0;
    std::uint32_t Flags() const { return flags_; }
    HRESULT Status() const { return status_; }

    HRESULT FindStatusItem(std::string_view whole, const IID& iid, void** object) {
        for (int i = 0; i < 3; ++i) {
            if (SameText(whole, CRYStatusItem::Name(static_cast<CRYStatusItem::Which>(i))))
                return items_[i].QueryInterface(iid, object);
        }
        return E_NOTIMPL;
    }

protected:
    void SetValid(bool valid) {
        if (!valid) {
            flags_ |= kFlagInvalid;
            status_ = kInvalidNumber;
        } else if (flags_.fetch_and(~kFlagInvalid) & kFlagInvalid) {
            status_ = S_OK;
        }
    }

    template <class Call>
    HRESULT Keep(bool read, Call call) {
        if (flags_ & kFlagInvalid) {
            status_ = kInvalidNumber;
            return kInvalidNumber;
        }
        const std::uint32_t busy = read ? kFlagReading : kFlagWriting;
        flags_ |= busy;
        HRESULT hr = call();
        flags_ &= ~(kFlagNew | busy);
        if (hr == S_OK)
            flags_ &= ~kFlagFailed;
        else
            flags_ |= kFlagFailed;
        status_ = hr;
        return hr;
    }

    std::atomic<std::uint32_t> flags_{kFlagNew};
    std::atomic<HRESULT> status_{S_OK};

private:
    CRYStatusItem items_[3] = {
        {this, CRYStatusItem::kStatus}, {this, CRYStatusItem::kId}, {this, CRYStatusItem::kError}};
};

// Compares full names without regard to case.
HRESULT SameName(const std::string& mine, IRYBusItem* other, std::int32_t reserved) {
    if (reserved != 0)
        return S_OK;
    if (!other)
        return E_POINTER;
    platform::BSTR name = nullptr;
    HRESULT hr = other->GetName(&name);
    if (platform::Failed(hr))
        return hr;
    platform::BSTR own = platform::BstrFromUtf8(mine);
    bool same = own && platform::SysStringLen(own) == platform::SysStringLen(name);
    for (std::uint32_t i = 0; same && i < platform::SysStringLen(own); ++i) {
        char16_t a = own[i], b = name[i];
        if (a < 128 && b < 128)
            same = std::tolower(a) == std::tolower(b);
        else
            same = a == b;
    }
    platform::SysFreeString(own);
    platform::SysFreeString(name);
    return same ? S_OK : platform::S_FALSE;
}

// The COM face of a node: the interfaces it offers (the first one also as IUnknown), all
// counted on the node's one reference count.
template <class I>
const IID& IidOf();
template <>
const IID& IidOf<IRYBusItem>() {
    return IID_IRYBusItem;
}
template <>
const IID& IidOf<IRYBusNode>() {
    return IID_IRYBusNode;
}
template <>
const IID& IidOf<IRYBusRootNode>() {
    return IID_IRYBusRootNode;
}

template <class Base, class First, class... Others>
class CRYComNode : public First, public Others..., public Base {
public:
    using Base::Base;

    HRESULT QueryInterface(const IID& iid, void** object) override {
        return QueryNode(iid, object);
    }
    ULONG AddRef() override { return this->AddRefNode(); }
    ULONG Release() override { return this->ReleaseNode(); }
    HRESULT QueryNode(const IID& iid, void** object) override {
        if (!object)
            return E_POINTER;
        void* found = iid == platform::IID_IUnknown || iid == IidOf<First>()
                          ? static_cast<void*>(static_cast<First*>(this))
                          : nullptr;
        ((found = found                    ? found
                  : iid == IidOf<Others>() ? static_cast<void*>(static_cast<Others*>(this))
                                           : nullptr),
         ...);
        *object = found;
        if (!found)
            return platform::E_NOINTERFACE;
        this->AddRefNode();
        return S_OK;
    }
};

class CRYDataPoint;

class CRYUst final : public CRYComNode<CRYNumbered, IRYBusItem, IRYBusNode> {
public:
    CRYUst(CRYBusNode* root, StationText text) : CRYComNode(root), text_(std::move(text)) {
        SetNumber(text_.valid ? text_.number : -1);
    }

    std::string FormatName() const override {
        std::lock_guard lock(mutex_);
        return FormatStation(text_);
    }

    // IRYBusItem: a station carries no value of its own.
    HRESULT GetType(std::int32_t* type) override { return type ? (*type = 0, S_OK) : E_POINTER; }
    HRESULT GetAccess(std::int32_t* a) override { return a ? (*a = kAccessNone, S_OK) : E_POINTER; }
    HRESULT GetSource(std::int32_t* s) override { return s ? (*s = 0, S_OK) : E_POINTER; }
    HRESULT GetName(platform::BSTR* name) override { return NameOut(FullName(), name); }
    HRESULT GetInfo(xtarvo::XItemInfo* info) override {
        if (!info)
            return E_POINTER;
        info->access = kAccessNone;
        info->type = 0;
        return S_OK;
    }
    HRESULT GetValue(std::int32_t*, XValue*, double*, HRESULT*) override { return E_FAIL; }
    HRESULT SetValue(std::int32_t, const XValue*, double, HRESULT* status) override {
        if (status)
            *status = status_;
        return S_OK;
    }
    HRESULT IsSameName(IRYBusItem* other, std::int32_t reserved) override {
        return SameName(FullName(), other, reserved);
    }
    HRESULT Read() override {
        return Keep(true, [] { return S_OK; });
    }
    HRESULT Write() override {
        return Keep(false, [] { return S_OK; });
    }

    // IRYBusNode.
    HRESULT Reserved() override { return S_OK; }
    HRESULT Find(const char* path, const IID& iid, void** object) override {
        return FindPath(path, iid, object);
    }
    HRESULT CreateChild(std::string_view component, std::string_view, std::string_view whole,
                        const IID& iid, void** object) override;

    // Bus requests: this station's number, then the root.
    HRESULT ReadDigital(Path& p, int point, bool* v, std::int32_t* age) override {
        return Keep(true, [&] { return Up(p)->ReadDigital(p, point, v, age); });
    }
    HRESULT WriteDigital(Path& p, int point, bool v) override {
        return Keep(false, [&] { return Up(p)->WriteDigital(p, point, v); });
    }
    HRESULT ReadDigitals(Path& p, int first, int count, std::uint8_t* b, std::size_t n,
                         std::int32_t* age) override {
        return Keep(true, [&] { return Up(p)->ReadDigitals(p, first, count, b, n, age); });
    }
    HRESULT WriteDigitals(Path& p, int first, int count, const std::uint8_t* b) override {
        return Keep(false, [&] { return Up(p)->WriteDigitals(p, first, count, b); });
    }
    HRESULT ReadAnalog(Path& p, int point, std::int16_t* v, std::int32_t* age) override {
        return Keep(true, [&] { return Up(p)->ReadAnalog(p, point, v, age); });
    }
    HRESULT WriteAnalog(Path& p, int point, std::int16_t v) override {
        return Keep(false, [&] { return Up(p)->WriteAnalog(p, point, v); });
    }
    // A block does its own bookkeeping around this; the station's runs here.
    HRESULT ReadString(int kind, Path& p, int number, std::uint8_t* b, std::size_t n) override {
        return Keep(true, [&] { return Up(p)->ReadString(kind, p, number, b, n); });
    }
    HRESULT WriteString(int kind, Path& p, int number, const std::uint8_t* b,
                        std::size_t n) override {
        return Keep(false, [&] { return Up(p)->WriteString(kind, p, number, b, n); });
    }

    // The number setter of the name and of the ID item.
    void SetNumber(long long number) override {
        std::lock_guard lock(mutex_);
        SetStationNumber(text_, number);
        SetValid(text_.valid);
    }
    int Number() const override {
        std::lock_guard lock(mutex_);
        return text_.number;
    }

private:
    CRYBusNode* Up(Path& p) {
        p.push_back(Number());
        return parent_;
    }

    mutable std::mutex mutex_;
    StationText text_;
};

ULONG CRYStatusItem::AddRef() {
    return owner_->AddRefNode();
}
ULONG CRYStatusItem::Release() {
    return owner_->ReleaseNode();
}

HRESULT CRYStatusItem::GetName(platform::BSTR* name) {
    return NameOut(owner_->FullName() + "." + Name(which_), name);
}

HRESULT CRYStatusItem::IsSameName(IRYBusItem* other, std::int32_t reserved) {
    return SameName(owner_->FullName() + "." + Name(which_), other, reserved);
}

HRESULT CRYStatusItem::GetValue(std::int32_t* type, XValue* value, double* time, HRESULT*) {
    if (!type || !value || !time)
        return E_POINTER;
    std::memset(value, 0, sizeof *value);
    GetType(type);
    switch (which_) {
        case kStatus:
            value->u32 = owner_->Flags();
            break;
        case kId:
            value->i32 = owner_->Number();
            break;
        case kError:
            value->i32 = owner_->Status();
            break;
    }
    *time = platform::OleDateNowUtc();
    return S_OK;
}

HRESULT CRYStatusItem::SetValue(std::int32_t, const XValue* value, double, HRESULT* status) {
    if (!value)
        return E_POINTER;
    if (which_ == kId)
        owner_->SetNumber(value->i32);
    if (status)
        *status = owner_->Status();
    return S_OK;
}

class CRYDataPoint final : public CRYComNode<CRYBusNode, IRYBusItem> {
public:
    CRYDataPoint(CRYUst* station, DataPointText text)
        : CRYComNode(station), station_(station), text_(text), time_(platform::OleDateNowUtc()) {
        std::memset(&value_, 0, sizeof value_);
        std::memset(&toWrite_, 0, sizeof toWrite_);
    }

    std::string FormatName() const override { return FormatDataPoint(text_); }
    HRESULT CreateChild(std::string_view, std::string_view, std::string_view, const IID&,
                        void** object) override {
        *object = nullptr;
        return E_INVALIDARG;
    }

    HRESULT GetType(std::int32_t* t) override { return t ? (*t = text_.type, S_OK) : E_POINTER; }
    HRESULT GetAccess(std::int32_t* a) override {
        return a ? (*a = text_.access, S_OK) : E_POINTER;
    }
    HRESULT GetSource(std::int32_t* s) override { return s ? (*s = 0, S_OK) : E_POINTER; }
    HRESULT GetName(platform::BSTR* name) override { return NameOut(FullName(), name); }
    HRESULT GetInfo(xtarvo::XItemInfo* info) override {
        if (!info)
            return E_POINTER;
        info->access = text_.access;
        info->type = text_.type;
        return S_OK;
    }
    HRESULT GetValue(std::int32_t* type, XValue* value, double* time, HRESULT* status) override {
        if (!type || !value || !time || !status)
            return E_POINTER;
        std::memset(value, 0, sizeof *value);
        *type = text_.type;
        if (text_.type == 0)
            return E_FAIL;
        std::lock_guard lock(mutex_);
        // The value the station gave: a written one only once read back from it. A point
        // written only (never read) shows what was written; one not read yet has no value.
        if (text_.access == xtarvo::XA_WRITE)
            *value = toWrite_;
        else if (valued_)
            *value = value_;
        else
            *type = 0;  // no type: no value
        *time = time_;
        // The failure of its own last bus call (a station that does not answer, no bus) makes
        // the kept value bad, not good and stale; another item's refusal does not. A value
        // that has grown older than its bound since is bad too.
        *status = text_.access != xtarvo::XA_WRITE && Stale() ? RYIO_E_STALE : status_;
        return S_OK;
    }
    HRESULT SetValue(std::int32_t, const XValue* value, double, HRESULT* status) override {
        if (!value)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        std::memcpy(toWrite_.raw, value->raw, sizeof toWrite_.raw);
        if (status)
            *status = status_;
        return S_OK;
    }
    HRESULT IsSameName(IRYBusItem* other, std::int32_t reserved) override {
        return SameName(FullName(), other, reserved);
    }
    HRESULT Read() override;
    HRESULT Write() override;
    // The age the last read told (ms, -1 none).
    std::int32_t LastAge() {
        std::lock_guard lock(mutex_);
        return dated_ ? lastAge_ : -1;
    }

private:
    std::size_t Storage() const {
        switch (text_.type) {
            case xtarvo::XT_BOOL:
            case xtarvo::XT_UINT8:
                return 1;
            case xtarvo::XT_UINT16:
                return 2;
            case xtarvo::XT_UINT32:
                return 4;
            default:
                return 0;
        }
    }

    // Keeps what a bus call gave: its failure as the point's status (S_FALSE, a request still
    // to do, changes nothing), and what a read brought with its time.
    // A read's age (ms, -1 unknown) dates the value it brought.
    void Settle(HRESULT hr, const XValue* read, std::int32_t age = -1) {
        std::lock_guard lock(mutex_);
        if (hr != platform::S_FALSE)
            status_ = platform::Failed(hr) ? hr : S_OK;
        if (read && hr == S_OK) {
            value_ = *read;
            valued_ = true;
        }
        if (read) {
            time_ = platform::OleDateNowUtc();
            const auto now = Clock::now();
            if (hr == S_OK) {
                dated_ = age >= 0;
                lastAge_ = age;
                fromStation_ = now - std::chrono::milliseconds(age);
            }
            // The time between reads is the rate the point is asked at.
            if (lastRead_ != Clock::time_point{})
                rate_ = now - lastRead_;
            lastRead_ = now;
        }
    }
    // Under the lock: the value handed out would be older than its bound by the time the next
    // read can replace it.
    bool Stale() const {
        return dated_ && status_ == S_OK && PointTooOld(Clock::now() - fromStation_, rate_);
    }

    using Clock = std::chrono::steady_clock;

    CRYUst* station_;
    DataPointText text_;
    std::mutex mutex_;
    XValue value_;    // as last read from the station
    XValue toWrite_;  // as a client last wrote it
    bool valued_ = false;
    double time_;
    HRESULT status_ = S_OK;
    bool dated_ = false;             // the library told when value_ was asked of the station
    std::int32_t lastAge_ = -1;      // its age then
    Clock::time_point fromStation_;  // then
    Clock::time_point lastRead_;     // the last read's
    Clock::duration rate_{};         // between the last two reads
    // The worker thread alone reads, so these need no lock.
    bool readBefore_ = false;  // a read brought a value
    bool refused_ = false;     // the reads since the last value were refused
    std::chrono::steady_clock::time_point refusedSince_;
};

// Long enough for the station's poll with all its repetitions (3 s to start, each telegram
// asked four times).
constexpr auto kRefusalWait = std::chrono::seconds(10);

HRESULT CRYDataPoint::Read() {
    Path path;
    HRESULT hr;
    XValue v;
    {
        std::lock_guard lock(mutex_);
        v = value_;
    }
    std::int32_t age = -1;
    int first = static_cast<int>(text_.first);
    if (text_.analog) {
        hr = station_->ReadAnalog(path, first, &v.i16, &age);
    } else if (text_.count == 1 && text_.group == 0) {
        bool on = v.b != 0;
        hr = station_->ReadDigital(path, first, &on, &age);
        v.b = on ? 1 : 0;
    } else if (std::size_t n = Storage(); n == 0) {
        hr = E_OUTOFMEMORY;
    } else {
        hr = station_->ReadDigitals(path, first, static_cast<int>(text_.count), v.raw, n, &age);
    }
    // A B-bus station refuses a point it has no value for and asks the bus for it. Refused
    // after a value came (the station stopped answering or timed out), or for longer than a
    // poll takes (a station not there), the point has no value to wait for: the refusal is its
    // failure, until the station answers again.
    if (hr == S_OK) {
        readBefore_ = true;
        refused_ = false;
    } else if (hr == platform::S_FALSE) {
        const auto now = std::chrono::steady_clock::now();
        if (!refused_)
            refusedSince_ = now;
        refused_ = true;
        if (readBefore_ || now - refusedSince_ >= kRefusalWait)
            hr = RYIO_E_CALLFAILED;
    }
    // A value the station gave too long ago is no longer its value: bad until a read of it
    // comes from the station again.
    if (hr == S_OK && age >= 0) {
        std::lock_guard lock(mutex_);
        const Clock::duration interval =
            lastRead_ == Clock::time_point{} ? Clock::duration{} : Clock::now() - lastRead_;
        if (PointTooOld(std::chrono::milliseconds(age), interval))
            hr = RYIO_E_STALE;
    }
    Settle(hr, &v, age);
    return hr;
}

HRESULT CRYDataPoint::Write() {
    Path path;
    XValue v;
    {
        std::lock_guard lock(mutex_);
        v = toWrite_;
    }
    int first = static_cast<int>(text_.first);
    HRESULT hr;
    if (text_.analog)
        hr = station_->WriteAnalog(path, first, v.i16);
    else if (text_.count == 1 && text_.group == 0)
        hr = station_->WriteDigital(path, first, v.raw[0] != 0);
    else if (Storage() == 0)
        hr = E_OUTOFMEMORY;
    else
        hr = station_->WriteDigitals(path, first, static_cast<int>(text_.count), v.raw);
    Settle(hr, nullptr);
    return hr;
}

// A time program of a station, its value an array of 16-bit words.
class CRYBlockItem final : public CRYComNode<CRYNumbered, IRYBusItem, IRYBusNode> {
public:
    CRYBlockItem(CRYUst* station, BlockText text)
        : CRYComNode(station),
          station_(station),
          text_(text),
          words_(BlockWords(text.kind), 0),
          time_(platform::OleDateNowUtc()) {
        SetValid(text_.valid);
    }

    std::string FormatName() const override {
        std::lock_guard lock(mutex_);
        return FormatBlock(text_);
    }
    HRESULT CreateChild(std::string_view, std::string_view, std::string_view whole, const IID& iid,
                        void** object) override {
        return FindStatusItem(whole, iid, object);
    }

    HRESULT GetType(std::int32_t* t) override {
        return t ? (*t = xtarvo::XT_UINT16_ARRAY, S_OK) : E_POINTER;
    }
    HRESULT GetAccess(std::int32_t* a) override {
        return a ? (*a = text_.access, S_OK) : E_POINTER;
    }
    HRESULT GetSource(std::int32_t* s) override { return s ? (*s = 0, S_OK) : E_POINTER; }
    HRESULT GetName(platform::BSTR* name) override { return NameOut(FullName(), name); }
    HRESULT GetInfo(xtarvo::XItemInfo* info) override {
        if (!info)
            return E_POINTER;
        info->access = text_.access;
        info->type = xtarvo::XT_UINT16_ARRAY;
        return S_OK;
    }
    HRESULT GetValue(std::int32_t* type, XValue* value, double* time, HRESULT* status) override {
        if (!type || !value || !time || !status)
            return E_POINTER;
        std::memset(value, 0, sizeof *value);
        *type = xtarvo::XT_UINT16_ARRAY;
        std::lock_guard lock(mutex_);
        auto* block = static_cast<std::uint16_t*>(
            platform::CoTaskMemAlloc(words_.size() * sizeof(std::uint16_t)));
        if (!block)
            return E_OUTOFMEMORY;
        std::memcpy(block, words_.data(), words_.size() * sizeof(std::uint16_t));
        value->array.count = static_cast<std::int32_t>(words_.size());
        value->array.elements = block;
        *time = time_;
        *status = status_;
        return S_OK;
    }
    // A written array shorter than the block leaves the rest 0; a longer one is cut.
    HRESULT SetValue(std::int32_t, const XValue* value, double, HRESULT* status) override {
        if (!value)
            return E_POINTER;
        std::lock_guard lock(mutex_);
        std::fill(words_.begin(), words_.end(), 0);
        if (value->array.elements && value->array.count > 0) {
            std::size_t n = std::min<std::size_t>(words_.size(), value->array.count);
            std::memcpy(words_.data(), value->array.elements, n * sizeof(std::uint16_t));
        }
        ++written_;
        if (status)
            *status = status_;
        return S_OK;
    }
    HRESULT IsSameName(IRYBusItem* other, std::int32_t reserved) override {
        return SameName(FullName(), other, reserved);
    }
    HRESULT Read() override {
        const BlockKind kind = text_.kind;
        std::vector<std::uint8_t> bytes(BlockBytes(kind), kind == BlockKind::WU ? 0x00 : 0xFF);
        std::uint64_t written = 0;
        {
            std::lock_guard lock(mutex_);
            written = written_;
        }
        HRESULT hr = Keep(true, [&] {
            Path path;
            return station_->ReadString(BlockCode(kind), path, Number(), bytes.data(),
                                        bytes.size());
        });
        std::lock_guard lock(mutex_);
        // A program written while the read was on the bus is what goes out next.
        if (hr == S_OK && written_ == written)
            DecodeBlock(kind, bytes.data(), words_.data());
        time_ = platform::OleDateNowUtc();
        return hr;
    }
    HRESULT Write() override {
        const BlockKind kind = text_.kind;
        std::vector<std::uint8_t> bytes(BlockBytes(kind));
        {
            std::lock_guard lock(mutex_);
            EncodeBlock(kind, words_.data(), bytes.data());
        }
        HRESULT hr = Keep(false, [&] {
            Path path;
            return station_->WriteString(BlockCode(kind), path, Number(), bytes.data(),
                                         bytes.size());
        });
        std::lock_guard lock(mutex_);
        time_ = platform::OleDateNowUtc();
        return hr;
    }

    HRESULT Reserved() override { return S_OK; }
    HRESULT Find(const char* path, const IID& iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return FindStatusItem(SkipBlanks(path ? path : ""), iid, object);
    }

    void SetNumber(long long number) override {
        std::lock_guard lock(mutex_);
        SetBlockNumber(text_, number);
        SetValid(text_.valid);
    }
    int Number() const override {
        std::lock_guard lock(mutex_);
        return text_.number;
    }

private:
    CRYUst* station_;
    mutable std::mutex mutex_;
    BlockText text_;
    std::vector<std::uint16_t> words_;
    double time_;
    std::uint64_t written_ = 0;  // values written by a client so far
};

HRESULT CRYUst::CreateChild(std::string_view component, std::string_view rest,
                            std::string_view whole, const IID& iid, void** object) {
    if (component.size() >= 2 && strncasecmp(component.data(), "dp", 2) == 0) {
        auto* point = Attached(new (std::nothrow) CRYDataPoint(this, ParseDataPoint(component)));
        if (!point)
            return E_OUTOFMEMORY;
        HRESULT hr = point->QueryNode(iid, object);
        point->ReleaseNode();
        return hr;
    }
    if (auto block = ParseBlock(component)) {
        auto* item = Attached(new (std::nothrow) CRYBlockItem(this, *block));
        if (!item)
            return E_OUTOFMEMORY;
        HRESULT hr = E_FAIL;
        if (!rest.empty()) {
            hr = item->Find(std::string(rest).c_str(), iid, object);
            if (hr != S_OK)
                *object = nullptr;
        }
        if (hr != S_OK)
            hr = item->QueryNode(iid, object);
        item->ReleaseNode();
        return hr;
    }
    HRESULT hr = FindStatusItem(whole, iid, object);
    return hr == E_NOTIMPL ? E_INVALIDARG : hr;
}

class CRYBusRoot final : public CRYComNode<CRYBusNode, IRYBusRootNode> {
public:
    CRYBusRoot() : CRYComNode(nullptr) {}

    bool IsRoot() const override { return true; }
    std::string FormatName() const override { return "root"; }
    HRESULT GetName(platform::BSTR* name) override { return NameOut("root", name); }
    HRESULT Reserved() override { return S_OK; }
    HRESULT Find(const char* path, const IID& iid, void** object) override {
        return FindPath(path, iid, object);
    }
    HRESULT CreateChild(std::string_view component, std::string_view rest, std::string_view,
                        const IID& iid, void** object) override {
        auto text = ParseStation(component);
        if (!text)
            return E_INVALIDARG;
        auto* station = Attached(new (std::nothrow) CRYUst(this, *text));
        if (!station)
            return E_OUTOFMEMORY;
        HRESULT hr = rest.empty() ? station->QueryNode(iid, object)
                                  : station->Find(std::string(rest).c_str(), iid, object);
        station->ReleaseNode();
        return hr;
    }

    HRESULT Open(const char* deviceString) override {
        CRYDeviceStringInfo info;
        if (info.Parse(deviceString ? deviceString : "") < 0)
            return S_OK;
        return OpenPort(info.port, info.busType);
    }
    HRESULT OpenPort(int port, int busType) override {
        if (lib_.Load() == S_OK)
            lib_.OpenBus(port, busType, false);
        return S_OK;
    }
    HRESULT Close() override {
        lib_.Unload();
        return S_OK;
    }
    HRESULT GetBusResult() override { return lib_.OpenResult(); }

    HRESULT ReadDigital(Path& p, int point, bool* v, std::int32_t* age) override {
        return p.empty() ? E_INVALIDARG : lib_.ReadDigital(p[0], point, v, age);
    }
    HRESULT WriteDigital(Path& p, int point, bool v) override {
        return p.empty() ? E_INVALIDARG : lib_.WriteDigital(p[0], point, v);
    }
    HRESULT ReadDigitals(Path& p, int first, int count, std::uint8_t* b, std::size_t n,
                         std::int32_t* age) override {
        return p.empty() ? E_INVALIDARG : lib_.ReadDigitals(p[0], first, count, b, n, age);
    }
    HRESULT WriteDigitals(Path& p, int first, int count, const std::uint8_t* b) override {
        return p.empty() ? E_INVALIDARG : lib_.WriteDigitals(p[0], first, count, b);
    }
    HRESULT ReadAnalog(Path& p, int point, std::int16_t* v, std::int32_t* age) override {
        return p.empty() ? E_INVALIDARG : lib_.ReadAnalog(p[0], point, v, age);
    }
    HRESULT WriteAnalog(Path& p, int point, std::int16_t v) override {
        return p.empty() ? E_INVALIDARG : lib_.WriteAnalog(p[0], point, v);
    }
    HRESULT ReadString(int kind, Path& p, int number, std::uint8_t* b, std::size_t n) override {
        int first = 0, second = 0;
        if (!Addresses(p, &first, &second))
            return E_INVALIDARG;
        return lib_.ReadString(kind, first, second, number, b, n);
    }
    HRESULT WriteString(int kind, Path& p, int number, const std::uint8_t* b,
                        std::size_t n) override {
        int first = 0, second = 0;
        if (!Addresses(p, &first, &second))
            return E_INVALIDARG;
        return lib_.WriteString(kind, first, second, number, b, n);
    }

private:
    // The two address words of a block request, from the station path outermost first.
    static bool Addresses(const Path& p, int* first, int* second) {
        switch (p.size()) {
            case 1:
                *first = p[0], *second = 0;
                return true;
            case 2:
                *first = p[1], *second = p[0];
                return true;
            case 3:
                *first = p[2], *second = p[1];
                return true;
            default:
                return false;
        }
    }

    CRYIoLibrary lib_;
};

}  // namespace

bool PointTooOld(std::chrono::steady_clock::duration age,
                 std::chrono::steady_clock::duration interval) {
    // The interval counts up to a second: a point read seldom (or again after a pause) needs a
    // value no older than the bound less that, never one younger than its rate, which the bus
    // cannot give.
    constexpr std::chrono::steady_clock::duration kReadAhead = std::chrono::seconds(1);
    return age + std::min(interval, kReadAhead) > kPointBound;
}

std::int32_t ValueAgeOf(IRYBusItem* item) {
    if (auto* point = dynamic_cast<CRYDataPoint*>(item))
        return point->LastAge();
    return dynamic_cast<CRYBlockItem*>(item) ? 0 : -1;
}

IRYBusRootNode* CreateBusRoot() {
    return new CRYBusRoot;
}

}  // namespace rybus
