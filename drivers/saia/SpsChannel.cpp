/*
 * Turns an item's text into medium, block number, address, kind, type and access, and converts its
 * values between the client's form and the 32-bit elements of the worker's images. Parse or
 * NextAddress fixes the address; from then on m_kind decides how elements are read and written,
 * and m_type the form a client gets. A read runs from the image through SetValue to GetValue, a
 * write from SetWriteValue to GetWriteValue. The two directions have separate members, so a
 * pending write does not show as a read value until the worker sets it.
 */
#include "drivers/saia/SpsChannel.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/Format.h"
#include "base/TextCodec.h"
#include "driverkit1/ItemTexts.h"
#include "driverkit1/SpsLink.h"
#include "platform/com/Bstr.h"
#include "xtarvo/ArrayValue.h"
#include "xtarvo/XTarvo.h"

namespace saia {

using namespace xtarvo;

namespace {

struct Prefix {
    const char* text;
    int32_t medium;
    int32_t kind;
};

// Tried in this order: the first prefix the text begins with gives medium and kind.
constexpr Prefix kPrefixes[] = {
    {"R", kRegisters, kValue},
    {"C", kCounters, kValue},
    {"T", kTimers, kValue},
    {"X", kTexts, kText},
    {"DB", kDataBlocks, kWholeBlock},
    {"I", kInputs, kBit},
    {"O", kOutputs, kBit},
    {"F", kFlags, kBit},
};

// The reverse of the prefix table, for FormatAddress.
const char* PrefixOf(int32_t medium) {
    for (const Prefix& p : kPrefixes)
        if (p.medium == medium)
            return p.text;
    return "";
}

// An indexed item of a text or data block has kind kValue and so gets XT_UINT32; only the
// unindexed item gets the text or array type.
int32_t TypeOfKind(int32_t kind) {
    switch (kind) {
        case kValue:
            return XT_UINT32;
        case kText:
            return XT_TEXT;
        case kWholeBlock:
            return XT_UINT32_ARRAY;
        default:
            return XT_BOOL;
    }
}

// Decimal digits at `pos`; false without a digit or past the 32-bit range.
bool ReadNumber(const std::string& s, size_t& pos, int32_t& value) {
    return driverkit::ReadDecimal(s, pos, std::numeric_limits<int32_t>::max(), value);
}

// A double truncated toward zero into the 32-bit cell: negative values as their signed form,
// both ends clamped; NaN is 0.
uint32_t Truncate(double d) {
    // NaN fails both comparisons below, so without this test it would reach the cast, which is
    // undefined for it.
    if (std::isnan(d))
        return 0;
    // Worked values: -3e9 ends here as 0x80000000, and 5e9 stops at 0xFFFFFFFF below.
    if (d <= double{std::numeric_limits<int32_t>::min()})
        return static_cast<uint32_t>(std::numeric_limits<int32_t>::min());
    if (d >= double{std::numeric_limits<uint32_t>::max()})
        return std::numeric_limits<uint32_t>::max();
    // Negative values pass through int32_t first, because casting -1 or less straight to an
    // unsigned type is undefined: -1.9 becomes -1 and then 0xFFFFFFFF.
    return d < 0 ? static_cast<uint32_t>(static_cast<int32_t>(d)) : static_cast<uint32_t>(d);
}

}  // namespace

CSpsChannel::CSpsChannel() {
    // Both times stay invalid until a value is set or written.
    m_readTime.SetStatus(platform::COleDateTime::invalid);
    m_writeTime.SetStatus(platform::COleDateTime::invalid);
}

CSpsChannel::~CSpsChannel() = default;

void CSpsChannel::SetSpecial(int32_t index) {
    m_special = index;
    // The test relies on the order of the Special values: status and info come first and can only
    // be read.
    m_access = index <= kPlcInfo ? XA_READ : XA_WRITE;
    m_kind = kBit;
    m_type = XT_BOOL;
    m_medium = kNoMedium;
    m_block = -1;
    m_address = -1;
}

// The address members are assigned only on success, so a refused text leaves the channel with the
// address it had. For DB5[3] the prefix ends at position 2, block becomes 5, the bracket turns the
// kind from kWholeBlock to kValue, and address becomes 3. Plain DB5 keeps kWholeBlock and address
// -1.
bool CSpsChannel::Parse(const driverkit1::CSpsLink& link, const std::string& text) {
    ClearProblem();
    const std::string s = driverkit::CompactItemText(text);
    if (s.empty())
        return Refuse("the address is empty");

    if (const int32_t k = driverkit1::FindSpecialText(&driverkit1::CSpsLink::LoadSpecialText,
                                                      &driverkit::CompactItemText, s)) {
        SetSpecial(k);
        return true;
    }

    const Prefix* prefix = driverkit1::FindPrefix(s, kPrefixes);
    if (!prefix || !link.IsAreaSupported(prefix->medium))
        return Refuse("it begins with no medium of the PCD (R, C, T, X, DB, I, O, F)");

    size_t pos = std::strlen(prefix->text);
    int32_t kind = prefix->kind;
    int32_t block = -1;
    int32_t address = -1;
    // "R12 is outside R0 to R268435455", in the words of the medium.
    const auto outside = [&](const char* what, int32_t n, int low, int high) {
        return Refuse(
            xbase::Format("%s %ld is outside %d to %d", what, static_cast<long>(n), low, high));
    };
    if (prefix->medium == kTexts || prefix->medium == kDataBlocks) {
        if (!ReadNumber(s, pos, block))
            return Refuse(std::string("no block number follows ") + prefix->text);
        if (block < link.GetMinBlockNumber(prefix->medium) ||
            block > link.GetMaxBlockNumber(prefix->medium))
            return outside("block number", block, link.GetMinBlockNumber(prefix->medium),
                           link.GetMaxBlockNumber(prefix->medium));
        if (pos < s.size() && s[pos] == '[') {
            ++pos;
            kind = kValue;
            if (!ReadNumber(s, pos, address))
                return Refuse("no index follows '['");
            if (address < link.GetMinAddress(prefix->medium, kind) ||
                address > link.GetMaxAddress(prefix->medium, kind))
                return outside("index", address, link.GetMinAddress(prefix->medium, kind),
                               link.GetMaxAddress(prefix->medium, kind));
            if (pos < s.size() && s[pos] == ']')
                ++pos;
        }
    } else {
        if (!ReadNumber(s, pos, address))
            return Refuse(std::string("no address follows ") + prefix->text);
        if (address < link.GetMinAddress(prefix->medium, kind) ||
            address > link.GetMaxAddress(prefix->medium, kind))
            return outside("address", address, link.GetMinAddress(prefix->medium, kind),
                           link.GetMaxAddress(prefix->medium, kind));
    }

    // Whatever follows the address has to yield an access; 0 refuses the whole text, so a rest
    // that is no suffix is not silently dropped.
    const int32_t access = driverkit::AccessOfSuffix(s.substr(pos));
    if (access == 0)
        return Refuse(driverkit::NoAccessSuffixText(s.substr(pos)));

    m_special = kMediumItem;
    m_medium = prefix->medium;
    m_kind = kind;
    m_block = block;
    m_address = address;
    m_access = access;
    m_type = TypeOfKind(kind);
    return true;
}

// Medium items step inside their medium and block: DB5 (address -1) becomes DB5[0], DB5[3] becomes
// DB5[4], and past the highest address the step wraps to the lowest.
void CSpsChannel::NextAddress(const driverkit1::CSpsLink& link) {
    if (m_special == kUnparsed)
        return;
    if (m_special > kMediumItem) {
        std::string text;
        // The texts that can be loaded, not the Special values, set where the built-in items end.
        if (driverkit1::CSpsLink::LoadSpecialText(m_special + 1, text)) {
            SetSpecial(m_special + 1);
            return;
        }
        // After the last built-in item come the registers, with the item's access.
        m_special = kMediumItem;
        m_medium = kRegisters;
        m_block = -1;
        // The common step below raises this to 0, the first register.
        m_address = -1;
        m_kind = kValue;
        m_type = XT_UINT32;
    }
    if (m_medium == kTexts)
        return;  // text items do not step
    ++m_address;
    if (m_medium == kDataBlocks) {
        // Set ahead of the limit check, which asks the link by kind.
        m_kind = kValue;
        m_type = XT_UINT32;
    }
    if (m_address > link.GetMaxAddress(m_medium, m_kind))
        m_address = link.GetMinAddress(m_medium, m_kind);
}

// The worker keys its registry with this text, so channels of equal address and access must give
// equal text, and an empty one stays out of the registry.
void CSpsChannel::FormatAddress(std::string& text) const {
    text.clear();
    if (m_special == kUnparsed || m_access <= 0)
        return;
    if (m_special > kMediumItem) {
        driverkit1::CSpsLink::LoadSpecialText(m_special, text);
        return;
    }
    text = PrefixOf(m_medium);
    // Only indexed items have both numbers: R100 has block -1 and prints its address, DB5 has
    // address -1 and prints its block, DB5[3] prints both.
    if (m_block == -1 || m_address == -1)
        text += xbase::Format("%d", m_address == -1 ? m_block : m_address);
    else
        text += xbase::Format("%d[%d]", m_block, m_address);
    text += driverkit::AccessSuffix(m_access);
}

int CSpsChannel::CompareAddress(const driverkit::CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    if (!o)
        return 0;
    // Built-in items have no medium and -1 in both numbers, so a result of 0 between two of them
    // does not mean the same item.
    const int32_t a[] = {m_medium, m_block, m_address};
    const int32_t b[] = {o->m_medium, o->m_block, o->m_address};
    for (size_t i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

bool CSpsChannel::NeedsReading() const {
    return !((m_access == XA_WRITE || m_access == XA_WRITE_PLUS) && IsInitialReadDone());
}

bool CSpsChannel::IsSameBlock(const driverkit::CXChannel& other) const {
    const auto* o = dynamic_cast<const CSpsChannel*>(&other);
    // The reading class keeps a write-only item that has had its one read out of the blocks of
    // items still being polled.
    return o && m_medium == o->m_medium && m_block == o->m_block &&
           NeedsReading() == o->NeedsReading();
}

void CSpsChannel::SetValue(const uint32_t* source, size_t available,
                           const xbase::CXDateTime& time) {
    // The time is taken even when no element is available; a bit or value item then keeps its old
    // value.
    m_readTime = time;
    switch (m_kind) {
        case kBit:
            if (source && available > 0)
                m_readValue = source[0] != 0 ? 1 : 0;
            break;
        case kValue:
            if (source && available > 0)
                m_readValue = source[0];
            break;
        case kText: {
            std::string bytes;
            // One element holds one character, and a 0 or the end of the image ends the text.
            for (size_t i = 0; source && i < available && source[i] != 0; ++i)
                bytes.push_back(static_cast<char>(source[i] & 0xFF));
            // The PCD's texts are bytes: what is no UTF-8 is read as Windows-1252.
            m_readText = xbase::RepairUtf8(bytes);
            break;
        }
        case kWholeBlock:
            // A null source makes an empty range, which empties the array.
            m_readArray.assign(source, source ? source + available : source);
            break;
        default:
            break;
    }
}

size_t CSpsChannel::GetWriteValue(uint32_t* target, size_t available,
                                  const xbase::CXDateTime& time) {
    // Replaces the time that SetWriteValue took from the client.
    m_writeTime = time;
    switch (m_kind) {
        case kBit:
        case kValue:
            if (!target || available == 0)
                return 0;
            // SetWriteValue may have stored 5 for a bit; the image gets 1.
            target[0] = m_kind == kBit ? (m_writeValue != 0 ? 1 : 0) : m_writeValue;
            return 1;
        case kText: {
            // No closing 0 is added: a caller that needs one keeps room for it, as WriteText does.
            size_t n = std::min(available, m_writeText.size());
            for (size_t i = 0; target && i < n; ++i)
                target[i] = static_cast<unsigned char>(m_writeText[i]);
            return target ? n : 0;
        }
        case kWholeBlock: {
            const size_t n = std::min(available, m_writeArray.size());
            for (size_t i = 0; target && i < n; ++i)
                target[i] = m_writeArray[i];
            return target ? n : 0;
        }
        default:
            return 0;
    }
}

int32_t CSpsChannel::SetWriteValue(int32_t type, const XValue& value, platform::DATE time) {
    switch (type) {
        case XT_DOUBLE:
            // Compared before any truncation: 0.5 sets a bit, while a 32-bit item gets 0 from it.
            if (m_kind == kBit)
                m_writeValue = value.dbl != 0.0 ? 1 : 0;
            else if (m_kind == kValue)
                m_writeValue = Truncate(value.dbl);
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
        case XT_INT32_ARRAY:
        case XT_UINT32_ARRAY: {
            // Only a whole data block takes an array: its items, as many as the client gave.
            if (m_kind != kWholeBlock)
                return 0;
            TakeArrayValue(value.array, std::numeric_limits<int32_t>::max(), m_writeArray);
            break;
        }
        default:
            break;
    }
    m_writeTime.SetTime(time);
    return 1;
}

int32_t CSpsChannel::GetValue(int32_t& type, XValue& value, platform::DATE& time) {
    type = m_type;
    // Cleared first, so a type without a case below goes out as zeros.
    std::memset(&value, 0, sizeof value);
    time = m_readTime.GetDate();
    switch (m_type) {
        case XT_TEXT:
            value.text = platform::BstrFromUtf8(m_readText);
            break;
        case XT_BOOL:
        case XT_UINT8:
        case XT_UINT16:
        case XT_UINT32:
            driverkit::PutUnsignedValue(m_type, m_readValue, value);
            break;
        case XT_UINT32_ARRAY:
            value.array = MakeArrayValue(m_readArray.data(), m_readArray.size());
            break;
        case XT_DOUBLE:
            // This type comes only from SetType, as no kind leads to it. The element counts as
            // unsigned: 0xFFFFFFFF reads as 4294967295.
            if (m_kind == kBit || m_kind == kValue)
                value.dbl = m_readValue;
            else
                return 0;
            break;
        default:
            break;
    }
    return 1;
}

}  // namespace saia
