/*
 * Turns an item text into a PLC address or a numbered special item, and converts between 16-bit
 * register words and the typed values clients exchange. Parsing settles area, element size, count,
 * access and value type, and the conversions later pick their branch from these fields. Values
 * read and values to write are kept apart, each with its own time. Words from the PLC enter
 * through SetValueFromWords and are handed out by GetValue; client values enter through
 * SetWriteValue and leave as words through GetWriteWords.
 */
#include "driverkit1/SpsChannel.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "base/Format.h"
#include "driverkit1/ItemTexts.h"
#include "driverkit1/SpsLink.h"
#include "platform/com/Bstr.h"
#include "xtarvo/ArrayValue.h"
#include "xtarvo/XTarvo.h"

namespace driverkit1 {

using namespace xtarvo;

namespace {

// One way to name an area in an item text, with the area and element size it selects. A longer
// prefix must stand before a shorter one that it begins with: if %R came first, %RD20 would match
// it, and in hexadecimal entry the D would even be read as a digit of the address.
struct Prefix {
    const char* text;
    int32_t area;
    int32_t sizeClass;
    const char* what;  // Modbus's name for what the area holds
};

// Searched in this order: the first prefix the text begins with wins.
constexpr Prefix kPrefixes[] = {
    {"%RD", CSpsChannel::kRegisters, CSpsChannel::kDouble, "holding registers"},
    {"%RW", CSpsChannel::kRegisters, CSpsChannel::kWord, "holding registers"},
    {"%R", CSpsChannel::kRegisters, CSpsChannel::kWord, "holding registers"},
    {"%ID", CSpsChannel::kInputRegisters, CSpsChannel::kDouble, "input registers"},
    {"%IW", CSpsChannel::kInputRegisters, CSpsChannel::kWord, "input registers"},
    {"%IX", CSpsChannel::kInputs, CSpsChannel::kBit, "coils"},
    {"%I", CSpsChannel::kInputs, CSpsChannel::kBit, "coils"},
    {"%QX", CSpsChannel::kOutputs, CSpsChannel::kBit, "coils"},
    {"%Q", CSpsChannel::kOutputs, CSpsChannel::kBit, "coils"},
    {"%DI", CSpsChannel::kDiArea, CSpsChannel::kBit, "discrete inputs"},
};

// Hex digits at `pos`; false without a digit or past the 32-bit range.
bool ReadHex(const std::string& s, size_t& pos, int32_t& value) {
    // Wide enough for the step that passes the limit: the largest accepted number times 16 plus 15
    // still fits, so the range check after each digit sees the true value.
    int64_t n = 0;
    const size_t begin = pos;
    while (pos < s.size()) {
        // Only capital letters count as hex digits, because the text has already been made upper
        // case by SqueezeItemText.
        const int c = static_cast<unsigned char>(s[pos]);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        n = n * 16 + digit;
        if (n > std::numeric_limits<int32_t>::max())
            return false;
        ++pos;
    }
    if (pos == begin)
        return false;
    value = static_cast<int32_t>(n);
    return true;
}

// Decimal digits at `pos`; false without a digit or past the 32-bit range.
bool ReadNumber(const std::string& s, size_t& pos, int32_t& value) {
    return driverkit::ReadDecimal(s, pos, std::numeric_limits<int32_t>::max(), value);
}

// The other channel as a PLC channel, or null. The job sorts compare channels all the time, and
// a worker's channels are all of this class: the exact type is checked first, cheaply.
const CSpsChannel* AsSpsChannel(const CXChannel& other) {
    if (typeid(other) == typeid(CSpsChannel))
        return static_cast<const CSpsChannel*>(&other);
    return dynamic_cast<const CSpsChannel*>(&other);
}

// The words 0x1234 and 0x5678 give 0x56781234 in order 0 and 0x12345678 in order 1. An order other
// than 1 acts like 0.
uint32_t JoinWords(uint16_t first, uint16_t second, int wordOrder) {
    return wordOrder == 1 ? (uint32_t{first} << 16) | second : (uint32_t{second} << 16) | first;
}

// The inverse of JoinWords, so both directions must be given the same order. 0x12345678 becomes
// 0x5678, 0x1234 in order 0 and 0x1234, 0x5678 in order 1.
void SplitWords(uint32_t value, uint16_t* words, int wordOrder) {
    uint16_t low = static_cast<uint16_t>(value), high = static_cast<uint16_t>(value >> 16);
    words[0] = wordOrder == 1 ? high : low;
    words[1] = wordOrder == 1 ? low : high;
}

}  // namespace

// Both times start out invalid, so a channel that has had no transfer and no client write can be
// told from one that has.
CSpsChannel::CSpsChannel() {
    m_readTime.SetStatus(platform::COleDateTime::invalid);
    m_writeTime.SetStatus(platform::COleDateTime::invalid);
}

CSpsChannel::~CSpsChannel() = default;

// Makes the channel special item k. The address fields are reset first, since the channel may have
// held a PLC address before; with a special index GetWordCount gives 0, which keeps the item out
// of the word conversions. An index without a case is left with type 0 and access 0.
void CSpsChannel::SetSpecial(int32_t k) {
    m_special = k;
    m_sizeClass = kNoSize;
    m_area = kNoArea;
    m_block = -1;
    m_start = -1;
    m_count = -1;
    m_type = 0;
    m_access = 0;
    switch (k) {
        case 1:
            m_type = XT_BOOL;
            m_access = XA_READ_WRITE;
            m_sizeClass = kBit;
            break;
        case 2:
            m_type = XT_TEXT;
            m_access = XA_READ;
            m_sizeClass = kText;
            break;
        case 3:
            m_type = XT_TEXT;
            m_access = XA_READ_WRITE;
            m_sizeClass = kText;
            break;
        case 4:
        case 7:
        case 8:
        case 9:
        case 10:
            m_type = XT_BOOL;
            m_access = XA_WRITE;
            m_sizeClass = kBit;
            break;
        case 5:
        case 6:
            m_type = XT_BOOL;
            m_access = XA_READ;
            m_sizeClass = kBit;
            break;
        default:
            break;
    }
}

// Reads the compact text from left to right: area prefix, start address, optional count, access
// suffix. The address fields are assigned only after the last check, so a refused text leaves the
// former address in place. "%RD20-4,rw" is read as %RD20-4RW: double registers, start 20, count 4,
// suffix RW.
bool CSpsChannel::Parse(const CSpsLink& link, const std::string& text) {
    const std::string s = SqueezeItemText(text);
    ClearProblem();
    auto refuse = [this](std::string why) { return Refuse(std::move(why)); };
    if (s.empty())
        return refuse("the address is empty");

    // Special texts are tried before the area prefixes, so one that happens to begin like an area
    // still names the special item.
    if (const int32_t k = FindSpecialText(&CSpsLink::LoadSpecialText, &SqueezeItemText, s)) {
        SetSpecial(k);
        return true;
    }

    const Prefix* prefix = FindPrefix(s, kPrefixes);
    if (!prefix)
        return refuse(
            "it begins with no area name (%R, %RW, %RD, %I, %IX, %Q, %QX, %IW, %ID, "
            "%DI)");
    if (!link.IsAreaSupported(prefix->area))
        return refuse(std::string("this server has no area ") + prefix->text);

    size_t pos = std::strlen(prefix->text);
    int32_t start = 0;
    // The notation must be set before parsing, as the same digits mean different registers: %RW10
    // is register 10 in decimal entry and 16 in hexadecimal entry.
    if (!(m_decimal ? ReadNumber(s, pos, start) : ReadHex(s, pos, start)))
        return refuse(std::string("no ") + (m_decimal ? "decimal" : "hexadecimal") +
                      " address follows " + prefix->text);
    if (start < link.GetMinAddress(prefix->area, prefix->sizeClass) ||
        start > link.GetMaxAddress(prefix->area, prefix->sizeClass))
        return refuse(xbase::Format("address %ld is outside %s's %d to %d",
                                    static_cast<long>(start), prefix->text,
                                    link.GetMinAddress(prefix->area, prefix->sizeClass),
                                    link.GetMaxAddress(prefix->area, prefix->sizeClass)));
    // Modbus has no bit of an element: a coil, a discrete input or a register is one number.
    if (pos < s.size() && s[pos] == '.')
        return refuse(TakesNoDot(prefix->text, prefix->what));

    // -1 stands for a single value, which is not the same as an array of one: %RW10 gets the type
    // XT_UINT16, %RW10-1 gets XT_UINT16_ARRAY.
    int32_t count = -1;
    if (pos < s.size() && s[pos] == '-') {
        ++pos;
        if (!ReadNumber(s, pos, count) || count < 1 || count > link.GetMaxArrayLength())
            return refuse(xbase::Format("the element count after '-' must be 1 to %d",
                                        link.GetMaxArrayLength()));
        // The last element must lie in the area too, not only the first.
        const int32_t span = prefix->sizeClass == kDouble ? 2 : 1;
        // Start address of the last element, in 64 bits because the sum can pass the 32-bit range.
        // %RD20-4 gives 20 + 3 * 2 = 26, and that double covers registers 26 and 27. The link's
        // limit is the highest start address, so the refusal adds span - 1 to name the last
        // register.
        const int64_t last = static_cast<int64_t>(start) + static_cast<int64_t>(count - 1) * span;
        if (last > link.GetMaxAddress(prefix->area, prefix->sizeClass))
            return refuse(
                xbase::Format("the %ld elements from address %ld end past %s's last address %d",
                              static_cast<long>(count), static_cast<long>(start), prefix->text,
                              link.GetMaxAddress(prefix->area, prefix->sizeClass) + span - 1));
        // Transfers carry the count as a signed 16-bit number: bit 15 means no count.
        if (count > 0x7FFF)
            count = -1;
    }

    // All that is left of the text goes to the suffix check, so stray characters behind the
    // address are refused and not ignored. The position counts compact characters; NoAccessSuffix
    // maps it back to the typed text.
    const int32_t access = driverkit::AccessOfSuffix(s.substr(pos));
    if (access == 0)
        return refuse(NoAccessSuffix(text, pos));

    m_special = kPlcAddress;
    m_area = prefix->area;
    m_sizeClass = prefix->sizeClass;
    m_block = -1;
    m_start = start;
    m_count = count;
    m_access = access;
    // The count decides between a single value and an array, the element size decides the width.
    // Bits with a count share the 16-bit array type, since each of them takes a whole word in the
    // block buffer.
    if (count < 1)
        m_type = m_sizeClass == kWord     ? XT_UINT16
                 : m_sizeClass == kDouble ? XT_UINT32
                 : m_sizeClass == kBit    ? XT_BOOL
                                          : XT_TEXT;
    else
        m_type = m_sizeClass == kDouble ? XT_UINT32_ARRAY : XT_UINT16_ARRAY;
    return true;
}

// Where the walk through the special items ends: a single read-only double word at the start of
// the holding registers. Area and size must be set before the link is asked, because the lowest
// address may depend on both.
void CSpsChannel::BecomeFirstRegister(const CSpsLink& link) {
    m_special = kPlcAddress;
    m_area = kRegisters;
    m_sizeClass = kDouble;
    m_type = XT_UINT32;
    m_block = -1;
    m_count = -1;
    m_access = XA_READ;
    m_start = link.GetMinAddress(m_area, m_sizeClass);
}

// Walks from an unparsed channel through the special items to the first register, and from there
// on through the addresses of one area. A step is one element wide whatever the count is: after
// %RD20-4 comes %RD22-4, with the same access. Past the area's last address it starts again at the
// lowest, so the walk does not move on to another area.
void CSpsChannel::NextAddress(const CSpsLink& link) {
    if (m_special != kPlcAddress) {
        // Unparsed counts as before the first special item; after the server's last one come
        // the registers.
        int32_t k = m_special == kUnparsed ? 1 : m_special + 1;
        std::string text;
        if (k <= kLastSpecial && CSpsLink::LoadSpecialText(k, text))
            SetSpecial(k);
        else
            BecomeFirstRegister(link);
        return;
    }
    if (m_area < 0)
        return;
    // Added in 64 bits, so that a start near the 32-bit limit cannot overflow before it is
    // compared with the area's end.
    int64_t next = int64_t{m_start} + (m_sizeClass == kDouble ? 2 : 1);
    if (next > link.GetMaxAddress(m_area, m_sizeClass))
        next = link.GetMinAddress(m_area, m_sizeClass);
    m_start = static_cast<int32_t>(next);
}

// Writes the address with the area letters from StartText, whichever spelling was typed: %R10
// comes out as %RW10, followed by its access suffix. The text is left empty when the channel is
// unparsed or has no access.
void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (m_special == kUnparsed)
        return;
    if (m_special > 0) {
        CSpsLink::LoadSpecialText(m_special, text);
        return;
    }
    if (m_access <= 0)
        return;
    text = StartText();
    if (text.empty())
        return;
    if (m_count >= 1)
        text += "-" + std::to_string(m_count);
    // Modbus has no function that writes input registers or discrete inputs, so the access is left
    // out for these two areas.
    if (m_area != kInputRegisters && m_area != kDiArea)
        text += driverkit::AccessSuffix(m_access);
}

