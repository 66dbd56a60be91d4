#include "ui/DesiredValueCheck.h"

#include <vector>

#include "base/StringHelpers.h"
#include "platform/opc/Value.h"
#include "platform/text/Decimal.h"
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

// False when the number reads but does not fit the type.
bool Fits(const std::string& text, opc::VarType type) {
    platform::text::DecimalNumber n;
    if (!platform::text::ParseDecimal(text, n))
        return true;
    const opc::Value value = n.kind == platform::text::DecimalNumber::Signed ? opc::Value::I8(n.i)
                             : n.kind == platform::text::DecimalNumber::Unsigned
                                 ? opc::Value::Ui8(n.u)
                                 : opc::Value::R8(n.d);
    opc::Value converted;
    return value.ChangeType(type, converted) != opc::OPC_E_RANGE;
}

}  // namespace

bool DesiredValueFits(const CVar& item, const std::string& text, DesiredRange& range) {
    std::int32_t kind = item.GetValueKind();
    const opc::VarType canonical =
        CanonicalType(item.GetDataType(), item.GetConversion(), kind) & ~opc::VT_ARRAY;
    const TypeRange* limits = nullptr;
    for (const TypeRange& r : kRanges)
        if (r.type == canonical)
            limits = &r;
    if (!limits)
        return true;
    std::vector<std::string> numbers;
    if (item.GetValueKind() == kVarNumber) {
        numbers.push_back(text);
    } else if (item.GetValueKind() == kVarArray) {
        xbase::CStringArray parts;
        xbase::SplitByChar(text, parts, ',');
        numbers.assign(parts.begin(), parts.end());
    }
    for (const std::string& number : numbers) {
        if (!Fits(number, canonical)) {
            range = {limits->low, limits->high};
            return false;
        }
    }
    return true;
}

}  // namespace quorvix::ui
