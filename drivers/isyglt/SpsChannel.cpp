/*
 * Turns an item text into a bus item and moves its value between single bytes and a typed number.
 * ParseAddress picks a row of the area table and, once its checks have passed, fixes kind, size,
 * byte address, bit and type, from which stepping, formatting and bus addresses are worked out.
 * Bytes read gather in m_value while m_arrival notes which came, and GetValue gives them out. A
 * value to write waits apart in m_writeValue until its bytes or bit are fetched.
 */
#include "drivers/isyglt/SpsChannel.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "base/Format.h"
#include "xtarvo/XTarvo.h"

namespace isyglt {

using namespace xtarvo;

// Searched from the top: the longer prefixes stand before the shorter ones.
const AreaRow IsygltAreaTable[19] = {
    {"AE", 0, 255, -1, -1, 15, CSpsChannel::kAE, CSpsChannel::kByte},
    {"AA", 0, 255, -1, -1, 7, CSpsChannel::kAA, CSpsChannel::kByte},
    {"MW", 0, 254, 1, 254, 0, CSpsChannel::kM, CSpsChannel::kWord},
    {"SMW", 0, 254, 0, 254, 1, CSpsChannel::kSM, CSpsChannel::kWord},
    {"NEW", 0, 254, 0, 254, 3, CSpsChannel::kNE, CSpsChannel::kWord},
    {"NAW", 0, 254, 0, 254, 2, CSpsChannel::kNA, CSpsChannel::kWord},
    {"SVW", 0, 254, -1, -1, 4, CSpsChannel::kSV, CSpsChannel::kWord},
    {"MD", 0, 252, 1, 252, 0, CSpsChannel::kM, CSpsChannel::kDouble},
    {"SMD", 0, 252, 0, 252, 1, CSpsChannel::kSM, CSpsChannel::kDouble},
    {"NED", 0, 252, 0, 252, 3, CSpsChannel::kNE, CSpsChannel::kDouble},
    {"NAD", 0, 252, 0, 252, 2, CSpsChannel::kNA, CSpsChannel::kDouble},
    {"SVD", 0, 252, -1, -1, 4, CSpsChannel::kSV, CSpsChannel::kDouble},
    {"M", 0, 255, 1, 255, 0, CSpsChannel::kM, CSpsChannel::kByte},
    {"SM", 0, 255, 0, 255, 1, CSpsChannel::kSM, CSpsChannel::kByte},
    {"NE", 0, 255, 0, 255, 3, CSpsChannel::kNE, CSpsChannel::kByte},
    {"NA", 0, 255, 0, 255, 2, CSpsChannel::kNA, CSpsChannel::kByte},
    {"SV", 0, 255, -1, -1, 4, CSpsChannel::kSV, CSpsChannel::kByte},
    {"E", 0, 255, -1, -1, 6, CSpsChannel::kE, CSpsChannel::kByte},
    {"A", 0, 255, 0, 255, 5, CSpsChannel::kA, CSpsChannel::kByte},
};

namespace {

// Indexed by Kind, so the order must follow that enum.
const char* const kKindPrefix[] = {"M", "SM", "NE", "NA", "SV", "E", "A", "AE", "AA"};

// Bits in a byte, word or double word.
int BitsOf(int32_t size) {
    return size == CSpsChannel::kDouble ? 32 : size == CSpsChannel::kWord ? 16 : 8;
}

// For these kinds the number after the '.' is a page that shifts the area code, not a bit of the
// value.
bool Paged(int32_t kind) {
    return kind == CSpsChannel::kAE || kind == CSpsChannel::kAA;
}

// Reads a decimal number at text[at], skipping every digit; a number past 9999 stays above
// every limit instead of overflowing.
int32_t TakeNumber(const std::string& text, size_t& at) {
    int32_t n = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        // With n capped at 99999 the next step reaches 999999 at most, well inside int32_t.
        n = std::min(n * 10 + (text[at] - '0'), 99999);
        ++at;
    }
    return n;
}

bool InRange(int32_t a, int32_t low, int32_t high) {
    // A low limit of -1 marks an area without that access, so no address passes.
    return low >= 0 && a >= low && a <= high;
}

}  // namespace

CSpsChannel::CSpsChannel() = default;
CSpsChannel::~CSpsChannel() = default;

