/*
 * Turns the text address of a PLC item into area, block, position, bit, count and type, and moves
 * its values between 16-bit block words and the channel's own holders. The order, span, step and
 * conversion methods all rest on the fields that ParseAddress sets. A read passes through
 * DecodeValue into m_read and leaves by GetValue; a write enters m_write by SetWriteValue and
 * reaches the block by EncodeValue. EncodeValue also makes the bit masks from which TouchedBytes
 * finds the bytes a write concerns. A position is a word address plus a byte address, and the unit
 * decides what the byte address means.
 */
#include "driverkit/sps/SpsChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/Format.h"
#include "driverkit/sps/SpsLink.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"
#include "platform/text/NoCase.h"
#include "xtarvo/XTarvo.h"

namespace driverkit {

namespace {

struct AreaRow {
    const char* prefix;
    int32_t area;
    int32_t size;  // -1: from the block table
    int32_t unit;  // -1: from the link
    // Set where a PLC may lack the area; ParseAddress then asks the link before it goes on.
    bool asksLink;
};

// First match wins, so longer prefixes stand before their shorter forms.
constexpr AreaRow kAreas[] = {
    {"MB", 0, 1, 0, false},  {"EB", 1, 1, 0, false}, {"AB", 2, 1, 0, false},
    {"MW", 0, 2, 0, false},  {"EW", 1, 2, 0, false}, {"AW", 2, 2, 0, false},
    {"ZW", 5, 2, 1, true},   {"TW", 6, 2, 1, true},  {"DB", 3, -1, -1, false},
    {"DX", 4, -1, -1, true}, {"MD", 0, 3, 0, false}, {"ED", 1, 3, 0, false},
    {"AD", 2, 3, 0, false},  {"MQ", 0, 4, 0, false}, {"M", 0, 1, 0, false},
    {"E", 1, 1, 0, false},   {"A", 2, 1, 0, false},  {"TD", 6, 3, 2, false},
    {"IB", 1, 1, 0, false},  {"QB", 2, 1, 0, false}, {"IW", 1, 2, 0, false},
    {"QW", 2, 2, 0, false},  {"ID", 1, 3, 0, false}, {"QD", 2, 3, 0, false},
    {"I", 1, 1, 0, false},   {"Q", 2, 1, 0, false},
};

// The pseudo area never reaches m_area. It is asked of the link as a feature, and for DL and DR it
// also tells which half of the word is meant.
struct BlockRow {
    const char* text;
    int32_t pseudoArea;  // -1: none
    int32_t size;
};

// The first match wins here too. DBX must stand before DB, or DB1.DBX3.2 would match DB and be
// refused at the X, where a number is due. The lone D stands last because it begins most of the
// others.
constexpr BlockRow kBlockRows[] = {
    {"DBB", 9, 1}, {"DBW", -1, 2}, {"DBD", -1, 3}, {"DR", 8, 1},  {"DL", 7, 1},
    {"DBX", 9, 0}, {"DB", 9, 1},   {"DW", -1, 2},  {"DD", -1, 3}, {"DQ", -1, 4},
    {"W", -1, 2},  {"B", 9, 1},    {"D", -1, 0},
};

// The min keeps the unsigned subtraction from wrapping when pos lies past the end; such a position
// matches no prefix.
bool StartsWith(const std::string& s, size_t pos, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() - std::min(pos, s.size()) >= n && s.compare(pos, n, prefix) == 0;
}

bool IsDigit(const std::string& s, size_t pos) {
    return pos < s.size() && s[pos] >= '0' && s[pos] <= '9';
}

// A decimal number; at least one digit. Long numbers saturate, so range checks refuse them.
bool ReadNumber(const std::string& s, size_t& pos, int64_t& value) {
    if (!IsDigit(s, pos))
        return false;
    value = 0;
    while (IsDigit(s, pos)) {
        // The limit is tested before the multiplication, so the value stays below 1000000000000:
        // far from overflow, yet above every 32-bit bound. Digits past the limit are still
        // consumed, so pos ends behind the whole number.
        if (value < 100000000000LL)
            value = value * 10 + (s[pos] - '0');
        ++pos;
    }
    return true;
}

int ElementBytes(int32_t sizeClass) {
    switch (sizeClass) {
        case 2:
            return 2;
        case 3:
            return 4;
        case 4:
            return 8;
        default:
            return 1;
    }
}

// Cuts a 64-bit value to its element, and serves EncodeValue as the element with all bits set.
uint64_t SizeMask(int32_t sizeClass) {
    switch (sizeClass) {
        case 1:
            return 0xFFu;
        case 2:
            return 0xFFFFu;
        case 3:
            return 0xFFFFFFFFu;
        default:
            return ~uint64_t{0};
    }
}

// A double truncated toward zero into 64 bits; NaN is 0 and the ends saturate.
int64_t Truncate(double d) {
    // NaN must go first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2 to the power of 63, the first value that no longer
    // fits. The comparison therefore has to include equality.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Access to the elements of a block: PLC bytes counted from the block's first word, the byte
// with the lower address the high half of a word. The word order and the low-first rule of
// timers in double units decide how double words stand (see Get).
class Block {
public:
    // A block made this way is for reading only: m_write stays null, so none of the setters may be
    // called on it.
    Block(const uint16_t* words, int32_t count, bool wordOrder, bool lowFirst)
        : m_read(words), m_count(count), m_wordOrder(wordOrder), m_lowFirst(lowFirst) {}
    // Both pointers name the same words, so a Get after a Set sees the new content. Writing single
    // bits into one element depends on that.
    Block(uint16_t* words, int32_t count, bool wordOrder, bool lowFirst)
        : m_read(words),
          m_write(words),
          m_count(count),
          m_wordOrder(wordOrder),
          m_lowFirst(lowFirst) {}

    // The accessors below check nothing themselves, so callers ask here first. With two words
    // there are four bytes: four bytes from start 0 fit, from start 1 they do not. The sum is
    // taken in 64 bits so that a large start cannot overflow.
    bool Holds(int32_t startByte, int bytes) const {
        return startByte >= 0 && static_cast<int64_t>(startByte) + bytes <= 2LL * m_count;
    }
    // For the word 0x1234, byte 0 is 0x12 and byte 1 is 0x34.
    uint8_t Byte(int32_t k) const {
        uint16_t w = m_read[k / 2];
        return static_cast<uint8_t>(k % 2 == 0 ? w >> 8 : w & 0xFF);
    }
    // Replaces one half of the word and keeps the other, so a neighbouring byte in the buffer
    // survives.
    void SetByte(int32_t k, uint8_t b) {
        uint16_t& w = m_write[k / 2];
        w = k % 2 == 0 ? static_cast<uint16_t>((w & 0x00FF) | (b << 8))
                       : static_cast<uint16_t>((w & 0xFF00) | b);
    }
    // The j-th 16-bit word from a start byte: a buffer word when the start is even, else a
    // pair of PLC bytes.
    uint16_t Word(int32_t startByte, int j) const {
        // With the words 0x1122 and 0x3344, start 0 gives 0x1122, while start 1 takes the bytes
        // 0x22 and 0x33 and gives 0x2233.
        int32_t k = startByte + 2 * j;
        if (k % 2 == 0)
            return m_read[k / 2];
        return static_cast<uint16_t>((Byte(k) << 8) | Byte(k + 1));
    }
    void SetWord(int32_t startByte, int j, uint16_t value) {
        int32_t k = startByte + 2 * j;
        if (k % 2 == 0) {
            m_write[k / 2] = value;
        } else {
            // On an odd start the value lies across two buffer words, and the outer half of each
            // must keep its content.
            SetByte(k, static_cast<uint8_t>(value >> 8));
            SetByte(k + 1, static_cast<uint8_t>(value & 0xFF));
        }
    }

    // One element of a size class at a start byte. Double words: aligned by the word order
    // (word 0 high when set), on an odd byte the PLC bytes highest first, timers of double
    // units low word first. Quad words: low half from words 0 and 1, high half from 2 and 3.
    uint64_t Get(int32_t startByte, int32_t sizeClass) const {
        switch (sizeClass) {
            case 1:
                return Byte(startByte);
            case 2:
                return Word(startByte, 0);
            case 3: {
                // The words 0x1234 and 0x5678 give 0x12345678 when the first one is high,
                // otherwise 0x56781234.
                uint32_t w0 = Word(startByte, 0), w1 = Word(startByte, 1);
                bool w0High = FirstWordHigh(startByte);
                return w0High ? (w0 << 16 | w1) : (w1 << 16 | w0);
            }
            case 4: {
                // Quad words do not ask for the word order. The words 1, 2, 3, 4 give
                // 0x0003000400010002.
                uint64_t low = uint64_t{Word(startByte, 0)} << 16 | Word(startByte, 1);
                uint64_t high = uint64_t{Word(startByte, 2)} << 16 | Word(startByte, 3);
                return high << 32 | low;
            }
            default:
                return 0;
        }
    }
    // The exact counterpart of Get, so a value that is set reads back the same. Bits above the
    // element's size are dropped by the casts, which lets callers pass sign-extended values.
    void Set(int32_t startByte, int32_t sizeClass, uint64_t v) {
        switch (sizeClass) {
            case 1:
                SetByte(startByte, static_cast<uint8_t>(v));
                break;
            case 2:
                SetWord(startByte, 0, static_cast<uint16_t>(v));
                break;
            case 3: {
                uint16_t hi = static_cast<uint16_t>(v >> 16), lo = static_cast<uint16_t>(v);
                bool w0High = FirstWordHigh(startByte);
                SetWord(startByte, 0, w0High ? hi : lo);
                SetWord(startByte, 1, w0High ? lo : hi);
                break;
            }
            case 4:
                SetWord(startByte, 0, static_cast<uint16_t>(v >> 16));
                SetWord(startByte, 1, static_cast<uint16_t>(v));
                SetWord(startByte, 2, static_cast<uint16_t>(v >> 48));
                SetWord(startByte, 3, static_cast<uint16_t>(v >> 32));
                break;
            default:
                break;
        }
    }
    // Marks every word the bytes touch, as a whole. One byte at start 1 marks word 0 alone; two
    // bytes there mark words 0 and 1. It goes past the single bytes on purpose and is meant for
    // masks, not for values.
    void Cover(int32_t startByte, int bytes) {
        for (int32_t w = startByte / 2; w <= (startByte + bytes - 1) / 2; ++w)
            m_write[w] = 0xFFFF;
    }

private:
    // Whether the first word of a double word is its high half.
    bool FirstWordHigh(int32_t startByte) const {
        // The low-first rule outranks the others. On an odd byte the word order has no say, since
        // Word has already put the bytes together from the higher one down.
        return m_lowFirst ? false : (startByte % 2 != 0 || m_wordOrder);
    }

    const uint16_t* m_read;
    uint16_t* m_write = nullptr;
    int32_t m_count;
    bool m_wordOrder;
    bool m_lowFirst;
};

// Takes at most `count` elements, and fewer when the caller sends fewer. A null pointer or a count
// of zero or less leaves the holder empty, so old elements do not remain.
template <typename T>
void CopyIn(std::vector<T>& holder, const XArray& array, uint16_t count) {
    uint32_t incoming = array.count > 0 && array.elements ? static_cast<uint32_t>(array.count) : 0;
    uint32_t n = std::min<uint32_t>(incoming, count);
    const T* p = static_cast<const T*>(array.elements);
    holder.assign(p, p + n);
}

// The array is emptied first, so a holder with too few elements or a failed allocation hands out
// an empty array, never a part of one. The memory comes from the COM task allocator and is not
// freed here: it passes to the receiver.
template <typename T>
void CopyOut(const std::vector<T>& holder, int32_t count, XArray& array) {
    array = XArray{0, 0, nullptr};
    if (count <= 0 || holder.size() < static_cast<size_t>(count))
        return;
    void* block = platform::CoTaskMemAlloc(static_cast<size_t>(count) * sizeof(T));
    if (!block)
        return;
    std::memcpy(block, holder.data(), static_cast<size_t>(count) * sizeof(T));
    array = XArray{count, 0, block};
}

bool IsDataBlock(int32_t area) {
    return area == CSpsChannel::kDataBlock || area == CSpsChannel::kExtDataBlock;
}

}  // namespace

CSpsChannel::CSpsChannel() = default;
CSpsChannel::~CSpsChannel() = default;

// Bytes per element in the holders, which also chooses the vector: 1 for bytes, 2 for words, 4 for
// doubles, 0 for a type that is no array. A bit array spends one byte on each bit. The type
// decides, not the size class: a quad array has a byte type and thus width 1.
int CSpsChannel::HolderWidth() const {
    switch (m_type) {
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
        case XT_BIT_ARRAY:
            return 1;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            return 2;
        case XT_FLOAT_ARRAY:
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            return 4;
        default:
            return 0;
    }
}

int32_t CSpsChannel::HighestBit() const {
    switch (m_sizeClass) {
        case 2:
            return 15;
        case 3:
            return 31;
        case 4:
            return 63;
        default:
            return 7;
    }
}

// True when an element wider than a byte begins in the second half of a word, and so reaches one
// word further than its size suggests. DBW3 in a byte-addressed block covers bytes 3 and 4, which
// lie in words 1 and 2. A single byte never crosses a word and is left out.
bool CSpsChannel::StartsOdd() const {
    return m_unit == kByteUnit && m_sizeClass >= kWord && m_sizeClass <= kQuad &&
           m_byteAddress % 2 != 0;
}

// The item's first byte counted from the start of a block whose first word is `first`. Byte
// address 7 lies in word 3; in a block that begins at word 1 this gives 2 * (3 - 1) + 1 = 5. The
// result is negative when the item lies before the block, which Holds then rejects.
int32_t CSpsChannel::StartByte(int32_t first) const {
    bool odd = false;
    if (m_unit == kByteUnit)
        odd = m_byteAddress % 2 != 0;
    else if (m_unit == kWordUnit && m_sizeClass == kByte)
        odd = m_byteAddress != 0;  // the right byte, or a byte without selector
    return 2 * (m_wordAddress - first) + (odd ? 1 : 0);
}

// ---------------------------------------------------------------------------------------------
// Parsing and formatting

bool CSpsChannel::ParseAddress(CSpsLink& link, const std::string& input) {
    // 1. The text without spaces, in upper case.
    std::string s;
    s.reserve(input.size());
    for (char c : input)
        if (c != ' ')
            s += platform::text::AsciiUpper(c);
    // Fields are filled while the text is read, so a refused address leaves some of them set.
    // Those the text does not name, such as m_bit, keep their earlier value: the parse counts on a
    // fresh channel.
    ClearProblem();
    auto refuse = [this](std::string why) { return Refuse(std::move(why)); };
    if (s.empty())
        return refuse("the address is empty");

    // 2. A built-in item of the link.
    m_special = kPlcAddress;
    // The link looks for the name in the text as it was given, not in the copy without spaces.
    // Built-in items have no area or position; the bit-only class makes SetWriteValue take their
    // values as true or false.
    if (int32_t kind = CSpsLink::FindSpecialItem(input)) {
        m_special = kind;
        m_sizeClass = kBitOnly;
        m_type = XT_BOOL;
        SetAccess(kind <= kPlcInfo ? XA_READ : XA_WRITE);
        return true;
    }

    // 3. The area prefix, as far as the link supports the area.
    const AreaRow* area = nullptr;
    for (const AreaRow& row : kAreas) {
        if (StartsWith(s, 0, row.prefix)) {
            area = &row;
            break;
        }
    }
    if (!area)
        return refuse("it begins with no area name (M, E, A, DB, T, Z, ...)");
    if (area->asksLink && !link.IsAreaSupported(area->area))
        return refuse(std::string("this PLC has no area ") + area->prefix);
    m_area = area->area;
    m_sizeClass = area->size;
    m_unit = area->unit;
    size_t pos = std::strlen(area->prefix);
    // Also refuses a block element without its block: DBW4 matches the area DB, and then W is no
    // digit.
    if (!IsDigit(s, pos))
        return refuse(std::string("no number follows ") + area->prefix);

    // 4. Data blocks: the block number and the element kind after it.
    bool left = false, right = false;
    int64_t n = 0;
    if (IsDataBlock(m_area)) {
        // The digit test above guarantees a number here. It is compared while still 64 bits wide,
        // so a huge one cannot wrap into the valid range when it is narrowed.
        ReadNumber(s, pos, n);
        if (n < link.GetMinBlockNumber(m_area) || n > link.GetMaxBlockNumber(m_area))
            return refuse(xbase::Format("block number %lld is outside %d to %d",
                                        static_cast<long long>(n), link.GetMinBlockNumber(m_area),
                                        link.GetMaxBlockNumber(m_area)));
        m_block = static_cast<int32_t>(n);
        // The separator is optional and may repeat: DB1DBW0 and DB1.DBW0 name the same word.
        while (pos < s.size() && (s[pos] == '.' || s[pos] == ','))
            ++pos;
        const BlockRow* row = nullptr;
        for (const BlockRow& r : kBlockRows) {
            if (StartsWith(s, pos, r.text)) {
                row = &r;
                break;
            }
        }
        // DL, DR and the byte forms depend on the link, as whole areas do; the word and double
        // word forms have no pseudo area and need no question.
        if (!row || (row->pseudoArea >= 0 && !link.IsAreaSupported(row->pseudoArea)))
            return refuse(
                "the block's element (DBX, DBB, DBW, DBD, ...) is missing or not "
                "served here");
        m_sizeClass = row->size;
        m_unit = link.GetAddressUnit(m_area);
        left = row->pseudoArea == kLeftByte;
        right = row->pseudoArea == kRightByte;
        pos += std::strlen(row->text);
        while (pos < s.size() && s[pos] == ',')
            ++pos;
        if (!IsDigit(s, pos))
            return refuse("no number follows the block's element");
    }
    // For data blocks the unit came from the link, which may answer one that the position
    // arithmetic does not know.
    if (m_unit < kByteUnit || m_unit > kDoubleUnit)
        return refuse("the area has no address unit here");

    // 5. The start address in the area's unit.
    ReadNumber(s, pos, n);
    // The limits depend on the size class as it stands now. A DBX address is still bit-only at
    // this point and becomes a byte or a word in step 6.
    if (n < link.GetMinAddress(m_area, m_sizeClass) || n > link.GetMaxAddress(m_area, m_sizeClass))
        return refuse(xbase::Format("address %lld is outside %d to %d", static_cast<long long>(n),
                                    link.GetMinAddress(m_area, m_sizeClass),
                                    link.GetMaxAddress(m_area, m_sizeClass)));
    int32_t start = static_cast<int32_t>(n);
    // In byte units the byte address is the real one, and the word is half of it: byte 7 lies in
    // word 3. In word units it only names the half, 0 for left, 1 for right, -1 when none was
    // given. In double units it is not used.
    switch (m_unit) {
        case kByteUnit:
            m_byteAddress = start;
            m_wordAddress = start / 2;
            break;
        case kWordUnit:
            m_wordAddress = start;
            m_byteAddress = left ? 0 : right ? 1 : -1;
            break;
        default:
            m_wordAddress = start * 2;
            break;
    }

    // 6. The bit number.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        // The class must be settled before the bit is checked, because HighestBit reads it: bit 12
        // is valid in a word-addressed block and refused in a byte-addressed one.
        if (m_sizeClass == kBitOnly)
            m_sizeClass = m_unit != kByteUnit ? kWord : kByte;
        if (!ReadNumber(s, pos, n))
            return refuse("no bit number follows the '.'");
        if (n > HighestBit())
            return refuse(xbase::Format("bit %lld is past the element's last bit %d",
                                        static_cast<long long>(n), HighestBit()));
        m_bit = static_cast<int16_t>(n);
    } else if (m_sizeClass == kBitOnly) {
        // Only the block elements DBX and D get here. M5 without a bit carries the byte class and
        // is read as flag byte 5.
        return refuse("a bit address needs its bit number (.0 to .7)");
    }