std::string CSpsChannel::StartText() const {
    if (m_special != kPlcAddress || m_sizeClass < 0)
        return std::string();
    const char* letters = "";
    switch (m_area) {
        case kRegisters:
            letters = m_sizeClass == kDouble ? "RD" : "RW";
            break;
        case kInputs:
            letters = "IX";
            break;
        case kOutputs:
            letters = "QX";
            break;
        case kInputRegisters:
            letters = m_sizeClass == kDouble ? "ID" : "IW";
            break;
        case kDiArea:
            letters = "DI";
            break;
        default:
            return std::string();
    }
    char buffer[64];
    // The start is printed in the notation it was parsed in: register 26 gives %RW26 in decimal
    // and %RW1A in hexadecimal. The doubled percent sign at the front yields the literal % of the
    // address.
    std::snprintf(buffer, sizeof buffer, m_decimal ? "%%%s%u" : "%%%s%X", letters,
                  static_cast<unsigned>(m_start));
    return buffer;
}

// Orders by unit, then area, block and start address, so sorted channels of one area stand side by
// side with rising addresses. Size, count and access take no part: %RW10 and %RD10 of the same
// unit compare equal. A channel of another class also gives 0.
int CSpsChannel::CompareAddress(const CXChannel& other) const {
    const auto* o = AsSpsChannel(other);
    if (!o)
        return 0;
    const int32_t a[] = {m_unit, m_area, m_block, m_start};
    const int32_t b[] = {o->m_unit, o->m_area, o->m_block, o->m_start};
    for (size_t i = 0; i < 4; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

bool CSpsChannel::NeedsReading() const {
    return !((m_access == XA_WRITE || m_access == XA_WRITE_PLUS) && IsInitialReadDone());
}

// The need for reading is part of the comparison, so a write-only channel leaves its former group
// once its initial read is done. Start addresses are not looked at; how far apart two channels lie
// makes no difference here.
bool CSpsChannel::IsSameBlock(const CXChannel& other) const {
    const auto* o = AsSpsChannel(other);
    return o && NeedsReading() == o->NeedsReading() && m_area == o->m_area &&
           m_block == o->m_block && m_unit == o->m_unit;
}

// Counts registers, not elements: %RW20 takes 1, %RD20-4 takes 2 * 4 = 8, and its end address is
// therefore 28. A bit counts as a whole word. The 0 for special items and unparsed channels is
// what makes the word conversions turn them away.
int32_t CSpsChannel::GetWordCount() const {
    if (m_special != kPlcAddress || m_sizeClass < 0)
        return 0;
    int32_t per = m_sizeClass == kDouble ? 2 : 1;
    return HasCount() ? per * m_count : per;
}

// Keeps a client's value for the next write, converted by the type it arrives in and not by the
// channel's own. The result is 0 only for a double sent to a channel without a numeric size; value
// and time then stay as they were.
int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    switch (type) {
        case XT_DOUBLE:
            // The ranges span both the signed and the unsigned reading of an element, so a client
            // may send either: for a word, -1 and 65535 are both stored as 0xFFFF. For a bit, any
            // value other than 0 is a 1.
            if (m_sizeClass == kBit)
                m_writeValue = value.dbl != 0.0 ? 1 : 0;
            else if (m_sizeClass == kWord)
                m_writeValue =
                    static_cast<uint16_t>(driverkit::TruncateToRange(value.dbl, -32768, 65535));
            else if (m_sizeClass == kDouble)
                m_writeValue = static_cast<uint32_t>(
                    driverkit::TruncateToRange(value.dbl, std::numeric_limits<int32_t>::min(),
                                               std::numeric_limits<uint32_t>::max()));
            else
                return 0;
            break;
        case XT_TEXT:
            m_writeText = platform::Utf8FromBstr(value.text);
            break;
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            m_writeValue = driverkit::UnsignedOfValue(type, value);
            break;
        // Arrays are told apart by element width and not by sign, with one buffer for each width.
        // GetWriteWords looks only into the buffer that matches the channel's own type.
        case XT_INT8_ARRAY:
        case XT_UINT8_ARRAY:
            TakeArrayValue(value.array, m_count, m_writeBytes);
            break;
        case XT_INT16_ARRAY:
        case XT_UINT16_ARRAY:
            TakeArrayValue(value.array, m_count, m_writeWords);
            break;
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY:
            TakeArrayValue(value.array, m_count, m_writeDoubles);
            break;
        default:
            // A type the item cannot hold keeps the previous write value.
            break;
    }
    m_writeTime.SetTime(time);
    return 1;
}

int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    // Read once, so the type reported and the branch taken below agree even when the worker
    // changes the type in the meantime.
    type = m_type;
    // Zeroed first, so the 8-bit and 16-bit array cases give a null array as long as fewer than
    // m_count elements have been read.
    std::memset(&value, 0, sizeof value);
    time = m_readTime.GetDate();
    switch (type) {
        case XT_DOUBLE:
            // SetReadScalar stores 32 bits whatever the element size is, so the masks cut the
            // number down to the size the channel has.
            if (m_sizeClass == kBit)
                value.dbl = m_readValue & 0xFF;
            else if (m_sizeClass == kWord)
                value.dbl = m_readValue & 0xFFFF;
            else if (m_sizeClass == kDouble)
                value.dbl = m_readValue;
            else
                return 0;
            break;
        case XT_TEXT:
            value.text = platform::BstrFromUtf8(m_readText);
            break;
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            driverkit::PutUnsignedValue(type, m_readValue, value);
            break;
        case XT_UINT8_ARRAY:
            if (HasCount() && m_readBytes.size() >= static_cast<size_t>(m_count))
                value.array = MakeArrayValue(m_readBytes.data(), static_cast<size_t>(m_count));
            break;
        case XT_UINT16_ARRAY:
            if (HasCount() && m_readWords.size() >= static_cast<size_t>(m_count))
                value.array = MakeArrayValue(m_readWords.data(), static_cast<size_t>(m_count));
            break;
        case XT_UINT32_ARRAY:
            value.array = MakeArrayValue(m_readDoubles.data(), m_readDoubles.size());
            break;
        default:
            break;
    }
    return 1;
}

