/*
 * Answers OPC XML-DA 1.0 requests sent over SOAP: a request body goes in as text, and an envelope
 * with a reply or a fault comes out with a status code. XmlDaService::Handle parses the body and
 * gives its first operation element to a Call, which lives for one request and picks the handler
 * by name. An item's trouble is written beside that item and gathered in an ErrorList; trouble
 * with the whole request is thrown as a CallFault, which Handle turns into a fault. A waiting poll
 * can outlive its Call and answer from copies. Counts shared between calls bound the costly work.
 */
#include "platform/opc/XmlDaService.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "platform/opc/ClientRoom.h"
#include "platform/opc/Entry.h"
#include "platform/opc/RequestMemory.h"
#include "platform/opc/SoapDom.h"
#include "platform/opc/Subscriptions.h"
#include "platform/opc/Trace.h"
#include "platform/opc/XmlDaText.h"
#include "platform/text/Escape.h"
#include "platform/text/Utf8.h"

namespace platform::opc {

const char* const kXmlDaNamespace = "http://opcfoundation.org/webservices/XMLDA/1.0/";

namespace {

using namespace xmlda;

// A whole-call failure inside an operation.
struct CallFault {
    HRESULT code;
    std::string text;
};

// Leaves the start tag unclosed, so the caller can still add attributes; each caller has to write
// the closing bracket itself. The namespace is the default one, which the child elements written
// without a prefix then share.
std::string Open(const char* element) {
    return std::string("<") + element + " xmlns=\"" + kDa + "\"";
}

// A request's options held past the request: its handle copied.
class KeptOptions {
public:
    explicit KeptOptions(const Options& o)
        : options_(o), handle_(o.clientRequestHandle ? *o.clientRequestHandle : std::string()) {}
    // The old pointer is only tested for null, never followed, as its target may be gone by now.
    // The options returned point into this object, so they are good only as long as it lives.
    Options Get() const {
        Options o = options_;
        o.clientRequestHandle = options_.clientRequestHandle ? &handle_ : nullptr;
        return o;
    }

private:
    Options options_;
    std::string handle_;
};

// Works on one request and keeps references and pointers to the entry, the operation element and
// the caller's data, so these must outlive it. The setters come before Run: without them there is
// no deferral, no limit on large calls and no wait for written values.
class Call {
public:
    Call(Entry& entry, const XmlNode& op, TimePoint rcv, bool mayWrite)
        : entry_(entry), op_(op), rcv_(rcv), mayWrite_(mayWrite) {}

    std::string Run(const std::string& name);
    // A refresh that waits may answer later.
    void AllowDeferral(const XmlDaService::Deferral* defer) { defer_ = defer; }
    // Who asks: its address (its share of the subscriptions) and the client its other rooms
    // count.
    void SetCaller(const std::string* address, const std::string* client) {
        // The client is read at once for the lookup place, so it must not be null. The address is
        // only kept, and Subscribe takes a null one as an empty string.
        address_ = address;
        client_ = client;
        lookups_ = LookupPlace(*client);
    }
    // What the service's calls share: the places of writes that wait and of large requests.
    void ShareCounts(XmlDaService::Counts* counts) { counts_ = counts; }
    bool Deferred() const { return deferred_; }
    std::string PollReply(const Options& o, const Subscriptions::PollResult& result);

private:
    // Writes one complete element. ReplyTime is the moment of this call, so it belongs after the
    // slow work: ItemListReply, for example, is reached only when its items have already been read
    // or written. RcvTime was fixed by Handle before parsing.
    void ReplyBase(std::string& out, const char* element, const std::string* clientHandle) {
        out += '<';
        out += element;
        Attr(out, "RcvTime", FormatDateTime(rcv_));
        Attr(out, "ReplyTime", FormatDateTime(std::chrono::system_clock::now()));
        if (clientHandle)
            Attr(out, "ClientRequestHandle", *clientHandle);
        Attr(out, "RevisedLocaleID", "en");
        Attr(out, "ServerState", StateName(entry_.State()));
        out += "/>";
    }
    // Data is served in the Running and Test states only. GetStatus does not come through here, so
    // a client can still ask a server in another state what is wrong with it.
    void RequireDataState() {
        const ServerState s = entry_.State();
        if (s != ServerState::Running && s != ServerState::Test)
            throw CallFault{OPC_E_SERVERSTATE, "The server is not running: " + entry_.StatusInfo()};
    }
    // Without a deadline nothing ever times out. A deadline equal to the current time counts as
    // passed.
    static bool DeadlinePassed(const Options& o) {
        return o.deadline && *o.deadline <= std::chrono::system_clock::now();
    }
    // The options of a call on data: its deadline still lies ahead and the server serves data.
    Options DataCallOptions() {
        const Options o = ParseOptions(op_);
        if (DeadlinePassed(o))
            throw CallFault{OPC_E_TIMEDOUT, "The request deadline has passed."};
        // The deadline is tested before the state, so a late request to a stopped server reports
        // the timeout.
        RequireDataState();
        return o;
    }
    // A missing list counts as an empty one, and a request with more items than the limit fails as
    // a whole before any item is touched. Exactly the limit is still accepted.
    std::vector<const XmlNode*> ListItems(const XmlNode* list, const char* name) {
        auto items = list ? list->ChildrenNamed(kDa, name) : std::vector<const XmlNode*>{};
        if (items.size() > entry_.Limits().maxItemsPerRequest)
            throw CallFault{E_OUTOFMEMORY, "Too many items in one request."};
        return items;
    }
    // Used by Read and Write, where an empty request is an error. Subscribe calls ListItems
    // directly and answers an empty list without creating a subscription.
    std::vector<const XmlNode*> RequiredItems(const XmlNode* list) {
        auto items = ListItems(list, "Items");
        if (items.empty())
            throw CallFault{E_INVALIDARG, "The request names no item."};
        return items;
    }
    // Read, Write and Subscribe answer alike: the response element with its attributes, the
    // result, the items and the errors.
    std::string ItemListReply(const std::string& operation, const std::string& attributes,
                              const Options& o, const std::string& items, const ErrorList& errors) {
        const std::string response = operation + "Response";
        std::string out;
        out.reserve(items.size() + 512);
        out += Open(response.c_str());
        out += attributes;
        out += '>';
        ReplyBase(out, (operation + "Result").c_str(), o.clientRequestHandle);
        out += "<RItemList>";
        out += items;
        out += "</RItemList>";
        errors.Write(out, o.returnErrorText);
        out += "</";
        out += response;
        out += '>';
        return out;
    }
    // Item-level resolution: path, name, type. S_OK with the tag, or the item's error.
    HRESULT ResolveItem(const XmlNode* item, const XmlNode* list, std::string& itemName,
                        std::string& itemPath, VarType& reqType, std::shared_ptr<Tag>& tag,
                        std::shared_ptr<void>* pin = nullptr) {
        const std::string* path = Inherited(item, list, "ItemPath");
        itemPath = path ? *path : std::string();
        const std::string* name = item->Attr("ItemName");
        itemName = name ? *name : std::string();
        reqType = VT_EMPTY;
        if (const std::string* rt = Inherited(item, list, "ReqType"); rt && !rt->empty()) {
            std::string uri, local;
            // The prefix in a type name has to be resolved on the element that carries the
            // attribute. An item may bind the same prefix to another namespace than its list does,
            // so an inherited ReqType is looked up from the list.
            const XmlNode* scope = item->Attr("ReqType") ? item : list;
            if (!scope->ResolveQName(*rt, uri, local) || !TypeFromQName(uri, local, reqType))
                return OPC_E_BADTYPE;
        }
        // No item path is known here, so one that is not empty is refused, whether it is the
        // item's own or comes from the list.
        if (!itemPath.empty())
            return OPC_E_UNKNOWNPATH;
        if (itemName.empty())
            return OPC_E_INVALIDITEMID;
        return entry_.ResolveTag(itemName, tag, pin, &lookups_);
    }
    // The text of an item's error from its resolution; empty: the code's own.
    static std::string ResolveText(HRESULT hr) {
        return hr == OPC_E_BUSY ? "The server is looking up other clients' item ids; ask again."
                                : std::string();
    }
    // One ItemValue: attributes, then DiagnosticInfo (when asked for: the item's own reason,
    // else its code's text), Value and Quality.
    void WriteItemValue(std::string& out, const char* element, const Options& o,
                        const std::string& itemName, const std::string& itemPath,
                        const std::string* clientHandle, HRESULT hr, const std::string& reason,
                        const ValueQT* v) {
        out += '<';
        out += element;
        if (o.returnItemPath)
            Attr(out, "ItemPath", itemPath);
        if (o.returnItemName)
            Attr(out, "ItemName", itemName);
        if (clientHandle)
            Attr(out, "ClientItemHandle", *clientHandle);
        // A timestamp still at its default was never set, so it is left out instead of being sent
        // as the clock's epoch.
        if (v && o.returnItemTime && Succeeded(hr) && v->timestamp != TimePoint{})
            Attr(out, "Timestamp", FormatDateTime(v->timestamp));
        if (hr != S_OK)
            Attr(out, "ResultID", XmlDaResultName(hr));
        out += '>';
        if (o.returnDiagnosticInfo && (hr != S_OK || !reason.empty()))
            out += "<DiagnosticInfo>" + Esc(reason.empty() ? ResultText(hr) : reason, false) +
                   "</DiagnosticInfo>";
        if (v && Succeeded(hr)) {
            // A bad value is normally withheld, but last known still carries something useful. The
            // mask drops the limit bits before comparing: quality 0x15 becomes 0x14, last known,
            // and its value is written, while 0x04, a configuration error, gives only the Quality.
            const bool bad = IsBadQuality(v->quality) &&
                             (v->quality & OPC_STATUS_MASK) != OPC_QUALITY_LAST_KNOWN;
            if (!bad)
                WriteValue(out, v->value);
            out += "<Quality";
            WriteQualityAttributes(out, v->quality);
            out += "/>";
        } else if (Failed(hr)) {
            // A handler that says why the item is bad (its device failed, its configuration)
            // keeps that; any other failure is plain bad.
            if (v && (v->quality == OPC_QUALITY_DEVICE_FAILURE ||
                      v->quality == OPC_QUALITY_CONFIG_ERROR)) {
                out += "<Quality";
                WriteQualityAttributes(out, v->quality);
                out += "/>";
            } else {
                out += "<Quality QualityField=\"bad\"/>";
            }
        }
        out += "</";
        out += element;
        out += '>';
    }