    // 7. The element count of an array: "-n", ",n" or "[n]".
    int64_t count = -1;
    // The number is a count, not an end address: MW0-10 means ten words. The comma form needs a
    // digit right behind it, because a comma also begins the type and the access suffix.
    if (pos < s.size() && s[pos] == '-') {
        ++pos;
        if (!ReadNumber(s, pos, count))
            return refuse("no element count follows the '-'");
    } else if (pos < s.size() && s[pos] == ',' && IsDigit(s, pos + 1)) {
        ++pos;
        ReadNumber(s, pos, count);
    } else if (pos < s.size() && s[pos] == '[') {
        ++pos;
        if (!ReadNumber(s, pos, count) || pos >= s.size() || s[pos] != ']')
            return refuse("an element count is written [n]");
        ++pos;
    }
    // The -1 stands for no count at all. A written [1] makes an array of one element, which is
    // another type than the plain item.
    if (count != -1 && (count < 1 || count > link.GetMaxArrayLength()))
        return refuse(xbase::Format("element count %lld is outside 1 to %d",
                                    static_cast<long long>(count), link.GetMaxArrayLength()));
    // The count is 16 bits wide: a longer array would be served cut short.
    if (count > 0x7FFF)
        return refuse(xbase::Format("element count %lld is more than an item holds (%d)",
                                    static_cast<long long>(count), 0x7FFF));
    m_count = static_cast<int16_t>(count);

