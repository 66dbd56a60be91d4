#pragma once
// The XML of XML-DA inside the service: writing values, qualities and escaped text, and
// reading values and options from a parsed request. Only the service's sources use it.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/opc/Entry.h"
#include "platform/opc/OpcResult.h"
#include "platform/opc/Quality.h"
#include "platform/opc/SoapDom.h"
#include "platform/opc/Value.h"

namespace platform::opc::xmlda {

extern const std::string kDa;
extern const std::string kSoap;
extern const std::string kXsi;
extern const std::string kXsd;

// ---- writing ----

// Escapes text for XML; invalid UTF-8 and characters XML cannot carry become U+FFFD.
void Esc(std::string& out, std::string_view s, bool attribute);
std::string Esc(const std::string& s, bool attribute = true);
void Attr(std::string& out, const char* name, std::string_view value);
const char* ScalarTypeName(VarType vt);
const char* ArrayTypeName(VarType elem);
// The QName of a type as the responses write it (xsd prefix, XML-DA as default namespace).
std::string TypeQName(VarType vt);
// The bytes of an array of VT_UI1.
std::string Base64(const Value& bytes);
bool Unbase64(const std::string& text, std::vector<std::uint64_t>& out);
std::string ScalarText(const Value& v);
void WriteValue(std::string& out, const Value& v);
const char* QualityName(Quality q);
void WriteQualityAttributes(std::string& out, Quality q);

// Codes in the order they first appeared, for the Errors list: one entry a code, whose text
// is its items' own when they share one; items of one code that fail for different reasons
// get the code's standard text and where each item's own is found (its DiagnosticInfo).
class ErrorList {
public:
    // `text`: the item's own reason (empty: the code's standard text).
    void Add(HRESULT hr, const std::string& text = {}) {
        if (hr == S_OK)
            return;
        const std::string own = text.empty() ? std::string(ResultText(hr)) : text;
        auto it = std::find_if(codes_.begin(), codes_.end(),
                               [hr](const Entry& entry) { return entry.code == hr; });
        if (it == codes_.end())
            codes_.push_back({hr, own, false});
        else if (it->text != own)
            it->mixed = true;
    }
    void Write(std::string& out, bool withText) const {
        for (const Entry& entry : codes_) {
            out += "<Errors";
            Attr(out, "ID", XmlDaResultName(entry.code));
            out += '>';
            if (withText)
                out += "<Text>" + Esc(entry.mixed ? MixedText(entry.code) : entry.text, false) +
                       "</Text>";
            out += "</Errors>";
        }
    }
    static std::string MixedText(HRESULT hr) {
        return std::string(ResultText(hr)) +
               " Its items fail for different reasons: with ReturnDiagnosticInfo=\"true\" in "
               "the request's Options each item's own is in its DiagnosticInfo.";
    }

private:
    struct Entry {
        HRESULT code;
        std::string text;
        bool mixed;
    };
    std::vector<Entry> codes_;
};

// ---- reading ----

struct Options {
    bool returnErrorText = true;
    bool returnDiagnosticInfo = false;
    bool returnItemTime = false;
    bool returnItemPath = false;
    bool returnItemName = false;
    const std::string* clientRequestHandle = nullptr;
    std::optional<TimePoint> deadline;
};

bool ParseBool(const std::string* s, bool def);
bool ParseUInt(const std::string* s, std::uint32_t& out);
// The type a QName names: VT_EMPTY for anyType; false for names that are no type of ours.
bool TypeFromQName(const std::string& uri, const std::string& local, VarType& vt);
HRESULT ParseScalar(const std::string& text, VarType vt, Value& out);
// The Value element of a written item: xsi:type decides (a missing one means string).
HRESULT ParseValue(const XmlNode& node, Value& out);
Options ParseOptions(const XmlNode& op);
// The most specific of item, list and request wins; an empty attribute is a real value.
const std::string* Inherited(const XmlNode* item, const XmlNode* list, const char* name);
const char* StateName(ServerState s);

}  // namespace platform::opc::xmlda
