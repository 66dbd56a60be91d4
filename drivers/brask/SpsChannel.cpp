/*
 * Turns the text of a soft-PLC item into an area, block, word, byte and bit position, and carries
 * its values between a raw block buffer and typed client values. Parsing must succeed first: it
 * fixes the position, the value type and the length of the read and write buffers that the other
 * methods use. On a read, bytes are decoded into the read values and then handed out; on a write,
 * a client value is stored first and encoded into a block later. Both directions share one
 * byte-order rule, which depends on whether the item is word addressed.
 */
#include "drivers/brask/SpsChannel.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/Format.h"
#include "driverkit/sps/SpsLink.h"
#include "platform/com/Bstr.h"
#include "xtarvo/XTarvo.h"

namespace brask {

using namespace xtarvo;

namespace {

struct Prefix {
    const char* text;
    int32_t area;
    int32_t width;  // -1: from the block table
    // When true, the link must report the area as supported before the address is parsed any
    // further.
    bool checked;
};

// Tried in this order; the first that matches wins.
const Prefix kAreaPrefixes[] = {
    {"MB", CSpsChannel::kFlags, CSpsChannel::kByte, false},
    {"EB", CSpsChannel::kInputs, CSpsChannel::kByte, false},
    {"AB", CSpsChannel::kOutputs, CSpsChannel::kByte, false},
    {"MW", CSpsChannel::kFlags, CSpsChannel::kWord, false},
    {"EW", CSpsChannel::kInputs, CSpsChannel::kWord, false},
    {"AW", CSpsChannel::kOutputs, CSpsChannel::kWord, false},
    {"ZW", CSpsChannel::kCounters, CSpsChannel::kWord, true},
    {"TW", CSpsChannel::kTimers, CSpsChannel::kWord, true},
    {"DB", CSpsChannel::kDataBlock, -1, false},
    {"DX", CSpsChannel::kExtDataBlock, -1, true},
    {"MD", CSpsChannel::kFlags, CSpsChannel::kDouble, false},
    {"ED", CSpsChannel::kInputs, CSpsChannel::kDouble, false},
    {"AD", CSpsChannel::kOutputs, CSpsChannel::kDouble, false},
    {"M", CSpsChannel::kFlags, CSpsChannel::kByte, false},
    {"E", CSpsChannel::kInputs, CSpsChannel::kByte, false},
    {"A", CSpsChannel::kOutputs, CSpsChannel::kByte, false},
    {"IB", CSpsChannel::kInputs, CSpsChannel::kByte, false},
    {"QB", CSpsChannel::kOutputs, CSpsChannel::kByte, false},
    {"IW", CSpsChannel::kInputs, CSpsChannel::kWord, false},
    {"QW", CSpsChannel::kOutputs, CSpsChannel::kWord, false},
    {"ID", CSpsChannel::kInputs, CSpsChannel::kDouble, false},
    {"QD", CSpsChannel::kOutputs, CSpsChannel::kDouble, false},
    {"I", CSpsChannel::kInputs, CSpsChannel::kByte, false},
    {"Q", CSpsChannel::kOutputs, CSpsChannel::kByte, false},
};

struct BlockPrefix {
    const char* text;
    int32_t width;
    // Which half of the word a byte element takes: 0 or 1, or -1 when the element does not pick a
    // half.
    int32_t bytePosition;
    int32_t check;  // the area code the link must accept, -1 none
};

// After the block number of a DB or DX address, tried in this order.
const BlockPrefix kBlockPrefixes[] = {
    {"DBB", CSpsChannel::kByte, -1, CSpsChannel::kByteInBlock},
    {"DBW", CSpsChannel::kWord, -1, -1},
    {"DBD", CSpsChannel::kDouble, -1, -1},
    {"DR", CSpsChannel::kByte, 1, CSpsChannel::kRightByte},
    {"DL", CSpsChannel::kByte, 0, CSpsChannel::kLeftByte},
    {"DB", CSpsChannel::kByte, -1, CSpsChannel::kByteInBlock},
    {"DW", CSpsChannel::kWord, -1, -1},
    {"DD", CSpsChannel::kDouble, -1, -1},
    {"D", CSpsChannel::kBitOnly, -1, -1},
};

// `at` may equal the length of the text, which simply fails to match; a larger value would make
// compare throw.
bool StartsWith(const std::string& s, std::size_t at, const char* prefix) {
    std::size_t n = std::strlen(prefix);
    return s.compare(at, n, prefix) == 0;
}

// False at the end of the text, so callers need no length check of their own. The cast matters
// because isdigit is undefined for negative char values.
bool IsDigit(const std::string& s, std::size_t at) {
    return at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])) != 0;
}