    // 8. The element type.
    bool signedByte = false, isSigned = false, isFloat = false;
    // The flags only take effect in step 10, and only where the size class has such a type: a word
    // with ,REAL remains XT_UINT16.
    if (StartsWith(s, pos, ",CHAR")) {
        signedByte = true;
        pos += 5;
    } else if (StartsWith(s, pos, ",INT")) {
        isSigned = true;
        pos += 4;
    } else if (StartsWith(s, pos, ",UINT")) {
        pos += 5;  // the unsigned types are the default
    } else if (StartsWith(s, pos, ",FLOAT")) {
        isFloat = true;
        pos += 6;
    } else if (StartsWith(s, pos, ",REAL")) {
        isFloat = true;
        pos += 5;
    }

    // 9. The access suffix; anything else left over refuses the address.
    if (StartsWith(s, pos, ",RW") || StartsWith(s, pos, ",WR"))
        SetAccess(XA_READ_WRITE);
    else if (StartsWith(s, pos, ",W+"))
        SetAccess(XA_WRITE_PLUS);
    else if (StartsWith(s, pos, ",W"))
        SetAccess(XA_WRITE);
    else if (StartsWith(s, pos, ",R") || pos >= s.size())
        SetAccess(XA_READ);
    else
        return refuse("'" + s.substr(pos) +
                      "' is no type (,CHAR ,INT ,UINT ,REAL) or access (,r ,rw ,w ,w+)");

