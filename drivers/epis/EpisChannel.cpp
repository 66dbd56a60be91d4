/*
 * Maps an address text to a place in the controller's 16-bit words and carries values between
 * those words and the clients. Parse sets the layout that the other methods work from, and they
 * check IsParsed before using it to move values. Reading goes from SetValueFromWords to GetValue,
 * writing from SetWriteValue to PutValueIntoWords, with separate storage for each direction.
 * ElementAt and PutElementAt alone know how bytes and double words are packed into words.
 */
#include "drivers/epis/EpisChannel.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/Format.h"
#include "xtarvo/ArrayValue.h"

namespace epis {

using namespace xtarvo;

namespace {

// Drops white space and commas and raises the case, so "%mw10, rw" becomes "%MW10RW" and Parse
// needs no separator before the access suffix. The casts to unsigned char are required, since
// isspace and toupper are undefined for negative char values.
std::string Squeeze(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',')
            continue;
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

bool ReadNumber(const std::string& s, size_t& pos, int32_t& value) {
    return driverkit::ReadDecimal(s, pos, 1000000, value);
}

// These tables are indexed by SizeClass, so their order must match kByte, kWord, kDouble.
constexpr int32_t kMaxBit[3] = {7, 15, 31};
constexpr int32_t kScalarType[3] = {XT_UINT8, XT_UINT16, XT_UINT32};
constexpr int32_t kArrayType[3] = {XT_UINT8_ARRAY, XT_UINT16_ARRAY, XT_UINT32_ARRAY};

}  // namespace

CEpisChannel::CEpisChannel() = default;
CEpisChannel::~CEpisChannel() = default;

bool CEpisChannel::Parse(const std::string& text, int32_t maxCount) {
    // Reset first, so that a refusal at any later point leaves the channel unparsed even if it
    // held an address before.
    m_sizeClass = kNoSize;
    ClearProblem();
    const std::string s = Squeeze(text);
    if (s.empty())
        return Refuse("the address is empty");
    if (s.compare(0, 2, "%M") != 0)
        return Refuse("it begins with no marker area (%MB, %MW, %MD)");
    int32_t size = kNoSize;
    // The length test turns a bare "%M" into '\0', which the default case refuses.
    switch (s.size() > 2 ? s[2] : '\0') {
        case 'B':
            size = kByte;
            break;
        case 'W':
            size = kWord;
            break;
        case 'D':
            size = kDouble;
            break;
        default:
            return Refuse("it begins with no marker area (%MB, %MW, %MD)");
    }
    static const char* const kPrefix[3] = {"%MB", "%MW", "%MD"};
    const char* prefix = kPrefix[size];
    size_t pos = 3;
    // -1 stands for "not given": without a bit the whole element is meant, without a count a
    // scalar.
    int32_t number = 0, bit = -1, count = -1;
    if (!ReadNumber(s, pos, number))
        return Refuse(std::string("no number follows ") + prefix);
    if (number > kMaxNumber[size])
        return Refuse(xbase::Format("%s%ld is outside %s0 to %s%ld", prefix,
                                    static_cast<long>(number), prefix, prefix,
                                    static_cast<long>(kMaxNumber[size])));
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (!ReadNumber(s, pos, bit))
            return Refuse("no bit number follows '.'");
        if (bit > kMaxBit[size])
            return Refuse(xbase::Format("bit %ld is past the element's last bit %ld",
                                        static_cast<long>(bit), static_cast<long>(kMaxBit[size])));
    }
    if (pos < s.size() && s[pos] == '-') {
        ++pos;
        if (bit >= 0)
            return Refuse("a bit takes no element count");
        // A count of 1 is valid and differs from no count: it gives an array type with one
        // element. For double words the transfer buffer sets a further limit, so 128 elements fill
        // its 256 words and 129 are refused.
        if (!ReadNumber(s, pos, count) || count < 1 || count > maxCount)
            return Refuse(xbase::Format("the element count after '-' must be 1 to %ld",
                                        static_cast<long>(maxCount)));
        // The last element must lie in the markers too, not only the first.
        if (number + count - 1 > kMaxNumber[size])
            return Refuse(xbase::Format("the %ld elements from %s%ld end past the last, %s%ld",
                                        static_cast<long>(count), prefix, static_cast<long>(number),
                                        prefix, static_cast<long>(kMaxNumber[size])));
        // Every element must fit in one transfer.
        if (size == kDouble && count * 2 > kBufferWords)
            return Refuse(xbase::Format("an array of double words holds at most %ld elements",
                                        static_cast<long>(kBufferWords / 2)));
    }
    // Whatever follows the numbers is taken as the access suffix, so stray characters there end up
    // in this check.
    const int32_t access = driverkit::AccessOfSuffix(s.substr(pos));
    if (access == 0)
        return Refuse(driverkit::NoAccessSuffixText(s.substr(pos)));
    // The layout is stored only after the whole text has passed.
    m_sizeClass = size;
    m_number = number;
    // Two bytes share a word and a double word spans two: %MB7 lies in word 3, %MW10 in word 10,
    // and %MD5 starts at word 10.
    m_word = size == kByte ? number / 2 : size == kWord ? number : 2 * number;
    m_bit = bit;
    m_count = count;
    m_access = access;
    m_type = bit >= 0 ? XT_BOOL : count >= 1 ? kArrayType[size] : kScalarType[size];
    return true;
}

