/*
 * Converts between the toolkit's values and VARIANTs in both directions. Two scalar helpers switch
 * on the type; the two public functions pass single values straight to them and walk arrays
 * element by element through the same helpers. A failure on one element fails the whole array with
 * its HRESULT. Going out, the target stays empty until the array is complete, and it then owns it.
 */
#include "server/VariantBridge.h"

#include <vector>

#include "platform/com/Variant.h"
#include "platform/opc/Value.h"

namespace quorvix {

namespace opc = platform::opc;
using platform::VARIANT;

namespace {

// VariantInit overwrites without freeing, so `out` must own nothing on entry; the callers pass a
// cleared or a fresh variant. The type is written last, so a failure leaves VT_EMPTY.
platform::HRESULT ScalarToVariant(const opc::Value& v, VARIANT& out) {
    platform::VariantInit(&out);
    switch (v.Type()) {
        case opc::VT_EMPTY:
            return platform::S_OK;
        case opc::VT_BOOL:
            // VARIANT_TRUE is -1, all bits set, so a plain 1 would not compare equal to it.
            out.boolVal = v.GetBool() ? platform::VARIANT_TRUE : platform::VARIANT_FALSE;
            break;
        case opc::VT_I1:
            out.cVal = static_cast<std::int8_t>(v.GetInt());
            break;
        case opc::VT_I2:
            out.iVal = static_cast<std::int16_t>(v.GetInt());
            break;
        case opc::VT_I4:
            out.lVal = static_cast<std::int32_t>(v.GetInt());
            break;
        case opc::VT_I8:
            out.llVal = v.GetInt();
            break;
        case opc::VT_UI1:
            // Unsigned types go through GetUInt, so that a VT_UI8 above the signed 64-bit maximum
            // keeps its value.
            out.bVal = static_cast<std::uint8_t>(v.GetUInt());
            break;
        case opc::VT_UI2:
            out.uiVal = static_cast<std::uint16_t>(v.GetUInt());
            break;
        case opc::VT_UI4:
            out.ulVal = static_cast<std::uint32_t>(v.GetUInt());
            break;
        case opc::VT_UI8:
            out.ullVal = v.GetUInt();
            break;
        case opc::VT_R4:
            out.fltVal = static_cast<float>(v.GetDouble());
            break;
        case opc::VT_R8:
            out.dblVal = v.GetDouble();
            break;
        case opc::VT_DATE:
            out.date = v.GetDouble();
            break;
        case opc::VT_BSTR:
            // The new string belongs to `out` and is freed when the variant is cleared.
            out.bstrVal = platform::BstrFromUtf8(v.GetString());
            if (!out.bstrVal)
                return platform::E_OUTOFMEMORY;
            break;
        default:
            return platform::DISP_E_BADVARTYPE;
    }
    out.vt = v.Type();  // the toolkit's type codes are VARTYPE numbers
    return platform::S_OK;
}

// An unknown type leaves `out` untouched. A VARIANT by reference ends there too, since its extra
// flag bit makes `vt` match no case.
platform::HRESULT ScalarToValue(const VARIANT& v, opc::Value& out) {
    switch (v.vt) {
        case platform::VT_EMPTY:
            out = opc::Value();
            break;
        case platform::VT_BOOL:
            // Any nonzero counts as true, not just VARIANT_TRUE, so a caller that stored 1 is
            // understood.
            out = opc::Value::Bool(v.boolVal != 0);
            break;
        case platform::VT_I1:
            out = opc::Value::I1(v.cVal);
            break;
        case platform::VT_I2:
            out = opc::Value::I2(v.iVal);
            break;
        case platform::VT_I4:
        // VT_INT and VT_UINT are 32 bits wide and share the cases of VT_I4 and VT_UI4; converted
        // back, they come out as those types.
        case platform::VT_INT:
            out = opc::Value::I4(v.lVal);
            break;
        case platform::VT_I8:
            out = opc::Value::I8(v.llVal);
            break;
        case platform::VT_UI1:
            out = opc::Value::Ui1(v.bVal);
            break;
        case platform::VT_UI2:
            out = opc::Value::Ui2(v.uiVal);
            break;
        case platform::VT_UI4:
        case platform::VT_UINT:
            out = opc::Value::Ui4(v.ulVal);
            break;
        case platform::VT_UI8:
            out = opc::Value::Ui8(v.ullVal);
            break;
        case platform::VT_R4:
            out = opc::Value::R4(v.fltVal);
            break;
        case platform::VT_R8:
            out = opc::Value::R8(v.dblVal);
            break;
        case platform::VT_DATE:
            out = opc::Value::Date(v.date);
            break;
        case platform::VT_BSTR:
            out = opc::Value::String(platform::Utf8FromBstr(v.bstrVal));
            break;
        default:
            return platform::DISP_E_BADVARTYPE;
    }
    return platform::S_OK;
}

}  // namespace

platform::HRESULT VariantFromValue(const opc::Value& value, VARIANT& out) {
    // This frees what `out` holds, so the caller must pass an initialised VARIANT.
    platform::VariantClear(&out);
    if (!value.IsArray())
        return ScalarToVariant(value, out);
    const platform::VARTYPE element = value.ElementType();
    const auto& elements = value.Elements();
    platform::SAFEARRAY* array =
        platform::SafeArrayCreateVector(element, 0, static_cast<std::uint32_t>(elements.size()));
    if (!array)
        return platform::DISP_E_BADVARTYPE;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        platform::Variant e;
        platform::HRESULT hr = ScalarToVariant(elements[i], e);
        // A SAFEARRAY has one element type, so an element of another type is converted first: a
        // VT_I2 in a VT_R8 array becomes a double.
        if (platform::Succeeded(hr) && e.vt != element)
            hr = platform::VariantChangeType(&e, &e, 0, element);
        if (platform::Failed(hr)) {
            // The array is still owned here and not yet in `out`, so it has to be destroyed by
            // hand; `out` stays empty.
            platform::SafeArrayDestroy(array);
            return hr;
        }
        const auto index = static_cast<std::int32_t>(i);
        // SafeArrayPutElement expects the BSTR itself for strings but a pointer to the data for
        // other types. The members of the union share one address, so that of `llVal` serves for
        // all of them.
        if (element == platform::VT_BSTR)
            platform::SafeArrayPutElement(array, &index, e.bstrVal);
        else
            platform::SafeArrayPutElement(array, &index, &e.llVal);
    }
    // From here `out` owns the array, and clearing it destroys the array.
    out.vt = static_cast<platform::VARTYPE>(platform::VT_ARRAY | element);
    out.parray = array;
    return platform::S_OK;
}