    // 10. The type code from size, bit, count and element type; the count fits the block.
    bool array = m_count > 0;
    // A bit number decides the type before the size class does, so MW4.3 is a bool although its
    // element is a word.
    if (m_bit >= 0) {
        m_type = array ? XT_BIT_ARRAY : XT_BOOL;
    } else {
        switch (m_sizeClass) {
            case kByte:
            case kQuad:
                // A lone quad is XT_INT64 whatever type was written. A quad array gets a byte
                // type, so its count is a number of bytes, and GetLastWord and StepPosition treat
                // it that way.
                if (m_sizeClass == kQuad && !array)
                    m_type = XT_INT64;
                else if (array)
                    m_type = isSigned || signedByte ? XT_INT8_ARRAY : XT_UINT8_ARRAY;
                else
                    m_type = isSigned || signedByte ? XT_INT8 : XT_UINT8;
                break;
            case kWord:
                m_type = array ? (isSigned ? XT_INT16_ARRAY : XT_UINT16_ARRAY)
                               : (isSigned ? XT_INT16 : XT_UINT16);
                break;
            default:
                if (isSigned)
                    m_type = array ? XT_INT32_ARRAY : XT_INT32;
                else if (isFloat)
                    m_type = array ? XT_FLOAT_ARRAY : XT_FLOAT;
                else
                    m_type = array ? XT_UINT32_ARRAY : XT_UINT32;
                break;
        }
    }
    // The item must end inside its area, not only begin there: DB1.DBD65534 would reach byte
    // 65537. The areas end on an odd byte, so their last word holds their last byte.
    const int64_t top = link.GetMaxAddress(m_area, kByte);
    // The limit is turned into a word number to compare with GetLastWord. A last byte of 65535
    // gives word 32767; DBD65534 begins in that word, ends in 32768 and is refused. In double
    // units element 10 fills words 20 and 21, hence the added one.
    const int64_t lastWord = m_unit == kByteUnit   ? top / 2
                             : m_unit == kWordUnit ? top
                                                   : 2 * top + 1;
    if (GetLastWord() > lastWord)
        return refuse(xbase::Format("it runs past the end of its area, whose last %s is %lld",
                                    m_unit == kByteUnit   ? "byte"
                                    : m_unit == kWordUnit ? "word"
                                                          : "element",
                                    static_cast<long long>(top)));
    // A block of the device's worker carries the whole item, or the item is refused: a
    // shortened array would read and write fewer elements than the item names.
    if (const int32_t words = link.GetBlockWords(); words > 0 && GetSpanWords() > words)
        return refuse(xbase::Format(
            "the array spans %d words, more than the %d words one transfer of the device moves",
            static_cast<int>(GetSpanWords()), static_cast<int>(words)));
    return true;
}

// Builds the text from the fields, not from the input, so spellings with one meaning come out
// alike: IW4 is written as EW4. An unparsed channel, one without access or one of an area not
// listed below gives an empty text.
void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (m_special == kUnparsed)
        return;
    if (m_special > kPlcAddress) {
        // The kinds count from 1 in the order of the name resources, so kind 1 takes the first
        // name.
        platform::LoadResourceString(CSpsLink::kSpecialNames + m_special - 1, text);
        return;
    }
    if (m_area < 0 || m_sizeClass < 0 || GetAccess() == 0)
        return;