bool CSpsChannel::ParseAddress(const std::string& input) {
    ClearProblem();
    std::string text = driverkit::CompactItemText(input);
    if (text.empty())
        return Refuse("the address is empty");
    const AreaRow* row = nullptr;
    // The first match is final: with "M" ahead of "MW", "MW10" would match "M" and fail at the
    // 'W'.
    for (const AreaRow& r : IsygltAreaTable) {
        if (text.compare(0, std::strlen(r.prefix), r.prefix) == 0) {
            row = &r;
            break;
        }
    }
    if (!row)
        return Refuse(
            "it begins with no area of the bus (M, SM, NE, NA, SV, E, A, AE, AA; MW, MD and the "
            "like for words and double words)");
    size_t at = std::strlen(row->prefix);
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return Refuse(std::string("no number follows ") + row->prefix);
    const int32_t address = TakeNumber(text, at);
    int32_t bit = -1;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // A '.' without digits yields 0, which the range check refuses too.
        const int32_t n = TakeNumber(text, at);
        if (n < 1 || n > BitsOf(row->size))
            return Refuse(xbase::Format("%s %d is outside 1 to %d%s",
                                        Paged(row->kind) ? "page" : "bit", static_cast<int>(n),
                                        BitsOf(row->size),
                                        Paged(row->kind) ? "" : " (an item's bits count from 1)"));
        bit = n - 1;
    }
    // A page picks the area of an AE or AA item: without one it would read another area.
    if (Paged(row->kind) && bit < 0)
        return Refuse(xbase::Format("an %s address names its page after a '.' (%s%d.1 to %s%d.8)",
                                    row->prefix, row->prefix, static_cast<int>(address),
                                    row->prefix, static_cast<int>(address)));
    // No suffix means read access. The tests below match upper case without the comma, so they
    // rely on CompactItemText delivering that form.
    int32_t access = XA_READ;
    const std::string rest = text.substr(at);
    if (rest.compare(0, 2, "RW") == 0 || rest.compare(0, 2, "WR") == 0)
        access = XA_READ_WRITE;
    else if (!rest.empty() && rest[0] == 'W')
        access = XA_WRITE;
    else if (!rest.empty() && rest[0] != 'R')
        return Refuse("'" + rest + "' is no access suffix (,r ,rw ,w)");
    // The limits apply to the item's first byte: word rows end at 254 and double word rows at 252,
    // which keeps the last byte within 255.
    const bool readable = InRange(address, row->readLow, row->readHigh);
    const bool writable = InRange(address, row->writeLow, row->writeHigh);
    if (access != XA_WRITE && !readable)
        return Refuse(xbase::Format(
            "%s%d is outside %s%d to %s%d", row->prefix, static_cast<int>(address), row->prefix,
            static_cast<int>(row->readLow), row->prefix, static_cast<int>(row->readHigh)));
    if (access != XA_READ && row->writeLow < 0)
        return Refuse(std::string(row->prefix) + " is read only: it takes no ,rw or ,w");
    if (access != XA_READ && !writable)
        return Refuse(xbase::Format("%s%d cannot be written: %s is written from %s%d to %s%d",
                                    row->prefix, static_cast<int>(address), row->prefix,
                                    row->prefix, static_cast<int>(row->writeLow), row->prefix,
                                    static_cast<int>(row->writeHigh)));
    // No address field changes before this point, so a refused text leaves the earlier address in
    // place.
    m_row = row;
    m_builtin = 0;
    m_kind = row->kind;
    m_size = row->size;
    m_byteAddress = address;
    m_bit = static_cast<int16_t>(bit);
    // A page item still carries a whole byte, hence XT_UINT8 although m_bit is set.
    if (bit >= 0)
        m_type = Paged(m_kind) ? XT_UINT8 : XT_BOOL;
    else
        m_type = m_size == kByte ? XT_UINT8 : m_size == kWord ? XT_UINT16 : XT_UINT32;
    SetAccess(access);
    return true;
}

// Bits or pages advance first, then the address by the item's size: M5.8 goes to M6.1, AE7.8 to
// AE8.1, MW10 to MW12. Past the end of the area it wraps to the lowest address the access allows,
// so a read item MW254 goes to MW0.
void CSpsChannel::NextAddress() {
    if (!m_row)
        return;
    if (m_bit >= 0) {
        ++m_bit;
        if (m_bit < BitsOf(m_size))
            return;
        m_bit = 0;
    }
    m_byteAddress += ByteCount();
    switch (GetAccess()) {
        case XA_READ_WRITE:
            // Both ranges have to hold, so M255,rw wraps to M1: reading starts at 0, but writing
            // at 1.
            if (m_byteAddress > m_row->readHigh || m_byteAddress > m_row->writeHigh)
                m_byteAddress = std::max(m_row->readLow, m_row->writeLow);
            break;
        case XA_WRITE:
            if (m_byteAddress > m_row->writeHigh)
                m_byteAddress = m_row->writeLow;
            break;
        default:
            if (m_byteAddress > m_row->readHigh)
                m_byteAddress = m_row->readLow;
            break;
    }
}

void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (!m_row || GetAccess() == 0)
        return;
    text = kKindPrefix[m_kind];
    if (m_size == kWord)
        text += "W";
    else if (m_size == kDouble)
        text += "D";
    text += m_bit >= 0 ? xbase::Format("%d.%d", m_byteAddress, m_bit + 1)
                       : xbase::Format("%d", m_byteAddress);
    if (GetAccess() == XA_READ_WRITE)
        text += ",rw";
    else if (GetAccess() == XA_WRITE)
        text += ",w";
}

