#include "platform/opc/XmlDaService.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/opc/Entry.h"
#include "platform/opc/SoapDom.h"
#include "platform/opc/Subscriptions.h"
#include "platform/opc/Trace.h"
#include "platform/text/Escape.h"
#include "platform/text/Utf8.h"

namespace platform::opc {

const char* const kXmlDaNamespace = "http://opcfoundation.org/webservices/XMLDA/1.0/";

namespace {

const std::string kDa = kXmlDaNamespace;
const std::string kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kXsi = "http://www.w3.org/2001/XMLSchema-instance";
const std::string kXsd = "http://www.w3.org/2001/XMLSchema";

// A whole-call failure inside an operation.
struct CallFault {
    HRESULT code;
    std::string text;
};

// ---- writing ----

// Escapes text for XML; invalid UTF-8 and characters XML cannot carry become U+FFFD.
void Esc(std::string& out, const std::string& s, bool attribute) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            const char* entity = platform::text::MarkupEntity(static_cast<char>(c));
            if (entity != nullptr && (attribute || c != '"')) {
                out += entity;
                ++p;
                continue;
            }
            switch (c) {
                case '\t':
                    out += attribute ? "&#9;" : "\t";
                    break;
                case '\n':
                    out += attribute ? "&#10;" : "\n";
                    break;
                case '\r':
                    out += "&#13;";
                    break;
                default:
                    if (c < 0x20)
                        out += "\xEF\xBF\xBD";
                    else
                        out += static_cast<char>(c);
            }
            ++p;
            continue;
        }
        std::size_t pos = static_cast<std::size_t>(p - begin);
        const long cp = platform::text::DecodeUtf8(s, pos);
        if (cp >= 0 && cp != 0xFFFE && cp != 0xFFFF) {  // XML has no U+FFFE and U+FFFF
            const auto* next = begin + pos;
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(next - p));
            p = next;
        } else {
            out += "\xEF\xBF\xBD";
            ++p;
        }
    }
}

std::string Esc(const std::string& s, bool attribute = true) {
    std::string out;
    Esc(out, s, attribute);
    return out;
}

void Attr(std::string& out, const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    Esc(out, value, true);
    out += '"';
}

const char* ScalarTypeName(VarType vt) {
    switch (vt) {
        case VT_BOOL:
            return "boolean";
        case VT_I1:
            return "byte";
        case VT_UI1:
            return "unsignedByte";
        case VT_I2:
            return "short";
        case VT_UI2:
            return "unsignedShort";
        case VT_I4:
            return "int";
        case VT_UI4:
            return "unsignedInt";
        case VT_I8:
            return "long";
        case VT_UI8:
            return "unsignedLong";
        case VT_R4:
            return "float";
        case VT_R8:
            return "double";
        case VT_DATE:
            return "dateTime";
        case VT_BSTR:
            return "string";
        default:
            return nullptr;
    }
}

const char* ArrayTypeName(VarType elem) {
    switch (elem) {
        case VT_BOOL:
            return "ArrayOfBoolean";
        case VT_I1:
            return "ArrayOfByte";
        case VT_I2:
            return "ArrayOfShort";
        case VT_UI2:
            return "ArrayOfUnsignedShort";
        case VT_I4:
            return "ArrayOfInt";
        case VT_UI4:
            return "ArrayOfUnsignedInt";
        case VT_I8:
            return "ArrayOfLong";
        case VT_UI8:
            return "ArrayOfUnsignedLong";
        case VT_R4:
            return "ArrayOfFloat";
        case VT_R8:
            return "ArrayOfDouble";
        case VT_DATE:
            return "ArrayOfDateTime";
        case VT_BSTR:
            return "ArrayOfString";
        default:
            return nullptr;
    }
}

// The QName of a type as the responses write it (xsd prefix, XML-DA as default namespace).
std::string TypeQName(VarType vt) {
    if (vt & VT_ARRAY) {
        const auto elem = static_cast<VarType>(vt & ~VT_ARRAY);
        if (elem == VT_UI1)
            return "xsd:base64Binary";
        const char* a = ArrayTypeName(elem);
        return a ? a : "ArrayOfAnyType";
    }
    const char* s = ScalarTypeName(vt);
    return s ? std::string("xsd:") + s : "xsd:anyType";
}

