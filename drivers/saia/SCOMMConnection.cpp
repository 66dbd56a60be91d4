// The connection text of a TarvoSAIA device: the 34 carried fields of the S-Comm channel record
// in the order below (not the order of their offsets), the pause and the simulation switch.

#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "drivers/saia/SCOMMWorker.h"
#include "platform/text/NoCase.h"

namespace saia {

namespace {

// Turns a device's connection text into the channel record, pause and simulation switch, and back
// again. One table holds the record offset and width of each carried field, and the check, the
// parse and the formatting all walk it by text position, so an edit to the table reaches all
// three. ConnectionProblem is the strict side and reports the first field it rejects, while
// ParseConnectionString is lenient and takes what it can. ReadSaiaText hands both to ReadChecked,
// and WorkerKey formats the parsed values into one normal form.
enum class Width { kSigned16, kFlag, kUnsigned32, kUnsigned16, kText };

// Bytes 28 to 31 and 424 to 427 of the record have no entry, so the text does not carry them. The
// width selects the C type that Put and Get use; a flag fills four bytes.
struct Field {
    std::size_t offset;
    Width width;
};

constexpr std::size_t kTextSize = 64;

// Text fields 1 to 34 in text order.
constexpr Field kFields[] = {
    {0, Width::kSigned16},     {2, Width::kSigned16},     {4, Width::kFlag},
    {8, Width::kUnsigned32},   {12, Width::kUnsigned32},  {16, Width::kUnsigned32},
    {20, Width::kUnsigned32},  {24, Width::kUnsigned32},  {32, Width::kUnsigned32},
    {36, Width::kUnsigned32},  {40, Width::kFlag},        {44, Width::kFlag},
    {48, Width::kFlag},        {52, Width::kUnsigned32},  {56, Width::kText},
    {120, Width::kText},       {184, Width::kUnsigned32}, {188, Width::kUnsigned32},
    {192, Width::kUnsigned32}, {196, Width::kFlag},       {200, Width::kUnsigned32},
    {204, Width::kText},       {268, Width::kFlag},       {272, Width::kFlag},
    {276, Width::kText},       {344, Width::kUnsigned32}, {348, Width::kText},
    {412, Width::kFlag},       {340, Width::kUnsigned32}, {416, Width::kUnsigned32},
    {420, Width::kFlag},       {428, Width::kUnsigned16}, {430, Width::kUnsigned16},
    {432, Width::kUnsigned32},
};
// A row's position is its field's position in the text, and the pause and the switch follow at 34
// and 35. A row added or dropped would shift them.
static_assert(std::size(kFields) == 34);

constexpr std::size_t kPauseField = 34;       // index of field 35
constexpr std::size_t kSimulationField = 35;  // index of field 36
constexpr std::size_t kFieldCount = 36;

// A decimal number as the C library reads one: leading blanks skipped, an optional sign, the
// digits up to the first other character; no digits give 0. Saturates at the 64-bit range.
int64_t ReadDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    int64_t n = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Below max / 16, about 5.8e17, n * 10 + 9 stays under the 64-bit maximum of about 9.2e18,
        // so the step cannot overflow. Later digits are passed over; the n left by then is far
        // beyond 32 bits, which is all the callers' limits need.
        if (n < std::numeric_limits<int64_t>::max() / 16)
            n = n * 10 + (text[i] - '0');
    }
    return negative ? -n : n;
}