    std::string GetStatus();
    std::string Read();
    std::string Write();
    std::string Subscribe();
    std::string PolledRefresh();
    std::string Cancel();
    std::string Browse();
    std::string GetProperties();
    void TakeLargePlace(HeldPlace& place);
    void WriteProperties(std::string& out, const std::shared_ptr<Element>& element,
                         const std::string& itemName, bool all,
                         const std::vector<std::pair<std::string, std::string>>& names,
                         bool withValues, bool nameAttributes, ErrorList& errors);

    Entry& entry_;
    const XmlNode& op_;
    TimePoint rcv_;
    bool mayWrite_ = true;
    const XmlDaService::Deferral* defer_ = nullptr;
    XmlDaService::Counts* counts_ = nullptr;
    const std::string* address_ = nullptr;
    const std::string* client_ = nullptr;
    LookupPlace lookups_;  // the request's part in the lookups of ids outside the address space
    bool deferred_ = false;
};

// Declared ahead because a deferred refresh wraps its own late reply, outside Handle.
std::string Envelope(const std::string& body);

// Compares the name exactly, case included, and calls the matching member function. Handle has
// already checked the namespace, so only the local name counts here. A new operation needs its row
// in this table.
std::string Call::Run(const std::string& name) {
    static constexpr std::pair<const char*, std::string (Call::*)()> kOperations[] = {
        {"GetStatus", &Call::GetStatus},
        {"Read", &Call::Read},
        {"Write", &Call::Write},
        {"Subscribe", &Call::Subscribe},
        {"SubscriptionPolledRefresh", &Call::PolledRefresh},
        {"SubscriptionCancel", &Call::Cancel},
        {"Browse", &Call::Browse},
        {"GetProperties", &Call::GetProperties},
    };
    for (const auto& [operation, handler] : kOperations)
        if (name == operation)
            return (this->*handler)();
    throw CallFault{E_FAIL, "Unknown operation " + name + "."};
}

// Asks for neither a deadline nor a running server, so it reports the state and its explanation
// when the data calls refuse to work. The client's handle is read straight from the request, as no
// options are parsed.
std::string Call::GetStatus() {
    const RegistrationData reg = entry_.Registration();
    std::string out = Open("GetStatusResponse") + ">";
    ReplyBase(out, "GetStatusResult", op_.Attr("ClientRequestHandle"));
    out += "<Status";
    Attr(out, "StartTime", FormatDateTime(entry_.StartTime()));
    Attr(out, "ProductVersion",
         std::to_string(reg.majorVersion) + "." + std::to_string(reg.minorVersion) + "." +
             std::to_string(reg.build));
    out += '>';
    if (const std::string info = entry_.StatusInfo(); !info.empty())
        out += "<StatusInfo>" + Esc(info, false) + "</StatusInfo>";
    if (!reg.vendor.empty())
        out += "<VendorInfo>" + Esc(reg.vendor, false) + "</VendorInfo>";
    out += "<SupportedLocaleIDs>en</SupportedLocaleIDs>";
    out += "<SupportedInterfaceVersions>XML_DA_Version_1_0</SupportedInterfaceVersions>";
    out += "</Status></GetStatusResponse>";
    return out;
}

// Each item gets its own entry in the reply, in request order, whether it could be read or not.
// The value is passed on after a failure too, because its quality may tell a device or
// configuration failure from a plain bad one.
std::string Call::Read() {
    const Options o = DataCallOptions();
    const XmlNode* list = op_.Child(kDa, "ItemList");
    const auto items = RequiredItems(list);
    std::string body;
    ErrorList errors;
    for (const XmlNode* item : items) {
        std::string name, path;
        VarType reqType;
        std::shared_ptr<Tag> tag;
        ValueQT v;
        HRESULT hr = ResolveItem(item, list, name, path, reqType, tag);
        v.errorText = ResolveText(hr);
        // Tested again for each item, since resolving and reading take time. If the deadline
        // passes after the third of five items, the first three keep their values and the last two
        // report OPC_E_TIMEDOUT.
        if (hr == S_OK && DeadlinePassed(o))
            hr = OPC_E_TIMEDOUT;
        if (hr == S_OK)
            hr = entry_.ReadTag(tag, reqType, v);
        errors.Add(hr, v.errorText);
        WriteItemValue(body, "Items", o, name, path, item->Attr("ClientItemHandle"), hr,
                       v.errorText, &v);
    }
    return ItemListReply("Read", "", o, body, errors);
}

// A written value reaches the tag's value only once the device has taken it, some cycles
// later. A reply with values waits a while for it, re-reading; a value still not the written
// one then goes as uncertain, never as good, since good would claim it is the written one.
// Few writes wait at once, so they cannot take the workers from other clients.
constexpr auto kWriteEchoWait = std::chrono::seconds(1);
constexpr auto kWriteEchoPoll = std::chrono::milliseconds(5);

// Takes each item through fixed steps: resolve, parse the value, check the deadline, check the
// right to write, and only then write. The first step that fails decides the item's code and later
// ones are skipped, so nothing reaches the tag from an item already in error. The other items go
// on.
std::string Call::Write() {
    const Options o = DataCallOptions();
    const bool returnValues = ParseBool(op_.Attr("ReturnValuesOnReply"), false);
    const XmlNode* list = op_.Child(kDa, "ItemList");
    const auto items = RequiredItems(list);
    // One wait for the whole request, shorter when its deadline comes first.
    auto echoUntil = std::chrono::system_clock::now() + kWriteEchoWait;
    if (o.deadline)
        echoUntil = std::min(echoUntil, *o.deadline);
    // Declared outside the loop so that a place, once taken, stays with the request for its
    // remaining items and goes back when the function returns.
    HeldPlace place;
    std::string body;
    ErrorList errors;
    for (const XmlNode* item : items) {
        std::string name, path;
        VarType reqType;
        std::shared_ptr<Tag> tag;
        HRESULT hr = ResolveItem(item, list, name, path, reqType, tag);
        Value value;
        if (hr == S_OK) {
            // The item must carry a Value element; a missing one is reported as a bad type, before
            // any write is tried.
            const XmlNode* vn = item->Child(kDa, "Value");
            hr = vn ? ParseValue(*vn, value) : OPC_E_BADTYPE;
        }
        if (hr == S_OK && DeadlinePassed(o))
            hr = OPC_E_TIMEDOUT;
        // A caller without the right to write gets this as the result of each item that was
        // otherwise good, not as a fault, so it still sees which of its items were wrong in
        // another way.
        if (hr == S_OK && !mayWrite_)
            hr = E_ACCESSDENIED;
        std::string errorText = ResolveText(hr);
        if (hr == S_OK)
            hr = entry_.WriteTag(tag, value, &errorText);
        ValueQT v;
        // The outcome of the write stays in hr even when this read fails: the reply then shows the
        // write as done and merely leaves out the value.
        const bool withValue =
            returnValues && hr == S_OK && entry_.ReadTag(tag, VT_EMPTY, v) == S_OK;
        if (withValue) {
            // What the tag holds once the write has landed: the value in the tag's type.
            Value expected = value;
            const VarType type = tag->DataType();
            if (type != VT_EMPTY && value.Type() != type &&
                value.ChangeType(type, expected) != S_OK)
                expected = Value();
            auto landed = [&] { return v.value == expected; };
            // A place is asked for only when there is something to wait for. A request that gets
            // none does not fail: it skips the wait, and the value goes out as it was read, with
            // its quality lowered below.
            const bool waits =
                !landed() && counts_ && client_ && place.Take(&counts_->writes, *client_);
            while (waits && !landed() && std::chrono::system_clock::now() < echoUntil) {
                std::this_thread::sleep_for(kWriteEchoPoll);
                // Read into a separate object, so that a failed read leaves the previous value in
                // v for the reply.
                ValueQT again;
                if (entry_.ReadTag(tag, VT_EMPTY, again) != S_OK)
                    break;
                v = std::move(again);
            }
            // Only a good quality is lowered; one that is bad or uncertain already stays as it is.
            // The limit bits are kept and the substatus is dropped: 0xC1, good and low limited,
            // becomes 0x41, uncertain and low limited.
            if (IsGoodQuality(v.quality) && !landed())
                v.quality = OPC_QUALITY_UNCERTAIN | (v.quality & OPC_LIMIT_MASK);
        }
        errors.Add(hr, errorText);
        WriteItemValue(body, "Items", o, name, path, item->Attr("ClientItemHandle"), hr, errorText,
                       withValue ? &v : nullptr);
    }
    return ItemListReply("Write", "", o, body, errors);
}

// Resolves and reads each item once, then creates one subscription from those that resolved. An
// item whose first read fails is still subscribed, since it may recover; an item that does not
// resolve is only reported. With no item left, the reply has no ServerSubHandle.
std::string Call::Subscribe() {
    const Options o = DataCallOptions();
    const bool returnValues = ParseBool(op_.Attr("ReturnValuesOnReply"), false);
    std::uint32_t pingRate = 0;
    ParseUInt(op_.Attr("SubscriptionPingRate"), pingRate);
    const XmlNode* list = op_.Child(kDa, "ItemList");
    const auto items = ListItems(list, "Items");
    const std::uint32_t minRate = entry_.MinUpdateRate();

    std::vector<Subscriptions::NewItem> newItems;
    std::string body;
    ErrorList errors;
    for (const XmlNode* item : items) {
        Subscriptions::NewItem ni;
        std::string name, path;
        HRESULT hr = ResolveItem(item, list, name, path, ni.reqType, ni.tag, &ni.pin);
        std::uint32_t requested = 0;
        const bool hasRate = ParseUInt(Inherited(item, list, "RequestedSamplingRate"), requested);
        // The server's fastest rate is the floor. With a minimum of 250 ms, a request for 100
        // becomes 250 and is reported as revised, while a request for 1000 stays as it is.
        const std::uint32_t revised = std::max(requested, minRate);
        ValueQT v;
        if (hr == S_OK) {
            ni.initialResult = entry_.ReadTag(ni.tag, ni.reqType, ni.initial);
            // Copied because ni is moved into the list below, while the reply still needs the
            // value.
            v = ni.initial;
            ni.itemName = name;
            ni.itemPath = path;
            if (const std::string* h = item->Attr("ClientItemHandle"))
                ni.clientItemHandle = *h;
            ni.samplingMs = revised;
            ni.buffering = ParseBool(Inherited(item, list, "EnableBuffering"), false);
            // When this reply already carries the first values, the first refresh need not report
            // them again.
            ni.reportInitial = !returnValues;
            newItems.push_back(std::move(ni));
        }
        // The code shown to the client is kept apart from hr, which goes on saying whether the
        // item was taken into the subscription. The tests below rely on that.
        HRESULT shown = hr;
        std::string reason;
        // The result code is given only when the client named a rate. For one that left it open,
        // the revised rate appears as an attribute without a ResultID.
        if (hr == S_OK && hasRate && revised != requested)
            shown = OPC_S_UNSUPPORTEDRATE;
        // The last entry belongs to this item only when hr is S_OK, as nothing was added
        // otherwise. That test must therefore come before the call to back().
        if (hr == S_OK && shown == S_OK && Failed(newItems.back().initialResult)) {
            shown = newItems.back().initialResult;
            reason = v.errorText;
        }
        errors.Add(shown, reason.empty() ? ResolveText(hr) : reason);
        body += "<Items";
        if (hr == S_OK && revised != requested)
            Attr(body, "RevisedSamplingRate", std::to_string(revised));
        body += '>';
        WriteItemValue(body, "ItemValue", o, name, path, item->Attr("ClientItemHandle"), shown,
                       reason, returnValues && hr == S_OK ? &v : nullptr);
        body += "</Items>";
    }
    std::string handle;
    if (!newItems.empty()) {
        // The address lets the subscriptions be counted for each caller. A refusal fails the whole
        // request, because without a subscription the item results above would promise updates
        // that never come.
        const HRESULT hr = entry_.GetSubscriptions().Create(pingRate, std::move(newItems), handle,
                                                            address_ ? *address_ : std::string());
        if (Failed(hr))
            throw CallFault{hr, "No more subscriptions can be created."};
    }
    std::string attributes;
    if (!handle.empty())
        Attr(attributes, "ServerSubHandle", handle);
    return ItemListReply("Subscribe", attributes, o, body, errors);
}

// Checks the request, then lets Subscriptions::Poll either answer now or keep a callback to answer
// later. In the first case the reply is built here; in the second it is built by that callback,
// through the same PollReply, so that both look alike to the client.
std::string Call::PolledRefresh() {
    DataCallOptions();  // the deadline and the server state; the reply reads the rest
    std::optional<TimePoint> hold;
    if (const std::string* h = op_.Attr("HoldTime")) {
        TimePoint t;
        if (!ParseDateTime(*h, t))
            throw CallFault{OPC_E_INVALIDHOLDTIME, "The hold time is not a time."};
        // Only a hold time too far ahead is refused. With a limit of 30000 ms, a time 40 seconds
        // away fails, while one in the past passes, as the difference is then negative.
        if (t - std::chrono::system_clock::now() >
            std::chrono::milliseconds(entry_.Limits().maxWaitMs))
            throw CallFault{OPC_E_INVALIDHOLDTIME, "The hold time lies too far ahead."};
        hold = t;
    }
    std::uint32_t wait = 0;
    ParseUInt(op_.Attr("WaitTime"), wait);
    const bool returnAll = ParseBool(op_.Attr("ReturnAllItems"), false);
    std::vector<std::string> handles;
    for (const XmlNode* h : op_.ChildrenNamed(kDa, "ServerSubHandles"))
        handles.push_back(h->text);
    if (handles.size() > entry_.Limits().maxSubscriptions)
        throw CallFault{E_OUTOFMEMORY, "Too many subscriptions in one request."};

    // A refresh that waits answers from the sampler through the endpoint, holding no worker.
    // It keeps what its reply needs of the request (its options), not the request: the parsed
    // request and its body go once this call returns.
    const Options o = ParseOptions(op_);
    std::function<Subscriptions::Done()> later;
    // This closure uses this Call and the request through pointers, so it may run only while Poll
    // is being called. It asks the endpoint for a way to reply later; if there is none it returns
    // null, and no deferral is marked. Otherwise it returns a second closure that holds only
    // copies and the entry, and so may outlive the Call.
    if (defer_ && *defer_)
        later = [this, o]() -> Subscriptions::Done {
            XmlDaService::Later reply = (*defer_)();
            if (!reply)
                return nullptr;
            deferred_ = true;
            // Shared, because the options it hands out point into it: the late reply must keep it
            // alive until the text is built.
            auto kept = std::make_shared<KeptOptions>(o);
            return [reply, kept, entry = &entry_, rcv = rcv_](Subscriptions::PollResult& result) {
                // The result is moved into shared storage, so that the closure given to the
                // endpoint can be copied without copying the polled values.
                auto polled = std::make_shared<Subscriptions::PollResult>(std::move(result));
                reply([kept, polled, entry, rcv](std::string& response) {
                    // A Call keeps a reference to its operation element, so this one needs a node
                    // that outlives it. PollReply takes its options and results as arguments and
                    // does not look at the node.
                    static const XmlNode kNoRequest;
                    Call call(*entry, kNoRequest, rcv, false);  // a poll reply writes nothing
                    response = Envelope(call.PollReply(kept->Get(), *polled));
                    return 200;
                });
            };
        };
    Subscriptions::PollResult result;
    const HRESULT hr =
        entry_.GetSubscriptions().Poll(handles, hold, wait, returnAll, result, later);
    if (hr == OPC_E_NOSUBSCRIPTION)
        throw CallFault{hr, "No subscription has this handle."};
    if (hr == OPC_E_BUSY)
        throw CallFault{hr, "The subscription is being polled by another call."};
    if (Failed(hr))
        throw CallFault{hr, "The refresh failed."};
    // Nothing to send yet. Handle sees from Deferred() that the answer comes later and drops this
    // empty text instead of wrapping it.
    if (hr == S_FALSE)
        return {};
    return PollReply(o, result);
}

// Uses only its arguments, the entry and the time of receipt, never the request element, since a
// deferred refresh calls it when the request is gone. Keep it so when adding to it.
std::string Call::PollReply(const Options& o, const Subscriptions::PollResult& result) {
    std::string out = Open("SubscriptionPolledRefreshResponse");
    if (result.overflow)
        Attr(out, "DataBufferOverflow", "true");
    out += '>';
    ReplyBase(out, "SubscriptionPolledRefreshResult", o.clientRequestHandle);
    // Handles that are not valid are listed beside the good lists, so one stale handle need not
    // cost the client the values of its other subscriptions.
    for (const auto& h : result.invalidHandles)
        out += "<InvalidServerSubHandles>" + Esc(h, false) + "</InvalidServerSubHandles>";
    ErrorList errors;
    for (const auto& list : result.lists) {
        out += "<RItemList";
        Attr(out, "SubscriptionHandle", list.handle);
        out += '>';
        for (const auto& item : list.items) {
            errors.Add(item.result, item.value.errorText);
            WriteItemValue(out, "Items", o, item.itemName, item.itemPath,
                           item.clientItemHandle.empty() ? nullptr : &item.clientItemHandle,
                           item.result, item.value.errorText, &item.value);
        }
        out += "</RItemList>";
    }
    errors.Write(out, o.returnErrorText);
    return out + "</SubscriptionPolledRefreshResponse>";
}

// A missing handle and an unknown one get the same fault. A second cancel of the same subscription
// therefore fails like one that never existed.
std::string Call::Cancel() {
    const std::string* h = op_.Attr("ServerSubHandle");
    if (!h || entry_.GetSubscriptions().Cancel(*h) != S_OK)
        throw CallFault{OPC_E_NOSUBSCRIPTION, "No subscription has this handle."};
    std::string out = Open("SubscriptionCancelResponse");
    if (const std::string* c = op_.Attr("ClientRequestHandle"))
        Attr(out, "ClientRequestHandle", *c);
    return out + "/>";
}

// One wildcard of the element name filter at `p` against the character `c` (never the end):
// ? any one, # a digit, [..] one of a set ([!..] none of it), else itself. `length` is how many
// pattern characters it takes.
bool MatchesOne(const char* p, char c, std::size_t& length) {
    length = 1;
    switch (*p) {
        case '?':
            return true;
        case '#':
            return c >= '0' && c <= '9';
        case '[': {
            const char* q = p + 1;
            const bool negate = *q == '!';
            if (negate)
                ++q;
            bool hit = false;
            for (; *q && *q != ']'; ++q) {
                // A dash is a range only between two characters. In [a-] there is no upper end
                // before the bracket, so the dash stands for itself.
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    hit = hit || (c >= *q && c <= q[2]);
                    q += 2;
                } else {
                    hit = hit || c == *q;
                }
            }
            // The set was not closed. ValidPattern refuses such filters earlier, and this keeps
            // the length from reaching past the end of the pattern.
            if (!*q)
                return false;
            length = static_cast<std::size_t>(q - p) + 1;
            return hit != negate;
        }
        default:
            return *p == c;
    }
}

// Wildcards of the element name filter: * any text, and the ones of MatchesOne. Greedy, going
// back only to the last * seen: a name is never tried again from an earlier one, so the cost
// grows with the name times the pattern, never with the number of stars.
bool Matches(const char* p, const char* s) {
    const char* afterStar = nullptr;  // the pattern behind the last *
    const char* retry = nullptr;      // where that * would take one character more
    while (*s) {
        std::size_t length = 1;
        if (*p == '*') {
            afterStar = ++p;
            retry = s;
        } else if (*p && MatchesOne(p, *s, length)) {
            p += length;
            ++s;
        } else if (afterStar) {
            p = afterStar;
            s = ++retry;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be stars, which can stand for
    // no text.
    while (*p == '*')
        ++p;
    return *p == '\0';
}

// Each opening bracket must be closed, and a set cannot contain another opening one. A closing
// bracket on its own is accepted, since MatchesOne takes it as an ordinary character. An empty
// filter is valid and means no filtering in Browse.
bool ValidPattern(const std::string& p) {
    int open = 0;
    for (char c : p) {
        if (c == '[') {
            if (open)
                return false;
            open = 1;
        } else if (c == ']') {
            open = 0;
        }
    }
    return open == 0;
}

// The 32-bit FNV-1a hash: mix in a byte, then multiply, with the unsigned product wrapping as
// intended. It ties a continuation point to the arguments of its Browse, and the value must come
// out the same on the next call for the point to be accepted.
std::uint32_t BrowseCheck(const std::string& key) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : key)
        h = (h ^ c) * 16777619u;
    return h;
}

struct PropertyDef {
    int id;
    const char* name;
    const char* description;
};
// WriteProperties switches on these ids, so a new row also needs its case there. Clients ask by
// name, and the match is exact.
const PropertyDef kProperties[] = {
    {1, "dataType", "Item Canonical DataType"},
    {2, "value", "Item Value"},
    {3, "quality", "Item Quality"},
    {4, "timestamp", "Item Timestamp"},
    {5, "accessRights", "Item Access Rights"},
    {6, "scanRate", "Server Scan Rate"},
};

// A name whose prefix cannot be resolved is not dropped: it is kept under a namespace that matches
// none, so that the client gets an error for it under the text it sent.
std::vector<std::pair<std::string, std::string>> PropertyNames(const XmlNode& op) {
    std::vector<std::pair<std::string, std::string>> names;
    for (const XmlNode* n : op.ChildrenNamed(kDa, "PropertyNames")) {
        std::string uri, local;
        if (n->ResolveQName(n->text, uri, local))
            names.emplace_back(uri, local);
        else
            names.emplace_back("?", n->text);
    }
    return names;
}

// Builds the list of wanted properties first, then writes one element for each. An element that is
// not a tag has none: asked for all, it gives nothing, and asked by name, it gets an error for
// each. The names appear in the reply even when no values are wanted.
void Call::WriteProperties(std::string& out, const std::shared_ptr<Element>& element,
                           const std::string& itemName, bool all,
                           const std::vector<std::pair<std::string, std::string>>& names,
                           bool withValues, bool nameAttributes, ErrorList& errors) {
    auto tag = std::dynamic_pointer_cast<Tag>(element);
    std::vector<std::pair<const PropertyDef*, std::string>> wanted;  // def or unknown name
    if (all) {
        if (tag)
            for (const auto& d : kProperties)
                wanted.emplace_back(&d, d.name);
    } else {
        for (const auto& [uri, local] : names) {
            const PropertyDef* def = nullptr;
            // A name without a namespace is accepted as one of the standard properties too.
            if (uri == kDa || uri.empty())
                for (const auto& d : kProperties)
                    if (local == d.name)
                        def = &d;
            wanted.emplace_back(tag ? def : nullptr, local);
        }
    }
    // Value, quality and timestamp share one read, done when the first of them comes up. They then
    // describe the same moment, and a tag asked for all three is read only once.
    ValueQT v;
    HRESULT readResult = E_FAIL;
    bool read = false;
    for (const auto& [def, name] : wanted) {
        out += "<Properties";
        Attr(out, "Name", def ? def->name : name);
        if (def)
            Attr(out, "Description", def->description);
        if (nameAttributes)
            Attr(out, "ItemName", itemName);
        if (!def) {
            Attr(out, "ResultID", XmlDaResultName(OPC_E_INVALID_PID));
            errors.Add(OPC_E_INVALID_PID);
            out += "/>";
            continue;
        }
        HRESULT hr = S_OK;
        std::string value;
        if (withValues) {
            if ((def->id >= 2 && def->id <= 4) && !read) {
                read = true;
                readResult = entry_.ReadTag(tag, VT_EMPTY, v);
            }
            switch (def->id) {
                case 1: {
                    VarType type = tag->DataType();
                    if (type == VT_EMPTY) {  // a tag that has no type yet: the server object knows
                        auto server = entry_.GetServer();
                        // The server object may throw here; the type then stays empty, and the
                        // other properties are still answered.
                        try {
                            if (server)
                                type = server->GetItemDataType(itemName);
                        } catch (...) {
                            type = VT_EMPTY;
                        }
                    }
                    value = "<Value xsi:type=\"xsd:QName\">" + TypeQName(type) + "</Value>";
                    break;
                }
                case 2:
                    hr = readResult;
                    // A bad value is left out without an error, so the client has to look at the
                    // quality to learn why there is none.
                    if (Succeeded(hr) && !IsBadQuality(v.quality))
                        WriteValue(value, v.value);
                    break;
                case 3:
                    hr = readResult;
                    if (Succeeded(hr)) {
                        value = "<Value xsi:type=\"OPCQuality\"";
                        WriteQualityAttributes(value, v.quality);
                        value += "/>";
                    }
                    break;
                case 4:
                    hr = readResult;
                    if (Succeeded(hr))
                        value = "<Value xsi:type=\"xsd:dateTime\">" + FormatDateTime(v.timestamp) +
                                "</Value>";
                    break;
                case 5: {
                    const unsigned a = tag->AccessRights();
                    const char* text = (a & OPC_ACCESS_READABLE) && (a & OPC_ACCESS_WRITEABLE)
                                           ? "readWritable"
                                       : (a & OPC_ACCESS_READABLE)  ? "readable"
                                       : (a & OPC_ACCESS_WRITEABLE) ? "writable"
                                                                    : "unknown";
                    value = std::string("<Value xsi:type=\"xsd:string\">") + text + "</Value>";
                    break;
                }
                case 6: {
                    const std::uint32_t rate = tag->ScanRate();
                    value = "<Value xsi:type=\"xsd:float\">" +
                            std::to_string(rate != 0 ? rate : entry_.MinUpdateRate()) + "</Value>";
                    break;
                }
            }
        }
        if (hr != S_OK) {
            Attr(out, "ResultID", XmlDaResultName(hr));
            errors.Add(hr);
        }
        out += '>';
        out += value;
        out += "</Properties>";
    }
}

// Large requests (GetProperties, and Browse with properties: values read and written per
// element or item) are answered a few at once; the others are told E_BUSY at once, so they neither
// queue behind nor take the workers and memory that other clients' Reads need.
void Call::TakeLargePlace(HeldPlace& place) {
    if (counts_ && client_ && !place.Take(&counts_->large, *client_))
        throw CallFault{OPC_E_BUSY, "The server is answering other large requests; ask again."};
}

// Finds the start element, filters its children and writes one page of them. The cheap checks of
// the arguments come before a large place is taken, so a faulty request does not occupy one. The
// start element itself is not listed, and one that is no branch gives an empty page.
std::string Call::Browse() {
    const bool errorText = ParseBool(op_.Attr("ReturnErrorText"), true);
    if (const std::string* p = op_.Attr("ItemPath"); p && !p->empty())
        throw CallFault{OPC_E_UNKNOWNPATH, "The item path is not known."};
    const std::string* n = op_.Attr("ItemName");
    const std::string itemName = n ? *n : std::string();
    auto root = entry_.GetRoot();
    if (!root)
        throw CallFault{OPC_E_SERVERSTATE, "The server has no address space."};
    std::shared_ptr<Element> position = root;
    if (!itemName.empty()) {
        position = root->Find(itemName);
        if (!position)
            throw CallFault{OPC_E_UNKNOWNITEMID, "The item name is not known."};
    }
    const std::string* f = op_.Attr("BrowseFilter");
    const std::string filter = f ? *f : "all";
    if (filter != "all" && filter != "branch" && filter != "item")
        throw CallFault{OPC_E_INVALIDFILTER, "The browse filter is not valid."};
    const std::string* nf = op_.Attr("ElementNameFilter");
    const std::string nameFilter = nf ? *nf : std::string();
    if (!ValidPattern(nameFilter))
        throw CallFault{OPC_E_INVALIDFILTER, "The name filter is not valid."};
    std::uint32_t max = 0;
    ParseUInt(op_.Attr("MaxElementsReturned"), max);
    const std::string* vf = op_.Attr("VendorFilter");
    // What decides which children match goes into the key; the separators keep neighbouring fields
    // from running together, so that ab with c differs from a with bc. The page size and the
    // property options are left out, so a client may change them between pages.
    const std::string key =
        itemName + '\x01' + filter + '\x01' + nameFilter + '\x01' + (vf ? *vf : "");
    std::size_t start = 0;
    if (const std::string* cp = op_.Attr("ContinuationPoint"); cp && !cp->empty()) {
        unsigned long long index = 0;
        unsigned check = 0;
        char tail = 0;
        // Exactly two fields must be read. The extra %c catches trailing text: with anything
        // behind the check the count becomes 3 and the point is refused.
        if (std::sscanf(cp->c_str(), "%llu:%x%c", &index, &check, &tail) != 2 ||
            check != BrowseCheck(key))
            throw CallFault{OPC_E_INVALIDCONTINUATIONPOINT, "The continuation point is not valid."};
        start = static_cast<std::size_t>(index);
    }
    const bool allProps = ParseBool(op_.Attr("ReturnAllProperties"), false);
    const bool propValues = ParseBool(op_.Attr("ReturnPropertyValues"), false);
    const auto names = PropertyNames(op_);
    HeldPlace large;  // a Browse that reads properties is large
    // A plain Browse, which names no property, needs no place.
    if (allProps || !names.empty())
        TakeLargePlace(large);

    std::vector<std::shared_ptr<Element>> matched;
    for (auto& c :
         position->IsBranch() ? position->Children() : std::vector<std::shared_ptr<Element>>{}) {
        if (filter == "branch" && !c->IsBranch())
            continue;
        if (filter == "item" && c->IsBranch())
            continue;
        if (!nameFilter.empty() && !Matches(nameFilter.c_str(), c->Name().c_str()))
            continue;
        matched.push_back(c);
    }
    // A start equal to the count is allowed and gives an empty last page. Beyond it, the
    // subtraction below would wrap around.
    if (start > matched.size())
        throw CallFault{OPC_E_INVALIDCONTINUATIONPOINT, "The continuation point is not valid."};
    std::size_t end = matched.size();
    // With 250 matches and a page size of 100, the pages cover 0 to 99, 100 to 199 and 200 to 249;
    // the first two return the points 100 and 200. A maximum of 0 means no limit.
    if (max > 0 && end - start > max)
        end = start + max;

    ErrorList errors;
    std::string elements;
    // A page ends early at the reply bound, with a continuation point to the rest.
    const std::size_t maxReply = entry_.Limits().maxReplyBytes;
    for (std::size_t k = start; k < end; ++k) {
        // The first element is written whatever the bound says, so each page moves forward and a
        // client cannot loop on the same point. The bound is tested between elements, so a page
        // can exceed it by the last one written.
        if (k > start && elements.size() >= maxReply) {
            end = k;
            break;
        }
        const auto& e = matched[k];
        const std::string id = e->ItemId();
        elements += "<Elements";
        Attr(elements, "Name", e->Name());
        Attr(elements, "ItemName", id);
        Attr(elements, "IsItem", e->IsBranch() ? "false" : "true");
        Attr(elements, "HasChildren", e->HasChildren() ? "true" : "false");
        elements += '>';
        if (!e->IsBranch() && (allProps || !names.empty()))
            WriteProperties(elements, e, id, allProps, names, propValues, false, errors);
        elements += "</Elements>";
    }
    std::string out = Open("BrowseResponse");
    if (end < matched.size()) {
        char cp[48];
        // The index counts the filtered children, not all of them. It leads back to the same place
        // only while the children and their order stay as they are.
        std::snprintf(cp, sizeof cp, "%zu:%08x", end, BrowseCheck(key));
        Attr(out, "ContinuationPoint", cp);
        Attr(out, "MoreElements", "true");
    } else {
        Attr(out, "MoreElements", "false");
    }
    out += '>';
    ReplyBase(out, "BrowseResult", op_.Attr("ClientRequestHandle"));
    out += elements;
    errors.Write(out, errorText);
    return out + "</BrowseResponse>";
}

// Answers item by item like Read, but without a deadline or a check of the server state. Naming no
// property means all of them here, while in Browse it means none.
std::string Call::GetProperties() {
    const bool errorText = ParseBool(op_.Attr("ReturnErrorText"), true);
    HeldPlace large;
    TakeLargePlace(large);
    const std::size_t maxReply = entry_.Limits().maxReplyBytes;
    const bool allProps = ParseBool(op_.Attr("ReturnAllProperties"), false);
    const bool propValues = ParseBool(op_.Attr("ReturnPropertyValues"), false);
    const auto names = PropertyNames(op_);
    const std::string* reqPath = op_.Attr("ItemPath");
    auto ids = ListItems(&op_, "ItemIDs");
    auto root = entry_.GetRoot();
    ErrorList errors;
    std::string lists;
    for (const XmlNode* id : ids) {
        const std::string* p = id->Attr("ItemPath");
        if (!p)
            p = reqPath;
        const std::string* n = id->Attr("ItemName");
        const std::string itemName = n ? *n : std::string();
        HRESULT hr = S_OK;
        std::shared_ptr<Element> element;
        if (p && !p->empty()) {
            hr = OPC_E_UNKNOWNPATH;
        } else if (itemName.empty()) {
            hr = OPC_E_INVALIDITEMID;
        } else {
            // The address space is searched first; only a name not found there costs a lookup
            // through the entry, which counts against the client's share.
            element = root ? root->Find(itemName) : nullptr;
            if (!element) {
                std::shared_ptr<Tag> tag;
                hr = entry_.ResolveTag(itemName, tag, nullptr, &lookups_);
                element = tag;
            }
        }
        lists += "<PropertyLists";
        Attr(lists, "ItemName", itemName);
        if (hr != S_OK) {
            Attr(lists, "ResultID", XmlDaResultName(hr));
            errors.Add(hr, ResolveText(hr));
            lists += "/>";
            continue;
        }
        lists += '>';
        WriteProperties(lists, element, itemName, allProps || names.empty(), names, propValues,
                        false, errors);
        lists += "</PropertyLists>";
        // Unlike Browse there is no continuation point, so a reply that grows past the bound
        // cannot be cut and the whole call fails. Testing inside the loop stops the work at the
        // first item that goes over.
        if (lists.size() > maxReply)
            throw CallFault{E_OUTOFMEMORY, "The reply would be too large; ask for fewer items."};
    }
    std::string out = Open("GetPropertiesResponse") + ">";
    ReplyBase(out, "GetPropertiesResult", op_.Attr("ClientRequestHandle"));
    out += lists;
    errors.Write(out, errorText);
    return out + "</GetPropertiesResponse>";
}

// The attributes of requests that mean something here: those of the XML-DA 1.0 messages, the
// type of a value and the SOAP header's own. No other is kept, so it costs nothing.
bool KnownAttribute(std::string_view ns, std::string_view local) {
    static constexpr std::string_view kXmlDa[] = {"BrowseFilter",
                                                  "ClientItemHandle",
                                                  "ClientRequestHandle",
                                                  "ContinuationPoint",
                                                  "Deadband",
                                                  "ElementNameFilter",
                                                  "EnableBuffering",
                                                  "HoldTime",
                                                  "ItemName",
                                                  "ItemPath",
                                                  "LimitField",
                                                  "LocaleID",
                                                  "MaxAge",
                                                  "MaxElementsReturned",
                                                  "QualityField",
                                                  "ReqType",
                                                  "RequestDeadline",
                                                  "RequestedSamplingRate",
                                                  "ResultID",
                                                  "ReturnAllItems",
                                                  "ReturnAllProperties",
                                                  "ReturnDiagnosticInfo",
                                                  "ReturnErrorText",
                                                  "ReturnItemName",
                                                  "ReturnItemPath",
                                                  "ReturnItemTime",
                                                  "ReturnPropertyValues",
                                                  "ReturnValuesOnReply",
                                                  "ServerSubHandle",
                                                  "SubscriptionPingRate",
                                                  "Timestamp",
                                                  "ValueTypeQualifier",
                                                  "VendorField",
                                                  "VendorFilter",
                                                  "WaitTime"};
    static constexpr std::string_view kEnvelope[] = {"actor", "encodingStyle", "mustUnderstand",
                                                     "relay", "role"};
    static constexpr std::string_view kInstance[] = {"nil", "type"};
    // Each list sorted by name: a few comparisons find one.
    auto listed = [local](const auto& names) {
        return std::binary_search(std::begin(names), std::end(names), local);
    };
    if (ns.empty())
        return listed(kXmlDa);
    if (ns == kXsi)
        return listed(kInstance);
    if (ns == kSoap || ns == "http://www.w3.org/2003/05/soap-envelope")
        return listed(kEnvelope);
    return false;
}

// Declares the soap, xsi and xsd prefixes that the replies and faults use without declaring them
// again. The body must already be escaped markup, as it is copied in unchanged.
std::string Envelope(const std::string& body) {
    static constexpr std::string_view kHead =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
    static constexpr std::string_view kTail = "</soap:Body></soap:Envelope>";
    std::string out;
    out.reserve(kHead.size() + body.size() + kTail.size());
    out += kHead;
    out += body;
    out += kTail;
    return out;
}

}  // namespace