    bool block = IsDataBlock(m_area);
    std::string prefix;
    switch (m_area) {
        case kFlags:
            prefix = "M";
            break;
        case kInputs:
            prefix = "E";
            break;
        case kOutputs:
            prefix = "A";
            break;
        case kDataBlock:
            prefix = xbase::Format("DB%d.", m_block);
            break;
        case kExtDataBlock:
            prefix = xbase::Format("DX%d.", m_block);
            break;
        case kCounters:
            prefix = "Z";
            break;
        case kTimers:
            prefix = "T";
            break;
        default:
            return;
    }
    // Every form written here reads back to the same channel.
    const char* letter = "";
    // In word-addressed blocks a byte is written as DL or DR with its word number. A byte without
    // selector has address -1 and comes out as DR, the half that StartByte takes for it.
    bool side = block && m_unit == kWordUnit && m_sizeClass == kByte;
    switch (m_sizeClass) {
        case kByte:
            if (side)
                letter = m_byteAddress == 0 ? "DL" : "DR";
            else if (block)
                letter = m_bit >= 0 ? "DBx" : "DBB";
            else
                letter = m_bit >= 0 ? "" : "B";
            break;
        case kWord:
            letter = block ? "DBW" : "W";
            break;
        case kDouble:
            letter = block ? "DBD" : "D";
            break;
        case kQuad:
            letter = block ? "DQ" : "Q";
            break;
        default:
            return;
    }
    // Undoes step 5 of ParseAddress: each unit gives back the number that was written in the
    // address.
    int32_t start = m_unit == kByteUnit   ? m_byteAddress
                    : m_unit == kWordUnit ? m_wordAddress
                                          : m_wordAddress / 2;
    text = m_bit >= 0 ? xbase::Format("%s%s%d.%d", prefix.c_str(), letter, start, m_bit)
                      : xbase::Format("%s%s%d", prefix.c_str(), letter, start);
    if (m_count > 0)
        text += xbase::Format("[%d]", m_count);
    text += AccessSuffix(GetAccess());
}

// ---------------------------------------------------------------------------------------------
// Next address

void CSpsChannel::StepBlock(CSpsLink& link) {
    // A negative block number means an area without blocks, which has nothing to step. After the
    // highest block the count begins again at the lowest.
    if (m_block < 0)
        return;
    ++m_block;
    if (m_block > link.GetMaxBlockNumber(m_area))
        m_block = link.GetMinBlockNumber(m_area);
}

// Moves the item forward by its own length. An array of three words at byte 10 goes on to byte 16.
// Past the highest address it returns to the lowest one and moves to the next block.
void CSpsChannel::StepPosition(CSpsLink& link) {
    // Past the whole item: an array moves by all its elements; a bit array (its bits just ran
    // past an element) by one element.
    bool byteArray = m_type == XT_UINT8_ARRAY || m_type == XT_INT8_ARRAY;
    // The byte types are asked first because a quad array counts bytes: its size class would give
    // 8 for each element and step far past its end.
    int32_t elementBytes = byteArray ? 1 : ElementBytes(m_sizeClass);
    int32_t elements = m_count > 0 && m_bit < 0 ? m_count : 1;
    int32_t bytes = elementBytes * elements;
    int32_t max = link.GetMaxAddress(m_area, m_sizeClass);
    int32_t min = link.GetMinAddress(m_area, m_sizeClass);
    switch (m_unit) {
        case kByteUnit:
            m_byteAddress += bytes;
            if (m_byteAddress > max) {
                m_byteAddress = min;
                StepBlock(link);
            }
            m_wordAddress = m_byteAddress / 2;
            break;
        case kWordUnit:
            if (m_sizeClass == kByte) {
                // The two halves are counted in one row. The left byte of word 5 is 10; one
                // further is 11, its right byte, and then 12, the left byte of word 6.
                int32_t p = 2 * m_wordAddress + (m_byteAddress == 0 ? 0 : 1) + bytes;
                m_wordAddress = p / 2;
                m_byteAddress = p % 2;
            } else {
                // A quad address with the count [1] is one byte long, and half of that is 0 words.
                // The minimum of one keeps the address moving.
                m_wordAddress += std::max(1, bytes / 2);
            }
            if (m_wordAddress > max) {
                m_wordAddress = min;
                if (m_sizeClass == kByte)
                    m_byteAddress = 0;
                StepBlock(link);
            }
            break;
        case kDoubleUnit:
            m_wordAddress += std::max(1, bytes / 2);
            // The limit counts double elements while the position is kept in words, so one side is
            // halved here and the lowest address is doubled below.
            if (m_wordAddress / 2 > max) {
                m_wordAddress = 2 * min;
                StepBlock(link);
            }
            break;
        default:
            break;
    }
}

void CSpsChannel::NextAddress(CSpsLink& link) {
    // Built-in items are numbered in a row, so the next one is simply the next number.
    if (m_special != kPlcAddress) {
        ++m_special;
        if (m_special < kSpecialEnd)
            return;
        // After the last built-in item: the first flag byte, a plain read address.
        m_special = kPlcAddress;
        m_sizeClass = kByte;
        m_type = XT_UINT8;
        m_area = kFlags;
        m_unit = kByteUnit;
        m_block = -1;
        m_bit = -1;
        m_count = -1;
        // Byte and word address are set as a pair, as ParseAddress would do; the other methods
        // expect them to agree.
        m_byteAddress = std::max(0, link.GetMinAddress(kFlags, kByte));
        m_wordAddress = m_byteAddress / 2;
        SetAccess(XA_READ);
        return;
    }
    if (m_area < 0 || m_sizeClass < 0)
        return;
    // A bit item goes through all bits of its element before the address moves: M4.6 is followed
    // by M4.7, and then by M5.0.
    if (m_bit >= 0) {
        ++m_bit;
        if (m_bit <= HighestBit())
            return;
        m_bit = 0;
    }
    StepPosition(link);
}

