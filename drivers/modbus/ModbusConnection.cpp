/*
 * Turns the comma-separated connection text into ModbusSettings and back, and says why a text
 * cannot work. Reading and judging are separate: ParseModbusConnection accepts anything by
 * clamping numbers and falling back to entry 0, while ModbusConnectionProblem first checks how
 * each field is written and then, through RangeProblem, whether the values suit the chosen mode.
 * ReadModbusText hands both to the driverkit reader. The settings also yield the worker key and
 * the port claim, built from ModbusLine and ModbusSharedFields. Fields are numbered from 1, and
 * their order must stay the same in the parser, the formatter, the checks and the dialog's table
 * of controls.
 */
#include "drivers/modbus/ModbusConnection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "driverkit1/TextHelpers.h"

namespace modbus {

namespace {

struct ListString {
    int id;
    const char* text;
};

// The position of an entry is the index kept in the settings, so the order carries meaning:
// kModeList follows ModbusMode, where COM is entry 2. For the choice fields the entry text itself
// goes into the connection text, so respelling an entry makes texts written earlier fail the
// check. The baud and data bits lists serve the dialog; in the text those two fields are plain
// numbers.
constexpr ListString kLists[] = {
    {kProtocolList, "RTU\nASCII"},
    {kModeList, "OFFLINE\nMODEM\nCOM\nTCP/IP"},
    {kBaudList,
     "75\n110\n134\n150\n300\n600\n1200\n1800\n2400\n4800\n7200\n9600\n14400\n19200\n38400\n"
     "57600\n64800\n115200\n128000\n256000"},
    {kDataBitsList, "4\n5\n6\n7\n8"},
    {kParityList, "Gerade\nUngerade\nKeine\nMarkierung\nLeerzeichen"},
    {kStopBitsList, "1\n1.5\n2"},
    {kFlowList, "Xon / Xoff\nHardware\nKeine"},
};

// Keeps empty parts and returns one empty part for an empty text, which is why ModbusListEntries
// handles an unknown id itself.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            return parts;
        from = at + 1;
    }
}

// Leading blanks, a sign and digits; whatever follows is ignored, no digits read as 0, and
// values beyond the range of long long stay at its end.
long long Number(const std::string& text) {
    size_t i = 0;
    // The cast is needed because isspace and isdigit are undefined for negative values other than
    // EOF, and a char above 0x7F is negative where char is signed.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580, a digit 7 gives the limit 922337203685477580 and passes, reaching
        // LLONG_MAX exactly; a digit 8 gives 922337203685477579 and stops at the end of the range.
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    // value is at most LLONG_MAX here, so negating it cannot overflow.
    return negative ? -value : value;
}