// A bit address advances by one bit and carries into the next element, so %MW10.15 is followed by
// %MW11.0. An array advances by its own length, so %MW100-10 is followed by %MW110-10.
void CEpisChannel::NextAddress() {
    if (!IsParsed())
        return;
    if (m_bit >= 0) {
        if (++m_bit > kMaxBit[m_sizeClass]) {
            m_bit = 0;
            ++m_number;
        }
    } else {
        m_number += Elements();
    }
    // The following array must fit as a whole: after %MW16330-10 the next one would end at 16349,
    // past 16347, so the number returns to 0.
    const int32_t lastElement = m_number + Elements() - 1;
    if (lastElement > kMaxNumber[m_sizeClass])
        m_number = 0;
    // The first word depends on the number and must be recomputed after each move, by the same
    // rule as in Parse.
    m_word = m_sizeClass == kByte ? m_number / 2 : m_sizeClass == kWord ? m_number : 2 * m_number;
}

// Writes the form that Parse reads back. Bit and count cannot both appear, since Parse refuses
// that pair; an unparsed channel gives empty text.
void CEpisChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (!IsParsed())
        return;
    static const char kLetter[] = {'B', 'W', 'D'};
    text = xbase::Format("%%M%c%d", kLetter[m_sizeClass], m_number);
    if (m_bit >= 0)
        text += xbase::Format(".%d", m_bit);
    if (HasCount())
        text += xbase::Format("-%d", m_count);
    text += driverkit::AccessSuffix(m_access);
}

// Last word the channel touches, inclusive, or -1 when unparsed. %MB7-4 covers bytes 7 to 10 and
// ends in word 5; %MD5-2 starts at word 10 and ends in word 13.
int32_t CEpisChannel::GetLastWord() const {
    if (!IsParsed())
        return -1;
    switch (m_sizeClass) {
        case kByte:
            return (m_number + Elements() - 1) / 2;
        case kWord:
            return m_word + Elements() - 1;
        default:
            return m_word + 2 * Elements() - 1;
    }
}

// Orders by first word only, so %MB6 and %MB7 compare as equal, as does a channel of another
// class.
int CEpisChannel::CompareAddress(const CXChannel& o) const {
    const auto* other = dynamic_cast<const CEpisChannel*>(&o);
    if (!other || m_word == other->m_word)
        return 0;
    return m_word < other->m_word ? -1 : 1;
}

bool CEpisChannel::IsSameBlock(const CXChannel& o) const {
    const auto* other = dynamic_cast<const CEpisChannel*>(&o);
    if (!other)
        return false;
    // Settled means the access is at least XA_READ_WRITE and the initial read is done. Two
    // channels share a block when both are settled or neither is.
    auto settled = [](const CEpisChannel* c) {
        return c->GetAccess() >= XA_READ_WRITE && c->IsInitialReadDone();
    };
    return settled(this) == settled(other);
}

uint32_t CEpisChannel::ElementAt(const uint16_t* words, int32_t i) const {
    switch (m_sizeClass) {
        case kByte: {
            // An odd start puts element 0 in the high half: for %MB7-2, byte 7 is the high byte of
            // words[0] and byte 8 the low byte of words[1].
            const int32_t byte = m_number + i;
            const uint16_t w = words[byte / 2 - m_word];
            return byte % 2 == 0 ? (w & 0xFFu) : (w >> 8);
        }
        case kWord:
            return words[i];
        default:
            // The low word comes first: 0x5678, 0x1234 gives 0x12345678. Widening before the shift
            // keeps it out of signed int arithmetic.
            return uint32_t{words[2 * i]} | (uint32_t{words[2 * i + 1]} << 16);
    }
}

// For a byte only its half of the word changes, so `words` must already hold the current contents:
// 0x12 put into %MB7 turns 0x3456 into 0x1256.
void CEpisChannel::PutElementAt(uint16_t* words, int32_t i, uint32_t value) const {
    switch (m_sizeClass) {
        case kByte: {
            const int32_t byte = m_number + i;
            uint16_t& w = words[byte / 2 - m_word];
            w = byte % 2 == 0 ? static_cast<uint16_t>((w & 0xFF00u) | (value & 0xFFu))
                              : static_cast<uint16_t>((w & 0x00FFu) | ((value & 0xFFu) << 8));
            break;
        }
        case kWord:
            words[i] = static_cast<uint16_t>(value);
            break;
        default:
            words[2 * i] = static_cast<uint16_t>(value & 0xFFFFu);
            words[2 * i + 1] = static_cast<uint16_t>(value >> 16);
            break;
    }
}

