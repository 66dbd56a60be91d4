// An item's values as the communication server's records carry them: a received record
// becomes the item's number, text or array by its conversion, and the desired value becomes
// the value of a write request in the item's data type.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "base/Format.h"
#include "base/TextCodec.h"
#include "server/PlcNumbers.h"
#include "server/Var.h"
#include "xtarvo/XTarvo.h"

namespace quorvix {

using namespace xtarvo;
using platform::BstrFromUtf8;
using platform::CoTaskMemAlloc;
using platform::Utf8FromBstr;

namespace {

// Reads the i-th element by memcpy, so the block needs no particular alignment for T. Nothing
// checks i here: the caller keeps it below the record's count.
template <class T>
T Element(const void* elements, std::size_t i) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(elements) + i * sizeof(T), sizeof(T));
    return v;
}

// Keeps the bit pattern and changes only its type: 0x3F800000 becomes 1.0f, where a plain cast
// would give 1065353216.
float FloatOfBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The inverse of FloatOfBits, used when a number goes out under kConvIeee: 1.0f gives 0x3F800000.
std::uint32_t BitsOfFloat(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// An 8-bit word by the conversion (signed only when asked for, as the wider words).
double Number8(std::uint8_t b, std::int32_t conversion) {
    if (conversion == kConvBcd)
        return BcdToNumber(b, 2);
    // The cast to a signed byte makes 0xFF read as -1; without this conversion the same byte is
    // 255.
    if (conversion == kConvSigned)
        return static_cast<std::int8_t>(b);
    return b;
}

// The sign comes from the conversion and not from the record's type: 0xFFFF is -1 under
// kConvSigned and 65535 by default. An S5 time is given in seconds, so 0x2015 (15 units of 1000
// ms) becomes 15.0.
double Number16(std::uint16_t w, std::int32_t conversion) {
    switch (conversion) {
        case kConvSigned:
            return static_cast<std::int16_t>(w);
        case kConvBcd:
            return BcdWordToNumber(w);
        case kConvS5Time:
            return S5TimeToMs(w) * 0.001;
        default:
            return w;
    }
}

// One 32-bit word can be an integer, eight BCD digits or one of two float formats; the conversion
// alone decides which. An unlisted conversion falls back to the unsigned value.
double Number32(std::uint32_t d, std::int32_t conversion) {
    switch (conversion) {
        case kConvSigned:
            return static_cast<std::int32_t>(d);
        case kConvBcd:
            // The high word holds the upper four decimal digits, hence the factor 10000: a high
            // part of 12 and a low part of 3456 give 123456. The sum is made in double.
            return static_cast<double>(BcdWordToNumber(static_cast<std::uint16_t>(d >> 16))) *
                       10000 +
                   BcdWordToNumber(static_cast<std::uint16_t>(d));
        case kConvIeee:
            return FloatOfBits(d);
        case kConvS5Float:
            return S5FloatToDouble(d);
        default:
            return d;
    }
}

// The words written for a desired number; nothing when the format cannot hold it.
std::uint8_t Word8(double number, std::int32_t conversion) {
    // Outside BCD the cast keeps the low 8 bits of the rounded number, so -1 goes out as 0xFF and
    // signed and unsigned bytes can share this path.
    std::int64_t r = RoundedNumber(number);
    return static_cast<std::uint8_t>(conversion == kConvBcd ? NumberToBcd(r, 2)
                                                            : static_cast<std::uint64_t>(r));
}

// The counterpart of Number16: S5 time takes seconds, the other conversions take the number
// itself, rounded, with its low 16 bits kept.
std::uint16_t Word16(double number, std::int32_t conversion) {
    if (conversion == kConvS5Time) {
        // The clamp comes before the unsigned cast because a negative time would otherwise wrap to
        // a huge one and be written as the longest time. -1 s becomes 0 ms, and 15 s becomes 15000
        // ms and then the word 0x1150.
        std::int64_t ms = RoundedNumber(number * 1000);  // the number is in seconds
        return MsToS5Time(static_cast<std::uint32_t>(std::clamp<std::int64_t>(ms, 0, 0xFFFFFFFF)));
    }
    std::int64_t r = RoundedNumber(number);
    return static_cast<std::uint16_t>(conversion == kConvBcd ? NumberToBcd(r, 4)
                                                             : static_cast<std::uint64_t>(r));
}

// The optional leaves room for a number without an encoding. WriteNumber and FillArray treat an
// empty result as failure of the whole write, so no substitute value goes out.
std::optional<std::uint32_t> Word32(double number, std::int32_t conversion) {
    switch (conversion) {
        case kConvBcd:
            return NumberToBcd(RoundedNumber(number), 8);
        case kConvIeee:
            return BitsOfFloat(static_cast<float>(number));
        case kConvS5Float:
            return DoubleToS5Float(number);
        default:
            return static_cast<std::uint32_t>(static_cast<std::uint64_t>(RoundedNumber(number)));
    }
}

std::string FixedText(double d) {
    return xbase::Format("%f", d);
}

// Each piece between commas gives one number, and a piece strtod can't read counts as 0, so
// positions are kept: "1,,2" gives 1, 0, 2.
std::vector<double> SplitNumbers(const std::string& text) {
    std::vector<double> numbers;
    std::size_t start = 0;
    // The comparison includes the end of the text so that a trailing comma still yields its empty
    // last piece: "1," gives 1 and 0. An empty text would give a single 0, which is why
    // ArrayFromRecord handles that case itself.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        numbers.push_back(std::strtod(text.substr(start, comma - start).c_str(), nullptr));
        start = comma + 1;
    }
    return numbers;
}