long long Clamp(long long v, long long lo, long long hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

std::string JoinFields(const std::vector<std::string>& f) {
    std::string text;
    for (size_t i = 0; i < f.size(); ++i)
        text += (i ? "," : "") + f[i];
    return text;
}

// An unsigned field: a negative text reads as 0.
unsigned long long Unsigned(const std::string& text) {
    const long long v = Number(text);
    return v < 0 ? 0 : static_cast<unsigned long long>(v);
}

// A choice field's index in its list (exact, with case); a text not in it is entry 0.
int Index(int list, const std::string& text) {
    const int index = driverkit1::FindListIndex(ModbusListString(list), text.c_str(), '\n');
    return index < 0 ? 0 : index;
}

// The text of entry `index`; entry 0 for an index outside the list (no entry is empty).
std::string Entry(int list, int index) {
    const std::string entry = driverkit1::GetSubString(ModbusListString(list), index, '\n');
    return entry.empty() ? driverkit1::GetSubString(ModbusListString(list), 0, '\n') : entry;
}

// Why fields that read as numbers cannot work, or empty, with the field named in `at`: each
// number the mode uses must lie in its range, never be clamped into it (a slave 300 would go
// out as 255), and each choice the mode uses must be one the line can take.
std::string RangeProblem(const std::vector<std::string>& f, int& at) {
    // The parsed settings supply mode, protocol and stop bits as indexes. The numbers are judged
    // from the field texts instead, because s holds them already clamped: a pause of 20000 is
    // 10000 in s but still 20000 through value(13).
    const ModbusSettings s = ParseModbusConnection(JoinFields(f));
    // n counts from 1. A missing field gives an empty text here and -1 from value, so checks of
    // fields with a usable default test f.size() first: a field left off the end keeps that
    // default and is not judged.
    const auto field = [&](size_t n) { return f.size() >= n ? f[n - 1] : std::string(); };
    const auto value = [&](size_t n) { return f.size() >= n ? Number(f[n - 1]) : -1; };
    const auto refuse = [&](size_t n, std::string why) {
        at = static_cast<int>(n);
        return why;
    };
    const auto outside = [&](size_t n, const char* name, long long lo, long long hi) {
        return refuse(n, xbase::Format("field %zu (%s) '%s' is outside %lld to %lld", n, name,
                                       field(n).c_str(), lo, hi));
    };
    const bool serial = s.mode == kModeCom || s.mode == kModeModem;
    // On a serial line unit 0 is the broadcast, which no slave answers, and 248 to 255 are
    // reserved.
    const long long lowest = serial ? 1 : 0, highest = serial ? 247 : 255;
    if (f.size() >= 1 && (value(1) < lowest || value(1) > highest))
        return outside(1, "slave number", lowest, highest);
    if (s.mode == kModeCom) {
        // There is no size test here because the default port is empty: COM mode with the field
        // left off is refused as well.
        if (field(5).empty())
            return refuse(
                5,
                "field 5 (serial port) is empty; COM mode needs a port (COM1: or a device path)");
        // A rate from 1 up passes even if kBaudList lacks it.
        if (f.size() >= 6 && value(6) < 1)
            return refuse(
                6, xbase::Format("field 6 (baud rate) '%s' is no baud rate", field(6).c_str()));
        // kDataBitsList also offers 4, which is refused here; the dialog's EntryProblem finds such
        // entries through this check.
        if (f.size() >= 7 && (value(7) < 5 || value(7) > 8))
            return outside(7, "data bits", 5, 8);
        // A serial port here sends one or two stop bits.
        if (s.stopBits == 1)
            return refuse(9, "field 9 (stop bits) '1.5' cannot be set on a serial port; 1 or 2");
    }
    if (s.mode == kModeTcp) {
        if (s.protocol == 1)
            return refuse(2, "field 2 (protocol) 'ASCII': ASCII framing cannot run over TCP/IP");
        if (f.size() >= 11 && field(11).empty())
            return refuse(11,
                          "field 11 (IP address) is empty; TCP/IP mode needs the slave's address");
        // The parser keeps a port 0 as 0, so it is this check that stops it, and in TCP/IP mode
        // alone.
        if (f.size() >= 12 && (value(12) < 1 || value(12) > 65535))
            return outside(12, "TCP port", 1, 65535);
    }
    // From here on the checks apply in every mode, OFFLINE included.
    if (f.size() >= 13 && (value(13) < 1 || value(13) > 10000))
        return outside(13, "pause between jobs", 1, 10000);
    if (f.size() >= 14 && (value(14) < 1 || value(14) > 30))
        return outside(14, "reply time-out", 1, 30);
    if (f.size() >= 20 && value(20) < 1)
        return refuse(
            20, xbase::Format("field 20 (maximum block size) '%s' is no block size of 1 or more",
                              field(20).c_str()));
    return std::string();
}

// Used on the modem line, port and IP address. The other fields are numbers or list entries, none
// of which holds a comma.
std::string WithoutCommas(std::string text) {
    std::string out;
    for (char c : text)
        if (c != ',')
            out += c;
    return out;
}

}  // namespace

// Gives an empty string, not null, for an unknown id, so the result can go straight into a
// std::string. The texts are literals that live as long as the program.
const char* ModbusListString(int id) {
    for (const ListString& l : kLists)
        if (l.id == id)
            return l.text;
    return "";
}

std::vector<std::string> ModbusListEntries(int id) {
    const std::string text = ModbusListString(id);
    return text.empty() ? std::vector<std::string>() : Split(text, '\n');
}

