#include "drivers/modbus/ModbusConnection.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>

#include "base/Format.h"
#include "driverkit1/TextHelpers.h"

namespace modbus {

namespace {

struct ListString {
    int id;
    const char* text;
};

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
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        if (value > (LLONG_MAX - digit) / 10)
            return negative ? LLONG_MIN : LLONG_MAX;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

long long Clamp(long long v, long long lo, long long hi) {
    return v < lo ? lo : v > hi ? hi : v;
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

std::string WithoutCommas(std::string text) {
    std::string out;
    for (char c : text)
        if (c != ',')
            out += c;
    return out;
}

}  // namespace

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

void ParseModbusConnection(const std::string& text, ModbusSettings& s) {
    const std::vector<std::string> f = Split(text, ',');
    const size_t n = text.empty() ? 0 : f.size();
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
    if (has(13)) {
        const unsigned long long v = std::min<unsigned long long>(Unsigned(at(13)), 10000);
        s.pauseMs = v == 0 ? 1 : static_cast<unsigned long>(v);
    }
    if (has(14)) {
        const unsigned long long v = std::min<unsigned long long>(Unsigned(at(14)), 30);
        s.timeoutS = v == 0 ? 1 : static_cast<unsigned long>(v);
    }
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

std::string ModbusConnectionProblem(const std::string& text) {
    const std::vector<std::string> f = Split(text, ',');
    if (text.find_first_not_of(" \t") == std::string::npos)
        return "the connection text is empty";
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
        if (list != 0) {
            if (driverkit1::FindListIndex(ModbusListString(list), f[i].c_str(), '\n') >= 0)
                continue;
            std::string entries;
            for (const std::string& entry : ModbusListEntries(list))
                entries += (entries.empty() ? "" : ", ") + entry;
            return named + " is none of " + entries;
        }
        // Blanks, a sign and digits, nothing else.
        size_t at = f[i].find_first_not_of(" \t");
        if (at != std::string::npos && (f[i][at] == '-' || f[i][at] == '+'))
            ++at;
        const size_t digits =
            at == std::string::npos ? std::string::npos : f[i].find_first_not_of("0123456789", at);
        const bool number = at != std::string::npos && digits != at &&
                            (digits == std::string::npos ||
                             f[i].find_first_not_of(" \t", digits) == std::string::npos);
        if (!number)
            return named + " is no number";
    }
    return std::string();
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

std::string ModbusWorkerKey(const ModbusSettings& s) {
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

}  // namespace modbus