std::string Base64(const std::vector<Value>& bytes) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (unsigned(bytes[i].GetUInt() & 0xFF) << 16) |
                     (unsigned(bytes[i + 1].GetUInt() & 0xFF) << 8) |
                     unsigned(bytes[i + 2].GetUInt() & 0xFF);
        out += t[n >> 18], out += t[(n >> 12) & 63], out += t[(n >> 6) & 63], out += t[n & 63];
    }
    if (i < bytes.size()) {
        unsigned n = unsigned(bytes[i].GetUInt() & 0xFF) << 16;
        if (i + 1 < bytes.size())
            n |= unsigned(bytes[i + 1].GetUInt() & 0xFF) << 8;
        out += t[n >> 18], out += t[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? t[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

bool Unbase64(const std::string& text, std::vector<Value>& out) {
    unsigned acc = 0;
    int bits = 0;
    size_t pad = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++pad;
            continue;
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            return false;
        if (pad)
            return false;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(Value::Ui1(static_cast<std::uint8_t>((acc >> bits) & 0xFF)));
        }
    }
    return pad <= 2;
}

std::string ScalarText(const Value& v) {
    switch (v.Type()) {
        case VT_BOOL:
            return v.GetBool() ? "true" : "false";
        case VT_BSTR:
            return v.GetString();
        default: {
            Value s;
            return v.ChangeType(VT_BSTR, s) == S_OK ? s.GetString() : std::string();
        }
    }
}

void WriteValue(std::string& out, const Value& v) {
    if (v.IsEmpty())
        return;
    out += "<Value";
    Attr(out, "xsi:type", TypeQName(v.Type()));
    out += '>';
    if (!v.IsArray()) {
        Esc(out, ScalarText(v), false);
    } else if (v.ElementType() == VT_UI1) {
        out += Base64(v.Elements());
    } else {
        const char* elem = ScalarTypeName(v.ElementType());
        for (const auto& e : v.Elements()) {
            out += '<', out += elem, out += '>';
            Esc(out, ScalarText(e), false);
            out += "</", out += elem, out += '>';
        }
    }
    out += "</Value>";
}

const char* QualityName(Quality q) {
    switch (q & OPC_STATUS_MASK) {
        case 0x00:
            return "bad";
        case 0x04:
            return "badConfigurationError";
        case 0x08:
            return "badNotConnected";
        case 0x0C:
            return "badDeviceFailure";
        case 0x10:
            return "badSensorFailure";
        case 0x14:
            return "badLastKnownValue";
        case 0x18:
            return "badCommFailure";
        case 0x1C:
            return "badOutOfService";
        case 0x20:
            return "badWaitingForInitialData";
        case 0x40:
            return "uncertain";
        case 0x44:
            return "uncertainLastUsableValue";
        case 0x50:
            return "uncertainSensorNotAccurate";
        case 0x54:
            return "uncertainEUExceeded";
        case 0x58:
            return "uncertainSubNormal";
        case 0xC0:
            return "good";
        case 0xD8:
            return "goodLocalOverride";
        default:
            break;
    }
    if (IsGoodQuality(q))
        return "good";
    return IsBadQuality(q) ? "bad" : "uncertain";
}

void WriteQualityAttributes(std::string& out, Quality q) {
    Attr(out, "QualityField", QualityName(q));
    static const char* limits[] = {"none", "low", "high", "constant"};
    if (q & OPC_LIMIT_MASK)
        Attr(out, "LimitField", limits[q & OPC_LIMIT_MASK]);
    if (q >> 8)
        Attr(out, "VendorField", std::to_string(q >> 8));
}

// Codes in the order they first appeared, for the Errors list.
class ErrorList {
public:
    // `text`: the item's own text for the code; the first one given for a code is kept.
    void Add(HRESULT hr, const std::string& text = {}) {
        if (hr == S_OK)
            return;
        auto it = std::find_if(codes_.begin(), codes_.end(),
                               [hr](const auto& entry) { return entry.first == hr; });
        if (it == codes_.end())
            codes_.emplace_back(hr, text);
        else if (it->second.empty())
            it->second = text;
    }
    void Write(std::string& out, bool withText) const {
        for (const auto& [hr, text] : codes_) {
            out += "<Errors";
            Attr(out, "ID", XmlDaResultName(hr));
            out += '>';
            if (withText)
                out += "<Text>" + Esc(text.empty() ? ResultText(hr) : text, false) + "</Text>";
            out += "</Errors>";
        }
    }

private:
    std::vector<std::pair<HRESULT, std::string>> codes_;
};

// ---- reading ----

bool ParseBool(const std::string* s, bool def) {
    if (!s)
        return def;
    std::string t;
    for (char c : *s)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
            t += c;
    if (t == "true" || t == "1")
        return true;
    if (t == "false" || t == "0")
        return false;
    return def;
}

bool ParseUInt(const std::string* s, std::uint32_t& out) {
    if (!s)
        return false;
    double d = 0;
    auto r = std::from_chars(s->data(), s->data() + s->size(), d);
    if (r.ec != std::errc() || r.ptr != s->data() + s->size() || !(d >= 0))
        return false;
    out = d > 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(d);
    return true;
}

// The type a QName names: VT_EMPTY for anyType; false for names that are no type of ours.
bool TypeFromQName(const std::string& uri, const std::string& local, VarType& vt) {
    if (uri == kXsd) {
        static const std::pair<const char*, VarType> scalars[] = {
            {"boolean", VT_BOOL},      {"byte", VT_I1},
            {"unsignedByte", VT_UI1},  {"short", VT_I2},
            {"unsignedShort", VT_UI2}, {"int", VT_I4},
            {"unsignedInt", VT_UI4},   {"long", VT_I8},
            {"unsignedLong", VT_UI8},  {"float", VT_R4},
            {"double", VT_R8},         {"decimal", VT_R8},
            {"dateTime", VT_DATE},     {"string", VT_BSTR},
            {"anyType", VT_EMPTY},     {"base64Binary", static_cast<VarType>(VT_ARRAY | VT_UI1)}};
        for (auto& [n, t] : scalars)
            if (local == n)
                return vt = t, true;
        return false;
    }
    if (uri == kDa) {
        if (local == "ArrayOfAnyType")
            return vt = VT_ARRAY, true;  // element types decide
        if (local == "ArrayOfDecimal")
            return vt = VT_ARRAY | VT_R8, true;
        for (VarType e : {VT_BOOL, VT_I1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_I8, VT_UI8, VT_R4, VT_R8,
                          VT_DATE, VT_BSTR})
            if (local == ArrayTypeName(e))
                return vt = static_cast<VarType>(VT_ARRAY | e), true;
    }
    return false;
}

HRESULT ParseScalar(const std::string& text, VarType vt, Value& out) {
    if (vt == VT_BSTR)
        return out = Value::String(text), S_OK;
    if (vt == VT_BOOL) {  // xsd:boolean is "true", "false", "1" or "0"
        const bool isTrue = ParseBool(&text, false);
        const bool isFalse = !ParseBool(&text, true);
        if (!isTrue && !isFalse)
            return OPC_E_BADTYPE;
        return out = Value::Bool(isTrue), S_OK;
    }
    HRESULT hr = Value::String(text).ChangeType(vt, out);
    return hr == OPC_E_RANGE ? OPC_E_BADTYPE : hr;
}

// The Value element of a written item: xsi:type decides (a missing one means string).
HRESULT ParseValue(const XmlNode& node, Value& out) {
    VarType vt = VT_BSTR;
    if (const std::string* t = node.Attr(kXsi, "type")) {
        std::string uri, local;
        if (!node.ResolveQName(*t, uri, local) || !TypeFromQName(uri, local, vt))
            return OPC_E_BADTYPE;
    }
    if (vt == VT_EMPTY)
        return OPC_E_BADTYPE;
    if (!(vt & VT_ARRAY))
        return ParseScalar(node.text, vt, out);
    const auto elem = static_cast<VarType>(vt & ~VT_ARRAY);
    std::vector<Value> elements;
    if (vt == (VT_ARRAY | VT_UI1)) {
        if (!Unbase64(node.text, elements))
            return OPC_E_BADTYPE;
        return out = Value::Array(VT_UI1, elements), S_OK;
    }
    VarType common = elem;
    for (const auto& c : node.children) {
        VarType et = elem;
        if (elem == VT_EMPTY) {  // ArrayOfAnyType: each element carries its type
            const std::string* t = c->Attr(kXsi, "type");
            std::string uri, local;
            if (!t || !c->ResolveQName(*t, uri, local) || !TypeFromQName(uri, local, et) ||
                et == VT_EMPTY || (et & VT_ARRAY))
                return OPC_E_BADTYPE;
            if (common == VT_EMPTY)
                common = et;
            if (et != common)
                return OPC_E_BADTYPE;
        }
        Value v;
        if (ParseScalar(c->text, et, v) != S_OK)
            return OPC_E_BADTYPE;
        elements.push_back(std::move(v));
    }
    if (common == VT_EMPTY)
        common = VT_BSTR;  // an empty ArrayOfAnyType
    out = Value::Array(common, elements);
    return out.IsEmpty() ? OPC_E_BADTYPE : S_OK;
}

struct Options {
    bool returnErrorText = true;
    bool returnItemTime = false;
    bool returnItemPath = false;
    bool returnItemName = false;
    const std::string* clientRequestHandle = nullptr;
    std::optional<TimePoint> deadline;
};

Options ParseOptions(const XmlNode& op) {
    Options o;
    const XmlNode* n = op.Child(kDa, "Options");
    if (!n)
        return o;
    o.returnErrorText = ParseBool(n->Attr("ReturnErrorText"), true);
    o.returnItemTime = ParseBool(n->Attr("ReturnItemTime"), false);
    o.returnItemPath = ParseBool(n->Attr("ReturnItemPath"), false);
    o.returnItemName = ParseBool(n->Attr("ReturnItemName"), false);
    o.clientRequestHandle = n->Attr("ClientRequestHandle");
    if (const std::string* d = n->Attr("RequestDeadline")) {
        TimePoint t;
        if (ParseDateTime(*d, t))
            o.deadline = t;
    }
    return o;
}

// The most specific of item, list and request wins; an empty attribute is a real value.
const std::string* Inherited(const XmlNode* item, const XmlNode* list, const char* name) {
    if (const std::string* v = item ? item->Attr(name) : nullptr)
        return v;
    return list ? list->Attr(name) : nullptr;
}

const char* StateName(ServerState s) {
    switch (s) {
        case ServerState::Running:
            return "running";
        case ServerState::Failed:
            return "failed";
        case ServerState::NoConfig:
            return "noConfig";
        case ServerState::Suspended:
            return "suspended";
        case ServerState::Test:
            return "test";
        case ServerState::CommFault:
            return "commFault";
    }
    return "failed";
}

// ---- the operations ----

std::string Open(const char* element) {
    return std::string("<") + element + " xmlns=\"" + kDa + "\"";
}

class Call {
public:
    Call(Entry& entry, const XmlNode& op, TimePoint rcv) : entry_(entry), op_(op), rcv_(rcv) {}

    std::string Run(const std::string& name);

private:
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
    void RequireDataState() {
        const ServerState s = entry_.State();
        if (s != ServerState::Running && s != ServerState::Test)
            throw CallFault{OPC_E_SERVERSTATE, "The server is not running: " + entry_.StatusInfo()};
    }
    static bool DeadlinePassed(const Options& o) {
        return o.deadline && *o.deadline <= std::chrono::system_clock::now();
    }
    // The options of a call on data: its deadline still lies ahead and the server serves data.
    Options DataCallOptions() {
        const Options o = ParseOptions(op_);
        if (DeadlinePassed(o))
            throw CallFault{OPC_E_TIMEDOUT, "The request deadline has passed."};
        RequireDataState();
        return o;
    }
    std::vector<const XmlNode*> ListItems(const XmlNode* list, const char* name) {
        auto items = list ? list->ChildrenNamed(kDa, name) : std::vector<const XmlNode*>{};
        if (items.size() > entry_.Limits().maxItemsPerRequest)
            throw CallFault{E_OUTOFMEMORY, "Too many items in one request."};
        return items;
    }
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
        std::string out = Open(response.c_str()) + attributes + ">";
        ReplyBase(out, (operation + "Result").c_str(), o.clientRequestHandle);
        out += "<RItemList>" + items + "</RItemList>";
        errors.Write(out, o.returnErrorText);
        return out + "</" + response + ">";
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
            const XmlNode* scope = item->Attr("ReqType") ? item : list;
            if (!scope->ResolveQName(*rt, uri, local) || !TypeFromQName(uri, local, reqType))
                return OPC_E_BADTYPE;
        }
        if (!itemPath.empty())
            return OPC_E_UNKNOWNPATH;
        if (itemName.empty())
            return OPC_E_INVALIDITEMID;
        return entry_.ResolveTag(itemName, tag, pin);
    }
    // One ItemValue: attributes, then Value and Quality.
    void WriteItemValue(std::string& out, const char* element, const Options& o,
                        const std::string& itemName, const std::string& itemPath,
                        const std::string* clientHandle, HRESULT hr, const ValueQT* v) {
        out += '<';
        out += element;
        if (o.returnItemPath)
            Attr(out, "ItemPath", itemPath);
        if (o.returnItemName)
            Attr(out, "ItemName", itemName);
        if (clientHandle)
            Attr(out, "ClientItemHandle", *clientHandle);
        if (v && o.returnItemTime && Succeeded(hr) && v->timestamp != TimePoint{})
            Attr(out, "Timestamp", FormatDateTime(v->timestamp));
        if (hr != S_OK)
            Attr(out, "ResultID", XmlDaResultName(hr));
        out += '>';
        if (v && Succeeded(hr)) {
            const bool bad = IsBadQuality(v->quality) &&
                             (v->quality & OPC_STATUS_MASK) != OPC_QUALITY_LAST_KNOWN;
            if (!bad)
                WriteValue(out, v->value);
            out += "<Quality";
            WriteQualityAttributes(out, v->quality);
            out += "/>";
        } else if (Failed(hr)) {
            out += "<Quality QualityField=\"bad\"/>";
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
    void WriteProperties(std::string& out, const std::shared_ptr<Element>& element,
                         const std::string& itemName, bool all,
                         const std::vector<std::pair<std::string, std::string>>& names,
                         bool withValues, bool nameAttributes, ErrorList& errors);

    Entry& entry_;
    const XmlNode& op_;
    TimePoint rcv_;
};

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
        if (hr == S_OK && DeadlinePassed(o))
            hr = OPC_E_TIMEDOUT;
        if (hr == S_OK)
            hr = entry_.ReadTag(tag, reqType, v);
        errors.Add(hr, v.errorText);
        WriteItemValue(body, "Items", o, name, path, item->Attr("ClientItemHandle"), hr, &v);
    }
    return ItemListReply("Read", "", o, body, errors);
}

