/*
 * Builds the pieces of XML that carry values, qualities and types, and turns base64 text back into
 * bytes. Most writers append to the caller's string, so a response grows in one buffer. Esc is the
 * bottom layer: Attr sends attribute values through it, and WriteValue sends element text through
 * it unless the text can hold no markup. WriteValue takes the type's name from TypeQName, then
 * picks the body by type: WriteInteger, Base64, or ScalarText for the rest. Nothing is kept
 * between calls; the one order to keep is that attributes are appended while the start tag is
 * still open.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "platform/opc/XmlDaService.h"
#include "platform/opc/XmlDaText.h"
#include "platform/text/Escape.h"
#include "platform/text/Utf8.h"

namespace platform::opc::xmlda {

// Namespaces are matched as exact strings, so a changed letter or a lost trailing slash makes a
// different namespace.
const std::string kDa = kXmlDaNamespace;
const std::string kSoap = "http://schemas.xmlsoap.org/soap/envelope/";
const std::string kXsi = "http://www.w3.org/2001/XMLSchema-instance";
const std::string kXsd = "http://www.w3.org/2001/XMLSchema";

// Escapes text for XML; invalid UTF-8 and characters XML cannot carry become U+FFFD.
void Esc(std::string& out, std::string_view s, bool attribute) {
    const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
    const auto* p = begin;
    const auto* end = p + s.size();
    while (p < end) {
        // A run of characters that stand for themselves goes at once.
        const auto* plain = p;
        // The quote ends a run even in element text, where it needs no escape; the slower path
        // below then copies it as it is.
        while (plain < end && *plain >= 0x20 && *plain < 0x80 && *plain != '&' && *plain != '<' &&
               *plain != '>' && *plain != '"')
            ++plain;
        if (plain != p) {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(plain - p));
            p = plain;
            continue;
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            const char* entity = platform::text::MarkupEntity(static_cast<char>(c));
            // Outside attributes a quote skips its entity and falls to the default case of the
            // switch, which appends it unchanged.
            if (entity != nullptr && (attribute || c != '"')) {
                out += entity;
                ++p;
                continue;
            }
            switch (c) {
                case '\t':
                    // A parser turns a raw tab or line feed in an attribute into a space, so there
                    // both go out as character references; in element text they survive as they
                    // are.
                    out += attribute ? "&#9;" : "\t";
                    break;
                case '\n':
                    out += attribute ? "&#10;" : "\n";
                    break;
                case '\r':
                    // A raw carriage return would be read back as a line feed by XML's line-end
                    // handling, in text as well as in attributes, so it is always a reference.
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
        // DecodeUtf8 moves pos past the character it read, so the bytes from p to there are copied
        // as they came, without encoding them again.
        const long cp = platform::text::DecodeUtf8(s, pos);
        if (cp >= 0 && cp != 0xFFFE && cp != 0xFFFF) {  // XML has no U+FFFE and U+FFFF
            const auto* next = begin + pos;
            out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(next - p));
            p = next;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is given up, so decoding tries again at the very next byte and a valid
            // character after a broken one is kept.
            ++p;
        }
    }
}

std::string Esc(const std::string& s, bool attribute) {
    std::string out;
    Esc(out, s, attribute);
    return out;
}

// Writes its own leading space, so calls can follow each other directly after the tag's name. Only
// the value is escaped; the name must already be valid XML.
void Attr(std::string& out, const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    Esc(out, value, true);
    out += '"';
}

// Gives the XML Schema name without a prefix, or null for a type that has none. WriteValue also
// uses these names as the element names of array items, so a change here alters both.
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

// VT_UI1 has no case because TypeQName answers it earlier, as base64Binary.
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
    // The array flag is stripped to find the element type: VT_ARRAY | VT_I4 gives "ArrayOfInt",
    // while plain VT_I4 gives "xsd:int". The byte case has to agree with WriteValue, which writes
    // such arrays as base64.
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

std::string Base64(const Value& bytes) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t size = bytes.Size();
    auto byte = [&bytes](std::size_t i) { return unsigned(bytes.Element(i).GetUInt() & 0xFF); };
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    // Three bytes make 24 bits, written as four 6-bit characters. The test is i + 2 < size because
    // size - 2 would wrap around for an unsigned size below 2.
    for (; i + 2 < size; i += 3) {
        unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += t[n >> 18], out += t[(n >> 12) & 63], out += t[(n >> 6) & 63], out += t[n & 63];
    }
    // One or two bytes are left, and padding fills the group to four characters: the single byte
    // 0x4D becomes "TQ==", and 0x4D 0x61 becomes "TWE=".
    if (i < size) {
        unsigned n = byte(i) << 16;
        if (i + 1 < size)
            n |= byte(i + 1) << 8;
        out += t[n >> 18], out += t[(n >> 12) & 63];
        out += i + 1 < size ? t[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Appends to out without clearing it, and bytes decoded before a bad character stay there when it
// returns false. Whitespace is skipped, so wrapped lines are accepted.
bool Unbase64(const std::string& text, std::vector<std::uint64_t>& out) {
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
        // Once an equals sign has been seen, another data character makes the text invalid, as in
        // "TQ=A".
        if (pad)
            return false;
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        // A byte is taken as soon as 8 bits are waiting. For "TQ==", T is 19 and Q is 16, so acc
        // is 1232 with 12 bits; shifting by the 4 left over gives 77, or 0x4D. Older bits remain
        // in acc, which is why the result is masked.
        if (bits >= 8) {
            bits -= 8;
            out.push_back((acc >> bits) & 0xFF);
        }
    }
    return pad <= 2;
}

// Booleans get their own case for the lower-case words XML Schema expects. Other types go through
// ChangeType, and a failed conversion yields an empty string, not an error. The result is not
// escaped.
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

// An integer as ScalarText writes it, without making the text first.
bool WriteInteger(std::string& out, const Value& v) {
    // The longest 64-bit integer takes 20 characters, sign included, so to_chars has room and its
    // error code needs no check.
    char text[24];
    std::to_chars_result r{};
    switch (v.Type()) {
        case VT_I1:
        case VT_I2:
        case VT_I4:
        case VT_I8:
            r = std::to_chars(text, text + sizeof text, v.GetInt());
            break;
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_UI8:
            r = std::to_chars(text, text + sizeof text, v.GetUInt());
            break;
        default:
            // Nothing has been appended yet, so the caller can still write the value another way.
            return false;
    }
    out.append(text, r.ptr);
    return true;
}

void WriteValue(std::string& out, const Value& v) {
    // An empty value leaves out the whole element. Otherwise a VT_I4 of 5 becomes <Value
    // xsi:type="xsd:int">5</Value>, with the xsi and xsd prefixes to be declared by an enclosing
    // element.
    if (v.IsEmpty())
        return;
    out += "<Value";
    Attr(out, "xsi:type", TypeQName(v.Type()));
    out += '>';
    if (!v.IsArray()) {
        if (!WriteInteger(out, v))
            Esc(out, ScalarText(v), false);
    } else if (v.ElementType() == VT_UI1) {
        // The base64 alphabet has no markup characters, so Esc is not needed.
        out += Base64(v);
    } else {
        const char* elem = ScalarTypeName(v.ElementType());
        for (std::size_t i = 0, n = v.Size(); i < n; ++i) {
            out += '<', out += elem, out += '>';
            Esc(out, ScalarText(v.Element(i)), false);
            out += "</", out += elem, out += '>';
        }
    }
    out += "</Value>";
}

const char* QualityName(Quality q) {
    // The mask drops the limit and vendor bits, so 0xC2 is looked up as 0xC0 and named "good".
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
    // A substatus without a name of its own falls back to its major quality; what is neither good
    // nor bad counts as uncertain.
    if (IsGoodQuality(q))
        return "good";
    return IsBadQuality(q) ? "bad" : "uncertain";
}

void WriteQualityAttributes(std::string& out, Quality q) {
    Attr(out, "QualityField", QualityName(q));
    static const char* limits[] = {"none", "low", "high", "constant"};
    // The limit bits index the table directly, so its order must stay. Zero writes no attribute,
    // and neither does a zero vendor byte: 0x01C1 gives good, low and vendor 1, while 0xC0 gives
    // only the quality.
    if (q & OPC_LIMIT_MASK)
        Attr(out, "LimitField", limits[q & OPC_LIMIT_MASK]);
    if (q >> 8)
        Attr(out, "VendorField", std::to_string(q >> 8));
}

}  // namespace platform::opc::xmlda