// Texts leave the process in the PLC's code page (Windows-1252); a character it lacks is "?".
std::string Utf8ToWindows1252(const std::string& text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        // The decoder has to move pos past the character it reads, since this loop moves it only
        // after a negative result.
        long cp = xbase::DecodeUtf8(text, pos);
        if (cp < 0) {
            out += text[pos++];  // not UTF-8: already a code-page byte
            continue;
        }
        char byte = '?';
        // Inverts the decoding table by trying all 256 bytes, so writing uses the same mapping as
        // reading. The euro sign U+20AC is found at byte 0x80.
        for (int b = 0; b < 256; ++b)
            if (xbase::Windows1252ToCodePoint(static_cast<unsigned char>(b)) ==
                static_cast<char32_t>(cp)) {
                byte = static_cast<char>(b);
                break;
            }
        out += byte;
    }
    return out;
}

// Returns false and leaves n alone for a type that has no single number. The conversion matters
// only for the 8-, 16- and 32-bit integers; signed and unsigned types share a case there because
// the conversion sets the sign.
bool NumberFromRecord(std::int32_t type, std::int32_t conversion, const XValue& v, double& n) {
    switch (type) {
        case XT_DOUBLE:
            n = v.dbl;
            return true;
        case XT_TEXT:
            // Text that doesn't start with a number becomes 0 and is still accepted as a value.
            n = std::strtod(Utf8FromBstr(v.text).c_str(), nullptr);
            return true;
        case XT_FLOAT:
            n = v.flt;
            return true;
        case XT_BOOL:
            n = v.u8;
            return true;
        case XT_INT8:
        case XT_UINT8:
            n = Number8(v.u8, conversion);
            return true;
        case XT_INT16:
        case XT_UINT16:
            n = Number16(v.u16, conversion);
            return true;
        case XT_INT32:
        case XT_UINT32:
            n = Number32(v.u32, conversion);
            return true;
        case XT_INT64:
            // A double holds integers exactly up to 2^53; larger 64-bit values are rounded here.
            n = static_cast<double>(v.i64);
            return true;
        default:
            return false;
    }
}