platform::HRESULT ValueFromVariant(const VARIANT& value, opc::Value& out) {
    if (!(value.vt & platform::VT_ARRAY))
        return ScalarToValue(value, out);
    const platform::SAFEARRAY* array = value.parray;
    // By reference, the member would hold a pointer to the array pointer, so `parray` cannot be
    // used as an array.
    if ((value.vt & platform::VT_BYREF) || !array || array->cDims != 1)
        return platform::DISP_E_BADVARTYPE;
    const platform::VARTYPE element = value.vt & platform::VT_TYPEMASK;
    std::vector<opc::Value> elements;
    const std::uint32_t n = platform::SafeArrayCount(array);
    elements.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Indexes start at the array's own lower bound: with a bound of 1 and three elements they
        // are 1, 2 and 3.
        const std::int32_t index = array->rgsabound[0].lLbound + static_cast<std::int32_t>(i);
        platform::Variant e;
        if (element == platform::VT_VARIANT) {
            if (platform::HRESULT hr = platform::SafeArrayGetElement(array, &index, &e);
                platform::Failed(hr))
                return hr;
        } else if (element == platform::VT_BSTR) {
            // SafeArrayGetElement hands out a new copy of the string; it is put into `e` together
            // with its type.
            platform::BSTR s = nullptr;
            if (platform::HRESULT hr = platform::SafeArrayGetElement(array, &index, &s);
                platform::Failed(hr))
                return hr;
            e.vt = platform::VT_BSTR;
            e.bstrVal = s;
        } else {
            if (platform::HRESULT hr = platform::SafeArrayGetElement(array, &index, &e.llVal);
                platform::Failed(hr))
                return hr;
            // The type is set after the copy, so that a failed read leaves `e` marked as empty.
            e.vt = element;
        }
        opc::Value v;
        if (platform::HRESULT hr = ScalarToValue(e, v); platform::Failed(hr))
            return hr;
        elements.push_back(std::move(v));
    }
    // An array of variants travels as the toolkit's array of its first element's type.
    const opc::VarType type = element == platform::VT_VARIANT
                                  ? (elements.empty() ? opc::VT_R8 : elements.front().Type())
                                  : element;
    // An empty array of variants has no first element to ask and travels as VT_R8.
    out = opc::Value::Array(type, elements);
    // An empty result means that no array could be made of these elements. `out` has been
    // overwritten by then, unlike on the earlier failures.
    if (out.IsEmpty())
        return platform::DISP_E_TYPEMISMATCH;
    return platform::S_OK;
}

}  // namespace quorvix
