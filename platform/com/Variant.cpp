/*
 * Clears, deep-copies and converts tagged automation values, and backs the Variant owner class
 * with moves, makers and array access. A conversion enters at VariantChangeType, which copies when
 * the type already matches, sends arrays through ConvertArray and everything else through
 * ConvertScalar. ConvertScalar first reduces the source to a Scalar (signed, unsigned, real or
 * text) and then writes the target from that form, so source and target types need no pairwise
 * code. ConvertArray runs the same scalar step on each element and moves the results into a new
 * array. Results are built in a local value and reach the destination only once complete, which is
 * what lets source and destination be the same object.
 */
#include "platform/com/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/text/Decimal.h"
#include "platform/text/NoCase.h"

namespace platform {

namespace {

// A scalar reduced to one of three number forms, or a text.
struct Scalar {
    // Tells which of the fields below holds the value. The signed cases of Read rely on this
    // default and do not set it, so Read must be given a fresh Scalar.
    enum Kind { Signed, Unsigned, Real, Text } kind = Signed;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string text;
};

// Gates the integer part of ConvertScalar, whose final switch has no default. A type added here
// without a case there would convert to 0 and still report S_OK.
bool IsIntegerType(VARTYPE vt) {
    switch (vt) {
        case VT_I1:
        case VT_UI1:
        case VT_I2:
        case VT_UI2:
        case VT_I4:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

// The non-array types that VariantClear and VariantCopy accept. A by-reference flag makes the tag
// match none of them, so such values are refused. VT_BSTR is listed too, but both callers handle
// it earlier because it owns memory.
bool IsKnownScalar(VARTYPE vt) {
    return IsIntegerType(vt) || vt == VT_EMPTY || vt == VT_NULL || vt == VT_R4 || vt == VT_R8 ||
           vt == VT_DATE || vt == VT_BSTR || vt == VT_BOOL || vt == VT_ERROR;
}

// Widens the value to the 64-bit or double form of its kind. VT_EMPTY reads as 0, so it converts
// to 0 or false. VT_ERROR has no case: it can be copied and cleared, but converting it to another
// type ends in DISP_E_BADVARTYPE.
bool Read(const VARIANT& v, Scalar& s) {
    switch (v.vt) {
        case VT_EMPTY:
            s.kind = Scalar::Signed;
            s.i = 0;
            return true;
        case VT_I1:
            s.i = v.cVal;
            return true;
        case VT_I2:
            s.i = v.iVal;
            return true;
        case VT_I4:
        case VT_INT:
            s.i = v.lVal;
            return true;
        case VT_I8:
            s.i = v.llVal;
            return true;
        case VT_BOOL:
            s.i = v.boolVal ? -1 : 0;
            return true;  // VARIANT_TRUE is -1
        case VT_UI1:
            s.kind = Scalar::Unsigned;
            s.u = v.bVal;
            return true;
        case VT_UI2:
            s.kind = Scalar::Unsigned;
            s.u = v.uiVal;
            return true;
        case VT_UI4:
        case VT_UINT:
            s.kind = Scalar::Unsigned;
            s.u = v.ulVal;
            return true;
        case VT_UI8:
            s.kind = Scalar::Unsigned;
            s.u = v.ullVal;
            return true;
        case VT_R4:
            s.kind = Scalar::Real;
            s.d = v.fltVal;
            return true;
        case VT_R8:
            s.kind = Scalar::Real;
            s.d = v.dblVal;
            return true;
        case VT_DATE:
            s.kind = Scalar::Real;
            s.d = v.date;
            return true;
        case VT_BSTR:
            s.kind = Scalar::Text;
            s.text = Utf8FromBstr(v.bstrVal);
            return true;
        default:
            return false;
    }
}

// A decimal number text (blanks around it allowed) as a number; false for anything else.
bool ParseNumber(const std::string& text, Scalar& s) {
    text::DecimalNumber n;
    if (!text::ParseDecimal(text, n))
        return false;
    // The parser picks the form. ConvertScalar passes the Scalar's own text as the input, which
    // works because only the kind and the number fields are written here.
    s.kind = n.kind == text::DecimalNumber::Signed     ? Scalar::Signed
             : n.kind == text::DecimalNumber::Unsigned ? Scalar::Unsigned
                                                       : Scalar::Real;
    s.i = n.i;
    s.u = n.u;
    s.d = n.d;
    return true;
}

// Integer of the scalar within [lo, hi]; fractions round half to even.
HRESULT ToInteger(const Scalar& s, long double lo, long double hi, std::int64_t& si,
                  std::uint64_t& ui, bool wantSigned) {
    // The limits are long double because a double cannot hold the 64-bit ones: 9223372036854775807
    // would round up to 2^63 and let that value through.
    switch (s.kind) {
        case Scalar::Signed:
            if (s.i < lo || s.i > hi)
                return DISP_E_OVERFLOW;
            si = s.i;
            ui = static_cast<std::uint64_t>(s.i);
            return S_OK;
        case Scalar::Unsigned:
            // Only the upper limit needs a test, as no caller passes a lower limit above 0.
            if (static_cast<long double>(s.u) > hi)
                return DISP_E_OVERFLOW;
            si = static_cast<std::int64_t>(s.u);
            ui = s.u;
            return S_OK;
        case Scalar::Real: {
            // NaN has to be stopped here: it compares false with both limits, would pass the range
            // test and reach an undefined cast.
            if (!std::isfinite(s.d))
                return DISP_E_OVERFLOW;
            // Rounding comes before the range test, under the default rounding mode. For a limit
            // of 255, 255.4 becomes 255 and fits, while 255.5 becomes 256 and overflows; 2.5 gives
            // 2 and 3.5 gives 4.
            const long double r = std::nearbyint(static_cast<long double>(s.d));
            if (r < lo || r > hi)
                return DISP_E_OVERFLOW;
            // For a real only one output is written, so wantSigned must match the one the caller
            // reads; the other keeps its old value.
            if (wantSigned)
                si = static_cast<std::int64_t>(r);
            else
                ui = static_cast<std::uint64_t>(r);
            return S_OK;
        }
        case Scalar::Text:
            break;
    }
    return DISP_E_TYPEMISMATCH;
}

std::string RealText(double d, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, d);
    return buf;
}

std::string DateText(DATE d) {
    SystemTime st;
    // A date with no calendar form is still given as text, as its plain day number.
    if (!OleDateToSystemTime(d, st))
        return RealText(d, 15);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", st.year, st.month, st.day,
                  st.hour, st.minute, st.second);
    return buf;
}

// Converts one non-array value. The source is read again after out has been wiped, so the two must
// be different objects; out must also own nothing, since it is wiped without being freed.
HRESULT ConvertScalar(const VARIANT& src, std::uint16_t flags, VARTYPE vt, VARIANT& out) {
    // Null converts to no other type, and this is decided before out is touched.
    if (src.vt == VT_NULL)
        return vt == VT_NULL ? S_OK : DISP_E_TYPEMISMATCH;
    Scalar s;
    if (!Read(src, s))
        return DISP_E_BADVARTYPE;
    VariantInit(&out);

    if (vt == VT_BSTR) {
        std::string text;
        switch (src.vt) {
            case VT_EMPTY:
                break;
            case VT_BOOL:
                text = (flags & VARIANT_ALPHABOOL) ? (src.boolVal ? "True" : "False")
                                                   : (src.boolVal ? "-1" : "0");
                break;
            case VT_R4:
                text = RealText(src.fltVal, 7);
                break;
            case VT_R8:
                text = RealText(src.dblVal, 15);
                break;
            case VT_DATE:
                text = DateText(src.date);
                break;
            case VT_BSTR:
                text = s.text;
                break;
            default:
                // Only integer sources arrive here, so one of the two integer forms holds the
                // value.
                text = s.kind == Scalar::Unsigned ? std::to_string(s.u) : std::to_string(s.i);
        }
        out.bstrVal = BstrFromUtf8(text);
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    if (s.kind == Scalar::Text) {
        // The words are tried before the number parse, in any letter case. Other texts must be
        // numbers: "2" becomes true and "yes" is a type mismatch.
        if (vt == VT_BOOL &&
            (text::EqualsNoCase(s.text, "True") || text::EqualsNoCase(s.text, "False"))) {
            out.vt = VT_BOOL;
            out.boolVal = text::EqualsNoCase(s.text, "True") ? VARIANT_TRUE : VARIANT_FALSE;
            return S_OK;
        }
        if (!ParseNumber(s.text, s))
            return DISP_E_TYPEMISMATCH;
    }

    if (vt == VT_BOOL) {
        const bool on = s.kind == Scalar::Signed     ? s.i != 0
                        : s.kind == Scalar::Unsigned ? s.u != 0
                                                     : s.d != 0;
        out.vt = VT_BOOL;
        out.boolVal = on ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    if (vt == VT_R4 || vt == VT_R8 || vt == VT_DATE) {
        const double d = s.kind == Scalar::Signed     ? static_cast<double>(s.i)
                         : s.kind == Scalar::Unsigned ? static_cast<double>(s.u)
                                                      : s.d;
        if (vt == VT_R4) {
            // Only finite values can overflow: 1e39 is refused, while infinities and NaN pass into
            // the float as they are.
            if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
                return DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
        } else if (vt == VT_R8) {
            out.dblVal = d;
        } else {
            out.date = d;
        }
        out.vt = vt;
        return S_OK;
    }
    if (!IsIntegerType(vt))
        return DISP_E_TYPEMISMATCH;

    // A true boolean is -1: into unsigned targets it wraps as the automation rules have it.
    if (src.vt == VT_BOOL && s.i == -1) {
        out.vt = vt;
        // This is the whole answer for the two 64-bit types, which take the default case. The
        // narrower cases zero the union again first, so that the bytes above their own field stay
        // 0.
        out.llVal = -1;
        switch (vt) {
            case VT_I1:
                out.llVal = 0;
                out.cVal = -1;
                break;
            case VT_UI1:
                out.llVal = 0;
                out.bVal = 0xFF;
                break;
            case VT_I2:
                out.llVal = 0;
                out.iVal = -1;
                break;
            case VT_UI2:
                out.llVal = 0;
                out.uiVal = 0xFFFF;
                break;
            case VT_I4:
            case VT_INT:
                out.llVal = 0;
                out.lVal = -1;
                break;
            case VT_UI4:
            case VT_UINT:
                out.llVal = 0;
                out.ulVal = 0xFFFFFFFFu;
                break;
            default:
                break;
        }
        return S_OK;
    }

    std::int64_t si = 0;
    std::uint64_t ui = 0;
    HRESULT hr = S_OK;
    out.ullVal = 0;
    switch (vt) {
        case VT_I1:
            // On failure si and ui are still 0, so the cast below it is harmless; the shared check
            // after the switch then resets out.
            hr = ToInteger(s, -128, 127, si, ui, true);
            out.cVal = static_cast<std::int8_t>(si);
            break;
        case VT_UI1:
            hr = ToInteger(s, 0, 255, si, ui, false);
            out.bVal = static_cast<std::uint8_t>(ui);
            break;
        case VT_I2:
            hr = ToInteger(s, -32768, 32767, si, ui, true);
            out.iVal = static_cast<std::int16_t>(si);
            break;
        case VT_UI2:
            hr = ToInteger(s, 0, 65535, si, ui, false);
            out.uiVal = static_cast<std::uint16_t>(ui);
            break;
        case VT_I4:
        case VT_INT:
            hr = ToInteger(s, -2147483648.0L, 2147483647.0L, si, ui, true);
            out.lVal = static_cast<std::int32_t>(si);
            break;
        case VT_UI4:
        case VT_UINT:
            hr = ToInteger(s, 0, 4294967295.0L, si, ui, false);
            out.ulVal = static_cast<std::uint32_t>(ui);
            break;
        case VT_I8:
            hr = ToInteger(s, -9223372036854775808.0L, 9223372036854775807.0L, si, ui, true);
            out.llVal = si;
            break;
        case VT_UI8:
            hr = ToInteger(s, 0, 18446744073709551615.0L, si, ui, false);
            out.ullVal = ui;
            break;
    }
    if (Failed(hr)) {
        VariantInit(&out);
        return hr;
    }
    out.vt = vt;
    return S_OK;
}

// Reads element i of the array into a scalar VARIANT (copies texts).
HRESULT ElementAt(const SAFEARRAY* a, std::uint32_t i, VARIANT& out) {
    // Wipes without freeing, so out must own nothing on entry.
    VariantInit(&out);
    const auto* p =
        static_cast<const std::uint8_t*>(a->pvData) + static_cast<size_t>(i) * a->cbElements;
    if (a->vt == VT_VARIANT)
        return VariantCopy(&out, reinterpret_cast<const VARIANT*>(p));
    if (a->vt == VT_BSTR) {
        BSTR s = *reinterpret_cast<const BSTR*>(p);
        out.bstrVal = SysAllocStringLen(s, SysStringLen(s));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    // The union's members share one address, so copying the element's own size fills the right
    // field, and the bytes beyond it stay 0 from the init.
    std::memcpy(&out.llVal, p, a->cbElements);
    out.vt = a->vt;
    return S_OK;
}

// Moves a scalar VARIANT into element i of the array (takes over its text).
void StoreElement(SAFEARRAY* a, std::uint32_t i, VARIANT& v) {
    // The slot is overwritten without freeing what it held, so this suits only an array being
    // filled for the first time.
    auto* p = static_cast<std::uint8_t*>(a->pvData) + static_cast<size_t>(i) * a->cbElements;
    if (a->vt == VT_VARIANT) {
        std::memcpy(p, &v, sizeof(VARIANT));
    } else if (a->vt == VT_BSTR) {
        std::memcpy(p, &v.bstrVal, sizeof(BSTR));
    } else {
        std::memcpy(p, &v.llVal, a->cbElements);
    }
    // The array now owns any text. Without this reset the caller's Variant would free it a second
    // time in its destructor.
    VariantInit(&v);
}

// Fails as a whole: converting 5 and 300 to VT_UI1 stores the 5, overflows on the 300, destroys
// the new array and leaves result null.
HRESULT ConvertArray(const SAFEARRAY* src, std::uint16_t flags, VARTYPE elementType,
                     SAFEARRAY*& result) {
    result = nullptr;
    if (!src)
        return E_INVALIDARG;
    if (SafeArrayElementSize(elementType) == 0)
        return DISP_E_BADVARTYPE;
    if (src->vt == elementType)
        return SafeArrayCopy(src, &result);
    // Passing the source's bounds keeps its shape, so one flat index addresses the same element in
    // both arrays, whatever the number of dimensions.
    SAFEARRAY* a = SafeArrayCreate(elementType, src->cDims, src->rgsabound);
    if (!a)
        return E_OUTOFMEMORY;
    const std::uint32_t n = SafeArrayCount(src);
    for (std::uint32_t i = 0; i < n; ++i) {
        Variant element;
        HRESULT hr = ElementAt(src, i, element);
        if (Succeeded(hr)) {
            if (elementType == VT_VARIANT) {
                StoreElement(a, i, element);
                continue;
            }
            // Needs no init, as it is read only after ConvertScalar succeeds and StoreElement then
            // empties it.
            VARIANT converted;
            hr = ConvertScalar(element, flags, elementType, converted);
            if (Succeeded(hr))
                StoreElement(a, i, converted);
        }
        if (Failed(hr)) {
            SafeArrayDestroy(a);
            return hr;
        }
    }
    result = a;
    return S_OK;
}

}  // namespace

// Forgets the content without freeing it; VariantClear is the call for a value that may own
// something.
void VariantInit(VARIANT* v) {
    if (!v)
        return;
    std::memset(v, 0, sizeof(VARIANT));
}

HRESULT VariantClear(VARIANT* v) {
    if (!v)
        return E_INVALIDARG;
    if (v->vt & VT_ARRAY) {
        if (v->vt & VT_BYREF)
            return DISP_E_BADVARTYPE;
        if (v->parray) {
            // A locked array cannot be destroyed; returning here keeps the value, and with it the
            // only pointer to the array, intact.
            if (HRESULT hr = SafeArrayDestroy(v->parray); Failed(hr))
                return hr;
        }
    } else if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if (!IsKnownScalar(v->vt)) {
        return DISP_E_BADVARTYPE;
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (!dest || !source)
        return E_INVALIDARG;
    if (dest == source)
        return S_OK;
    // The duplicate is built aside, so a failed allocation or an unsupported type leaves dest as
    // it was. dest must already be initialised, because its tag decides what gets freed.
    VARIANT copy;
    VariantInit(&copy);
    if (source->vt & VT_ARRAY) {
        if (source->vt & VT_BYREF)
            return DISP_E_BADVARTYPE;
        if (source->parray) {
            if (HRESULT hr = SafeArrayCopy(source->parray, &copy.parray); Failed(hr))
                return hr;
        }
        copy.vt = source->vt;
    } else if (source->vt == VT_BSTR) {
        // A null text stays null in the copy instead of turning into an allocated empty one.
        if (source->bstrVal) {
            copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        }
        copy.vt = VT_BSTR;
    } else if (IsKnownScalar(source->vt)) {
        copy = *source;
    } else {
        return DISP_E_BADVARTYPE;
    }
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, std::uint16_t flags, VARTYPE vt) {
    if (!dest || !source)
        return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    // Tested first, so types that ConvertScalar cannot read, such as VT_ERROR, still succeed when
    // asked for as themselves.
    if (vt == source->vt) {
        if (HRESULT hr = VariantCopy(&result, source); Failed(hr))
            return hr;
    } else if ((vt & VT_ARRAY) || (source->vt & VT_ARRAY)) {
        // An array converts only to another array, never to or from a single value, and
        // by-reference arrays are refused.
        if (!(vt & VT_ARRAY) || !(source->vt & VT_ARRAY) || (vt & VT_BYREF) ||
            (source->vt & VT_BYREF))
            return DISP_E_TYPEMISMATCH;
        SAFEARRAY* converted = nullptr;
        // The mask leaves the element type: 0x2005, an array of VT_R8, gives 5.
        if (HRESULT hr = ConvertArray(source->parray, flags, vt & VT_TYPEMASK, converted);
            Failed(hr))
            return hr;
        result.vt = vt;
        result.parray = converted;
    } else if (vt == VT_EMPTY) {
        // Changing to empty drops the value.
    } else {
        if (HRESULT hr = ConvertScalar(*source, flags, vt, result); Failed(hr))
            return hr;
    }
    // dest may be source: the result is complete before the old value goes.
    VariantClear(dest);
    *dest = result;
    return S_OK;
}

Variant& Variant::operator=(Variant&& other) noexcept {
    if (this != &other) {
        VariantClear(this);
        // Assigns through the base type to copy just the bits; a plain assignment would pick the
        // deep-copying operator. The reset that follows leaves this object as the sole owner.
        static_cast<VARIANT&>(*this) = other;
        VariantInit(&other);
    }
    return *this;
}

// Defines a maker for a type that owns no memory. The default constructor has zeroed the union, so
// bytes beyond a narrow field are 0.
#define QUORVIX_VARIANT_MAKER(Name, Type, VT, Field) \
    Variant Variant::Name(Type v) {                  \
        Variant r;                                   \
        r.vt = VT;                                   \
        r.Field = v;                                 \
        return r;                                    \
    }
QUORVIX_VARIANT_MAKER(I1, std::int8_t, VT_I1, cVal)
QUORVIX_VARIANT_MAKER(Ui1, std::uint8_t, VT_UI1, bVal)
QUORVIX_VARIANT_MAKER(I2, std::int16_t, VT_I2, iVal)
QUORVIX_VARIANT_MAKER(Ui2, std::uint16_t, VT_UI2, uiVal)
QUORVIX_VARIANT_MAKER(I4, std::int32_t, VT_I4, lVal)
QUORVIX_VARIANT_MAKER(Ui4, std::uint32_t, VT_UI4, ulVal)
QUORVIX_VARIANT_MAKER(I8, std::int64_t, VT_I8, llVal)
QUORVIX_VARIANT_MAKER(Ui8, std::uint64_t, VT_UI8, ullVal)
QUORVIX_VARIANT_MAKER(R4, float, VT_R4, fltVal)
QUORVIX_VARIANT_MAKER(R8, double, VT_R8, dblVal)
QUORVIX_VARIANT_MAKER(Date, DATE, VT_DATE, date)
#undef QUORVIX_VARIANT_MAKER

Variant Variant::Bool(bool v) {
    Variant r;
    r.vt = VT_BOOL;
    // Stores -1 for true, not 1, as Read and the clients' conversions expect.
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

Variant Variant::Text(std::string_view utf8) {
    Variant r;
    r.bstrVal = BstrFromUtf8(utf8);
    r.vt = VT_BSTR;
    return r;
}

Variant Variant::Array(SAFEARRAY* array) {
    Variant r;
    // A null array gives an empty value, not an array tag with nothing behind it.
    if (!array)
        return r;
    // The tag is built from the array's own element type: texts, type 8, give 0x2008.
    r.vt = static_cast<VARTYPE>(VT_ARRAY | array->vt);
    r.parray = array;
    return r;
}

SAFEARRAY* Variant::DetachArray() {
    if (!(vt & VT_ARRAY))
        return nullptr;
    SAFEARRAY* a = parray;
    // Resets without freeing, because the caller now has to destroy the array. A value that holds
    // no array is left unchanged and null is returned.
    VariantInit(this);
    return a;
}

std::string Variant::Utf8() const {
    return vt == VT_BSTR ? Utf8FromBstr(bstrVal) : std::string();
}

}  // namespace platform
