/*
 * Turns an item's address text into an area, an index and an access, and converts its values
 * between the file's bytes and the client's types. ParseAddress has to succeed, or NextAddress
 * supply an address, before a write value is accepted. A client's value then waits in the write
 * fields until GetWriteValue lays it out for the file, while SetValue fills separate read fields
 * that GetValue hands out, so a pending write does not show up as a value read.
 */
#include "drivers/drovex/SpsChannel.h"

#include <cctype>
#include <cstring>

#include "base/Format.h"
#include "base/TextCodec.h"
#include "driverkit/sps/SpsLink.h"
#include "platform/com/Bstr.h"
#include "xtarvo/XTarvo.h"

namespace drovex {

using namespace xtarvo;

namespace {

struct AreaPrefix {
    const char* text;
    int32_t area;
    int32_t textFlag;
};

// Searched in this order.
const AreaPrefix kAreas[] = {
    {"VAL", CSpsChannel::kNumbers, 0},
    {"STR", CSpsChannel::kTexts, 1},
    {"L", CSpsChannel::kLines, 0},
};

// The inverse of kAreas: a prefix changed there has to change here too, or formatted addresses no
// longer parse.
const char* PrefixOf(int32_t area) {
    return area == CSpsChannel::kNumbers ? "VAL" : area == CSpsChannel::kTexts ? "STR" : "L";
}

// UTF-8 to the file's Windows-1252, at most `limit` bytes; a character the code page lacks
// becomes '?'. Only whole characters go in.
std::string ToWindows1252(const std::string& utf8, std::size_t limit) {
    // Each character becomes one byte, so the limit counts characters too: the three UTF-8 bytes
    // of the euro sign end up as the single byte 0x80.
    std::string out;
    std::size_t pos = 0;
    while (pos < utf8.size() && out.size() < limit) {
        long cp = platform::text::DecodeUtf8(utf8, pos);
        if (cp < 0) {
            ++pos;
            out += '?';
            continue;
        }
        char byte = '?';
        for (int b = 0; b < 256; ++b) {
            if (xbase::Windows1252ToCodePoint(static_cast<unsigned char>(b)) ==
                static_cast<char32_t>(cp)) {
                byte = static_cast<char>(b);
                break;
            }
        }
        if (byte == '\0')
            break;  // a NUL ends the record
        out += byte;
    }
    return out;
}

}  // namespace

CSpsChannel::CSpsChannel() {
    m_readTime.SetStatus(xbase::CXDateTime::invalid);
}

CSpsChannel::~CSpsChannel() = default;

bool CSpsChannel::ParseAddress(driverkit::CSpsLink& link, const std::string& text) {
    ClearProblem();
    std::string s = driverkit::CompactItemText(text);
    if (s.empty())
        return Refuse("the address is empty");
    // Set even when the text is refused below; m_area, still -1 on a new item, then shows that no
    // address was taken.
    m_parsed = 0;
    const AreaPrefix* prefix = nullptr;
    for (const AreaPrefix& p : kAreas) {
        if (s.compare(0, std::strlen(p.text), p.text) == 0) {
            prefix = &p;
            break;
        }
    }
    if (!prefix)
        return Refuse("it begins with no area of the data file (VAL, STR, L)");
    std::size_t at = std::strlen(prefix->text);
    if (at >= s.size() || !std::isdigit(static_cast<unsigned char>(s[at])))
        return Refuse(std::string("no number follows ") + prefix->text);
    int64_t n = 0;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) {
        // The number stops growing at ten digits, so a long run cannot overflow; the remaining
        // digits are still consumed, so the suffix starts behind them.
        if (n < 1000000000)
            n = n * 10 + (s[at] - '0');
        ++at;
    }
    // The limits apply to the number as written, before a line number is shifted to its index.
    const int32_t low = link.GetMinAddress(prefix->area, prefix->textFlag);
    const int32_t high = link.GetMaxAddress(prefix->area, prefix->textFlag);
    if (n < low || n > high)
        return Refuse(xbase::Format("%s%lld is outside %s%ld to %s%ld", prefix->text,
                                    static_cast<long long>(n), prefix->text, static_cast<long>(low),
                                    prefix->text, static_cast<long>(high)));
    int32_t access = driverkit::AccessOfSuffix(s.substr(at));
    if (access == 0)
        return Refuse(driverkit::NoAccessSuffixText(s.substr(at)));
    // Numbers in a text file are never written: a line is an item to read only.
    if (prefix->area == kLines && access != XA_READ)
        return Refuse("a line of a text file is read only: L takes no ,rw or ,w");
    // Stored only after the last check, so a refused text leaves an earlier address as it was.
    // Lines count from 1 in the text and from 0 here: L12 gives index 11, VAL5 index 5.
    m_area = prefix->area;
    m_textFlag = prefix->textFlag;
    m_index = static_cast<int32_t>(m_area == kLines ? n - 1 : n);
    m_kind = m_textFlag == 1 ? XT_TEXT : XT_DOUBLE;
    m_access = access;
    return true;
}