// The decimal number at `at` (moved past its digits); long runs saturate, so they fail the
// range checks instead of wrapping into them.
int64_t ReadNumber(const std::string& s, std::size_t& at) {
    int64_t n = 0;
    while (IsDigit(s, at)) {
        // Digits stop counting once nine are held, yet all of them are still skipped. Twelve nines
        // give 999999999, which also fits an int32_t.
        if (n < 100000000)
            n = n * 10 + (s[at] - '0');
        ++at;
    }
    return n;
}

// Any width other than word or double gives 7, so a "D" element must have its real width before
// this is asked.
int32_t HighestBit(int32_t width) {
    return width == CSpsChannel::kDouble ? 31 : width == CSpsChannel::kWord ? 15 : 7;
}

}  // namespace

CSpsChannel::CSpsChannel() {
    // An invalid time marks an item that has not been read yet; Decode or SetReadTime replaces it.
    m_readTime.SetStatus(xbase::CXDateTime::invalid);
}

CSpsChannel::~CSpsChannel() = default;

// Works from left to right with `at` as the cursor: area, block and element for data blocks,
// address, optional bit or count, then the access suffix. Each part is range-checked as int64_t
// before it is narrowed.
bool CSpsChannel::ParseAddress(driverkit::CSpsLink& link, const std::string& text) {
    ClearProblem();
    std::string s = driverkit::CompactItemText(text);
    if (s.empty())
        return Refuse("the address is empty");
    m_state = 0;
    const Prefix* prefix = nullptr;
    // Longer names must stand before their own beginnings in the table. If "M" came before "MD",
    // MD10 would match "M" and then be refused, because "D" is not a digit.
    for (const Prefix& p : kAreaPrefixes) {
        if (StartsWith(s, 0, p.text)) {
            prefix = &p;
            break;
        }
    }
    if (!prefix)
        return Refuse("it begins with no area name (M, E, A, DB, DX, T, Z, ...)");
    if (prefix->checked && !link.IsAreaSupported(prefix->area))
        return Refuse(std::string("the soft PLC has no area ") + prefix->text);
    int32_t area = prefix->area;
    int32_t width = prefix->width;
    bool wordAddressed = area == kDataBlock || area == kExtDataBlock;
    int32_t block = -1;
    int32_t bytePosition = -1;
    std::size_t at = std::strlen(prefix->text);
    if (!IsDigit(s, at))
        return Refuse(std::string("no number follows ") + prefix->text);
    if (wordAddressed) {
        int64_t number = ReadNumber(s, at);
        // The limits come from the link and depend on the area, so DB and DX may allow different
        // block numbers.
        if (number < link.GetMinBlockNumber(area) || number > link.GetMaxBlockNumber(area))
            return Refuse(xbase::Format(
                "block number %lld is outside %d to %d", static_cast<long long>(number),
                link.GetMinBlockNumber(area), link.GetMaxBlockNumber(area)));
        block = static_cast<int32_t>(number);
        const BlockPrefix* b = nullptr;
        // The element must follow the block number directly. Order counts here too: with "DB"
        // before "DBW", DBW4 would stop at the "W" where a digit is expected.
        for (const BlockPrefix& p : kBlockPrefixes) {
            if (StartsWith(s, at, p.text)) {
                b = &p;
                break;
            }
        }
        // The code in `check` is only a question to the link; the item's area stays the data
        // block.
        if (!b || (b->check >= 0 && !link.IsAreaSupported(b->check)))
            return Refuse(
                "the block's element (DW, DD, DL, DR, D, ...) is missing or not served here");
        width = b->width;
        bytePosition = b->bytePosition;
        // The link decides what a data-block address counts. With unit 1, DW4 is word 4; otherwise
        // 4 is a byte address and lies in word 2.
        wordAddressed = link.GetAddressUnit(area) == 1;
        at += std::strlen(b->text);
        if (!IsDigit(s, at))
            return Refuse("no number follows the block's element");
    }
    int64_t address = ReadNumber(s, at);
    if (address < link.GetMinAddress(area, width) || address > link.GetMaxAddress(area, width))
        return Refuse(
            xbase::Format("address %lld is outside %d to %d", static_cast<long long>(address),
                          link.GetMinAddress(area, width), link.GetMaxAddress(area, width)));
    int32_t wordAddress;
    if (wordAddressed) {
        wordAddress = static_cast<int32_t>(address);
    } else {
        // A byte address replaces any half chosen by the element. Address 11 gives word 5, and its
        // odd value later selects the second byte of that word.
        bytePosition = static_cast<int32_t>(address);
        wordAddress = bytePosition / 2;
    }
    int16_t bit = -1;
    if (at < s.size() && s[at] == '.') {
        ++at;
        // A plain "D" takes the size of the unit it is addressed in, so bits run to 15 in a word
        // and to 7 in a byte.
        if (width == kBitOnly)
            width = wordAddressed ? kWord : kByte;
        if (!IsDigit(s, at))
            return Refuse("no bit number follows the '.'");
        int64_t n = ReadNumber(s, at);
        if (n > HighestBit(width))
            return Refuse(xbase::Format("bit %lld is past the element's last bit %d",
                                        static_cast<long long>(n), HighestBit(width)));
        bit = static_cast<int16_t>(n);
    }
    // "D" in a block names a bit and needs one.
    if (width == kBitOnly)
        return Refuse("a bit address needs its bit number (.0 to .15)");
    int16_t count = -1;
    if (at < s.size() && s[at] == '-') {
        ++at;
        // Bits and counts exclude each other, and Encode relies on this: it handles a bit item as
        // a single element.
        if (bit >= 0)
            return Refuse("a bit takes no element count");
        if (!IsDigit(s, at))
            return Refuse("no element count follows the '-'");
        int64_t n = ReadNumber(s, at);
        if (n < 1 || n > link.GetMaxArrayLength())
            return Refuse(xbase::Format("element count %lld is outside 1 to %d",
                                        static_cast<long long>(n), link.GetMaxArrayLength()));
        count = static_cast<int16_t>(n);
    }
    // Whatever is left must be an access suffix, so stray characters after the address end up here
    // and are refused.
    int32_t access = driverkit::AccessOfSuffix(s.substr(at));
    if (access == 0)
        return Refuse(driverkit::NoAccessSuffixText(s.substr(at)));

    // A bit is a BOOL whatever the width of the element holding it; otherwise width and count
    // choose the unsigned scalar or array type.
    int32_t type;
    if (bit >= 0)
        type = XT_BOOL;
    else if (count > 0)
        type = width == kWord     ? XT_UINT16_ARRAY
               : width == kDouble ? XT_UINT32_ARRAY
                                  : XT_UINT8_ARRAY;
    else
        type = width == kWord ? XT_UINT16 : width == kDouble ? XT_UINT32 : XT_UINT8;

    // The fields are set before the last check because GetLastWord reads them. The refusals above
    // leave them as they were.
    m_area = area;
    m_width = width;
    m_wordAddressing = wordAddressed ? 1 : 0;
    m_block = block;
    m_bit = bit;
    m_bytePosition = bytePosition;
    m_wordAddress = wordAddress;
    m_count = count;
    m_type = type;
    m_access = access;
    // The item must end inside its area, not only begin there (DB1,DD65535 would reach word
    // 65536). The byte-addressed areas end on an odd byte, in the last byte of their last word.
    const int64_t top = link.GetMaxAddress(area, kByte);
    // For example, if the last byte is 255, the last word is 127. MW255 starts in the second half
    // of word 127 and ends in word 128, so it is refused.
    if (GetLastWord() > (wordAddressed ? top : top / 2))
        return Refuse(xbase::Format("it runs past the end of its area, whose last %s is %lld",
                                    wordAddressed ? "word" : "byte", static_cast<long long>(top)));
    // One slot per element, and one for a scalar or bit. SetWriteValue indexes the write buffer by
    // these sizes without growing it.
    m_read.assign(static_cast<std::size_t>(Elements()), 0);
    m_write.assign(static_cast<std::size_t>(Elements()), 0);
    return true;
}