std::string Call::Write() {
    const Options o = DataCallOptions();
    const bool returnValues = ParseBool(op_.Attr("ReturnValuesOnReply"), false);
    const XmlNode* list = op_.Child(kDa, "ItemList");
    const auto items = RequiredItems(list);
    std::string body;
    ErrorList errors;
    for (const XmlNode* item : items) {
        std::string name, path;
        VarType reqType;
        std::shared_ptr<Tag> tag;
        HRESULT hr = ResolveItem(item, list, name, path, reqType, tag);
        Value value;
        if (hr == S_OK) {
            const XmlNode* vn = item->Child(kDa, "Value");
            hr = vn ? ParseValue(*vn, value) : OPC_E_BADTYPE;
        }
        if (hr == S_OK && DeadlinePassed(o))
            hr = OPC_E_TIMEDOUT;
        std::string errorText;
        if (hr == S_OK)
            hr = entry_.WriteTag(tag, value, &errorText);
        ValueQT v;
        const bool withValue =
            returnValues && hr == S_OK && entry_.ReadTag(tag, VT_EMPTY, v) == S_OK;
        errors.Add(hr, errorText);
        WriteItemValue(body, "Items", o, name, path, item->Attr("ClientItemHandle"), hr,
                       withValue ? &v : nullptr);
    }
    return ItemListReply("Write", "", o, body, errors);
}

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
        const std::uint32_t revised = std::max(requested, minRate);
        ValueQT v;
        if (hr == S_OK) {
            ni.initialResult = entry_.ReadTag(ni.tag, ni.reqType, ni.initial);
            v = ni.initial;
            ni.itemName = name;
            ni.itemPath = path;
            if (const std::string* h = item->Attr("ClientItemHandle"))
                ni.clientItemHandle = *h;
            ni.samplingMs = revised;
            ni.buffering = ParseBool(Inherited(item, list, "EnableBuffering"), false);
            ni.reportInitial = !returnValues;
            newItems.push_back(std::move(ni));
        }
        HRESULT shown = hr;
        if (hr == S_OK && hasRate && revised != requested)
            shown = OPC_S_UNSUPPORTEDRATE;
        if (hr == S_OK && shown == S_OK && Failed(newItems.back().initialResult))
            shown = newItems.back().initialResult;
        errors.Add(shown);
        body += "<Items";
        if (hr == S_OK && revised != requested)
            Attr(body, "RevisedSamplingRate", std::to_string(revised));
        body += '>';
        WriteItemValue(body, "ItemValue", o, name, path, item->Attr("ClientItemHandle"), shown,
                       returnValues && hr == S_OK ? &v : nullptr);
        body += "</Items>";
    }
    std::string handle;
    if (!newItems.empty()) {
        const HRESULT hr = entry_.GetSubscriptions().Create(pingRate, std::move(newItems), handle);
        if (Failed(hr))
            throw CallFault{hr, "No more subscriptions can be created."};
    }
    std::string attributes;
    if (!handle.empty())
        Attr(attributes, "ServerSubHandle", handle);
    return ItemListReply("Subscribe", attributes, o, body, errors);
}