int32_t CSpsChannel::GetAreaCode() const {
    if (!m_row)
        return -1;
    // AE7.2 has m_bit 1 and so code 15 + 1 = 16, which makes its bus address 16 * 256 + 7 = 4103.
    return Paged(m_kind) ? m_row->areaCode + m_bit : m_row->areaCode;
}

bool CSpsChannel::IsBool() const {
    return m_type == XT_BOOL;
}

// MW10.9 has m_bit 8, giving 2 - 1 - 1 = 0, the first byte, with mask 1 from BitMask.
int CSpsChannel::BitByte() const {
    // The first byte is the most significant.
    return ByteCount() - 1 - m_bit / 8;
}

uint8_t CSpsChannel::BitMask() const {
    return static_cast<uint8_t>(1u << (m_bit % 8));
}

// Bytes may come in any order: a word given 0x12 as byte 0 and 0x34 as byte 1 holds 0x1234. The
// other bytes keep their contents, and the value's time is that of the latest byte.
void CSpsChannel::TakeByte(int i, uint8_t value, const xbase::CXDateTime& time) {
    const int shift = 8 * (ByteCount() - 1 - i);
    m_value = (m_value & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
    m_arrival |= 0xFFu << shift;
    m_valueTime = time;
}

bool CSpsChannel::IsComplete() const {
    // Shifting a 32-bit value by 32 is undefined, so four bytes need their mask written out.
    const uint32_t all = ByteCount() == 4 ? 0xFFFFFFFFu : (1u << (8 * ByteCount())) - 1;
    return (m_arrival & all) == all;
}

uint8_t CSpsChannel::WriteByte(int i) const {
    return static_cast<uint8_t>(m_writeValue >> (8 * (ByteCount() - 1 - i)));
}

void CSpsChannel::MarkRead(uint32_t cycleTick) {
    SetInitialReadDone(true);
    CompleteRead();
    SetReadDueTick(cycleTick);
}

// Returns 0 for a refused type and keeps the earlier write value and time. Doubles stop at the top
// of the range while integers wrap: in a byte item 300.0 gives 255, but an integer 300 gives 44.
// m_value stays as it is until TakeByte is called.
int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    // A value of another kind is refused: nothing else would be written in its place.
    const uint32_t mask = m_size == kDouble ? 0xFFFFFFFFu : m_size == kWord ? 0xFFFFu : 0xFFu;
    switch (type) {
        case XT_DOUBLE:
            if (IsBool()) {
                m_writeValue = value.dbl != 0.0 ? 1 : 0;
            } else {
                // NaN becomes 0 and fractions are dropped. int64_t holds both clamp limits even
                // for a double word, and the mask keeps the low bits of a negative number: -1.0 in
                // a byte item gives 255.
                const double d = std::isnan(value.dbl) ? 0.0 : std::trunc(value.dbl);
                const double top = static_cast<double>(mask);
                const double clamped = std::clamp(d, -top - 1.0, top);
                m_writeValue = static_cast<uint32_t>(static_cast<int64_t>(clamped)) & mask;
            }
            break;
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            m_writeValue = driverkit::UnsignedOfValue(type, value);
            break;
        default:
            return 0;
    }
    if (IsBool())
        m_writeValue = m_writeValue != 0 ? 1 : 0;
    else
        m_writeValue &= mask;
    m_writeTime.SetTime(time);
    return 1;
}

// Hands out m_value as it stands without asking IsComplete; bytes that have not come yet read as
// 0.
int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    std::memset(&value, 0, sizeof value);
    time = m_valueTime.GetDate();
    if (m_type == XT_BOOL)
        value.b = static_cast<uint8_t>((m_value >> m_bit) & 1);
    else if (!driverkit::PutUnsignedValue(m_type, m_value, value))
        return 0;
    return 1;
}

// Orders by byte address, then size. Kind and bit do not count, so M5.1, M5.2 and E5 compare
// equal. The cast is unchecked: other must be a CSpsChannel.
int CSpsChannel::CompareAddress(const CXChannel& other) const {
    const auto& o = static_cast<const CSpsChannel&>(other);
    if (m_byteAddress != o.m_byteAddress)
        return m_byteAddress < o.m_byteAddress ? -1 : 1;
    if (m_size != o.m_size)
        return m_size < o.m_size ? -1 : 1;
    return 0;
}

bool CSpsChannel::IsSameBlock(const CXChannel& other) const {
    const auto& o = static_cast<const CSpsChannel&>(other);
    auto settled = [](const CXChannel& c) {
        return c.GetAccess() > XA_READ_WRITE && c.IsInitialReadDone();
    };
    // CompareAddress leaves the kind out, so this test is what keeps M5 and E5 apart.
    return settled(*this) == settled(o) && m_kind == o.m_kind;
}

}  // namespace isyglt