// ---------------------------------------------------------------------------------------------
// Order and blocks

int CSpsChannel::CompareAddress(const CXChannel& other) const {
    // A channel of another kind compares as equal, since there is no common order.
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    return o ? CompareSps(*o) : 0;
}

int CSpsChannel::CompareSps(const CSpsChannel& other) const {
    // Sorts by area, block and word, so neighbours in a PLC block stand side by side. The bit and
    // the half of a byte take no part: MB4 and MB5 both lie in word 2 and compare as equal. A
    // result of 0 therefore does not mean the same item.
    const CSpsChannel* o = &other;
    if (m_area != o->m_area)
        return m_area < o->m_area ? -1 : 1;
    if (m_block != o->m_block)
        return m_block < o->m_block ? -1 : 1;
    if (m_wordAddress != o->m_wordAddress)
        return m_wordAddress < o->m_wordAddress ? -1 : 1;
    // Bytes, then words, then the wider classes: a strict order, so sorting stays sound.
    if (m_sizeClass != o->m_sizeClass)
        return m_sizeClass < o->m_sizeClass ? -1 : 1;
    bool odd = StartsOdd(), otherOdd = o->StartsOdd();
    if (odd != otherOdd)
        return odd ? 1 : -1;
    return 0;
}

bool CSpsChannel::IsSameBlock(const CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    if (!o)
        return false;
    // The condition marks channels with an access code above XA_READ_WRITE that have had their
    // initial read. They do not share a block with channels for which this does not hold, even in
    // the same area and PLC block.
    bool readDone = GetAccess() > XA_READ_WRITE && IsInitialReadDone();
    bool otherDone = o->GetAccess() > XA_READ_WRITE && o->IsInitialReadDone();
    return m_area == o->m_area && m_block == o->m_block && readDone == otherDone;
}

int32_t CSpsChannel::GetLastWord() const {
    // The last word is inclusive. DBD3 covers bytes 3 to 6: it begins in word 1, the odd start
    // makes v 2, and the double adds one more, so the answer is 3.
    int32_t v = m_wordAddress + (StartsOdd() ? 1 : 0);
    if (m_count <= 0) {
        if (m_sizeClass == kDouble)
            return v + 1;
        if (m_sizeClass == kQuad)
            return v + 3;
        return v;
    }
    int32_t sb = StartByte(m_wordAddress);  // 0 or 1: the first byte within the first word
    switch (m_type) {
        case XT_UINT16_ARRAY:
        case XT_INT16_ARRAY:
            return v + m_count - 1;
        case XT_UINT32_ARRAY:
        case XT_INT32_ARRAY:
        case XT_FLOAT_ARRAY:
            return v + 2 * m_count - 1;
        case XT_BIT_ARRAY: {
            int32_t bits = 8 * ElementBytes(m_sizeClass);
            // Elements needed for the bits, rounded up and counted from the first element's bit 0.
            // Eight bits from bit 5 of a byte give (5 + 8 + 7) / 8 = 2 elements.
            int32_t n = (std::max<int32_t>(m_bit, 0) + m_count + bits - 1) / bits;
            if (m_sizeClass == kByte)
                return m_wordAddress + (sb + n - 1) / 2;
            return v + (ElementBytes(m_sizeClass) / 2) * n - 1;
        }
        default:
            // Byte arrays count from the first word itself, not from v, because sb already holds
            // the odd start. Four bytes from byte 3 give 1 + (1 + 3) / 2 = 3, the word of byte 6.
            return m_wordAddress + (sb + m_count - 1) / 2;
    }
}

// The bytes that the present write value would change: an array counts only the elements it holds,
// and write-plus access widens the answer to whole words.
bool CSpsChannel::GetWrittenBytes(int32_t& first, int32_t& last) const {
    return TouchedBytes(Encode::kMark, first, last);
}

// The bytes of the whole item, whatever the write value holds and without the widening for
// write-plus access.
bool CSpsChannel::GetCoveredBytes(int32_t& first, int32_t& last) const {
    return TouchedBytes(Encode::kOnes, first, last);
}

bool CSpsChannel::TouchedBytes(Encode mode, int32_t& first, int32_t& last) const {
    // EncodeValue runs on an empty buffer as long as the item, so word order, odd starts and bit
    // positions follow the same rules as a real write and need no second calculation.
    std::vector<uint16_t> marks(static_cast<size_t>(std::max(GetSpanWords(), 0)), 0);
    EncodeValue(marks.data(), static_cast<int32_t>(marks.size()), m_wordAddress, mode);
    first = -1;
    for (size_t i = 0; i < 2 * marks.size(); ++i) {
        // The high half of a word is its lower byte.
        const uint16_t bits = i % 2 == 0 ? marks[i / 2] >> 8 : marks[i / 2] & 0xFF;
        if (bits == 0)
            continue;
        // The byte number counts from the start of the area or block. For bit 10 of DBW4 the mask
        // is 0x0400, which sits in the high half, so both first and last become 4.
        const int32_t byte = 2 * m_wordAddress + static_cast<int32_t>(i);
        if (first < 0)
            first = byte;
        last = byte;
    }
    // Without a single mark the answer is false, first is -1 and last is not set, so callers must
    // look at the result before they use either.
    return first >= 0;
}

// Both ends count as inside, and the whole item must fit, not just its start.
bool CSpsChannel::IsInside(int32_t first, int32_t last) const {
    return m_wordAddress >= first && GetLastWord() <= last;
}

// ---------------------------------------------------------------------------------------------
// Values

void CSpsChannel::SetReadScalar(uint64_t value, int32_t sizeClass, int32_t type,
                                const xbase::CXDateTime& time) {
    m_read.scalar = value;
    // The comparison has to come before the assignment, which overwrites the old class.
    const bool reordered = m_sizeClass != sizeClass;
    m_sizeClass = sizeClass;
    m_type = type;
    m_read.time = time;
    if (reordered)
        NoteReadChange();  // the size class is part of the address order
}