std::string Call::PolledRefresh() {
    const Options o = DataCallOptions();
    std::optional<TimePoint> hold;
    if (const std::string* h = op_.Attr("HoldTime")) {
        TimePoint t;
        if (!ParseDateTime(*h, t))
            throw CallFault{OPC_E_INVALIDHOLDTIME, "The hold time is not a time."};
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

    Subscriptions::PollResult result;
    const HRESULT hr = entry_.GetSubscriptions().Poll(handles, hold, wait, returnAll, result);
    if (hr == OPC_E_NOSUBSCRIPTION)
        throw CallFault{hr, "No subscription has this handle."};
    if (hr == OPC_E_BUSY)
        throw CallFault{hr, "The subscription is being polled by another call."};
    if (Failed(hr))
        throw CallFault{hr, "The refresh failed."};

    std::string out = Open("SubscriptionPolledRefreshResponse");
    if (result.overflow)
        Attr(out, "DataBufferOverflow", "true");
    out += '>';
    ReplyBase(out, "SubscriptionPolledRefreshResult", o.clientRequestHandle);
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
                           item.result, &item.value);
        }
        out += "</RItemList>";
    }
    errors.Write(out, o.returnErrorText);
    return out + "</SubscriptionPolledRefreshResponse>";
}

std::string Call::Cancel() {
    const std::string* h = op_.Attr("ServerSubHandle");
    if (!h || entry_.GetSubscriptions().Cancel(*h) != S_OK)
        throw CallFault{OPC_E_NOSUBSCRIPTION, "No subscription has this handle."};
    std::string out = Open("SubscriptionCancelResponse");
    if (const std::string* c = op_.Attr("ClientRequestHandle"))
        Attr(out, "ClientRequestHandle", *c);
    return out + "/>";
}