// Takes no conversion: integers of 16 bits and more are printed in decimal with the sign of their
// record type, while an 8-bit value is taken as a character.
bool TextFromRecord(std::int32_t type, const XValue& v, std::string& t) {
    switch (type) {
        case XT_DOUBLE:
            t = FixedText(v.dbl);
            return true;
        case XT_TEXT:
            t = Utf8FromBstr(v.text);
            return true;
        case XT_FLOAT:
            t = FixedText(v.flt);
            return true;
        case XT_BOOL:
            // Adds the value to the character '0', so 0 and 1 give "0" and "1"; the result is a
            // digit only for values up to 9.
            t = std::string(1, static_cast<char>('0' + v.u8));
            return true;
        case XT_INT8:
        case XT_UINT8:
            // The byte is a Windows-1252 character code, so 65 becomes "A" and not "65".
            t = xbase::Windows1252ToUtf8(std::string(1, static_cast<char>(v.u8)));
            return true;
        case XT_INT16:
            t = std::to_string(v.i16);
            return true;
        case XT_UINT16:
            t = std::to_string(v.u16);
            return true;
        case XT_INT32:
            t = std::to_string(v.i32);
            return true;
        case XT_UINT32:
            t = std::to_string(v.u32);
            return true;
        case XT_INT64:
            t = std::to_string(v.i64);
            return true;
        case XT_UINT8_ARRAY: {
            std::string bytes;
            const auto* p = static_cast<const char*>(v.array.elements);
            // The text ends at the first zero byte or at the count, whichever comes first, so a
            // block without a terminator is not read past its end. A null block gives an empty
            // text.
            for (std::int32_t i = 0; p && i < v.array.count && p[i]; ++i)
                bytes += p[i];
            t = xbase::Windows1252ToUtf8(bytes);
            return true;
        }
        default:
            return false;
    }
}

// Accepts a comma-separated text or a typed element block. False means the type is neither; an
// empty array is a valid result and returns true.
bool ArrayFromRecord(std::int32_t type, std::int32_t conversion, const XValue& v,
                     std::vector<double>& a) {
    if (type == XT_TEXT) {
        std::string text = Utf8FromBstr(v.text);
        // SplitNumbers would turn an empty text into one element of 0, so the empty array is made
        // here.
        a = text.empty() ? std::vector<double>() : SplitNumbers(text);
        return true;
    }
    if (!ElementSize(type))
        return false;
    // A null block or a count of zero or less is taken as an empty array, which keeps the loop
    // below from touching the pointer.
    const std::size_t n =
        v.array.elements && v.array.count > 0 ? static_cast<std::size_t>(v.array.count) : 0;
    a.assign(n, 0.0);
    const void* p = v.array.elements;
    for (std::size_t i = 0; i < n; ++i) {
        switch (type) {
            case XT_ARRAY12:
                a[i] = Element<double>(p, i);
                break;
            case XT_FLOAT_ARRAY:
                a[i] = Element<float>(p, i);
                break;
            case XT_INT8_ARRAY:
                a[i] = Element<std::int8_t>(p, i);
                break;
            case XT_UINT8_ARRAY:
                // Only BCD changes how these bytes are read; under another conversion they count
                // from 0 to 255. WriteArray narrows the conversion in the same way.
                a[i] = Number8(Element<std::uint8_t>(p, i), conversion == kConvBcd ? kConvBcd : 0);
                break;
            case XT_INT16_ARRAY:
                a[i] = Element<std::int16_t>(p, i);
                break;
            case XT_UINT16_ARRAY:
                a[i] = Number16(Element<std::uint16_t>(p, i), conversion);
                break;
            case XT_INT32_ARRAY:
                a[i] = Element<std::int32_t>(p, i);
                break;
            case XT_UINT32_ARRAY:
                a[i] = Number32(Element<std::uint32_t>(p, i), conversion);
                break;
            case XT_ARRAY21:
                a[i] = static_cast<double>(Element<std::int64_t>(p, i));
                break;
            default:
                a[i] = Element<std::uint8_t>(p, i);
                break;  // bits
        }
    }
    return true;
}