// Writes one fixed spelling whatever names were parsed: IW4 comes out as EW4, and DBW in a block
// as DW. The text stays empty for an item that has no address.
void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (m_state != 0 || m_area < 0)
        return;
    bool wordAddressed = IsWordAddressed();
    int32_t address = wordAddressed ? m_wordAddress : m_bytePosition;
    switch (m_area) {
        case kCounters:
            text = xbase::Format("ZW%d", address);
            return;
        case kTimers:
            text = xbase::Format("TW%d", address);
            return;
        case kFlags:
            text = "M";
            break;
        case kInputs:
            text = "E";
            break;
        case kOutputs:
            text = "A";
            break;
        case kDataBlock:
            text = xbase::Format("DB%d,D", m_block);
            break;
        default:
            text = xbase::Format("DX%d,D", m_block);
            break;
    }
    if (m_width == kByte) {
        // In a word-addressed block the byte is named by its half, DL or DR. Byte-addressed items
        // carry the half in the address itself and get "B", or no letter when a bit follows.
        if (wordAddressed)
            text += (m_bytePosition % 2 == 0) ? "L" : "R";
        else if (m_bit < 0)
            text += "B";
    } else if (m_width == kWord) {
        // A word-addressed bit is written D4.12, since plain "D" already means a word there. In
        // byte areas the "W" has to stay: M10.12 would be read as a byte, which has no bit 12.
        if (!(m_bit >= 0 && wordAddressed))
            text += "W";
    } else if (m_width == kDouble) {
        text += "D";
    }
    text += m_bit >= 0 ? xbase::Format("%d.%d", address, m_bit) : xbase::Format("%d", address);
    if (m_count > 0)
        text += xbase::Format("-%d", m_count);
    text += driverkit::AccessSuffix(m_access);
}

