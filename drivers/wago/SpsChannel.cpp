/*
 * Turns the text address of a coupler item into an area, an element size and a register position,
 * and moves the item's value between the channel and a register image. Parse fills the address
 * fields, and FormatAddress, NextAddress, GetLastRegister and the image methods all work from
 * them. An image starts at the item's first register, m_wordAddress, with two bytes a register,
 * high byte first. Reading runs from SetValueFromImage into m_read and out through GetValue;
 * writing runs from SetWriteValue into m_write and out through PutValueIntoImage. Special items
 * have no register: their value arrives through SetSpecialValue and bypasses the image.
 */
#include "drivers/wago/SpsChannel.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/Format.h"
#include "driverkit1/ItemTexts.h"
#include "drivers/wago/SpsLink.h"
#include "xtarvo/ArrayValue.h"

namespace wago {

using namespace xtarvo;

namespace {

struct Prefix {
    const char* text;
    int32_t area;
    int32_t sizeClass;
    // True when the number in the address counts words or double words, false when it counts
    // single bits. It decides which of the position fields Parse fills.
    bool wordAddressed;
    const char* what;  // the coupler's name for what the address names
};

// Searched in this order: the first prefix the text begins with wins.
constexpr Prefix kPrefixes[] = {
    {"%RW", CSpsChannel::kRegisters, CSpsChannel::kWord, true, "registers"},
    {"%RD", CSpsChannel::kRegisters, CSpsChannel::kDouble, true, "registers"},
    {"%MW", CSpsChannel::kFlags, CSpsChannel::kWord, true, "flag words"},
    {"%MD", CSpsChannel::kFlags, CSpsChannel::kDouble, true, "flag double words"},
    {"%IW", CSpsChannel::kAnalogInputs, CSpsChannel::kWord, true, "analog input words"},
    {"%QW", CSpsChannel::kAnalogOutputs, CSpsChannel::kWord, true, "analog output words"},
    {"%IX", CSpsChannel::kDigitalInputs, CSpsChannel::kBit, false, "digital inputs"},
    {"%QX", CSpsChannel::kDigitalOutputs, CSpsChannel::kBit, false, "digital outputs"},
    {"%I", CSpsChannel::kDigitalInputs, CSpsChannel::kBit, false, "digital inputs"},
    {"%Q", CSpsChannel::kDigitalOutputs, CSpsChannel::kBit, false, "digital outputs"},
};

// All three limits come to 200 bytes of values: 100 * 2, 50 * 4 and 200 * 1. A byte array that
// starts at an odd byte can still touch 101 registers.
constexpr int32_t kMaxWords = 100;
constexpr int32_t kMaxDoubles = 50;
constexpr int32_t kMaxBytes = 200;

// Decimal digits at `pos`; false without a digit or past the 32-bit range.
bool ReadNumber(const std::string& s, size_t& pos, int32_t& value) {
    return driverkit::ReadDecimal(s, pos, std::numeric_limits<int32_t>::max(), value);
}

bool LoadSpecialText(int32_t k, std::string& text) {
    return CSpsLink::LoadSpecialText(k, text);
}

uint16_t GetRegister(const uint8_t* b) {
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

void PutRegister(uint8_t* b, uint16_t v) {
    b[0] = static_cast<uint8_t>(v >> 8);
    b[1] = static_cast<uint8_t>(v & 0xFF);
}

// Two registers, the lower one holding the low word.
uint32_t GetDouble(const uint8_t* b) {
    // The image bytes 56 78 12 34 hold the registers 0x5678 and 0x1234 and give 0x12345678.
    // PutDouble must keep the same order.
    return uint32_t{GetRegister(b)} | (uint32_t{GetRegister(b + 2)} << 16);
}

void PutDouble(uint8_t* b, uint32_t v) {
    PutRegister(b, static_cast<uint16_t>(v & 0xFFFF));
    PutRegister(b + 2, static_cast<uint16_t>(v >> 16));
}

}  // namespace

CSpsChannel::CSpsChannel() = default;
CSpsChannel::~CSpsChannel() = default;

// Here -1 stands for "not set", and later code tests m_bit >= 0 to tell a bit item from a whole
// element. m_access and the stored values are not touched, so whoever sets up an address after
// Clear must set the access too.
void CSpsChannel::Clear() {
    m_special = kUnparsed;
    m_sizeClass = kNoSize;
    m_area = kNoArea;
    m_wordAddressed = -1;
    m_bit = -1;
    m_byteAddress = -1;
    m_wordAddress = -1;
    m_count = -1;
    m_type = -1;
}

// A special item is a read-only 16-bit value. Its area stays kNoArea and its word address -1, so
// ImageSize gives 0 for it and SetWriteValue refuses it.
void CSpsChannel::SetSpecial(int32_t k) {
    Clear();
    m_special = k;
    m_type = XT_UINT16;
    m_access = XA_READ;
}

// Reads the text from left to right: prefix, number, then either ".bit" or "-count", then the
// access suffix. The type is settled last, since it depends on all of these.
bool CSpsChannel::Parse(const CSpsLink& link, const std::string& text) {
    Clear();
    ClearProblem();
    // Each refusal clears the fields set so far, so no half-read address stays behind. The message
    // is an argument and is therefore built before Clear runs, which lets it still use
    // m_sizeClass.
    auto refuse = [this](std::string why) {
        Clear();
        return Refuse(std::move(why));
    };
    const std::string s = driverkit1::SqueezeItemText(text);
    if (s.empty())
        return refuse("the address is empty");
    m_special = kProcess;
    // Special texts are tried before the prefixes; a result of 0 means none matched and the text
    // is read as a process address.
    if (const int32_t k =
            driverkit1::FindSpecialText(&LoadSpecialText, &driverkit1::SqueezeItemText, s)) {
        SetSpecial(k);
        return true;
    }
    // The table lists "%IW" and "%IX" ahead of "%I"; with "%I" first, "%IW5" would match it and
    // then fail for want of a digit.
    const Prefix* prefix = driverkit1::FindPrefix(s, kPrefixes);
    if (!prefix)
        return refuse(
            "it begins with no area of the coupler (%IW, %QW, %IX, %QX, %I, %Q, %RW, %RD, %MW, "
            "%MD)");
    m_area = prefix->area;
    m_sizeClass = prefix->sizeClass;
    m_wordAddressed = prefix->wordAddressed ? 1 : 0;
    size_t pos = std::strlen(prefix->text);
    int32_t d = 0;
    if (!ReadNumber(s, pos, d))
        return refuse(std::string("no decimal number follows ") + prefix->text);
    // The limits are in the numbers the user writes, not in registers, so the check has to come
    // before the number is mapped below.
    const int32_t low = link.GetMinAddress(m_area, m_sizeClass);
    const int32_t high = link.GetMaxAddress(m_area, m_sizeClass);
    if (d < low || d > high)
        return refuse(xbase::Format("%s%ld is outside the coupler's %s, %s%d to %s%d", prefix->text,
                                    static_cast<long>(d), prefix->what, prefix->text, low,
                                    prefix->text, high));
    if (prefix->wordAddressed) {
        // Maps the written number to the coupler's register. %IW0 stays 0 but %IW256 becomes 768;
        // %QW0 becomes 512 but %QW256 stays 256. %MD5 lies 10 registers past kFlagBase, while %RD5
        // starts at register 5 itself. FormatAddress undoes this mapping, so the two must change
        // together.
        switch (m_area) {
            case kAnalogInputs:
                m_wordAddress = d >= 256 && d <= 511 ? d + 512 : d;
                break;
            case kAnalogOutputs:
                m_wordAddress = d >= 0 && d <= 255 ? d + 512 : d;
                break;
            case kFlags:
                m_wordAddress = kFlagBase + (m_sizeClass == kDouble ? 2 * d : d);
                break;
            default:
                m_wordAddress = d;
                break;
        }
    } else {
        // %IX21 is bit 5 of byte 2, in register 1. m_bit counts within the byte here, not within
        // the register.
        m_bit = d % 8;
        m_byteAddress = d / 8;
        m_wordAddress = d / 16;
    }
    bool dotted = false;
    if (pos < s.size() && s[pos] == '.') {
        // A dotted bit of a bit address would name a byte whose text does not parse again.
        if (!prefix->wordAddressed) {
            int32_t bit = 0;
            size_t after = pos + 1;
            const std::string why = driverkit1::TakesNoDot(prefix->text, prefix->what);
            // For %IX2.5 the message offers %IX21, as 2 * 8 + 5 = 21, but only if that bit lies
            // within the coupler's range.
            if (ReadNumber(s, after, bit) && bit >= 0 && bit <= 7 &&
                static_cast<int64_t>(d) * 8 + bit <= high)
                return refuse(why + xbase::Format(": bit %ld of byte %ld is %s%ld",
                                                  static_cast<long>(bit), static_cast<long>(d),
                                                  prefix->text, static_cast<long>(d) * 8 + bit));
            return refuse(why);
        }
        ++pos;
        int32_t bit = 0;
        const int32_t maxBit = m_sizeClass == kWord ? 15 : 31;
        if (!ReadNumber(s, pos, bit))
            return refuse("no bit number follows '.'");
        if (bit > maxBit)
            return refuse(xbase::Format(
                "bit %ld is past the %s's last bit %ld", static_cast<long>(bit),
                m_sizeClass == kWord ? "word" : "double word", static_cast<long>(maxBit)));
        m_bit = bit;
        dotted = true;
    }
    // A dotted address skips this, so its '-' stays in the rest of the text and gets its own
    // message below.
    if (!dotted && pos < s.size() && s[pos] == '-') {
        ++pos;
        int32_t count = 0;
        if (!ReadNumber(s, pos, count) || count < 1 || count > link.GetMaxArrayLength())
            return refuse(xbase::Format("the element count after '-' must be 1 to %d",
                                        link.GetMaxArrayLength()));
        m_count = count;
    }
    // The suffix must be the whole remainder, so stray characters after a valid address are
    // refused; no suffix means read-only.
    const std::string rest = s.substr(pos);
    if (rest == "RW" || rest == "WR")
        m_access = XA_READ_WRITE;
    else if (rest == "W+")
        m_access = XA_WRITE_PLUS;
    else if (rest.empty() || rest == "R")
        m_access = XA_READ;
    else if (rest == "W")
        m_access = XA_WRITE;
    else if (dotted && rest[0] == '-')
        return refuse("a bit of a word or double word takes no element count");
    else
        return refuse(driverkit1::NoAccessSuffix(text, pos));
    // Needs the count and the area fields, so it cannot run earlier. The first check covered only
    // the starting number; this one covers the last element.
    if (const std::string why = EndProblem(prefix->text, prefix->what, d, high); !why.empty())
        return refuse(why);
    // The count is tested before the bit because a bit address with a count is a byte array:
    // %IX21-2 keeps m_bit 5 but takes the whole bytes 2 and 3.
    if (HasCount()) {
        if (m_sizeClass == kWord && m_count <= kMaxWords)
            m_type = XT_UINT16_ARRAY;
        else if (m_sizeClass == kDouble && m_count <= kMaxDoubles)
            m_type = XT_UINT32_ARRAY;
        else if (m_sizeClass != kWord && m_sizeClass != kDouble && m_count <= kMaxBytes)
            m_type = XT_UINT8_ARRAY;
        else
            return refuse(xbase::Format("an array of %s holds at most %d elements", prefix->what,
                                        m_sizeClass == kWord     ? kMaxWords
                                        : m_sizeClass == kDouble ? kMaxDoubles
                                                                 : kMaxBytes));
    } else if (m_bit >= 0) {
        m_type = XT_BOOL;
    } else {
        m_type = m_sizeClass == kByte ? XT_UINT8 : m_sizeClass == kWord ? XT_UINT16 : XT_UINT32;
    }
    return true;
}

// Returns the reason why the item's end does not fit, or an empty text when it does. With 16 as
// start and 4 as count, %IX covers bytes 2 to 5; %RD10-3 ends at register 10 + 6 - 1 = 15, and
// %MD10-3 at number 12. %IW254-4 is refused even inside the limits, because it would need
// registers 254, 255, 768 and 769 and an image holds one unbroken run.
std::string CSpsChannel::EndProblem(const char* prefix, const char* what, int32_t d,
                                    int32_t high) const {
    const int64_t n = HasCount() ? m_count : 1;
    if (m_wordAddressed != 1) {
        // A byte array from the byte of its bit.
        if (HasCount() && d / 8 + n - 1 > high / 8)
            return xbase::Format(
                "the %ld bytes from %s%ld run past the coupler's %s (its last "
                "byte is %ld)",
                static_cast<long>(n), prefix, static_cast<long>(d), what,
                static_cast<long>(high / 8));
        return std::string();
    }
    // Registers count one a word, so a double word of them takes two; the flag and analog
    // numbers count elements.
    const int64_t last = m_area == kRegisters && m_sizeClass == kDouble ? d + 2 * n - 1 : d + n - 1;
    if (last > high)
        return xbase::Format("%s%ld%s runs past the coupler's %s, whose last is %s%ld", prefix,
                             static_cast<long>(d),
                             HasCount() ? xbase::Format("-%ld", static_cast<long>(n)).c_str() : "",
                             what, m_area == kRegisters ? "%RW" : prefix, static_cast<long>(high));
    // The analog words 0 to 255 and 256 to 511 lie apart in the coupler's registers.
    if ((m_area == kAnalogInputs || m_area == kAnalogOutputs) && d <= 255 && last >= 256)
        return xbase::Format(
            "%s%ld-%ld crosses from %s255 to %s256, which lie apart in the "
            "coupler",
            prefix, static_cast<long>(d), static_cast<long>(n), prefix, prefix);
    return std::string();
}

// Gives the address in one standard form, whatever was typed: "%I5" comes back as "%IX5". An
// unparsed channel gives an empty text.
void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (m_special == kUnparsed)
        return;
    if (m_special >= 1) {
        LoadSpecialText(m_special, text);
        return;
    }
    if (m_area == kNoArea)
        return;
    static const char* const kAreaPrefix[] = {"%I", "%Q", "%I", "%Q", "%R", "%M"};
    static const char kSizeLetter[] = {'X', 'B', 'W', 'D'};
    int32_t number = 0;
    if (m_wordAddressed != 1) {
        number = m_bit + 8 * m_byteAddress;
    } else {
        number = m_wordAddress;
        switch (m_area) {
            case kAnalogInputs:
                // Registers 768 to 1023 go back to %IW256 to %IW511; lower ones already equal the
                // written number.
                if (number >= 768 && number <= 1023)
                    number -= 512;
                break;
            case kAnalogOutputs:
                if (number >= 512 && number <= 1023)
                    number -= 512;
                break;
            case kFlags:
                number -= kFlagBase;
                if (m_sizeClass == kDouble)
                    number /= 2;
                break;
            default:
                break;
        }
    }
    // Both tables are indexed by the class's area and size constants, so their order must follow
    // the values of those constants.
    text = xbase::Format("%s%c%d", kAreaPrefix[m_area], kSizeLetter[m_sizeClass], number);
    // Only word and double word items parsed with a dot show ".bit" here; for a bit address the
    // bit is already part of the number.
    if (m_bit >= 0 && m_sizeClass >= kByte)
        text += xbase::Format(".%d", m_bit);
    if (HasCount())
        text += xbase::Format("-%d", m_count);
    text += driverkit::AccessSuffix(m_access);
}

// Orders by first register, then by element size. Special items carry word address -1 and so come
// before the process items. The bit is not compared: two bits of one register give 0, as does a
// channel of another class.
int CSpsChannel::CompareAddress(const CXChannel& o) const {
    const auto* other = dynamic_cast<const CSpsChannel*>(&o);
    if (!other)
        return 0;
    if (m_wordAddress != other->m_wordAddress)
        return m_wordAddress < other->m_wordAddress ? -1 : 1;
    auto rank = [](int32_t sizeClass) {
        return sizeClass == kByte ? 0 : sizeClass == kWord ? 1 : 2;
    };
    int a = rank(m_sizeClass), b = rank(other->m_sizeClass);
    if (a != b)
        return a < b ? -1 : 1;
    auto odd = [](const CSpsChannel* c) {
        return c->m_wordAddressed == 0 && (c->m_sizeClass == kWord || c->m_sizeClass == kDouble) &&
               c->m_byteAddress % 2 == 1;
    };
    bool oa = odd(this), ob = odd(other);
    if (oa != ob)
        return oa ? 1 : -1;
    return 0;
}

// Two items share a block when they are in the same area and agree on being settled, that is,
// having access 2 or higher with the initial read done.
bool CSpsChannel::IsSameBlock(const CXChannel& o) const {
    const auto* other = dynamic_cast<const CSpsChannel*>(&o);
    if (!other)
        return false;
    auto settled = [](const CSpsChannel* c) {
        return c->GetAccess() >= 2 && c->IsInitialReadDone();
    };
    return settled(this) == settled(other) && m_area == other->m_area;
}

// Steps through unparsed, the special items 1 to kSpecialCount, then %IW0 and onward. It does not
// look at the coupler's limits, which are checked in Parse.
void CSpsChannel::NextAddress() {
    if (m_special == kUnparsed) {
        SetSpecial(1);
        return;
    }
    if (m_special >= 1) {
        if (m_special < kSpecialCount) {
            SetSpecial(m_special + 1);
            return;
        }
        // After the last special item the process addresses begin.
        Clear();
        m_special = kProcess;
        m_area = kAnalogInputs;
        m_sizeClass = kWord;
        m_wordAddressed = 1;
        m_wordAddress = 0;
        m_type = XT_UINT16;
        m_access = XA_READ;
        return;
    }
    if (m_wordAddressed == 0) {
        if (HasCount()) {
            m_byteAddress += m_count;
        } else if (++m_bit > 7) {
            m_bit = 0;
            ++m_byteAddress;
        }
        // Must follow each change of the byte address, since ByteIndex counts from m_wordAddress.
        // After %IX23 comes bit 0 of byte 3, still register 1; after %IX31, byte 4 moves on to
        // register 2.
        m_wordAddress = m_byteAddress / 2;
        return;
    }
    if (m_bit >= 0) {
        const int32_t maxBit = m_sizeClass == kWord ? 15 : 31;
        // %MW5.15 is followed by %MW6.0, and bit 31 of a double word by bit 0 two registers on.
        if (++m_bit > maxBit) {
            m_bit = 0;
            m_wordAddress += m_sizeClass == kDouble ? 2 : 1;
        }
        return;
    }
    m_wordAddress += m_sizeClass == kDouble ? 2 : 1;
}

// Gives -1 for an item without registers, which ImageSize turns into 0. %RD10-3 ends at 10 + 2 * 3
// - 1 = 15, so its image is 6 registers or 12 bytes; four bytes from byte 2 end in register 5 / 2
// = 2.
int32_t CSpsChannel::GetLastRegister() const {
    if (m_special != kProcess || m_wordAddress < 0)
        return -1;
    if (m_wordAddressed == 0) {
        int32_t lastByte = m_byteAddress + (HasCount() ? m_count - 1 : 0);
        return lastByte / 2;
    }
    if (HasCount())
        return m_wordAddress + (m_sizeClass == kDouble ? 2 * m_count : m_count) - 1;
    return m_wordAddress + (m_sizeClass == kDouble ? 1 : 0);
}

size_t CSpsChannel::ImageSize() const {
    int32_t last = GetLastRegister();
    return last < 0 ? 0 : static_cast<size_t>(last - m_wordAddress + 1) * 2;
}

// `n` is the byte's number in the area, not in the image. With m_wordAddress 1, byte 2 is at index
// 1, byte 3 at index 0 and byte 5 at index 2.
size_t CSpsChannel::ByteIndex(int32_t n) const {
    // Within each register the even byte is the low (second) one.
    size_t reg = static_cast<size_t>(n / 2 - m_wordAddress);
    return reg * 2 + (n % 2 == 0 ? 1 : 0);
}

// Reads the element that contains the item: for a dotted bit the whole word or double word, for a
// bit address its byte. The caller picks out the bit.
uint32_t CSpsChannel::ElementFromImage(const uint8_t* b) const {
    switch (m_sizeClass) {
        case kWord:
            return GetRegister(b);
        case kDouble:
            return GetDouble(b);
        default:
            return b[ByteIndex(m_byteAddress)];
    }
}

void CSpsChannel::ElementIntoImage(uint8_t* b, uint32_t value) const {
    switch (m_sizeClass) {
        case kWord:
            PutRegister(b, static_cast<uint16_t>(value));
            break;
        case kDouble:
            PutDouble(b, value);
            break;
        default:
            b[ByteIndex(m_byteAddress)] = static_cast<uint8_t>(value);
            break;
    }
}

// `b` must start at the item's first register. An image that is missing or too short returns false
// before the value or the time changes.
bool CSpsChannel::SetValueFromImage(const uint8_t* b, size_t available,
                                    const xbase::CXDateTime& time) {
    const size_t need = ImageSize();
    if (need == 0 || !b || available < need)
        return false;
    m_readTime = time;
    if (!HasCount()) {
        uint32_t v = ElementFromImage(b);
        if (m_bit >= 0)
            v = (v >> m_bit) & 1u;
        m_read.scalar = v;
    } else if (m_sizeClass == kWord) {
        m_read.words.resize(static_cast<size_t>(m_count));
        for (size_t i = 0; i < m_read.words.size(); ++i)
            m_read.words[i] = GetRegister(b + 2 * i);
    } else if (m_sizeClass == kDouble) {
        m_read.doubles.resize(static_cast<size_t>(m_count));
        for (size_t i = 0; i < m_read.doubles.size(); ++i)
            m_read.doubles[i] = GetDouble(b + 4 * i);
    } else {
        m_read.bytes.resize(static_cast<size_t>(m_count));
        for (int32_t i = 0; i < m_count; ++i)
            m_read.bytes[static_cast<size_t>(i)] = b[ByteIndex(m_byteAddress + i)];
    }
    // Until the initial read is done, the write value follows what the coupler holds. A pending
    // write is left alone, as it would otherwise be lost before going out.
    if (!IsInitialReadDone() && !IsWritePending())
        m_write = m_read;
    return true;
}

// Changes only the item's own bits or bytes and leaves the rest of the image as it was. Unless
// WritesWholeRegisters is true, the image must therefore hold the coupler's present contents
// first, or neighbouring values go out wrong.
bool CSpsChannel::PutValueIntoImage(uint8_t* b, size_t available, const xbase::CXDateTime& time) {
    const size_t need = ImageSize();
    if (need == 0 || !b || available < need)
        return false;
    m_writeTime = time;
    if (!HasCount()) {
        uint32_t v = m_write.scalar;
        if (m_bit >= 0) {
            uint32_t element = ElementFromImage(b);
            const uint32_t mask = 1u << m_bit;
            // For m_bit 5 the mask is 0x20: any nonzero value sets that bit, zero clears it, and
            // the other bits keep what the image held.
            v = v != 0 ? element | mask : element & ~mask;
        }
        ElementIntoImage(b, v);
    } else if (m_sizeClass == kWord) {
        // A write value shorter than the item fills only the first elements; the others keep what
        // the image held.
        size_t n = std::min(m_write.words.size(), static_cast<size_t>(m_count));
        for (size_t i = 0; i < n; ++i)
            PutRegister(b + 2 * i, m_write.words[i]);
    } else if (m_sizeClass == kDouble) {
        size_t n = std::min(m_write.doubles.size(), static_cast<size_t>(m_count));
        for (size_t i = 0; i < n; ++i)
            PutDouble(b + 4 * i, m_write.doubles[i]);
    } else {
        int32_t n = std::min(static_cast<int32_t>(m_write.bytes.size()), m_count);
        for (int32_t i = 0; i < n; ++i)
            b[ByteIndex(m_byteAddress + i)] = m_write.bytes[static_cast<size_t>(i)];
    }
    return true;
}

// Tells whether the write value alone determines every register of the item. Bits and bytes say
// no, even a byte array that happens to fill its registers, and so does an array with fewer
// elements than the count.
bool CSpsChannel::WritesWholeRegisters() const {
    if (m_bit >= 0)
        return false;
    if (m_sizeClass == kWord)
        return !HasCount() || m_write.words.size() >= static_cast<size_t>(m_count);
    if (m_sizeClass == kDouble)
        return !HasCount() || m_write.doubles.size() >= static_cast<size_t>(m_count);
    return false;
}

void CSpsChannel::SetSpecialValue(uint16_t value, const xbase::CXDateTime& time) {
    m_read.scalar = value;
    m_readTime = time;
}

// Returns 1 when the value was taken and 0 when it was refused. Each refusal leaves before
// m_writeTime is set, so the old value keeps its old time.
int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    // A value the item cannot hold is refused: the old value must not go out in its place.
    const bool scalar = m_special == kProcess && !HasCount();
    switch (type) {
        case XT_DOUBLE:
            if (!scalar)
                return 0;
            // The bit is tested before the size, because %MW5.3 has size class kWord yet holds a
            // single bit.
            if (m_bit >= 0)
                m_write.scalar = value.dbl != 0.0 ? 1 : 0;
            else if (m_sizeClass == kByte)
                m_write.scalar =
                    static_cast<uint32_t>(driverkit::TruncateToRange(value.dbl, -128, 255)) & 0xFF;
            else if (m_sizeClass == kWord)
                m_write.scalar =
                    static_cast<uint32_t>(driverkit::TruncateToRange(value.dbl, -32768, 65535)) &
                    0xFFFF;
            else if (m_sizeClass == kDouble)
                m_write.scalar = static_cast<uint32_t>(
                    driverkit::TruncateToRange(value.dbl, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<uint32_t>::max()));
            else
                return 0;
            break;
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            if (!scalar)
                return 0;
            m_write.scalar = driverkit::UnsignedOfValue(type, value);
            break;
        // Signed and unsigned arrays share a target because only the bit patterns are stored, but
        // the element width must match the item's type.
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
            if (m_type != XT_UINT8_ARRAY)
                return 0;
            TakeArrayValue(value.array, m_count, m_write.bytes);
            break;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            if (m_type != XT_UINT16_ARRAY)
                return 0;
            TakeArrayValue(value.array, m_count, m_write.words);
            break;
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            if (m_type != XT_UINT32_ARRAY)
                return 0;
            TakeArrayValue(value.array, m_count, m_write.doubles);
            break;
        default:
            return 0;
    }
    m_writeTime.SetTime(time);
    return 1;
}

int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    // Zeroed first, so an array item without a full set of read elements hands out a null array,
    // still with result 1.
    std::memset(&value, 0, sizeof value);
    time = m_readTime.GetDate();
    const size_t n = HasCount() ? static_cast<size_t>(m_count) : 0;
    switch (m_type) {
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            driverkit::PutUnsignedValue(m_type, m_read.scalar, value);
            break;
        case XT_UINT8_ARRAY:
            if (n && m_read.bytes.size() >= n)
                value.array = MakeArrayValue(m_read.bytes.data(), n);
            break;
        case XT_UINT16_ARRAY:
            if (n && m_read.words.size() >= n)
                value.array = MakeArrayValue(m_read.words.data(), n);
            break;
        case XT_UINT32_ARRAY:
            if (n && m_read.doubles.size() >= n)
                value.array = MakeArrayValue(m_read.doubles.data(), n);
            break;
        // An unparsed channel has type -1 and ends here, with `type`, `value` and `time` already
        // written.
        default:
            return 0;
    }
    return 1;
}

}  // namespace wago