// Each has(n) guards its read, so a shorter text leaves the rest of s as the caller passed it, and
// fields past the twentieth are not looked at. A field that is present but empty still counts as
// present: an empty baud rate reads as 0, not as the default 9600.
void ParseModbusConnection(const std::string& text, ModbusSettings& s) {
    const std::vector<std::string> f = driverkit::TrimmedFields(text);
    const size_t n = f.size();
    auto has = [&](size_t field) { return n >= field; };
    auto at = [&](size_t field) -> const std::string& { return f[field - 1]; };
    if (has(1))
        s.slave = static_cast<int>(Clamp(Number(at(1)), 0, 255));
    if (has(2))
        s.protocol = Index(kProtocolList, at(2));
    if (has(3))
        s.mode = Index(kModeList, at(3));
    if (has(4))
        s.modemLine = at(4);
    if (has(5))
        s.port = at(5);
    // The bounds are those of 32 bits because long is that narrow on some platforms, Windows among
    // them; the cast then loses nothing.
    if (has(6))
        s.baud = static_cast<long>(Clamp(Number(at(6)), INT32_MIN, INT32_MAX));
    if (has(7))
        s.dataBits = static_cast<int>(Clamp(Number(at(7)), INT32_MIN, INT32_MAX));
    if (has(8))
        s.parity = Index(kParityList, at(8));
    if (has(9))
        s.stopBits = Index(kStopBitsList, at(9));
    if (has(10))
        s.flow = Index(kFlowList, at(10));
    if (has(11))
        s.ip = at(11);
    if (has(12))
        s.tcpPort = static_cast<unsigned>(std::min<unsigned long long>(Unsigned(at(12)), 65535));
    // A negative or unreadable text comes out of Unsigned as 0 and is raised to 1, and '20000' is
    // lowered to 10000. The pause thus stays within 1 to 10000, and the reply time-out below stays
    // within 1 to 30 in the same way.
    if (has(13)) {
        const unsigned long long v = std::min<unsigned long long>(Unsigned(at(13)), 10000);
        s.pauseMs = v == 0 ? 1 : static_cast<unsigned long>(v);
    }
    if (has(14)) {
        const unsigned long long v = std::min<unsigned long long>(Unsigned(at(14)), 30);
        s.timeoutS = v == 0 ? 1 : static_cast<unsigned long>(v);
    }
    // Fields 15 to 19 in the order of the text; this array is what ties each number to its flag.
    // Any value other than 0 is stored as 1, so a '2' is written back as 1.
    int* flags[] = {&s.pduModel, &s.singleCoils, &s.decimal, &s.singleRegisters, &s.swapped};
    for (size_t i = 0; i < 5; ++i)
        if (has(15 + i))
            *flags[i] = Number(at(15 + i)) != 0 ? 1 : 0;
    if (has(20))
        s.blockSize =
            static_cast<unsigned>(std::min<unsigned long long>(Unsigned(at(20)), UINT32_MAX));
}

ModbusSettings ParseModbusConnection(const std::string& text) {
    ModbusSettings s;
    ParseModbusConnection(text, s);
    return s;
}

namespace {

// ModbusConnectionProblem, with the field named in `at` (0 for the text as a whole).
std::string TextProblem(const std::string& text, int& at) {
    const std::vector<std::string> f = driverkit::TrimmedFields(text);
    // `at` still holds the caller's value here and in the next check, so ModbusConnectionProblem,
    // which starts it at 0, reports the text as a whole.
    if (text.find_first_not_of(" \t") == std::string::npos)
        return "the connection text is empty";
    // Has to come before the loop, which indexes the 20 names by field.
    if (f.size() > 20)
        return "the connection text has " + std::to_string(f.size()) +
               " fields; a Modbus text has at most 20";
    static const char* const kNames[20] = {"slave number",       "protocol",
                                           "operating mode",     "modem line",
                                           "serial port",        "baud rate",
                                           "data bits",          "parity",
                                           "stop bits",          "flow control",
                                           "IP address",         "TCP port",
                                           "pause between jobs", "reply time-out",
                                           "address model",      "coil write function",
                                           "address entry",      "register write function",
                                           "double-word order",  "maximum block size"};
    for (size_t i = 0; i < f.size(); ++i) {
        const size_t field = i + 1;
        const std::string named =
            "field " + std::to_string(field) + " (" + kNames[i] + ") '" + f[i] + "'";
        int list = 0;
        // Sorts the fields into choices, which get a list to look in, free texts, which go on to
        // the next field, and numbers. Baud rate and data bits count as numbers although they have
        // lists, so a rate of 12345 passes.
        switch (field) {
            case 2:
                list = kProtocolList;
                break;
            case 3:
                list = kModeList;
                break;
            case 8:
                list = kParityList;
                break;
            case 9:
                list = kStopBitsList;
                break;
            case 10:
                list = kFlowList;
                break;
            case 4:
            case 5:
            case 11:
                continue;  // free text
            default:
                break;
        }
        // Set before the checks so that either refusal below reports this field.
        at = static_cast<int>(field);
        if (list != 0) {
            // The same lookup as in Index, but where the parser settles for entry 0 this refuses
            // and lists the entries that would do.
            if (driverkit1::FindListIndex(ModbusListString(list), f[i].c_str(), '\n') >= 0)
                continue;
            std::string entries;
            for (const std::string& entry : ModbusListEntries(list))
                entries += (entries.empty() ? "" : ", ") + entry;
            return named + " is none of " + entries;
        }
        // Blanks, a sign and digits, nothing else.
        size_t pos = f[i].find_first_not_of(" \t");
        if (pos != std::string::npos && (f[i][pos] == '-' || f[i][pos] == '+'))
            ++pos;
        const size_t digits = pos == std::string::npos ? std::string::npos
                                                       : f[i].find_first_not_of("0123456789", pos);
        const bool number = pos != std::string::npos && digits != pos &&
                            (digits == std::string::npos ||
                             f[i].find_first_not_of(" \t", digits) == std::string::npos);
        if (!number)
            return named + " is no number";
    }
    // Reached once each field has passed on its own, since the ranges depend on the mode and a
    // misspelt mode would select the wrong ones.
    return RangeProblem(f, at);
}

}  // namespace