// Wildcards of the element name filter: * any text, ? one character, # one digit, [..] a set.
bool Matches(const char* p, const char* s) {
    for (;; ++p, ++s) {
        switch (*p) {
            case '\0':
                return *s == '\0';
            case '*':
                for (; *s; ++s)
                    if (Matches(p + 1, s))
                        return true;
                return Matches(p + 1, s);
            case '?':
                if (!*s)
                    return false;
                break;
            case '#':
                if (*s < '0' || *s > '9')
                    return false;
                break;
            case '[': {
                const char* q = p + 1;
                const bool negate = *q == '!';
                if (negate)
                    ++q;
                bool hit = false;
                for (; *q && *q != ']'; ++q) {
                    if (q[1] == '-' && q[2] && q[2] != ']') {
                        hit = hit || (*s >= *q && *s <= q[2]);
                        q += 2;
                    } else {
                        hit = hit || *s == *q;
                    }
                }
                if (!*q || !*s || hit == negate)
                    return false;
                p = q;
                break;
            }
            default:
                if (*p != *s)
                    return false;
        }
    }
}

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
const PropertyDef kProperties[] = {
    {1, "dataType", "Item Canonical DataType"},
    {2, "value", "Item Value"},
    {3, "quality", "Item Quality"},
    {4, "timestamp", "Item Timestamp"},
    {5, "accessRights", "Item Access Rights"},
    {6, "scanRate", "Server Scan Rate"},
};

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
            if (uri == kDa || uri.empty())
                for (const auto& d : kProperties)
                    if (local == d.name)
                        def = &d;
            wanted.emplace_back(tag ? def : nullptr, local);
        }
    }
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
                case 6:
                    value = "<Value xsi:type=\"xsd:float\">" +
                            std::to_string(entry_.MinUpdateRate()) + "</Value>";
                    break;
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
    const std::string key =
        itemName + '\x01' + filter + '\x01' + nameFilter + '\x01' + (vf ? *vf : "");
    std::size_t start = 0;
    if (const std::string* cp = op_.Attr("ContinuationPoint"); cp && !cp->empty()) {
        unsigned long long index = 0;
        unsigned check = 0;
        char tail = 0;
        if (std::sscanf(cp->c_str(), "%llu:%x%c", &index, &check, &tail) != 2 ||
            check != BrowseCheck(key))
            throw CallFault{OPC_E_INVALIDCONTINUATIONPOINT, "The continuation point is not valid."};
        start = static_cast<std::size_t>(index);
    }
    const bool allProps = ParseBool(op_.Attr("ReturnAllProperties"), false);
    const bool propValues = ParseBool(op_.Attr("ReturnPropertyValues"), false);
    const auto names = PropertyNames(op_);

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
    if (start > matched.size())
        throw CallFault{OPC_E_INVALIDCONTINUATIONPOINT, "The continuation point is not valid."};
    std::size_t end = matched.size();
    if (max > 0 && end - start > max)
        end = start + max;

    ErrorList errors;
    std::string elements;
    for (std::size_t k = start; k < end; ++k) {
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

std::string Call::GetProperties() {
    const bool errorText = ParseBool(op_.Attr("ReturnErrorText"), true);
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
            element = root ? root->Find(itemName) : nullptr;
            if (!element) {
                std::shared_ptr<Tag> tag;
                hr = entry_.ResolveTag(itemName, tag);
                element = tag;
            }
        }
        lists += "<PropertyLists";
        Attr(lists, "ItemName", itemName);
        if (hr != S_OK) {
            Attr(lists, "ResultID", XmlDaResultName(hr));
            errors.Add(hr);
            lists += "/>";
            continue;
        }
        lists += '>';
        WriteProperties(lists, element, itemName, allProps || names.empty(), names, propValues,
                        false, errors);
        lists += "</PropertyLists>";
    }
    std::string out = Open("GetPropertiesResponse") + ">";
    ReplyBase(out, "GetPropertiesResult", op_.Attr("ClientRequestHandle"));
    out += lists;
    errors.Write(out, errorText);
    return out + "</GetPropertiesResponse>";
}