XmlDaService::XmlDaService(Entry& entry) : entry_(entry) {}

// Runs at the start of each request, so changed limits take effect with the next one.
void XmlDaService::Counts::Share(const EntryLimits& bounds) {
    // Large calls wait for a place in few numbers: each holds a worker and its request.
    constexpr std::size_t kLargeWaiting = 2;
    large.SetBounds(SharedPlaces(bounds.maxLargeRequests, kLargeWaiting));
    parses.SetBounds(SharedPlaces(bounds.maxLargeBodies, kLargeWaiting));
    // A quarter of the workers may wait for written values, but at least one: 16 workers give 4
    // places, and 3 workers give 0, raised to 1. No request queues for such a place, since Write
    // can do without it.
    writes.SetBounds(SharedPlaces(std::max<std::size_t>(bounds.workers / 4, 1), 0));
}

// An XML-DA code is qualified through the prefix q0, declared on the element itself; the other
// codes belong to SOAP and use the prefix from Envelope. The code and the text are escaped here,
// so callers pass them raw.
std::string XmlDaService::Fault(const std::string& code, bool xmlDaCode, const std::string& text) {
    std::string body = "<soap:Fault>";
    if (xmlDaCode)
        body += "<faultcode xmlns:q0=\"" + kDa + "\">q0:" + Esc(code, false) + "</faultcode>";
    else
        body += "<faultcode>soap:" + Esc(code, false) + "</faultcode>";
    body += "<faultstring>" + Esc(text, false) + "</faultstring></soap:Fault>";
    return Envelope(body);
}

