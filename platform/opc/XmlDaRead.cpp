/*
 * Turns the attributes and elements of OPC XML-DA requests into the toolkit's own options, types
 * and values, and names the server state for replies. ParseValue resolves an element's xsi:type
 * through TypeFromQName, then reads its text, or each child's text for an array, with ParseScalar.
 * That in turn leaves all but strings and booleans to Value::ChangeType. Attributes arrive as
 * pointers, with null for an absent one, so the helpers can tell a missing attribute from an empty
 * one.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/opc/XmlDaText.h"
#include "platform/text/Escape.h"
#include "platform/text/Utf8.h"

namespace platform::opc::xmlda {

// A missing attribute and an unknown text both give def. White space is dropped wherever it
// stands, and case counts: "True" is unknown.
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

// The text is read as a double, so "1e3" gives 1000 and "250.7" gives 250. Surrounding spaces make
// it fail, and out is set only on success.
bool ParseUInt(const std::string* s, std::uint32_t& out) {
    if (!s)
        return false;
    double d = 0;
    auto r = std::from_chars(s->data(), s->data() + s->size(), d);
    // Written as !(d >= 0) so that NaN is refused along with negative numbers.
    if (r.ec != std::errc() || r.ptr != s->data() + s->size() || !(d >= 0))
        return false;
    // Larger numbers are held at the 32-bit maximum, because casting them would be undefined.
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
        // Bytes element by element; xsd:base64Binary is the same type in one text.
        if (local == "ArrayOfUnsignedByte")
            return vt = VT_ARRAY | VT_UI1, true;
        // VT_UI1 is absent because its array name was matched just above.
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
        // Asking with both defaults reveals an unknown text: "1" is true either way, but "maybe"
        // just returns the default, so neither flag is set. ChangeType would be too lenient here,
        // as it also takes "TRUE" and "2".
        const bool isTrue = ParseBool(&text, false);
        const bool isFalse = !ParseBool(&text, true);
        if (!isTrue && !isFalse)
            return OPC_E_BADTYPE;
        return out = Value::Bool(isTrue), S_OK;
    }
    HRESULT hr = Value::String(text).ChangeType(vt, out);
    // A number too large for its type is reported as a bad type, so callers see one error for any
    // unusable text.
    return hr == OPC_E_RANGE ? OPC_E_BADTYPE : hr;
}

// The Value element of a written item: xsi:type decides (a missing one means string).
HRESULT ParseValue(const XmlNode& node, Value& out) {
    VarType vt = VT_BSTR;
    bool base64 = false;
    if (const std::string* t = node.Attr(kXsi, "type")) {
        std::string uri, local;
        if (!node.ResolveQName(*t, uri, local) || !TypeFromQName(uri, local, vt))
            return OPC_E_BADTYPE;
        // ArrayOfUnsignedByte gives the same type code but holds child elements, so the name has
        // to be remembered.
        base64 = uri == kXsd && local == "base64Binary";
    }
    // anyType on a single value leaves nothing to convert to.
    if (vt == VT_EMPTY)
        return OPC_E_BADTYPE;
    if (!(vt & VT_ARRAY))
        return ParseScalar(node.text, vt, out);
    const auto elem = static_cast<VarType>(vt & ~VT_ARRAY);
    if (base64) {
        std::vector<std::uint64_t> bytes;
        if (!Unbase64(node.text, bytes))
            return OPC_E_BADTYPE;
        return out = Value::UnsignedArray(VT_UI1, std::move(bytes)), S_OK;
    }
    std::vector<Value> elements;
    VarType common = elem;
    for (const auto& c : node.children) {
        VarType et = elem;
        if (elem == VT_EMPTY) {  // ArrayOfAnyType: each element carries its type
            const std::string* t = c->Attr(kXsi, "type");
            std::string uri, local;
            if (!t || !c->ResolveQName(*t, uri, local) || !TypeFromQName(uri, local, et) ||
                et == VT_EMPTY || (et & VT_ARRAY))
                return OPC_E_BADTYPE;
            // The first element sets the type and the rest must match it exactly: an int followed
            // by a short is refused, not widened.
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
    // The elements already have the common type, so this only gathers them. An array without
    // elements still has its array type and so does not count as empty here.
    out = Value::Array(common, elements);
    return out.IsEmpty() ? OPC_E_BADTYPE : S_OK;
}

// Without an Options element the defaults of Options stand; with one, a missing or unreadable flag
// is off, except the error text, which is on.
Options ParseOptions(const XmlNode& op) {
    Options o;
    const XmlNode* n = op.Child(kDa, "Options");
    if (!n)
        return o;
    o.returnErrorText = ParseBool(n->Attr("ReturnErrorText"), true);
    o.returnDiagnosticInfo = ParseBool(n->Attr("ReturnDiagnosticInfo"), false);
    o.returnItemTime = ParseBool(n->Attr("ReturnItemTime"), false);
    o.returnItemPath = ParseBool(n->Attr("ReturnItemPath"), false);
    o.returnItemName = ParseBool(n->Attr("ReturnItemName"), false);
    o.clientRequestHandle = n->Attr("ClientRequestHandle");
    if (const std::string* d = n->Attr("RequestDeadline")) {
        TimePoint t;
        // An unreadable deadline is ignored and does not fail the request.
        if (ParseDateTime(*d, t))
            o.deadline = t;
    }
    return o;
}

// The most specific of item, list and request wins; an empty attribute is a real value.
const std::string* Inherited(const XmlNode* item, const XmlNode* list, const char* name) {
    // Either node may be null. Presence decides, so an empty attribute on the item hides the
    // list's.
    if (const std::string* v = item ? item->Attr(name) : nullptr)
        return v;
    return list ? list->Attr(name) : nullptr;
}

const char* StateName(ServerState s) {
    // Having no default label lets the compiler warn when a state is added without a name; a
    // number outside the enumeration reads as "failed".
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

}  // namespace platform::opc::xmlda