void CSpsChannel::StepAddress(driverkit::CSpsLink& link) {
    if (IsWordAddressed()) {
        int32_t n = m_count > 0 ? m_count : 0;
        if (m_width == kByte) {
            if (n > 0)
                m_wordAddress += n / 2;
            if (n % 2 == 1 || n == 0) {
                if (m_bytePosition == 0) {
                    m_bytePosition = 1;
                    m_wordAddress += 1;
                } else {
                    m_bytePosition = 0;
                }
            }
        } else if (m_width == kWord) {
            m_wordAddress += n > 0 ? n / 2 + n % 2 : 1;
        } else {
            m_wordAddress += n > 0 ? n / 2 + n % 2 : 2;
        }
        if (m_wordAddress > link.GetMaxAddress(m_area, m_width)) {
            m_wordAddress = link.GetMinAddress(m_area, m_width);
            m_block += 2;
            if (m_block > link.GetMaxBlockNumber(m_area))
                m_block = link.GetMinBlockNumber(m_area);
        }
        return;
    }
    int32_t step = m_count > 0 ? m_count : m_width == kWord ? 2 : m_width == kDouble ? 4 : 1;
    m_bytePosition += step;
    // Past the area's last address the item starts again at the lowest one.
    if (m_bytePosition > link.GetMaxAddress(m_area, m_width))
        m_bytePosition = link.GetMinAddress(m_area, m_width);
    // The word address must follow the byte position, because the word span and the buffer offsets
    // are computed from it.
    m_wordAddress = m_bytePosition / 2;
}

