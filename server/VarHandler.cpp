#include <cmath>
#include <cstdlib>

#include "base/Format.h"
#include "base/StringHelpers.h"
#include "platform/com/Variant.h"
#include "platform/opc/OpcResult.h"
#include "platform/opc/Quality.h"
#include "platform/time/LocalConvert.h"
#include "platform/time/OleDate.h"
#include "server/Var.h"
#include "server/VarHelpers.h"
#include "server/VariantBridge.h"

namespace quorvix {

namespace opc = platform::opc;
using namespace var_detail;
using platform::VARIANT;
using platform::Variant;
using platform::VARTYPE;

namespace {

// A whole decimal number (blanks around allowed); false for anything else.
bool ParseDecimal(const std::string& text, double& value) {
    Variant in = Variant::Text(text);
    Variant out;
    if (platform::Failed(platform::VariantChangeType(&out, &in, 0, platform::VT_R8)))
        return false;
    value = out.dblVal;
    return true;
}

// The leading decimal number of a text, 0 when there is none (the reading side's rule).
double LeadingNumber(const std::string& text) {
    return std::strtod(text.c_str(), nullptr);
}

bool IsNumberRequestType(VARTYPE vt) {
    switch (vt) {
        case platform::VT_I2:
        case platform::VT_I4:
        case platform::VT_R4:
        case platform::VT_R8:
        case platform::VT_BOOL:
        case platform::VT_I1:
        case platform::VT_UI1:
        case platform::VT_UI2:
        case platform::VT_UI4:
        case platform::VT_I8:
            return true;
        default:
            return false;
    }
}

// A number in a scalar of the type: integers truncated toward zero, booleans -1 for non-zero.
void PutNumber(double d, VARTYPE vt, VARIANT& out) {
    platform::VariantInit(&out);
    const std::int64_t t = Truncate(d);
    switch (vt) {
        case platform::VT_I2:
            out.iVal = static_cast<std::int16_t>(t);
            break;
        case platform::VT_I4:
            out.lVal = static_cast<std::int32_t>(t);
            break;
        case platform::VT_R4:
            out.fltVal = static_cast<float>(d);
            break;
        case platform::VT_R8:
            out.dblVal = d;
            break;
        case platform::VT_BOOL:
            out.boolVal = d != 0 ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
            break;
        case platform::VT_I1:
            out.cVal = static_cast<std::int8_t>(t);
            break;
        case platform::VT_UI1:
            out.bVal = static_cast<std::uint8_t>(t);
            break;
        case platform::VT_UI2:
            out.uiVal = static_cast<std::uint16_t>(t);
            break;
        case platform::VT_UI4:
            out.ulVal = static_cast<std::uint32_t>(t);
            break;
        case platform::VT_I8:
            out.llVal = t;
            break;
        default:
            return;
    }
    out.vt = vt;
}

opc::TimePoint TimePointOf(const xbase::CXDateTime& t) {
    platform::SystemTime st;
    std::int64_t ms = 0;
    if (t.GetStatus() != xbase::CXDateTime::valid ||
        !platform::OleDateToSystemTime(t.GetDate(), st) ||
        !platform::UnixMsFromLocal(st, t.IsDaylightSaving(), ms))
        return opc::TimePoint{};
    return opc::TimePoint{std::chrono::milliseconds(ms)};
}

}  // namespace

// ---- the toolkit's handler ------------------------------------------------------------------

platform::HRESULT CVar::ReadVariant(std::uint16_t type, VARIANT& value, std::uint16_t& quality) {
    xbase::CXDateTime time;
    return ReadValue(type, value, quality, time);
}

platform::HRESULT CVar::ReadValue(std::uint16_t type, VARIANT& value, std::uint16_t& quality,
                                  xbase::CXDateTime& time) {
    platform::VariantClear(&value);
    if (GetReadMode() == 0)
        AddFlagsB(kVarDue);

    const std::int32_t kind = GetValueKind();
    const std::int32_t state = EffectiveState();
    CVarValue source;
    if (HasFlagsA(kVarHasSubstitute) && state != kStateConnected) {
        if (kind == kVarNumber) {
            source.number = GetSubstituteNumber();
        } else if (kind == kVarText) {
            bool found = false;
            source.text = CatalogueText(GetSubstituteTextNumber(), found);
        }
    } else {
        source = LockedCopy(m_mutex, m_values.current);
    }
    time = source.time;

    if (type == platform::VT_EMPTY)
        type = Tag::DataType();
    if (IsNumberRequestType(type)) {
        if (kind == kVarNumber)
            PutNumber(source.number, type, value);
        else if (kind == kVarText)
            PutNumber(LeadingNumber(source.text), type, value);
    } else if (type == platform::VT_BSTR) {
        if (kind == kVarText) {
            value.bstrVal = platform::BstrFromUtf8(source.text);
            if (value.bstrVal)
                value.vt = platform::VT_BSTR;
        }
    } else if ((type & platform::VT_ARRAY) && kind == kVarArray) {
        VARTYPE element = type & platform::VT_TYPEMASK;
        if (element == platform::VT_R4)
            element = platform::VT_R8;  // float arrays travel as doubles
        if (IsNumberRequestType(element)) {
            platform::SAFEARRAY* array = platform::SafeArrayCreateVector(
                element, 0, static_cast<std::uint32_t>(source.array.size()));
            if (array) {
                for (std::size_t i = 0; i < source.array.size(); ++i) {
                    VARIANT e;
                    PutNumber(source.array[i], element, e);
                    const auto index = static_cast<std::int32_t>(i);
                    platform::SafeArrayPutElement(array, &index, &e.llVal);
                }
                value.vt = static_cast<VARTYPE>(platform::VT_ARRAY | element);
                value.parray = array;
            }
        }
    }
    quality = value.vt == platform::VT_EMPTY ? opc::OPC_QUALITY_BAD : QualityOfState();
    return platform::S_OK;
}

void CVar::TakeClientValue(const std::function<void(CVarValue&)>& set) {
    const xbase::CXDateTime now = CycleTime();
    const bool internal = !IsDeviceBound();
    ModifyValues([&](CVarValues& v) {
        set(v.desired);
        v.desired.time = now;
        if (internal) {
            set(v.current);
            v.current.time = now;
        }
    });
    if (internal) {
        AddFlagsA(kVarValueUpdated);
        AddFlagsB(kVarRefresh);
    }
    AddFlagsA(kVarDesiredUpdated | kVarClientWritten);
    // The mark goes last: the write pass that sees it finds the value in place.
    if (HasFlagsA(kVarWritesToDevice))
        AddFlagsB(kVarWriteRequested);
}

platform::HRESULT CVar::WriteVariant(const VARIANT& value) {
    enum { None, Number, Text, Array } form = None;
    double number = 0;
    std::string text;
    std::vector<double> array;

    const VARTYPE vt = value.vt;
    if (vt & platform::VT_ARRAY) {
        const platform::SAFEARRAY* a = value.parray;
        // One dimension; 8-bit elements are taken too (their conversions are plain).
        if ((vt & platform::VT_BYREF) || !a || a->cDims != 1)
            return opc::OPC_E_BADTYPE;
        Variant doubles;
        if (platform::Failed(platform::VariantChangeType(&doubles, &value, 0,
                                                         platform::VT_ARRAY | platform::VT_R8)))
            return opc::OPC_E_BADTYPE;
        const auto* p = static_cast<const double*>(doubles.parray->pvData);
        array.assign(p, p + platform::SafeArrayCount(doubles.parray));
        if ((vt & platform::VT_TYPEMASK) == platform::VT_BOOL)
            for (double& d : array)
                d = d != 0 ? 1 : 0;
        form = Array;
    } else if (vt == platform::VT_BSTR) {
        text = platform::Utf8FromBstr(value.bstrVal);
        form = Text;
    } else if (IsNumberRequestType(vt) || vt == platform::VT_UI8) {
        Variant r8;
        if (platform::Failed(platform::VariantChangeType(&r8, &value, 0, platform::VT_R8)))
            return opc::OPC_E_BADTYPE;
        number = vt == platform::VT_BOOL ? (value.boolVal ? 1 : 0) : r8.dblVal;
        form = Number;
    } else {
        return opc::OPC_E_BADTYPE;
    }

    switch (GetValueKind()) {
        case kVarNumber:
            if (form == Text && !ParseDecimal(text, number))
                return opc::OPC_E_BADTYPE;
            if (form != Number && form != Text)
                return opc::OPC_E_BADTYPE;
            TakeClientValue([number](CVarValue& side) { side.number = number; });
            return platform::S_OK;
        case kVarText:
            if (form == Number)
                text = xbase::Format("%f", number);
            else if (form != Text)
                return opc::OPC_E_BADTYPE;
            TakeClientValue([&text](CVarValue& side) { side.text = text; });
            return platform::S_OK;
        case kVarArray:
            if (form == Text) {
                xbase::CStringArray parts;
                xbase::SplitByChar(text, parts, ',');
                array.clear();
                for (const std::string& part : parts) {
                    double d = 0;
                    if (!ParseDecimal(part, d))
                        return opc::OPC_E_BADTYPE;
                    array.push_back(d);
                }
            } else if (form != Array) {
                return opc::OPC_E_BADTYPE;
            }
            TakeClientValue([&array](CVarValue& side) { side.array = array; });
            return platform::S_OK;
        default:
            return opc::OPC_E_BADTYPE;
    }
}

opc::TimePoint CVar::ClientTime(const xbase::CXDateTime& time) {
    // Converting local time to UTC asks the C library's time zone rules; a value is read far
    // more often than it changes, so the last conversion is kept.
    {
        std::lock_guard lock(m_mutex);
        if (m_clientTimeValid && m_clientTimeDate == time.GetDate() &&
            m_clientTimeDst == time.IsDaylightSaving() &&
            time.GetStatus() == xbase::CXDateTime::valid)
            return m_clientTime;
    }
    const opc::TimePoint converted = TimePointOf(time);
    std::lock_guard lock(m_mutex);
    m_clientTimeValid = time.GetStatus() == xbase::CXDateTime::valid;
    m_clientTimeDate = time.GetDate();
    m_clientTimeDst = time.IsDaylightSaving();
    m_clientTime = converted;
    return converted;
}

void CVar::HandleRequest(opc::Request& request) {
    if (request.Kind() == opc::RequestKind::Read) {
        // The value is built in the tag's type; the toolkit converts it to the client's.
        const VARTYPE canonical = Tag::DataType();
        Variant value;
        std::uint16_t quality = opc::OPC_QUALITY_BAD;
        xbase::CXDateTime time;
        ReadValue(canonical != opc::VT_EMPTY ? canonical : request.RequestedType(), value, quality,
                  time);
        opc::Value result;
        if (value.vt != platform::VT_EMPTY && platform::Failed(ValueFromVariant(value, result)))
            result = opc::Value();
        // No value to give: a tag whose device never sent one is still waiting for it.
        if (result.IsEmpty())
            quality = time.GetStatus() == xbase::CXDateTime::valid
                          ? opc::OPC_QUALITY_BAD
                          : opc::OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
        request.SetQuality(quality);
        request.SetValue(std::move(result));
        request.SetTimestamp(ClientTime(time));
        request.Complete(opc::S_OK);
        return;
    }
    Variant written;
    if (platform::Failed(VariantFromValue(request.WrittenValue(), written))) {
        request.Complete(opc::OPC_E_BADTYPE);
        return;
    }
    request.Complete(WriteVariant(written));
}

}  // namespace quorvix