// A signed field: the value clamped to 32 bits, as atol does.
int32_t ReadSigned(std::string_view text) {
    int64_t n = ReadDecimal(text);
    // Clamping comes before the cast because the sign matters to flags: 4294967296 becomes
    // 2147483647 and still counts as set, where a bare cast would give 0.
    if (n > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (n < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(n);
}

// An unsigned field: as strtoul with a 32-bit long (saturated; a minus sign negates).
uint32_t ReadUnsigned(std::string_view text) {
    int64_t n = ReadDecimal(text);
    // The limit applies to the magnitude, before the sign is put back: "-1" has magnitude 1 and
    // gives 4294967295, and "-4294967296" saturates to the same value.
    int64_t magnitude = n < 0 ? -n : n;
    if (magnitude > int64_t{std::numeric_limits<uint32_t>::max()})
        return std::numeric_limits<uint32_t>::max();
    uint32_t value = static_cast<uint32_t>(magnitude);
    return n < 0 ? 0u - value : value;
}

// The type of the value decides how many bytes are written, so callers cast to it or name it.
// memcpy asks for no alignment at record + offset; the offset must come from kFields.
template <typename T>
void Put(uint8_t* record, std::size_t offset, T value) {
    std::memcpy(record + offset, &value, sizeof value);
}

template <typename T>
T Get(const uint8_t* record, std::size_t offset) {
    T value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

}  // namespace

bool CSCOMMWorker::ParseConnectionString(const std::string& text, SCommChannelRecord& record,
                                         uint32_t& pause, bool& simulation) {
    // Clears what a reused record held: the text case copies only the characters present, so a
    // short text would otherwise keep the tail of a longer one.
    record = SCommChannelRecord{};
    pause = kDefaultPause;
    simulation = false;
    const std::vector<std::string> fields = driverkit::TrimmedFields(text);
    // Fields missing at the end keep the defaults set above, and fields past the 36th are ignored.
    // The pause and the switch must be handled before kFields[i], which has no entry for them.
    for (std::size_t i = 0; i < fields.size() && i < kFieldCount; ++i) {
        std::string_view f = fields[i];
        if (i == kPauseField) {
            // An empty pause is the default the dialog shows, never 0.
            if (!f.empty())
                pause = ReadUnsigned(f) & 0xFFFF;
            continue;
        }
        if (i == kSimulationField) {
            // Anything but OFFLINE, an empty field included, means online here; ConnectionProblem
            // is what rejects a misspelling.
            simulation = platform::text::EqualsNoCase(f, "OFFLINE");
            continue;
        }
        const Field& field = kFields[i];
        uint8_t* bytes = record.bytes;
        switch (field.width) {
            case Width::kSigned16:
                Put(bytes, field.offset, static_cast<int16_t>(ReadSigned(f)));
                break;
            case Width::kFlag:
                // Flags are reduced to 0 or 1, so 7 is stored as 1 and -3 as 0. Texts that differ
                // only in this way format alike.
                Put<int32_t>(bytes, field.offset, ReadSigned(f) > 0 ? 1 : 0);
                break;
            case Width::kUnsigned32:
                Put<uint32_t>(bytes, field.offset, ReadUnsigned(f));
                break;
            case Width::kUnsigned16:
                Put(bytes, field.offset, static_cast<uint16_t>(ReadUnsigned(f) & 0xFFFF));
                break;
            case Width::kText:
                std::memcpy(bytes + field.offset, f.data(), std::min(f.size(), kTextSize));
                break;
        }
    }
    return true;
}

std::string CSCOMMWorker::ConnectionProblem(const std::string& text) {
    const std::vector<std::string> fields = driverkit::TrimmedFields(text);
    // Only too many fields are refused; a shorter text passes, and the parse fills the rest with
    // defaults.
    if (fields.size() > kFieldCount)
        return "the text has " + std::to_string(fields.size()) +
               " fields; a SAIA text has at most 36";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string f(fields[i]);
        const std::string where = "field " + std::to_string(i + 1) + " '" + f + "'";
        if (i == kSimulationField) {
            // A misspelt switch would run online the PCD the engineer meant to simulate.
            if (!f.empty() && !platform::text::EqualsNoCase(f, "OFFLINE") &&
                !platform::text::EqualsNoCase(f, "ONLINE"))
                return where + " is neither OFFLINE nor ONLINE";
            continue;
        }
        if (i < std::size(kFields) && kFields[i].width == Width::kText) {
            // The search starts after "field ", so the message is cut to a form like "field 15"
            // and does not repeat the long text.
            if (f.size() > kTextSize)
                return where.substr(0, where.find(' ', 6)) + " is longer than 64 characters";
            continue;
        }
        // One sign and up to ten digits pass, enough for 4294967295, and ReadDecimal holds any
        // such number exactly. A sign alone, an inner blank or an eleventh digit, even a leading
        // zero, is refused.
        const std::size_t sign = !f.empty() && (f[0] == '-' || f[0] == '+') ? 1 : 0;
        if (f.size() > sign + 10 || f.find_first_not_of("0123456789", sign) != std::string::npos ||
            (sign && f.size() == 1))
            return where + " is no whole number";
        if (f.empty())  // 0, or the default pause
            continue;
        // A number the record's field cannot hold would reach the library cut to its width.
        const int64_t n = ReadDecimal(f);
        // The pause lies past the end of kFields, so its width is given here instead of being
        // looked up.
        const Width width = i == kPauseField ? Width::kUnsigned16 : kFields[i].width;
        const auto outside = [&](int64_t lo, int64_t hi) {
            return n < lo || n > hi
                       ? where + " is outside " + std::to_string(lo) + " to " + std::to_string(hi)
                       : std::string();
        };
        // Stays empty for flags, which take any number. The pause is tested before the other
        // 16-bit fields because they accept 0 and it does not. An example for field 32: "field 32
        // '70000' is outside 0 to 65535".
        std::string range;
        if (width == Width::kSigned16)
            range =
                outside(std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max());
        else if (i == kPauseField)  // a pause of 0 would spin the worker
            range = outside(1, std::numeric_limits<uint16_t>::max());
        else if (width == Width::kUnsigned16)
            range = outside(0, std::numeric_limits<uint16_t>::max());
        else if (width == Width::kUnsigned32)  // a minus sign as strtoul reads it
            range =
                outside(std::numeric_limits<int32_t>::min(), std::numeric_limits<uint32_t>::max());
        if (!range.empty())
            return range;
    }
    return std::string();
}

bool CSCOMMWorker::FormatConnectionString(const SCommChannelRecord& record, uint32_t pause,
                                          bool simulation, std::string& text) {
    std::string out;
    const uint8_t* bytes = record.bytes;
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        const Field& field = kFields[i];
        if (i > 0)
            out += ',';
        // Each case reads with the type the parse wrote, so a signed -1 comes out as -1 and not as
        // 65535.
        switch (field.width) {
            case Width::kSigned16:
                out += xbase::Format("%d", Get<int16_t>(bytes, field.offset));
                break;
            case Width::kFlag:
                out += xbase::Format("%d", Get<int32_t>(bytes, field.offset));
                break;
            case Width::kUnsigned32:
                out += xbase::Format("%u", Get<uint32_t>(bytes, field.offset));
                break;
            case Width::kUnsigned16:
                out += xbase::Format("%u", Get<uint16_t>(bytes, field.offset));
                break;
            case Width::kText: {
                // A text of the full 64 bytes has no terminating zero.
                const char* chars = reinterpret_cast<const char*>(bytes + field.offset);
                out.append(chars, ::strnlen(chars, kTextSize));
                break;
            }
        }
    }
    out += xbase::Format(",%u", pause);
    out += simulation ? ",OFFLINE" : ",ONLINE";
    text = std::move(out);
    return true;
}

// The check and the parse go in as a pair. The parse's return value is dropped because it is true
// for any text.
std::shared_ptr<const SaiaSettings> ReadSaiaText(const std::string& text, std::string& problem) {
    return driverkit::ReadChecked<SaiaSettings>(
        text, problem, CSCOMMWorker::ConnectionProblem, [](const std::string& t, SaiaSettings& s) {
            CSCOMMWorker::ParseConnectionString(t, s.record, s.pause, s.simulation);
        });
}

// Formatting the parsed values evens out spelling: "1" and "01,0" both give the full 36 fields,
// ending in the default pause and ONLINE, and so the same key.
std::string SaiaSettings::WorkerKey() const {
    std::string text;
    CSCOMMWorker::FormatConnectionString(record, pause, simulation, text);
    return text;
}

}  // namespace saia