std::string ModbusConnectionProblem(const std::string& text, int* at) {
    int field = 0;
    std::string problem = TextProblem(text, field);
    // TextProblem leaves the last field it looked at in `field` even when it finds nothing, so a
    // good text is reported as 0 here.
    if (at)
        *at = problem.empty() ? 0 : field;
    return problem;
}

std::shared_ptr<const ModbusSettings> ReadModbusText(const std::string& text,
                                                     std::string& problem) {
    // The lambdas are needed because ParseModbusConnection is overloaded and
    // ModbusConnectionProblem has a second parameter, whose default a function pointer would not
    // carry.
    return driverkit::ReadChecked<ModbusSettings>(
        text, problem, [](const std::string& t) { return ModbusConnectionProblem(t); },
        [](const std::string& t, ModbusSettings& s) { ParseModbusConnection(t, s); });
}

std::string FormatModbusConnection(const ModbusSettings& s) {
    return xbase::Format("%d,%s,%s,%s,%s,%ld,%d,%s,%s,%s,%s,%u,%lu,%lu,%d,%d,%d,%d,%d,%u", s.slave,
                         Entry(kProtocolList, s.protocol).c_str(), Entry(kModeList, s.mode).c_str(),
                         WithoutCommas(s.modemLine).c_str(), WithoutCommas(s.port).c_str(), s.baud,
                         s.dataBits, Entry(kParityList, s.parity).c_str(),
                         Entry(kStopBitsList, s.stopBits).c_str(), Entry(kFlowList, s.flow).c_str(),
                         WithoutCommas(s.ip).c_str(), s.tcpPort, s.pauseMs, s.timeoutS, s.pduModel,
                         s.singleCoils, s.decimal, s.singleRegisters, s.swapped, s.blockSize);
}

std::string ModbusLine(const ModbusSettings& s) {
    switch (s.mode) {
        case kModeCom:
            return "COM " + s.port;
        case kModeTcp:
            return xbase::Format("TCP/IP %s:%u", s.ip.c_str(), s.tcpPort);
        case kModeModem:
            return "MODEM " + s.modemLine;
        default:
            return "OFFLINE";
    }
}

std::vector<std::string> ModbusSharedFields(const ModbusSettings& s) {
    std::vector<std::string> fields;
    const auto add = [&](int n, const char* name, const std::string& value) {
        fields.push_back(xbase::Format("field %d (%s) %s", n, name, value.c_str()));
    };
    // The serial parameters are added in COM mode alone, so two TCP/IP devices that differ just in
    // baud rate still agree. The port, modem line or address is left to ModbusLine, and flow
    // control is left out because it is stored but not applied.
    add(2, "protocol", Entry(kProtocolList, s.protocol));
    if (s.mode == kModeCom) {
        add(6, "baud rate", std::to_string(s.baud));
        add(7, "data bits", std::to_string(s.dataBits));
        add(8, "parity", Entry(kParityList, s.parity));
        add(9, "stop bits", Entry(kStopBitsList, s.stopBits));
    }
    add(13, "pause between jobs", std::to_string(s.pauseMs));
    add(14, "reply time-out", std::to_string(s.timeoutS));
    add(15, "address model", std::to_string(s.pduModel));
    add(16, "coil write function", std::to_string(s.singleCoils));
    add(18, "register write function", std::to_string(s.singleRegisters));
    add(19, "double-word order", std::to_string(s.swapped));
    add(20, "maximum block size", std::to_string(s.blockSize));
    return fields;
}

std::string ModbusSettings::WorkerKey() const {
    std::string key = ModbusLine(*this);
    for (const std::string& field : ModbusSharedFields(*this))
        key += ", " + field;
    return key;
}

driverkit::PortClaim ModbusSettings::Claim() const {
    // The claim names the bare port and carries the shared fields beside it, so two devices on one
    // port with different baud rates claim the same port with differing fields. TCP/IP and OFFLINE
    // devices return a default claim.
    if (mode == kModeCom)
        return {driverkit::PortClaim::kSerialPort, port, ModbusSharedFields(*this)};
    if (mode == kModeModem)
        return {driverkit::PortClaim::kModemLine, modemLine, ModbusSharedFields(*this)};
    return {};
}

}  // namespace modbus