// Bit items walk through the bits of their element before the address moves: M1.6 goes to M1.7,
// then to M2.0. Does nothing for an item without an address.
void CSpsChannel::NextAddress(driverkit::CSpsLink& link) {
    if (m_state != 0 || m_area < 0)
        return;
    if (m_bit >= 0) {
        if (++m_bit <= HighestBit(m_width))
            return;
        m_bit = 0;
    }
    StepAddress(link);
}

int32_t CSpsChannel::ElementBytes() const {
    return m_width == kDouble ? 4 : m_width == kWord ? 2 : 1;
}

// Word-addressed items start in the second byte only when they name that half; a position of -1
// counts as 0. For byte addresses the parity decides.
int32_t CSpsChannel::ByteInWord() const {
    if (IsWordAddressed())
        return m_bytePosition == 1 ? 1 : 0;
    return m_bytePosition & 1;
}

// Counts bytes from the start of the first word. MW11 starts at byte 1 of word 5, so its last byte
// has offset 2 and falls in word 6. AD8-4 covers 16 bytes from word 4 and ends in word 11.
int32_t CSpsChannel::GetLastWord() const {
    int32_t lastByte = ByteInWord() + Elements() * ElementBytes() - 1;
    return m_wordAddress + lastByte / 2;
}

bool CSpsChannel::IsInside(int32_t first, int32_t last) const {
    return m_wordAddress >= first && GetLastWord() <= last;
}

// Must mirror Store exactly. The byte order follows the addressing: 0x1234 is read from 34 12 when
// word addressed and from 12 34 otherwise.
uint32_t CSpsChannel::Load(const uint8_t* b) const {
    bool dataBlock = IsWordAddressed();
    switch (m_width) {
        case kWord:
            return dataBlock ? b[0] | (b[1] << 8) : (b[0] << 8) | b[1];
        case kDouble:
            // Word-addressed doubles hold the high word first, but each word has its low byte
            // first: 0x11223344 lies in the buffer as 22 11 44 33.
            if (dataBlock)
                return (uint32_t{b[1]} << 24) | (uint32_t{b[0]} << 16) | (uint32_t{b[3]} << 8) |
                       b[2];
            return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        default:
            return b[0];
    }
}

// Writes only the bytes of one element and ignores higher bits of `v`, so the all-ones mark works
// for every width.
void CSpsChannel::Store(uint8_t* b, uint32_t v) const {
    bool dataBlock = IsWordAddressed();
    switch (m_width) {
        case kWord:
            if (dataBlock) {
                b[0] = static_cast<uint8_t>(v);
                b[1] = static_cast<uint8_t>(v >> 8);
            } else {
                b[0] = static_cast<uint8_t>(v >> 8);
                b[1] = static_cast<uint8_t>(v);
            }
            break;
        case kDouble:
            if (dataBlock) {
                b[1] = static_cast<uint8_t>(v >> 24);
                b[0] = static_cast<uint8_t>(v >> 16);
                b[3] = static_cast<uint8_t>(v >> 8);
                b[2] = static_cast<uint8_t>(v);
            } else {
                b[0] = static_cast<uint8_t>(v >> 24);
                b[1] = static_cast<uint8_t>(v >> 16);
                b[2] = static_cast<uint8_t>(v >> 8);
                b[3] = static_cast<uint8_t>(v);
            }
            break;
        default:
            b[0] = static_cast<uint8_t>(v);
            break;
    }
}