void CSpsChannel::SetReadText(const std::string& text, const xbase::CXDateTime& time) {
    m_readText = text;
    m_readTime = time;
}

void CSpsChannel::SetReadScalar(uint32_t value, const xbase::CXDateTime& time) {
    m_readValue = value;
    m_readTime = time;
}

// From here on GetValue hands the value out under the new type, which stays until another call or
// a new address sets it.
void CSpsChannel::SetReadScalar(uint32_t value, int32_t type, const xbase::CXDateTime& time) {
    if (m_type != type)
        m_type = type;
    SetReadScalar(value, time);
}

bool CSpsChannel::SetValueFromWords(const uint16_t* words, size_t available,
                                    const xbase::CXDateTime& time, int wordOrder) {
    // This one check covers every access below: for doubles the need is already 2 * m_count, so
    // the second word of the last pair still lies inside the block.
    const int32_t need = GetWordCount();
    if (need <= 0 || !words || available < static_cast<size_t>(need))
        return false;
    if (!HasCount()) {
        // A single bit arrives as a whole word, and any nonzero word counts as set: 0xFF00 gives
        // 1.
        if (m_sizeClass == kBit)
            m_readValue = words[0] != 0 ? 1 : 0;
        else if (m_sizeClass == kWord)
            m_readValue = words[0];
        else
            m_readValue = JoinWords(words[0], words[1], wordOrder);
    } else if (m_type == XT_UINT16_ARRAY) {
        // Arrays of bits come this way as well; their words are kept as they arrive, not reduced
        // to 0 or 1.
        m_readWords.assign(words, words + m_count);
    } else if (m_type == XT_UINT32_ARRAY) {
        m_readDoubles.resize(static_cast<size_t>(m_count));
        // Element i lies in words 2 * i and 2 * i + 1, so with a count of 4 the last pair is words
        // 6 and 7.
        for (int32_t i = 0; i < m_count; ++i)
            m_readDoubles[static_cast<size_t>(i)] =
                JoinWords(words[2 * i], words[2 * i + 1], wordOrder);
    }
    m_readTime = time;
    return true;
}

