#include "ui/DesiredValueCheck.h"

#include <vector>

#include "platform/opc/Value.h"
#include "server/Var.h"

namespace quorvix::ui {

namespace {

namespace opc = platform::opc;

struct TypeRange {
    opc::VarType type;
    const char* low;
    const char* high;
};

constexpr TypeRange kRanges[] = {
    {opc::VT_I1, "-128", "127"},
    {opc::VT_UI1, "0", "255"},
    {opc::VT_I2, "-32768", "32767"},
    {opc::VT_UI2, "0", "65535"},
    {opc::VT_I4, "-2147483648", "2147483647"},
    {opc::VT_UI4, "0", "4294967295"},
    {opc::VT_I8, "-9223372036854775808", "9223372036854775807"},
    {opc::VT_UI8, "0", "18446744073709551615"},
    {opc::VT_R4, "-3.402823e+38", "3.402823e+38"},
};

DesiredRange RangeOf(opc::VarType type) {
    for (const TypeRange& r : kRanges)
        if (r.type == type)
            return {r.low, r.high, {}};
    return {};
}

// The text as a client's write of it as xsd:string reaches the item: converted to the type.
DesiredResult Convert(const std::string& text, opc::VarType type, opc::Value& out) {
    const opc::HRESULT hr = opc::Value::String(text).ChangeType(type, out);
    if (hr == opc::OPC_E_RANGE)
        return DesiredResult::OutOfRange;
    return hr == platform::S_OK ? DesiredResult::Stored : DesiredResult::NotANumber;
}

}  // namespace

DesiredResult StoreDesiredValue(CVar& item, const std::string& text, DesiredRange& range) {
    if (std::string why = item.NoValueReason(); !why.empty()) {
        range.why = std::move(why);
        return DesiredResult::NoValue;
    }
    std::int32_t kind = item.GetValueKind();
    const opc::VarType canonical = CanonicalType(item.GetDataType(), item.GetConversion(), kind);
    const opc::VarType element = canonical & ~opc::VT_ARRAY;
    if (item.GetValueKind() == kVarText) {
        // The item's write handler, as for a client's text: a text the PLC's bytes cannot hold
        // is refused there, not cut.
        const platform::HRESULT hr = item.WriteValue(opc::Value::String(text));
        if (hr == opc::OPC_E_RANGE) {
            range.high = std::to_string(item.GetElementCount());
            return DesiredResult::TooLong;
        }
        return hr == platform::S_OK ? DesiredResult::Stored : DesiredResult::NotANumber;
    }
    opc::Value value;
    DesiredResult result = DesiredResult::Stored;
    if (item.GetValueKind() == kVarArray) {
        // An empty array would write nothing (a client's empty text is refused as no number).
        if (text.find_first_not_of(" \t") == std::string::npos)
            return DesiredResult::Empty;
        // The elements as a client's text of them is read; then the count, as a client's array
        // is refused when its elements convert but its length is not the item's.
        std::vector<std::string> pieces;
        std::vector<double> numbers;
        if (const std::size_t bad = ParseArrayText(text, pieces, numbers)) {
            range.low = std::to_string(bad);
            return pieces[bad - 1].find_first_not_of(" \t") == std::string::npos
                       ? DesiredResult::EmptyElement
                       : DesiredResult::ElementNotANumber;
        }
        if (!item.TakesElements(pieces.size())) {
            range.low = std::to_string(pieces.size());
            range.high = std::to_string(item.GetElementCount());
            return DesiredResult::WrongCount;
        }
        if (!(canonical & opc::VT_ARRAY) || !opc::IsScalarType(element) || element == opc::VT_BSTR)
            return item.SetDesiredFromText(text.c_str()) ? DesiredResult::Stored
                                                         : DesiredResult::NotANumber;
        std::vector<opc::Value> elements;
        for (const std::string& piece : pieces) {
            opc::Value e;
            result = Convert(piece, element, e);
            if (result != DesiredResult::Stored)
                break;
            elements.push_back(std::move(e));
        }
        if (result == DesiredResult::Stored)
            value = opc::Value::Array(element, elements);
    } else if (canonical != opc::VT_EMPTY && !(canonical & opc::VT_ARRAY) &&
               canonical != opc::VT_BSTR) {
        result = Convert(text, canonical, value);
    } else {
        // An item whose type is not known yet, as typed.
        return item.SetDesiredFromText(text.c_str()) ? DesiredResult::Stored
                                                     : DesiredResult::NotANumber;
    }
    if (result == DesiredResult::OutOfRange)
        range = RangeOf(element);
    if (result != DesiredResult::Stored)
        return result;
    return item.WriteValue(value) == platform::S_OK ? DesiredResult::Stored
                                                    : DesiredResult::NotANumber;
}

}  // namespace quorvix::ui