// Stores the value in the holder of the type that is passed, while EncodeValue later reads the
// holder that belongs to m_type. An array must therefore arrive in the item's own element width.
// The result is 1 when something was stored.
int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    // A bit (and a built-in switch) takes any value as true or false.
    bool bitLike = m_bit >= 0 || m_sizeClass == kBitOnly;
    uint64_t scalar = 0;
    bool isScalar = true;
    switch (type) {
        case XT_DOUBLE:
            if (bitLike)
                scalar = value.dbl != 0.0 ? 1 : 0;
            else if (m_sizeClass >= kByte && m_sizeClass <= kQuad)
                scalar = static_cast<uint64_t>(Truncate(value.dbl)) & SizeMask(m_sizeClass);
            else
                return 0;
            break;
        case XT_FLOAT: {
            uint32_t bits;
            // A float keeps its bit pattern and is not converted to a number of the element's
            // size. For a bit the value itself is compared, because negative zero has a bit set in
            // its pattern and must still be false.
            std::memcpy(&bits, &value.flt, sizeof bits);
            scalar = bitLike ? (value.flt != 0.0f ? 1 : 0) : bits;
            break;
        }
        case XT_BOOL:
            scalar = value.b != 0 ? 1 : 0;
            break;
        case XT_INT8:
            // Signed values are extended to 64 bits first, so any width can be cut from them
            // later: -2 becomes 0xFE in a byte and 0xFFFE in a word.
            scalar = static_cast<uint64_t>(static_cast<int64_t>(value.i8));
            break;
        case XT_UINT8:
            scalar = value.u8;
            break;
        case XT_INT16:
            scalar = static_cast<uint64_t>(static_cast<int64_t>(value.i16));
            break;
        case XT_UINT16:
            scalar = value.u16;
            break;
        case XT_INT32:
            scalar = static_cast<uint64_t>(static_cast<int64_t>(value.i32));
            break;
        case XT_UINT32:
            scalar = value.u32;
            break;
        case XT_INT64:
            scalar = static_cast<uint64_t>(value.i64);
            break;
        case XT_TEXT:
            isScalar = false;
            m_write.text = platform::Utf8FromBstr(value.text);
            break;
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
        case XT_BIT_ARRAY:
            isScalar = false;
            CopyIn(m_write.bytes, value.array, static_cast<uint16_t>(m_count));
            break;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            isScalar = false;
            CopyIn(m_write.words, value.array, static_cast<uint16_t>(m_count));
            break;
        case XT_FLOAT_ARRAY:
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            isScalar = false;
            CopyIn(m_write.doubles, value.array, static_cast<uint16_t>(m_count));
            break;
        default:
            return 0;  // nothing stored: the caller must not report a write
    }
    // Any value but zero becomes 1 for a bit item, so 256 also counts as true, which a cut to one
    // byte would lose.
    if (isScalar)
        m_write.scalar = bitLike ? (scalar != 0) : scalar;
    m_write.time.SetTime(time);
    return 1;
}

int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    // Members of the union that the type does not use read as zero, and an array that CopyOut
    // cannot fill stays empty.
    std::memset(&value, 0, sizeof value);
    time = m_read.time.GetDate();
    uint64_t s = m_read.scalar;
    switch (m_type) {
        case XT_DOUBLE:
            // Narrow elements are read as unsigned and only the quad as signed: the word 0xFFFF
            // gives 65535.0, not -1.0.
            if (m_bit >= 0)
                value.dbl = static_cast<double>(s & 1);
            else if (m_sizeClass == kByte)
                value.dbl = static_cast<uint8_t>(s);
            else if (m_sizeClass == kWord)
                value.dbl = static_cast<uint16_t>(s);
            else if (m_sizeClass == kDouble)
                value.dbl = static_cast<uint32_t>(s);
            else if (m_sizeClass == kQuad)
                value.dbl = static_cast<double>(static_cast<int64_t>(s));
            else
                return 0;
            break;
        case XT_TEXT:
            // A new string is made on each call and passes to the receiver.
            value.text = platform::BstrFromUtf8(m_read.text);
            break;
        case XT_FLOAT: {
            uint32_t bits = static_cast<uint32_t>(s);
            // The pattern is copied back as it came from the PLC, the reverse of the float case in
            // SetWriteValue.
            std::memcpy(&value.flt, &bits, sizeof bits);
            break;
        }
        case XT_BOOL:
        case XT_UINT8:
            value.u8 = static_cast<uint8_t>(s);
            break;
        case XT_INT8:
            value.i8 = static_cast<int8_t>(static_cast<uint8_t>(s));
            break;
        case XT_UINT16:
            value.u16 = static_cast<uint16_t>(s);
            break;
        case XT_INT16:
            // The scalar is held without a sign. Cutting it to the element's width first brings
            // the sign back: 0xFFFE becomes -2.
            value.i16 = static_cast<int16_t>(static_cast<uint16_t>(s));
            break;
        case XT_UINT32:
            value.u32 = static_cast<uint32_t>(s);
            break;
        case XT_INT32:
            value.i32 = static_cast<int32_t>(static_cast<uint32_t>(s));
            break;
        case XT_INT64:
            value.i64 = static_cast<int64_t>(s);
            break;
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
        case XT_BIT_ARRAY:
            // A failed copy shows as an empty array only; the method still answers 1.
            CopyOut(m_read.bytes, m_count, value.array);
            break;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            CopyOut(m_read.words, m_count, value.array);
            break;
        case XT_FLOAT_ARRAY:
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            CopyOut(m_read.doubles, m_count, value.array);
            break;
        default:
            return 0;
    }
    return 1;
}