void CSpsChannel::NextAddress(driverkit::CSpsLink& link) {
    if (m_parsed != 0 || m_area < 0) {
        m_parsed = 0;
        m_area = kNumbers;
        m_textFlag = 0;
        // One before the first slot, so the step below lands on 0.
        m_index = -1;
        m_kind = XT_DOUBLE;
    }
    // Steps in written numbers: index 11 is L12, so the address becomes 13 and the stored index
    // 12. Past the highest address it wraps to the lowest.
    int32_t address = (m_area == kLines ? m_index + 1 : m_index) + 1;
    if (address > link.GetMaxAddress(m_area, m_textFlag))
        address = link.GetMinAddress(m_area, m_textFlag);
    m_index = m_area == kLines ? address - 1 : address;
}

void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (m_parsed != 0 || m_area < 0 || m_textFlag < 0 || m_access <= 0)
        return;
    text = xbase::Format("%s%d", PrefixOf(m_area), m_area == kLines ? m_index + 1 : m_index);
    text += driverkit::AccessSuffix(m_access);
}

int CSpsChannel::CompareAddress(const driverkit::CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    if (!o)
        return 0;
    // The area is not compared: VAL3 and L4 both have index 3 and flag 0 and give 0. IsSameBlock
    // tells them apart.
    if (m_index != o->m_index)
        return m_index < o->m_index ? -1 : 1;
    if (m_textFlag != o->m_textFlag)
        return m_textFlag < o->m_textFlag ? -1 : 1;
    return 0;
}

bool CSpsChannel::IsSameBlock(const driverkit::CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    if (!o)
        return false;
    // Writable items join this class once their initial read is done; until then they group with
    // the read-only ones, so the answer can change over an item's life.
    auto classB = [](const CSpsChannel& c) {
        return c.GetAccess() != XA_READ && c.IsInitialReadDone();
    };
    return m_area == o->m_area && classB(*this) == classB(*o);
}

void CSpsChannel::SetValue(const uint8_t* buffer, const xbase::CXDateTime& time) {
    if (IsText()) {
        const char* p = reinterpret_cast<const char*>(buffer);
        // The bound keeps a record without a NUL from being read past its 127 text bytes.
        m_readText.assign(p, strnlen(p, kMaxText));
    } else {
        std::memcpy(&m_readNumber, buffer, sizeof m_readNumber);
    }
    m_readTime = time;
}

void CSpsChannel::GetWriteValue(uint8_t* buffer) const {
    if (IsText()) {
        // Clears the whole 129-byte record, so the buffer must have that room and no tail of a
        // longer old text survives: "Hallo" is followed by 124 NUL bytes.
        std::memset(buffer, 0, kMaxText + 2);
        std::memcpy(buffer, m_writeText.data(), std::min(m_writeText.size(), kMaxText));
    } else {
        std::memcpy(buffer, &m_writeNumber, sizeof m_writeNumber);
    }
}

int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    if (m_parsed != 0 || m_area < 0)
        return 0;
    // A value the item cannot take is refused: its old value must not go out instead.
    if (type == XT_DOUBLE && !IsText())
        m_writeNumber = value.dbl;
    else if (type == XT_TEXT && IsText())
        m_writeText = ToWindows1252(platform::Utf8FromBstr(value.text), kMaxText);
    else
        return 0;
    m_writeTime = time;
    return 1;
}

int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_kind;
    std::memset(&value, 0, sizeof value);
    time = m_readTime.GetDate();
    if (IsText()) {
        // A new string is made for each call and the channel keeps no pointer to it; 0 is returned
        // when none could be made.
        value.text = platform::BstrFromUtf8(xbase::Windows1252ToUtf8(m_readText));
        return value.text ? 1 : 0;
    }
    value.dbl = m_readNumber;
    return 1;
}

}  // namespace drovex