// An element block of `count` elements of T, filled by `make`; false when memory runs out.
template <class T, class Make>
bool FillArray(XValue& v, std::size_t count, Make make) {
    // The header is filled before the size is looked at, so an empty array leaves as count 0 with
    // a null block and counts as success.
    v.array.count = static_cast<std::int32_t>(count);
    v.array.reserved = 0;
    v.array.elements = nullptr;
    if (count == 0)
        return true;
    // The block comes from the COM task allocator and passes to the holder of v on success, so it
    // has to be released with CoTaskMemFree.
    auto* block = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
    if (!block)
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        // One element without an encoding gives up the whole array: the block is freed and the
        // header emptied, so v never points at freed memory or holds a partly filled block.
        std::optional<T> e = make(i);
        if (!e) {
            platform::CoTaskMemFree(block);
            v.array.elements = nullptr;
            v.array.count = 0;
            return false;
        }
        std::memcpy(block + i, &*e, sizeof(T));
    }
    // The pointer is handed to v only when each element is in place.
    v.array.elements = block;
    return true;
}

// The counterpart of NumberFromRecord. False means the type takes no single number, the text could
// not be allocated or the number has no encoding; FillWriteValue then clears the value.
bool WriteNumber(std::int32_t type, std::int32_t conversion, double n, XValue& v) {
    switch (type) {
        case XT_DOUBLE:
            v.dbl = n;
            return true;
        case XT_TEXT:
            v.text = BstrFromUtf8(FixedText(n));
            return v.text != nullptr;
        case XT_FLOAT:
            v.flt = static_cast<float>(n);
            return true;
        case XT_BOOL:
            // Any number above zero is true: 0.5 gives 1, while 0, -1 and NaN give 0.
            v.u8 = n > 0 ? 1 : 0;
            return true;
        case XT_INT8:
        case XT_UINT8:
            v.u8 = Word8(n, conversion);
            return true;
        case XT_INT16:
        case XT_UINT16:
            v.u16 = Word16(n, conversion);
            return true;
        case XT_INT32:
        case XT_UINT32: {
            std::optional<std::uint32_t> w = Word32(n, conversion);
            if (!w)
                return false;
            v.u32 = *w;
            return true;
        }
        case XT_INT64:
            v.i64 = RoundedNumber(n);
            return true;
        default:
            return false;
    }
}

bool WriteText(std::int32_t type, const std::string& text, XValue& v) {
    // Parsing stops at the first character that isn't part of the number: "12abc" gives 12 and a
    // text without digits gives 0. The narrower cases below keep only the low bits, so "300" in a
    // byte becomes 44.
    const long long integer = std::strtoll(text.c_str(), nullptr, 10);
    switch (type) {
        case XT_DOUBLE:
            v.dbl = std::strtod(text.c_str(), nullptr);
            return true;
        case XT_TEXT:
            v.text = BstrFromUtf8(text);
            return v.text != nullptr;
        case XT_FLOAT:
            v.flt = static_cast<float>(std::strtod(text.c_str(), nullptr));
            return true;
        case XT_BOOL:
        case XT_INT8:
        case XT_UINT8:
            v.u8 = static_cast<std::uint8_t>(integer);
            return true;
        case XT_INT16:
        case XT_UINT16:
            v.u16 = static_cast<std::uint16_t>(integer);
            return true;
        case XT_INT32:
        case XT_UINT32:
            v.u32 = static_cast<std::uint32_t>(integer);
            return true;
        case XT_INT64:
            v.i64 = integer;
            return true;
        case XT_UINT8_ARRAY: {
            std::string bytes = Utf8ToWindows1252(text);
            // One element more than the text holds its terminating zero, at which TextFromRecord
            // stops reading. "AB" goes out as 65, 66, 0, and an empty text as a single zero byte.
            return FillArray<std::uint8_t>(
                v, bytes.size() + 1, [&](std::size_t i) -> std::optional<std::uint8_t> {
                    return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : 0;
                });
        }
        default:
            return false;
    }
}