void CSpsChannel::DecodeValue(const uint16_t* words, int32_t count, int32_t first,
                              const xbase::CXDateTime& time) {
    // The time is taken before any check, so it advances even when the words do not hold the item
    // and the old value remains.
    m_read.time = time;
    if (m_special != kPlcAddress || m_sizeClass < kByte || !words)
        return;
    // The channel's word order comes along, and double units turn on the low-first rule.
    // EncodeValue builds its block the same way, and the two must stay alike or a written value
    // would read back changed.
    Block block(words, count, m_wordOrder != 0, m_unit == kDoubleUnit);
    int32_t sb = StartByte(first);
    int eb = ElementBytes(m_sizeClass);
    if (m_count <= 0) {
        if (!block.Holds(sb, eb))
            return;
        uint64_t v = block.Get(sb, m_sizeClass);
        // The scalar of a bit item is its single bit, moved down to position 0: 0x0400 with bit 10
        // gives 1.
        m_read.scalar = m_bit >= 0 ? (v >> m_bit) & 1 : v;
        return;
    }
    size_t n = static_cast<size_t>(m_count);
    switch (HolderWidth()) {
        case 1:
            if (m_type == XT_BIT_ARRAY) {
                int32_t bits = 8 * eb;
                // The result is cleared first. Should a later element lie outside the block, the
                // loop ends and the remaining bits stay 0.
                m_read.bytes.assign(n, 0);
                for (size_t i = 0; i < n; ++i) {
                    // Bits run on across elements. From bit 6 of a byte, i = 3 gives b = 9, which
                    // is bit 1 of the next byte.
                    int32_t b = m_bit + static_cast<int32_t>(i);
                    int32_t at = sb + (b / bits) * eb;
                    if (!block.Holds(at, eb))
                        return;
                    m_read.bytes[i] =
                        static_cast<uint8_t>((block.Get(at, m_sizeClass) >> (b % bits)) & 1);
                }
            } else {
                // Tested once for the whole array, so a block that is too short leaves all old
                // elements in place and never mixes them with new ones.
                if (!block.Holds(sb, static_cast<int>(n)))
                    return;
                m_read.bytes.resize(n);
                for (size_t i = 0; i < n; ++i)
                    m_read.bytes[i] = block.Byte(sb + static_cast<int32_t>(i));
            }
            break;
        case 2:
            if (!block.Holds(sb, static_cast<int>(2 * n)))
                return;
            m_read.words.resize(n);
            for (size_t i = 0; i < n; ++i)
                m_read.words[i] = block.Word(sb, static_cast<int>(i));
            break;
        case 4:
            if (!block.Holds(sb, static_cast<int>(4 * n)))
                return;
            m_read.doubles.resize(n);
            // Each element goes through Get, so the word order holds for arrays as it does for a
            // single value. Floats are kept as their bit pattern.
            for (size_t i = 0; i < n; ++i)
                m_read.doubles[i] =
                    static_cast<uint32_t>(block.Get(sb + 4 * static_cast<int32_t>(i), kDouble));
            break;
        default:
            break;
    }
}

// Writes the value in kValue mode, or marks what is concerned in the other two: kOnes sets every
// bit of the item, kMark only those the held write value reaches. Everything outside is left as it
// stands, so for a bit the other bits of its element must already be in the words.
void CSpsChannel::EncodeValue(uint16_t* words, int32_t count, int32_t first, Encode mode) const {
    if (m_special != kPlcAddress || m_sizeClass < kByte || !words)
        return;
    Block block(words, count, m_wordOrder != 0, m_unit == kDoubleUnit);
    int32_t sb = StartByte(first);
    int eb = ElementBytes(m_sizeClass);
    // Only the mark is widened to whole words. The value itself is still written at its exact
    // place, and kOnes keeps to the item's own bits.
    bool plus = mode == Encode::kMark && GetAccess() == XA_WRITE_PLUS;
    bool ones = mode != Encode::kValue;

    // One element: its value, or its bits set; a write-plus mark covers its whole words.
    auto put = [&](int32_t at, int32_t bit, uint64_t v) {
        if (!block.Holds(at, eb))
            return;
        if (plus) {
            block.Cover(at, eb);
            return;
        }
        if (bit >= 0) {
            // The element is read, changed in one bit and written back. With 0x0001 in the buffer,
            // setting bit 3 gives 0x0009. Going through Get and Set lets the bit number follow the
            // word order in double words.
            uint64_t e = block.Get(at, m_sizeClass);
            uint64_t mask = uint64_t{1} << bit;
            e = (ones || v != 0) ? (e | mask) : (e & ~mask);
            block.Set(at, m_sizeClass, e);
        } else {
            block.Set(at, m_sizeClass, ones ? SizeMask(m_sizeClass) : v);
        }
    };

    if (m_count <= 0) {
        put(sb, m_bit, m_write.scalar);
        return;
    }
    // Arrays write the elements the write value holds (all of them for the input mask).
    size_t held = 0;
    switch (HolderWidth()) {
        case 1:
            held = m_write.bytes.size();
            break;
        case 2:
            held = m_write.words.size();
            break;
        case 4:
            held = m_write.doubles.size();
            break;
        default:
            return;
    }
    // The input mask needs no write value and takes the full count. The other modes stop at the
    // shorter of the two, which also keeps the index inside the holder.
    size_t n = mode == Encode::kOnes ? static_cast<size_t>(m_count)
                                     : std::min(held, static_cast<size_t>(m_count));
    for (size_t i = 0; i < n; ++i) {
        int32_t k = static_cast<int32_t>(i);
        switch (HolderWidth()) {
            case 1:
                if (m_type == XT_BIT_ARRAY) {
                    int32_t bits = 8 * eb;
                    int32_t b = m_bit + k;
                    // Splits the running bit number into element and bit as DecodeValue does. Each
                    // put builds on the element the one before it left, so several bits of one
                    // element add up.
                    put(sb + (b / bits) * eb, b % bits, ones ? 1 : m_write.bytes[i]);
                } else if (block.Holds(sb + k, 1)) {
                    // Each element is tested by itself, so an array that runs past the block
                    // writes the part that fits. DecodeValue, in contrast, takes whole arrays
                    // only.
                    if (plus)
                        block.Cover(sb + k, 1);
                    else
                        block.SetByte(sb + k, ones ? 0xFF : m_write.bytes[i]);
                }
                break;
            case 2:
                if (block.Holds(sb + 2 * k, 2)) {
                    if (plus)
                        block.Cover(sb + 2 * k, 2);
                    else
                        block.SetWord(sb, k, ones ? 0xFFFF : m_write.words[i]);
                }
                break;
            default:
                if (block.Holds(sb + 4 * k, 4)) {
                    if (plus)
                        block.Cover(sb + 4 * k, 4);
                    else
                        block.Set(sb + 4 * k, kDouble, ones ? 0xFFFFFFFFu : m_write.doubles[i]);
                }
                break;
        }
    }
}

}  // namespace driverkit