void CEpisChannel::SetValueFromWords(const uint16_t* words, const xbase::CXDateTime& time) {
    if (!IsParsed())
        return;
    m_readTime = time;
    if (HasCount()) {
        m_readArray.resize(static_cast<size_t>(m_count));
        for (int32_t i = 0; i < m_count; ++i)
            m_readArray[static_cast<size_t>(i)] = ElementAt(words, i);
        return;
    }
    uint32_t v = ElementAt(words, 0);
    m_readScalar = m_bit >= 0 ? (v >> m_bit) & 1u : v;
}

void CEpisChannel::PutValueIntoWords(uint16_t* words, const xbase::CXDateTime& time) const {
    if (!IsParsed())
        return;
    // Replaces the time that SetWriteValue stored; the member is mutable so that this const method
    // can do it.
    m_writeTime = time;
    if (HasCount()) {
        // The stored array can be shorter than the count, for instance empty before the first
        // write. The elements beyond it keep what `words` held.
        const int32_t n = std::min(m_count, static_cast<int32_t>(m_writeArray.size()));
        for (int32_t i = 0; i < n; ++i)
            PutElementAt(words, i, m_writeArray[static_cast<size_t>(i)]);
        return;
    }
    uint32_t v = m_writeScalar;
    // A bit is merged into its element so that the neighbouring bits survive: setting bit 3 in
    // 0x00F0 gives 0x00F8.
    if (m_bit >= 0) {
        const uint32_t element = ElementAt(words, 0), mask = 1u << m_bit;
        v = v != 0 ? element | mask : element & ~mask;
    }
    PutElementAt(words, 0, v);
}

// Returns 1 when the value is taken and 0 when it is refused. Scalar types fit only a channel
// without a count, array types only one with a count.
int32_t CEpisChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    if (!IsParsed())
        return 0;
    const bool scalar = !HasCount();
    static const int64_t kHigh[3] = {255, 65535, std::numeric_limits<uint32_t>::max()};
    // The lower bounds admit signed values: -1 is stored as 0xFFFFFFFF, and the mask at the end
    // cuts it to 0xFFFF for a word.
    static const int64_t kLow[3] = {-128, -32768, std::numeric_limits<int32_t>::min()};
    switch (type) {
        case XT_DOUBLE:
            if (!scalar)
                return 0;
            // A bit is tested before truncation, so 0.5 sets it although it would truncate to 0.
            m_writeScalar = m_bit >= 0 ? (value.dbl != 0.0 ? 1u : 0u)
                                       : static_cast<uint32_t>(driverkit::TruncateToRange(
                                             value.dbl, kLow[m_sizeClass], kHigh[m_sizeClass]));
            break;
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            if (!scalar)
                return 0;
            m_writeScalar = driverkit::UnsignedOfValue(type, value);
            break;
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY: {
            if (scalar)
                return 0;
            // The values are taken in the channel's element width first, then widened to the
            // 32-bit storage that all sizes share.
            if (m_sizeClass == kByte) {
                std::vector<uint8_t> v;
                TakeArrayValue(value.array, m_count, v);
                m_writeArray.assign(v.begin(), v.end());
            } else if (m_sizeClass == kWord) {
                std::vector<uint16_t> v;
                TakeArrayValue(value.array, m_count, v);
                m_writeArray.assign(v.begin(), v.end());
            } else {
                TakeArrayValue(value.array, m_count, m_writeArray);
            }
            break;
        }
        default:
            return 0;
    }
    // A bit keeps its unmasked value because PutValueIntoWords tests it against zero: 256 sent to
    // a bit of a byte must still count as set.
    if (m_bit < 0 && scalar && m_sizeClass != kDouble)
        m_writeScalar &= static_cast<uint32_t>(kHigh[m_sizeClass]);
    m_writeTime.SetTime(time);
    return 1;
}

int32_t CEpisChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    // Cleared because only one member is filled below, and an array channel not read yet returns 1
    // with this zeroed value.
    std::memset(&value, 0, sizeof value);
    time = m_readTime.GetDate();
    if (!IsParsed())
        return 0;
    if (HasCount()) {
        if (m_readArray.size() < static_cast<size_t>(m_count))
            return 1;
        const size_t n = static_cast<size_t>(m_count);
        // The 32-bit storage is narrowed so that the array handed out has the element type GetType
        // announces.
        if (m_sizeClass == kByte) {
            std::vector<uint8_t> v(m_readArray.begin(), m_readArray.end());
            value.array = MakeArrayValue(v.data(), n);
        } else if (m_sizeClass == kWord) {
            std::vector<uint16_t> v(m_readArray.begin(), m_readArray.end());
            value.array = MakeArrayValue(v.data(), n);
        } else {
            value.array = MakeArrayValue(m_readArray.data(), n);
        }
        return 1;
    }
    switch (m_type) {
        case XT_BOOL:
        case XT_UINT8:
            value.u8 = static_cast<uint8_t>(m_readScalar);
            break;
        case XT_UINT16:
            value.u16 = static_cast<uint16_t>(m_readScalar);
            break;
        default:
            value.u32 = m_readScalar;
            break;
    }
    return 1;
}

}  // namespace epis