std::string Envelope(const std::string& body) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
    out += body;
    out += "</soap:Body></soap:Envelope>";
    return out;
}

}  // namespace

XmlDaService::XmlDaService(Entry& entry) : entry_(entry) {}

std::string XmlDaService::Fault(const std::string& code, bool xmlDaCode, const std::string& text) {
    std::string body = "<soap:Fault>";
    if (xmlDaCode)
        body += "<faultcode xmlns:q0=\"" + kDa + "\">q0:" + Esc(code, false) + "</faultcode>";
    else
        body += "<faultcode>soap:" + Esc(code, false) + "</faultcode>";
    body += "<faultstring>" + Esc(text, false) + "</faultstring></soap:Fault>";
    return Envelope(body);
}

int XmlDaService::Handle(const std::string& body, std::string& response) {
    const TimePoint rcv = std::chrono::system_clock::now();
    Trace& trace = entry_.GetTrace();
    SoapLimits limits;
    limits.maxBytes = entry_.Limits().maxRequestBytes;
    std::string error;
    auto doc = ParseSoap(body, limits, error);
    if (!doc) {
        trace.Write(TraceLevel::Warning, TG_XMLDA, "XmlDa", "bad request: %s", error.c_str());
        response = Fault("Client", false, "The request is not valid XML: " + error);
        return 500;
    }
    const XmlNode* bodyNode = doc->Is(kSoap, "Envelope") ? doc->Child(kSoap, "Body") : nullptr;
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
        Call call(entry_, *op, rcv);
        response = Envelope(call.Run(op->local));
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