// The counterpart of ArrayFromRecord. The signed integer types pass 0 in place of the item's
// conversion, so their elements go out as plain two's complement whatever the conversion says.
bool WriteArray(std::int32_t type, std::int32_t conversion, const std::vector<double>& a,
                XValue& v) {
    const std::size_t n = a.size();
    switch (type) {
        case XT_TEXT: {
            std::string joined;
            // The comma goes before each element but the first: 1 and 2.5 become
            // "1.000000,2.500000". An empty array gives an empty text, which ArrayFromRecord reads
            // back as an empty array.
            for (std::size_t i = 0; i < n; ++i)
                joined += (i ? "," : "") + FixedText(a[i]);
            v.text = BstrFromUtf8(joined);
            return v.text != nullptr;
        }
        case XT_ARRAY12:
            return FillArray<double>(v, n,
                                     [&](std::size_t i) -> std::optional<double> { return a[i]; });
        case XT_FLOAT_ARRAY:
            return FillArray<float>(v, n, [&](std::size_t i) -> std::optional<float> {
                return static_cast<float>(a[i]);
            });
        case XT_INT8_ARRAY:
            return FillArray<std::uint8_t>(
                v, n, [&](std::size_t i) -> std::optional<std::uint8_t> { return Word8(a[i], 0); });
        case XT_UINT8_ARRAY:
            return FillArray<std::uint8_t>(v, n, [&](std::size_t i) -> std::optional<std::uint8_t> {
                return Word8(a[i], conversion == kConvBcd ? kConvBcd : 0);
            });
        case XT_INT16_ARRAY:
            return FillArray<std::uint16_t>(
                v, n,
                [&](std::size_t i) -> std::optional<std::uint16_t> { return Word16(a[i], 0); });
        case XT_UINT16_ARRAY:
            return FillArray<std::uint16_t>(v, n,
                                            [&](std::size_t i) -> std::optional<std::uint16_t> {
                                                return Word16(a[i], conversion);
                                            });
        case XT_INT32_ARRAY:
            return FillArray<std::uint32_t>(v, n, [&](std::size_t i) { return Word32(a[i], 0); });
        case XT_UINT32_ARRAY:
            return FillArray<std::uint32_t>(
                v, n, [&](std::size_t i) { return Word32(a[i], conversion); });
        case XT_ARRAY21:
            return FillArray<std::int64_t>(v, n, [&](std::size_t i) -> std::optional<std::int64_t> {
                double d = a[i];
                // NaN is sorted out first because clamp would pass it through, and casting it to
                // an integer is undefined.
                if (std::isnan(d))
                    return 0;
                // The bounds keep the cast defined: the lower is exactly -2^63, the upper is the
                // largest double below 2^63. A huge number is therefore written as
                // 9223372036854774784.
                return static_cast<std::int64_t>(
                    std::clamp(d, -9.2233720368547758e18, 9.2233720368547748e18));
            });
        case XT_BIT_ARRAY:
            return FillArray<std::uint8_t>(v, n, [&](std::size_t i) -> std::optional<std::uint8_t> {
                return a[i] > 0 ? 1 : 0;
            });
        default:
            return false;
    }
}

}  // namespace