void CSpsChannel::Decode(const uint8_t* block, int32_t first, const xbase::CXDateTime& time) {
    // `first` must not be past the item's first word, or the pointer lands before the buffer. With
    // a block from word 4, MW11 starts at 2 * (5 - 4) + 1 = 3.
    const uint8_t* b = block + 2 * (m_wordAddress - first) + ByteInWord();
    int32_t n = Elements(), size = ElementBytes();
    m_read.resize(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        uint32_t v = Load(b + i * size);
        // A bit item loads its whole element and keeps just the one bit, as 0 or 1.
        m_read[static_cast<std::size_t>(i)] = m_bit >= 0 ? (v >> m_bit) & 1u : v;
    }
    m_readTime = time;
}

// Value and mark runs use the same offsets, so the marks line up with the bytes that a value run
// fills. Bytes outside the item are left alone, except that a mark run for write-plus access
// covers the whole words.
void CSpsChannel::Encode(uint8_t* block, int32_t first, Coding mode) const {
    uint8_t* b = block + 2 * (m_wordAddress - first) + ByteInWord();
    if (mode == Coding::kMark && m_access == XA_WRITE_PLUS) {
        // Whole words: the words around the item are written as they stand in the block.
        std::memset(block + 2 * (m_wordAddress - first), 0xFF,
                    static_cast<std::size_t>(2 * (GetLastWord() - m_wordAddress + 1)));
        return;
    }
    int32_t n = Elements(), size = ElementBytes();
    for (int32_t i = 0; i < n; ++i) {
        uint32_t v = mode == Coding::kMark ? 0xFFFFFFFFu : m_write[static_cast<std::size_t>(i)];
        if (m_bit >= 0) {
            // A bit is merged into what the block already holds, so a value run needs the current
            // contents there first, or the other bits of the element go out wrong. A mark run sets
            // just the item's own bit.
            uint32_t old = Load(b);
            uint32_t mask = 1u << m_bit;
            v = (v & 1u) ? (old | mask) : (old & ~mask);
        }
        Store(b + i * size, v);
    }
}

// Returns 1 when the value was taken and 0 when it was refused; a refusal leaves both the stored
// value and its time unchanged. Nothing is sent here, as Encode picks the value up later.
int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    if (m_state != 0 || m_area < 0)
        return 0;
    uint32_t mask = m_width == kDouble ? 0xFFFFFFFFu : m_width == kWord ? 0xFFFFu : 0xFFu;
    // Values too large for the item lose their high bits: 0x1FF written to a byte becomes 0xFF.
    // For a bit, any nonzero value counts as 1.
    auto scalar = [&](uint32_t v) {
        if (m_count > 0)
            return false;  // an array item takes arrays only
        m_write[0] = m_bit >= 0 ? (v != 0 ? 1u : 0u) : v & mask;
        return true;
    };
    auto array = [&](int elementBytes) {
        if (m_count <= 0 || value.array.count < 0 ||
            (value.array.count > 0 && !value.array.elements))
            return false;
        // A longer input is cut to the item's count. After a shorter one, the remaining elements
        // keep their earlier write values.
        int32_t n = std::min<int32_t>(value.array.count, m_count);
        const auto* p = static_cast<const uint8_t*>(value.array.elements);
        for (int32_t i = 0; i < n; ++i) {
            uint32_t v = 0;
            if (elementBytes == 1)
                v = p[i];
            else if (elementBytes == 2) {
                uint16_t w;
                // memcpy avoids any demand on the alignment of the caller's array.
                std::memcpy(&w, p + 2 * i, 2);
                v = w;
            } else {
                std::memcpy(&v, p + 4 * i, 4);
            }
            m_write[static_cast<std::size_t>(i)] = v & mask;
        }
        return true;
    };
    bool taken = false;
    switch (type) {
        case XT_DOUBLE:
            // Bits are tested before the conversion, so 0.5 sets the bit although it would
            // truncate to 0. Other items go through int64_t, which lets -1.0 wrap to all ones; the
            // bounds are needed because converting an out-of-range double is undefined.
            if (m_bit >= 0)
                taken = scalar(value.dbl != 0.0 ? 1 : 0);
            else if (value.dbl > -9.2e18 && value.dbl < 9.2e18)  // NaN and far values have none
                taken = scalar(static_cast<uint32_t>(static_cast<int64_t>(value.dbl)));
            break;
        case XT_BOOL:
            taken = scalar(value.b != 0 ? 1 : 0);
            break;
        case XT_UINT8:
            taken = scalar(value.u8);
            break;
        case XT_UINT16:
            taken = scalar(value.u16);
            break;
        case XT_UINT32:
            taken = scalar(value.u32);
            break;
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
            taken = array(1);
            break;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            taken = array(2);
            break;
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            taken = array(4);
            break;
        default:
            break;
    }
    if (!taken)
        return 0;
    m_writeTime = time;
    return 1;
}