namespace {

// A header entry meant for us that we must understand: we understand none. One for another
// actor is not ours to judge. The flag is a boolean with blanks around it allowed; one that
// reads as no boolean is taken as set.
const XmlNode* MustUnderstandHeader(const XmlNode* envelope) {
    const XmlNode* header = envelope ? envelope->Child(kSoap, "Header") : nullptr;
    if (!header)
        return nullptr;
    for (const auto& entry : header->children) {
        const std::string* must = entry->Attr(kSoap, "mustUnderstand");
        const std::string* actor = entry->Attr(kSoap, "actor");
        if (must && ParseBool(must, true) &&
            (!actor || *actor == "http://schemas.xmlsoap.org/soap/actor/next"))
            return entry.get();
    }
    return nullptr;
}

}  // namespace

int XmlDaService::Handle(const std::string& body, std::string& response) {
    return Handle(body, response, Caller{});
}

// Returns 200 with a reply, 500 with a fault, or 0 when a deferred refresh will answer later and
// the response is left untouched. The checks run from the outside in: size and memory, XML,
// headers, envelope, namespace, then the operation itself.
int XmlDaService::Handle(const std::string& body, std::string& response, const Caller& caller) {
    const TimePoint rcv = std::chrono::system_clock::now();
    Trace& trace = entry_.GetTrace();
    const EntryLimits bounds = entry_.Limits();
    SoapLimits limits;
    limits.maxBytes = bounds.maxRequestBytes;
    limits.maxMemory = bounds.requestMemory;
    limits.freeMemory = bounds.requestMemoryFree;
    limits.keepAttribute = KnownAttribute;
    counts_.Share(bounds);
    const std::string& client = caller.client;
    // A tree past its free memory needs a place, and its memory goes back to the system once it
    // is gone (declared first, so it goes last). A body larger than the free memory needs the
    // place before it is parsed, so a refusal costs no parse.
    struct {
        HeldPlace place;
        LargeMemory memory;
    } large;
    limits.mayGrow = [&] {
        if (!large.place.Take(&counts_.parses, client))
            return false;
        // Begun only once the place is granted, so that a refused request does not count as a
        // large one.
        large.memory.Begin();
        return true;
    };
    std::string error;
    // Starts as busy because the first branch below never reaches the parser, which would
    // otherwise set the reason.
    SoapFailure failure = SoapFailure::Busy;
    std::unique_ptr<XmlNode> doc;
    // With free memory of 1 MB and a limit of 4 MB, a body of 2 MB must get a place first. One of
    // 5 MB goes to ParseSoap without one, as it exceeds the byte limit passed along and should not
    // occupy a place.
    if (body.size() > limits.freeMemory && body.size() <= limits.maxBytes && !limits.mayGrow())
        error = "the server is parsing other large requests";
    else
        doc = ParseSoap(body, limits, error, &failure);
    if (!doc) {
        trace.Write(TraceLevel::Warning, TG_XMLDA, "XmlDa", "bad request: %s", error.c_str());
        if (failure == SoapFailure::Busy)
            response =
                Fault("E_BUSY", true, "The server is answering other large requests; ask again.");
        else if (failure == SoapFailure::TooLarge)
            response = Fault("Client", false, "The request is too large.");
        else
            response = Fault("Client", false, "The request is not valid XML: " + error);
        return 500;
    }
    const XmlNode* bodyNode = doc->Is(kSoap, "Envelope") ? doc->Child(kSoap, "Body") : nullptr;
    // Looked at only when the document is an envelope with a body; otherwise the fault about the
    // missing envelope further down applies.
    if (const XmlNode* header = MustUnderstandHeader(bodyNode ? doc.get() : nullptr)) {
        response = Fault("MustUnderstand", false,
                         "The header entry " + header->local + " is not understood.");
        return 500;
    }
    // Only the first element of the body is taken as the operation.
    const XmlNode* op =
        bodyNode && !bodyNode->children.empty() ? bodyNode->children.front().get() : nullptr;
    if (!op) {
        response = Fault("Client", false, "The request is not a SOAP envelope with a body.");
        return 500;
    }
    if (op->ns != kDa) {
        response = Fault("Client", false, "The operation is not one of OPC XML-DA 1.0.");
        return 500;
    }
    trace.Write(TraceLevel::Debug, TG_XMLDA, "XmlDa", "%s", op->local.c_str());
    try {
        Call call(entry_, *op, rcv, caller.mayWrite);
        call.AllowDeferral(&caller.defer);
        call.SetCaller(&caller.address, &caller.client);
        call.ShareCounts(&counts_);
        std::string reply = call.Run(op->local);
        if (call.Deferred())
            return 0;
        response = Envelope(reply);
        return 200;
    } catch (const CallFault& f) {
        trace.Write(TraceLevel::Warning, TG_XMLDA, "XmlDa", "%s fault %s: %s", op->local.c_str(),
                    XmlDaResultName(f.code), f.text.c_str());
        response = Fault(XmlDaResultName(f.code), true, f.text);
        return 500;
    } catch (const std::exception& e) {
        trace.Write(TraceLevel::Error, TG_XMLDA, "XmlDa", "%s failed: %s", op->local.c_str(),
                    e.what());
        response = Fault("E_FAIL", true, "The server failed to answer.");
        return 500;
    } catch (...) {
        trace.Write(TraceLevel::Error, TG_XMLDA, "XmlDa", "%s failed", op->local.c_str());
        response = Fault("E_FAIL", true, "The server failed to answer.");
        return 500;
    }
}

}  // namespace platform::opc