// Converts the record into locals first and takes the lock only to store the result, so a record
// that doesn't suit the item's kind returns false with values and flags untouched.
bool CVar::SetValueFromRecord(std::int32_t type, const XValue& value, double time) {
    const std::int32_t kind = GetValueKind(), conversion = GetConversion();
    double number = 0;
    std::string text;
    std::vector<double> array;
    bool taken = false;
    if (kind == kVarNumber)
        taken = NumberFromRecord(type, conversion, value, number);
    else if (kind == kVarText)
        taken = TextFromRecord(type, value, text);
    else if (kind == kVarArray)
        taken = ArrayFromRecord(type, conversion, value, array);
    if (!taken)
        return false;

    // Read before the store, so the rules below use the state the item had when this record came
    // in.
    const bool answered = HasFlagsB(kVarAnswered);
    const std::int32_t access = GetAccess();
    AtStep(Step::RecordToStore);
    // Decided inside the lambda and used again after it. An item with XA_READ_WRITE goes on
    // following the device; one with a higher access follows only until it is answered. A wanted
    // read-back holds following off until it has been asked for.
    bool follow = false;
    ModifyValues([&](CVarValues& values) {
        // The desired value follows what the device holds while no client write is under way.
        // Decided under the lock a client's write takes its value and marks in: a write taken
        // a moment before is never replaced by the value it is to change.
        follow = IsDeviceBound() &&
                 (access == XA_READ_WRITE || (access > XA_READ_WRITE && !answered)) &&
                 !HasFlagsA(kVarClientWritten) && !HasFlagsB(kVarWriteRequested) &&
                 GetWritePending() == 0 &&
                 (!HasFlagsB(kVarReadBackWanted) || HasFlagsB(kVarReadBackAsked));
        // This record serves as the read-back, so both marks are cleared in the same locked step
        // that replaces the desired value.
        if (follow)
            ClearFlagsB(kVarReadBackWanted | kVarReadBackAsked);
        CVarValue& current = values.current;
        if (kind == kVarNumber)
            current.number = number;
        else if (kind == kVarText)
            current.text = std::move(text);
        else {
            // Only arrays get here, since another kind left `taken` false. Until the item is
            // answered, the desired array is brought to the device's length, with new elements 0
            // and surplus ones cut. The size has to be read before the array is moved from below.
            if (!answered && access > XA_READ)
                values.desired.array.resize(array.size());
            current.array = std::move(array);
        }
        current.time.SetTime(time);
        // Copies from `current` because the local text and array may already have been moved from.
        // The time goes along, so both sides carry the stamp of this record.
        if (follow) {
            values.desired.time = current.time;
            values.desired.number = current.number;
            values.desired.text = current.text;
            if (kind == kVarArray)
                values.desired.array = current.array;
        }
    });
    // The flags are raised after the values are stored, so code that reacts to a flag finds the
    // new value already there.
    if (follow)
        AddFlagsA(kVarDesiredUpdated);
    AddFlagsA(kVarValueUpdated);
    AddFlagsB(kVarRefresh);
    return true;
}

bool CVar::FillWriteValue(std::int32_t& type, XValue& value, double& time) const {
    // Only the desired side goes out; the current one (an array, perhaps) stays where it is.
    CVarValue desired;
    {
        // The lock covers only the copy; conversion and memory allocation run on the copy after it
        // is released.
        std::lock_guard lock(m_mutex);
        desired = m_values.desired;
    }
    return FillWriteValue(desired, type, value, time);
}

// Type and time are set even when the result is false. On success a text or element block in
// `value` is left to the caller, as nothing here releases it.
bool CVar::FillWriteValue(const CVarValue& desired, std::int32_t& type, XValue& value,
                          double& time) const {
    type = GetDataType();
    time = desired.time.GetDate();
    std::memset(&value, 0, sizeof value);
    bool made = false;
    switch (GetValueKind()) {
        case kVarNumber:
            made = WriteNumber(type, GetConversion(), desired.number, value);
            break;
        case kVarText:
            made = WriteText(type, desired.text, value);
            break;
        case kVarArray:
            made = WriteArray(type, GetConversion(), desired.array, value);
            break;
        default:
            break;
    }
    // A failed conversion can leave traces, such as FillArray's element count with a null block
    // when memory runs out. Zeroing again means the caller gets no half-made value.
    if (!made)
        std::memset(&value, 0, sizeof value);
    return made;
}

}  // namespace quorvix
