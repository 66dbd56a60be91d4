/*
 * Builds, converts, compares and packs the tagged values of tags, and turns dates into text and
 * back. A scalar keeps its content in the field of its type's class (signed and bool, unsigned,
 * real, text), an array in the vector of that class, and the type code says which one to read.
 * ChangeType sorts out arrays and texts first, then hands a number to FromSigned, FromUnsigned or
 * FromDouble, which check the target's range and pass on to each other for targets of another
 * class. Dates travel as milliseconds since 1970 between text, OLE date and TimePoint.
 */
#include "platform/opc/Value.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <variant>

#include "platform/text/NoCase.h"
#include "platform/time/Calendar.h"
#include "platform/time/OleDate.h"

namespace platform::opc {

namespace {

bool IsSigned(VarType vt) {
    return vt == VT_I1 || vt == VT_I2 || vt == VT_I4 || vt == VT_I8;
}
bool IsUnsigned(VarType vt) {
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8;
}
// VT_DATE belongs here because its OLE date is held as a double in d_.
bool IsFloat(VarType vt) {
    return vt == VT_R4 || vt == VT_R8 || vt == VT_DATE;
}

// Answers false and leaves lo and hi unset for a type that is not signed; FromSigned uses this to
// tell its own targets from those it passes on.
bool SignedRange(VarType vt, std::int64_t& lo, std::int64_t& hi) {
    switch (vt) {
        case VT_I1:
            lo = INT8_MIN, hi = INT8_MAX;
            return true;
        case VT_I2:
            lo = INT16_MIN, hi = INT16_MAX;
            return true;
        case VT_I4:
            lo = INT32_MIN, hi = INT32_MAX;
            return true;
        case VT_I8:
            lo = INT64_MIN, hi = INT64_MAX;
            return true;
        default:
            return false;
    }
}
// The default stands for VT_UI8, so the type must have passed IsUnsigned before, as in
// FromUnsigned.
std::uint64_t UnsignedMax(VarType vt) {
    switch (vt) {
        case VT_UI1:
            return UINT8_MAX;
        case VT_UI2:
            return UINT16_MAX;
        case VT_UI4:
            return UINT32_MAX;
        default:
            return UINT64_MAX;
    }
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Gives the shortest text that reads back as the same number. For r4 the width matters: the float
// 0.1 held as a double would print as 0.10000000149011612, but cast back to float it prints as
// 0.1.
std::string FormatDouble(double d, bool single) {
    if (std::isnan(d))
        return "NaN";
    if (std::isinf(d))
        return d > 0 ? "INF" : "-INF";
    char buf[64];
    auto r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                    : std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Text to number: an integer or a decimal fraction, with the xsd spellings of the specials.
bool ParseNumber(const std::string& text, bool& isInt, std::int64_t& i, std::uint64_t& u,
                 bool& isUnsignedBig, double& d) {
    std::string t = Trim(text);
    if (t.empty())
        return false;
    if (t == "INF")
        return isInt = false, d = INFINITY, true;
    if (t == "-INF")
        return isInt = false, d = -INFINITY, true;
    if (t == "NaN")
        return isInt = false, d = NAN, true;
    const char* b = t.data();
    const char* e = b + t.size();
    // from_chars accepts no leading plus sign.
    if (*b == '+')
        ++b;
    isUnsignedBig = false;
    // Integers are tried first because a double holds every whole number exactly only up to 2^53.
    // "12.5" stops at the point, so ptr is not e and the text goes on to the double parse below.
    auto ri = std::from_chars(b, e, i);
    if (ri.ec == std::errc() && ri.ptr == e)
        return isInt = true, d = static_cast<double>(i), true;
    // 9223372036854775808 is one too many for int64 and is read again as unsigned.
    // 18446744073709551616 fails there too and ends up as a double.
    if (ri.ec == std::errc::result_out_of_range && *b != '-') {
        auto ru = std::from_chars(b, e, u);
        if (ru.ec == std::errc() && ru.ptr == e)
            return isInt = true, isUnsignedBig = true, d = static_cast<double>(u), true;
    }
    auto rd = std::from_chars(b, e, d);
    if (rd.ec == std::errc() && rd.ptr == e)
        return isInt = false, true;
    return false;
}

HRESULT FromSigned(std::int64_t v, VarType to, Value& out);
HRESULT FromUnsigned(std::uint64_t v, VarType to, Value& out);

// r4, r8, date and bool take the number directly; for integer targets it is rounded, held to 64
// bits and passed to FromSigned or FromUnsigned. NaN and the infinities stay as they are in r4 and
// r8, become true as a bool, and are out of range for dates and integers.
HRESULT FromDouble(double d, VarType to, Value& out) {
    if (to == VT_R8)
        return out = Value::R8(d), S_OK;
    if (to == VT_DATE)
        return std::isfinite(d) ? (out = Value::Date(d), S_OK) : OPC_E_RANGE;
    if (to == VT_R4) {
        // A finite number beyond the float range, such as 1e39, must stop here because the cast
        // below has no defined result for it.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            return OPC_E_RANGE;
        return out = Value::R4(static_cast<float>(d)), S_OK;
    }
    if (to == VT_BOOL)
        return out = Value::Bool(d != 0), S_OK;
    if (!std::isfinite(d))
        return OPC_E_RANGE;
    double r = std::nearbyint(d);  // default rounding: half to even
    // Within 64 bits the integer conversions check the narrower range.
    if (IsSigned(to)) {
        // Both bounds are powers of two that a double holds exactly. INT64_MAX is not such a
        // number, so the upper test is >= 2^63 instead of > INT64_MAX.
        if (r < -9223372036854775808.0 || r >= 9223372036854775808.0)
            return OPC_E_RANGE;
        return FromSigned(static_cast<std::int64_t>(r), to, out);
    }
    if (IsUnsigned(to)) {
        // -0.4 has been rounded to negative zero, which is not below 0, and becomes 0; -0.6 has
        // become -1 and is refused.
        if (r < 0 || r >= 18446744073709551616.0)
            return OPC_E_RANGE;
        return FromUnsigned(static_cast<std::uint64_t>(r), to, out);
    }
    return OPC_E_BADTYPE;
}

// Defined with the date helpers near the end of the file, but needed by ChangeType before that.
HRESULT DateFromText(const std::string& text, Value& out);
HRESULT TextFromDate(double oleDate, Value& out);

// FromSigned and FromUnsigned call each other without looping: each hands over only a target of
// the other's class, which the other settles itself.
HRESULT FromSigned(std::int64_t v, VarType to, Value& out) {
    std::int64_t lo, hi;
    if (SignedRange(to, lo, hi)) {
        if (v < lo || v > hi)
            return OPC_E_RANGE;
        switch (to) {
            case VT_I1:
                out = Value::I1(static_cast<std::int8_t>(v));
                break;
            case VT_I2:
                out = Value::I2(static_cast<std::int16_t>(v));
                break;
            case VT_I4:
                out = Value::I4(static_cast<std::int32_t>(v));
                break;
            default:
                out = Value::I8(v);
                break;
        }
        return S_OK;
    }
    if (IsUnsigned(to)) {
        if (v < 0)
            return OPC_E_RANGE;
        return FromUnsigned(static_cast<std::uint64_t>(v), to, out);
    }
    // Reals, dates and bool are left. Beyond 2^53 the double may be rounded: 9007199254740993
    // becomes 9007199254740992.
    return FromDouble(static_cast<double>(v), to, out);
}

HRESULT FromUnsigned(std::uint64_t v, VarType to, Value& out) {
    if (IsUnsigned(to)) {
        if (v > UnsignedMax(to))
            return OPC_E_RANGE;
        switch (to) {
            case VT_UI1:
                out = Value::Ui1(static_cast<std::uint8_t>(v));
                break;
            case VT_UI2:
                out = Value::Ui2(static_cast<std::uint16_t>(v));
                break;
            case VT_UI4:
                out = Value::Ui4(static_cast<std::uint32_t>(v));
                break;
            default:
                out = Value::Ui8(v);
                break;
        }
        return S_OK;
    }
    if (IsSigned(to)) {
        // A larger number fits no signed type, and the cast would turn it negative. The narrower
        // limits are left to FromSigned.
        if (v > static_cast<std::uint64_t>(INT64_MAX))
            return OPC_E_RANGE;
        return FromSigned(static_cast<std::int64_t>(v), to, out);
    }
    return FromDouble(static_cast<double>(v), to, out);
}

}  // namespace

bool IsScalarType(VarType vt) {
    return IsSigned(vt) || IsUnsigned(vt) || IsFloat(vt) || vt == VT_BOOL || vt == VT_BSTR;
}

// The caller fills the field of the type's class and passes 0 for the others. PackScalar refuses a
// scalar that breaks this, and operator== compares the signed and unsigned fields together on the
// strength of it.
Value Value::Scalar(VarType vt, std::int64_t i, std::uint64_t u, double d) {
    Value x;
    x.vt_ = vt;
    x.i_ = i;
    x.u_ = u;
    x.d_ = d;
    return x;
}

Value Value::Bool(bool v) {
    return Scalar(VT_BOOL, v ? 1 : 0, 0, 0);
}
Value Value::I1(std::int8_t v) {
    return Scalar(VT_I1, v, 0, 0);
}
Value Value::I2(std::int16_t v) {
    return Scalar(VT_I2, v, 0, 0);
}
Value Value::I4(std::int32_t v) {
    return Scalar(VT_I4, v, 0, 0);
}
Value Value::I8(std::int64_t v) {
    return Scalar(VT_I8, v, 0, 0);
}
Value Value::Ui1(std::uint8_t v) {
    return Scalar(VT_UI1, 0, v, 0);
}
Value Value::Ui2(std::uint16_t v) {
    return Scalar(VT_UI2, 0, v, 0);
}
Value Value::Ui4(std::uint32_t v) {
    return Scalar(VT_UI4, 0, v, 0);
}
Value Value::Ui8(std::uint64_t v) {
    return Scalar(VT_UI8, 0, v, 0);
}
// Widening a float to double is exact, so casting d_ back to float returns the same r4.
Value Value::R4(float v) {
    return Scalar(VT_R4, 0, 0, v);
}
Value Value::R8(double v) {
    return Scalar(VT_R8, 0, 0, v);
}
Value Value::String(std::string v) {
    Value x;
    x.vt_ = VT_BSTR;
    x.s_ = std::move(v);
    return x;
}
Value Value::Date(double oleDate) {
    return Scalar(VT_DATE, 0, 0, oleDate);
}

// Sets the type code and the matching vector together; Append, Element and operator== depend on
// the two agreeing. An element type that is not scalar yields an empty value, which Array tests
// for.
Value Value::EmptyArray(VarType elementType) {
    Value x;
    if (!IsScalarType(elementType))
        return x;
    x.vt_ = static_cast<VarType>(VT_ARRAY | elementType);
    if (IsSigned(elementType) || elementType == VT_BOOL)
        x.a_.emplace<std::vector<std::int64_t>>();
    else if (IsUnsigned(elementType))
        x.a_.emplace<std::vector<std::uint64_t>>();
    else if (IsFloat(elementType))
        x.a_.emplace<std::vector<double>>();
    else
        x.a_.emplace<std::vector<std::string>>();
    return x;
}

// The vector's class picks the field to copy, with no conversion: an element of another class
// would be added as that field's 0 or empty text. Convert with ChangeType first, as Array and
// ChangeType do.
void Value::Append(const Value& e) {
    std::visit(
        [&e](auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::vector<std::int64_t>>)
                v.push_back(e.i_);
            else if constexpr (std::is_same_v<V, std::vector<std::uint64_t>>)
                v.push_back(e.u_);
            else if constexpr (std::is_same_v<V, std::vector<double>>)
                v.push_back(e.d_);
            else
                v.push_back(e.s_);
        },
        a_);
}

Value Value::Array(VarType elementType, const std::vector<Value>& elements) {
    Value x = EmptyArray(elementType);
    if (x.IsEmpty())
        return x;
    std::visit([n = elements.size()](auto& v) { v.reserve(n); }, x.a_);
    for (const auto& e : elements) {
        Value c;
        // An array as element is refused, since arrays have one dimension. One failing element
        // discards the whole array.
        if (e.IsArray() || e.ChangeType(elementType, c) != S_OK)
            return Value();
        x.Append(c);
    }
    return x;
}

// Elements are taken over as they are, so the caller keeps them within the range of the element
// type, and to 0 or 1 for bool.
Value Value::SignedArray(VarType elementType, std::vector<std::int64_t> elements) {
    if (!IsSigned(elementType) && elementType != VT_BOOL)
        return Value();
    Value x = EmptyArray(elementType);
    x.a_ = std::move(elements);
    return x;
}

Value Value::UnsignedArray(VarType elementType, std::vector<std::uint64_t> elements) {
    if (!IsUnsigned(elementType))
        return Value();
    Value x = EmptyArray(elementType);
    x.a_ = std::move(elements);
    return x;
}

Value Value::RealArray(VarType elementType, std::vector<double> elements) {
    if (!IsFloat(elementType))
        return Value();
    // Rounding here makes the elements equal to those Array would store through R4; otherwise 0.1
    // as a double would differ from the r4 0.1 in operator==.
    if (elementType == VT_R4)
        for (double& d : elements)
            d = static_cast<float>(d);
    Value x = EmptyArray(elementType);
    x.a_ = std::move(elements);
    return x;
}

Value Value::StringArray(std::vector<std::string> elements) {
    Value x = EmptyArray(VT_BSTR);
    x.a_ = std::move(elements);
    return x;
}

std::size_t Value::Size() const {
    if (!IsArray())
        return 0;
    return std::visit([](const auto& v) { return v.size(); }, a_);
}

// Counts capacity rather than size, because reserved room is occupied too. Integer elements take 8
// bytes whatever their type: a VT_UI1 array with room for 100 elements counts 800.
std::size_t Value::HeapBytes() const {
    // Texts of up to 15 bytes live inside the string.
    auto text = [](const std::string& s) { return s.size() > 15 ? s.capacity() : 0; };
    std::size_t n = text(s_);
    if (!IsArray())
        return n;
    return n + std::visit(
                   [&text](const auto& v) {
                       using V = std::decay_t<decltype(v)>;
                       std::size_t bytes = v.capacity() * sizeof(typename V::value_type);
                       if constexpr (std::is_same_v<V, std::vector<std::string>>)
                           for (const std::string& s : v)
                               bytes += text(s);
                       return bytes;
                   },
                   a_);
}

bool Value::PackScalar(std::uint64_t& bits) const {
    // Only the field of the type's class is ever set in a scalar; the check keeps a round trip
    // exact should that change.
    if (vt_ == VT_EMPTY || IsSigned(vt_) || vt_ == VT_BOOL) {
        // The bits of d_ are tested because negative zero compares equal to 0 but would be lost in
        // the round trip.
        if (u_ != 0 || std::bit_cast<std::uint64_t>(d_) != 0 || (vt_ == VT_EMPTY && i_ != 0))
            return false;
        bits = static_cast<std::uint64_t>(i_);
    } else if (IsUnsigned(vt_)) {
        if (i_ != 0 || std::bit_cast<std::uint64_t>(d_) != 0)
            return false;
        bits = u_;
    } else if (IsFloat(vt_)) {
        if (i_ != 0 || u_ != 0)
            return false;
        bits = std::bit_cast<std::uint64_t>(d_);
    } else {
        return false;
    }
    // A scalar has the variant's default, the signed vector, without storage. Any other state
    // could not be rebuilt from the 64 bits, so it is not packed.
    const auto* none = std::get_if<std::vector<std::int64_t>>(&a_);
    return s_.empty() && none && none->capacity() == 0;
}

// Reverses PackScalar when given the same type code. VT_EMPTY, texts and arrays give an empty
// value.
Value Value::UnpackScalar(VarType vt, std::uint64_t bits) {
    if (IsSigned(vt) || vt == VT_BOOL)
        return Scalar(vt, static_cast<std::int64_t>(bits), 0, 0);
    if (IsUnsigned(vt))
        return Scalar(vt, 0, bits, 0);
    if (IsFloat(vt))
        return Scalar(vt, 0, 0, std::bit_cast<double>(bits));
    return Value();
}

// The index is not checked: i must be below Size(), so a scalar has no valid index.
Value Value::Element(std::size_t i) const {
    const VarType et = ElementType();
    return std::visit(
        [et, i](const auto& v) -> Value {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::vector<std::int64_t>>)
                return Scalar(et, v[i], 0, 0);
            else if constexpr (std::is_same_v<V, std::vector<std::uint64_t>>)
                return Scalar(et, 0, v[i], 0);
            else if constexpr (std::is_same_v<V, std::vector<double>>)
                return Scalar(et, 0, 0, v[i]);
            else
                return String(v[i]);
        },
        a_);
}

// Follows GetDouble: NaN counts as true, while an empty value, a text or an array gives false.
bool Value::GetBool() const {
    return GetDouble() != 0;
}

// Reads without range errors, unlike ChangeType: a ui8 above INT64_MAX wraps to a negative number,
// and texts, arrays and empty values answer 0.
std::int64_t Value::GetInt() const {
    if (IsSigned(vt_) || vt_ == VT_BOOL)
        return i_;
    if (IsUnsigned(vt_))
        return static_cast<std::int64_t>(u_);
    // The cast cuts the fraction off, so 2.7 gives 2 where ChangeType rounds to 3.
    if (IsFloat(vt_))
        return std::isfinite(d_) ? static_cast<std::int64_t>(d_) : 0;
    return 0;
}

// A negative number wraps: -1 gives 18446744073709551615.
std::uint64_t Value::GetUInt() const {
    if (IsUnsigned(vt_))
        return u_;
    return static_cast<std::uint64_t>(GetInt());
}

double Value::GetDouble() const {
    if (IsSigned(vt_) || vt_ == VT_BOOL)
        return static_cast<double>(i_);
    if (IsUnsigned(vt_))
        return static_cast<double>(u_);
    if (IsFloat(vt_))
        return d_;
    return 0;
}

HRESULT Value::ChangeType(VarType to, Value& out) const {
    // VT_EMPTY as target means no type is asked for, so the value is copied with its own type.
    if (to == vt_ || to == VT_EMPTY)
        return out = *this, S_OK;
    if (vt_ == VT_EMPTY)
        return OPC_E_BADTYPE;
    const bool toArray = (to & VT_ARRAY) != 0;
    // "1,2,3" becomes three texts, and the second ChangeType converts each. Empty pieces are kept:
    // "1,,3" has an empty middle element, which fails for a numeric type. An empty text gives one
    // empty element.
    if (toArray && vt_ == VT_BSTR) {
        // An array's text form, as a text of it reads: its elements between commas.
        std::vector<std::string> pieces;
        std::size_t from = 0;
        for (std::size_t comma; (comma = s_.find(',', from)) != std::string::npos; from = comma + 1)
            pieces.push_back(s_.substr(from, comma - from));
        pieces.push_back(s_.substr(from));
        return StringArray(std::move(pieces)).ChangeType(to, out);
    }
    // An array converts only to an array, and of the scalars only a text can become one.
    if (toArray != IsArray())
        return OPC_E_BADTYPE;
    if (toArray) {
        // VT_ARRAY alone leaves VT_EMPTY as element type and is refused.
        const auto elem = static_cast<VarType>(to & ~VT_ARRAY);
        if (!IsScalarType(elem))
            return OPC_E_BADTYPE;
        Value x = EmptyArray(elem);
        const std::size_t n = Size();
        std::visit([n](auto& v) { v.reserve(n); }, x.a_);
        for (std::size_t i = 0; i < n; ++i) {
            Value c;
            // The first element that fails decides the result, and out stays untouched because x
            // is assigned to it only after the loop.
            if (HRESULT hr = Element(i).ChangeType(elem, c); hr != S_OK)
                return hr;
            x.Append(c);
        }
        return out = std::move(x), S_OK;
    }
    if (!IsScalarType(to))
        return OPC_E_BADTYPE;

    if (to == VT_BSTR) {
        if (vt_ == VT_BOOL)
            return out = String(i_ ? "true" : "false"), S_OK;
        if (vt_ == VT_DATE)
            return TextFromDate(d_, out);
        if (IsSigned(vt_))
            return out = String(std::to_string(i_)), S_OK;
        if (IsUnsigned(vt_))
            return out = String(std::to_string(u_)), S_OK;
        return out = String(FormatDouble(d_, vt_ == VT_R4)), S_OK;
    }
    if (vt_ == VT_BSTR) {
        // Other texts go on to the number parse, so "1" and "2.5" become true, "0" becomes false
        // and "yes" is a bad type.
        if (to == VT_BOOL) {
            const std::string t = Trim(s_);
            if (text::EqualsNoCase(t, "true"))
                return out = Bool(true), S_OK;
            if (text::EqualsNoCase(t, "false"))
                return out = Bool(false), S_OK;
        }
        // A date text must be a dateTime; a bare day count such as "45000" is a bad type.
        if (to == VT_DATE)
            return DateFromText(s_, out);
        bool isInt = false, big = false;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        double d = 0;
        if (!ParseNumber(s_, isInt, i, u, big, d))
            return OPC_E_BADTYPE;
        // Whole numbers stay integers on the way, so a 64-bit text reaches i8 or ui8 without the
        // rounding of a double.
        if (isInt)
            return big ? FromUnsigned(u, to, out) : FromSigned(i, to, out);
        return FromDouble(d, to, out);
    }
    // A bool goes in as 1 or 0. A date takes the last line as a plain double, so as r8 it gives
    // its day count.
    if (IsSigned(vt_) || vt_ == VT_BOOL)
        return FromSigned(i_, to, out);
    if (IsUnsigned(vt_))
        return FromUnsigned(u_, to, out);
    return FromDouble(d_, to, out);
}

bool Value::operator==(const Value& o) const {
    if (vt_ != o.vt_)
        return false;
    if (IsArray()) {
        // The vector's own comparison would find NaN unequal to itself. Equal type codes mean
        // equal storage classes, so std::get on the other value cannot fail.
        if (const auto* d = std::get_if<std::vector<double>>(&a_)) {
            const auto& od = std::get<std::vector<double>>(o.a_);
            if (d->size() != od.size())
                return false;
            for (std::size_t i = 0; i < d->size(); ++i)
                if (!((std::isnan((*d)[i]) && std::isnan(od[i])) || (*d)[i] == od[i]))
                    return false;
            return true;
        }
        return a_ == o.a_;
    }
    if (vt_ == VT_BSTR)
        return s_ == o.s_;
    if (IsFloat(vt_))
        return (std::isnan(d_) && std::isnan(o.d_)) || d_ == o.d_;
    // Covers signed types, bool, unsigned types and empty values; the field a type does not use is
    // 0 on both sides.
    return i_ == o.i_ && u_ == o.u_;
}

// ---- dates ----

namespace {

constexpr std::int64_t kMsPerDay = 86400000;
// Division rounds toward zero, but days before 1970 need the floor: -1 ms belongs to day -1, not
// day 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// Finer parts are cut toward 1970, so half a millisecond before the epoch gives 0.
std::int64_t UnixMs(TimePoint t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// Must come before milliseconds are turned into a TimePoint, whose finer count would overflow for
// years out of its reach.
bool FitsTimePoint(std::int64_t ms) {
    using std::chrono::milliseconds;
    constexpr auto kMin = std::chrono::duration_cast<milliseconds>(TimePoint::duration::min());
    constexpr auto kMax = std::chrono::duration_cast<milliseconds>(TimePoint::duration::max());
    return ms >= kMin.count() && ms <= kMax.count();
}

std::string FormatUnixMs(std::int64_t ms) {
    // With the floor, rest lies between 0 and 86399999 even before 1970: -1 gives day -1 and rest
    // 86399999, printed as 1969-12-31T23:59:59.999Z.
    const std::int64_t days = FloorDiv(ms, kMsPerDay);
    std::int64_t rest = ms - days * kMsPerDay;
    const CivilDate date = CivilFromDays(days);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<long long>(date.year), date.month, date.day,
                  static_cast<long long>(rest / 3600000), static_cast<long long>(rest / 60000 % 60),
                  static_cast<long long>(rest / 1000 % 60), static_cast<long long>(rest % 1000));
    return buf;
}

// Dates go through milliseconds since 1970: TimePoint counts nanoseconds and holds only the
// years 1678 to 2262, while OLE dates and peers' texts reach to year 9999.
bool ParseUnixMs(const std::string& text, std::int64_t& out) {
    const std::string t = Trim(text);
    const char* p = t.c_str();
    // Takes exactly n digits and moves p past them. The text's final zero is no digit, so a short
    // text fails here or at the next separator before anything beyond it is read.
    auto digits = [&](int n, int& v) {
        v = 0;
        for (int k = 0; k < n; ++k, ++p) {
            if (*p < '0' || *p > '9')
                return false;
            v = v * 10 + (*p - '0');
        }
        return true;
    };
    int Y, M, D, h, mi, s;
    bool neg = false;
    if (*p == '-')
        neg = true, ++p;
    if (!digits(4, Y) || *p++ != '-' || !digits(2, M) || *p++ != '-' || !digits(2, D) ||
        *p++ != 'T' || !digits(2, h) || *p++ != ':' || !digits(2, mi) || *p++ != ':' ||
        !digits(2, s))
        return false;
    // Hour 24 and second 60 are let through and carry over in the sum below: 24:00:00 becomes
    // midnight of the next day.
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 24 || mi > 59 || s > 60)
        return false;
    std::int64_t ms = 0;
    if (*p == '.') {
        ++p;
        int n = 0;
        // The first digit counts 100 ms, the next 10, then 1, and then scale is 0, so further
        // digits are read but dropped: ".5" gives 500 and ".1239" gives 123.
        std::int64_t scale = 100;
        while (*p >= '0' && *p <= '9') {
            ms += (*p - '0') * scale;
            scale /= 10;
            ++p, ++n;
        }
        if (n == 0)
            return false;
    }
    std::int64_t offsetMin = 0;
    if (*p == 'Z') {
        ++p;
    } else if (*p == '+' || *p == '-') {
        const int sign = *p++ == '-' ? -1 : 1;
        int oh, om;
        if (!digits(2, oh) || *p++ != ':' || !digits(2, om) || oh > 14 || om > 59)
            return false;
        // The offset is subtracted below to reach UTC: 13:00+02:00 is 780 - 120 = 660 minutes, or
        // 11:00.
        offsetMin = sign * (oh * 60 + om);
    }
    // Anything after the zone, or after the seconds when no zone is given, makes the text invalid.
    if (*p != '\0')
        return false;
    const std::int64_t days = DaysFromCivil(neg ? -Y : Y, M, D);
    const std::int64_t total =
        days * kMsPerDay + ((h * 60LL + mi - offsetMin) * 60 + s) * 1000 + ms;
    out = total;
    return true;
}

HRESULT DateFromText(const std::string& text, Value& out) {
    std::int64_t ms = 0;
    if (!ParseUnixMs(text, ms))
        return OPC_E_BADTYPE;
    // A well-formed text can still name a year outside the OLE range; that is a range error, not a
    // bad type.
    const double date = OleDateFromUnixMs(ms);
    if (!IsValidOleDate(date))
        return OPC_E_RANGE;
    return out = Value::Date(date), S_OK;
}

HRESULT TextFromDate(double oleDate, Value& out) {
    std::int64_t ms = 0;
    if (!UnixMsFromOleDate(oleDate, ms))
        return OPC_E_RANGE;
    return out = Value::String(FormatUnixMs(ms)), S_OK;
}

}  // namespace

double OleDateFromTime(TimePoint t) {
    return OleDateFromUnixMs(UnixMs(t));
}

TimePoint TimeFromOleDate(double oleDate) {
    std::int64_t ms = 0;
    // Two limits apply: a date in the year 2500 converts to milliseconds but does not fit a
    // TimePoint.
    if (!UnixMsFromOleDate(oleDate, ms) || !FitsTimePoint(ms))
        return TimePoint{};
    return TimePoint{std::chrono::milliseconds(ms)};
}

std::string FormatDateTime(TimePoint t) {
    return FormatUnixMs(UnixMs(t));
}

bool ParseDateTime(const std::string& text, TimePoint& out) {
    std::int64_t ms = 0;
    // out is written only after both checks, so it keeps its value on failure.
    if (!ParseUnixMs(text, ms) || !FitsTimePoint(ms))
        return false;
    out = TimePoint{std::chrono::milliseconds(ms)};
    return true;
}

}  // namespace platform::opc