// Returns the last decoded value, or zeros if nothing has been read; the time tells the two apart.
// A result of 0 means the array memory could not be allocated, with type and time already filled
// in.
int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    // Clears the bytes that a narrow member does not cover, and leaves no stray array pointer
    // behind if the allocation fails.
    std::memset(&value, 0, sizeof value);
    time = m_readTime.GetDate();
    if (m_count <= 0) {
        uint32_t v = m_read.empty() ? 0 : m_read[0];
        switch (m_type) {
            case XT_BOOL:
            case XT_UINT8:
                value.u8 = static_cast<uint8_t>(v);
                break;
            case XT_UINT16:
                value.u16 = static_cast<uint16_t>(v);
                break;
            default:
                value.u32 = v;
                break;
        }
        return 1;
    }
    int32_t size = ElementBytes();
    std::size_t bytes = static_cast<std::size_t>(m_count) * static_cast<std::size_t>(size);
    // The caller receives this memory with the value and has to release it with the matching COM
    // task allocator; the channel keeps no pointer to it.
    auto* p = static_cast<uint8_t*>(platform::CoTaskMemAlloc(bytes));
    if (!p)
        return 0;
    for (int32_t i = 0; i < m_count; ++i) {
        // Elements beyond the decoded values are given out as 0, so the array always has the full
        // count.
        uint32_t v = static_cast<std::size_t>(i) < m_read.size() ? m_read[i] : 0;
        if (size == 1) {
            p[i] = static_cast<uint8_t>(v);
        } else if (size == 2) {
            uint16_t w = static_cast<uint16_t>(v);
            std::memcpy(p + 2 * i, &w, 2);
        } else {
            std::memcpy(p + 4 * i, &v, 4);
        }
    }
    value.array.count = m_count;
    value.array.reserved = 0;
    value.array.elements = p;
    return 1;
}

// Orders items by position, so that neighbours in a block end up side by side: MB10 comes before
// MB11, which shares word 5 but starts one byte later. Count and access take no part, and a
// channel of another class gives 0, the same as an equal address.
int CSpsChannel::CompareAddress(const driverkit::CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    if (!o)
        return 0;
    auto cmp = [](int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; };
    if (int c = cmp(m_area, o->m_area))
        return c;
    if (int c = cmp(m_block, o->m_block))
        return c;
    if (int c = cmp(m_wordAddress, o->m_wordAddress))
        return c;
    if (int c = cmp(ByteInWord(), o->ByteInWord()))
        return c;
    if (int c = cmp(m_width, o->m_width))
        return c;
    return cmp(m_bit, o->m_bit);
}

bool CSpsChannel::IsSameBlock(const driverkit::CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    if (!o)
        return false;
    // True only for a writable item whose first read is done. The grouping of an item can
    // therefore change once that read completes.
    auto classB = [](const CSpsChannel& c) {
        return c.GetAccess() != XA_READ && c.IsInitialReadDone();
    };
    return m_area == o->m_area && m_block == o->m_block && classB(*this) == classB(*o);
}

}  // namespace brask