// A single value can be written at any time, as its field starts at 0; an array must first have
// been given m_count elements. The array tests are the same as in GetWriteWords and must change
// together with them.
bool CSpsChannel::HasWriteWords() const {
    if (GetWordCount() <= 0)
        return false;
    if (!HasCount())
        return true;
    const size_t n = static_cast<size_t>(m_count);
    return (m_type == XT_UINT16_ARRAY && m_writeWords.size() >= n) ||
           (m_type == XT_UINT32_ARRAY && m_writeDoubles.size() >= n);
}

size_t CSpsChannel::GetWriteWords(uint16_t* words, size_t available, const xbase::CXDateTime& time,
                                  int wordOrder) {
    const int32_t need = GetWordCount();
    if (need <= 0 || !words || available < static_cast<size_t>(need))
        return 0;
    // Set ahead of the array checks, so an array with too few elements moves the time although no
    // words are given. HasWriteWords answers beforehand without changing anything.
    m_writeTime = time;
    if (!HasCount()) {
        if (m_sizeClass == kDouble)
            SplitWords(m_writeValue, words, wordOrder);
        else if (m_sizeClass == kWord)
            words[0] = static_cast<uint16_t>(m_writeValue);
        else
            words[0] = static_cast<uint8_t>(m_writeValue);
        return static_cast<size_t>(need);
    }
    const size_t n = static_cast<size_t>(m_count);
    if (m_type == XT_UINT16_ARRAY && m_writeWords.size() >= n) {
        std::copy(m_writeWords.begin(), m_writeWords.begin() + static_cast<ptrdiff_t>(n), words);
        return n;
    }
    if (m_type == XT_UINT32_ARRAY && m_writeDoubles.size() >= n) {
        for (size_t i = 0; i < n; ++i)
            SplitWords(m_writeDoubles[i], words + 2 * i, wordOrder);
        // The result counts registers, not elements: four doubles give 8.
        return 2 * n;
    }
    return 0;
}

}  // namespace driverkit1
