/*
 * Holds what the Modbus settings dialog shows and turns it back into a connection text. The
 * constructor parses the text into m_start and translates that into the list indexes and strings
 * of m_values, which the dialog edits through Values(). IsEnabled and Note answer from the current
 * m_values, so they have to be asked again after a change. Ok lays m_values over a copy of
 * m_start, formats the result and puts it through ModbusConnectionProblem, the check the device's
 * reader also uses. The constructor and Ok mirror each other: a mapping changed in one must be
 * changed in the other.
 */
#include "drivers/modbus/ModbusDlgLogic.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/Format.h"
#include "platform/text/NoCase.h"

namespace modbus {

namespace {

using C = ModbusDlgControl;

// The entry that begins with the text; entry 0 when none does.
int IndexByPrefix(const std::vector<std::string>& entries, const std::string& text) {
    // The first match wins. Each listed baud rate still finds itself, because no entry before it
    // begins with the same digits.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].compare(0, text.size(), text) == 0)
            return static_cast<int>(i);
    return 0;
}

// The four numbers of a dotted address; 127.0.0.1 for anything else (a host name).
std::array<int, 4> IpParts(const std::string& text) {
    std::array<int, 4> parts{};
    size_t from = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', from);
        // The first three parts must be followed by a dot and the fourth must not be: '10.0.0'
        // fails at the third part, '1.2.3.4.5' at the fourth.
        if ((i < 3) == (dot == std::string::npos))
            return {127, 0, 0, 1};
        const std::string part = text.substr(from, i < 3 ? dot - from : std::string::npos);
        char* end = nullptr;
        const long v = std::strtol(part.c_str(), &end, 10);
        // An empty part needs its own test: strtol stops at the terminator there, which looks like
        // a complete number 0.
        if (part.empty() || *end != '\0' || v < 0 || v > 255)
            return {127, 0, 0, 1};
        parts[static_cast<size_t>(i)] = static_cast<int>(v);
        from = dot + 1;
    }
    return parts;
}

bool ReadNumber(const std::string& text, long lo, long hi, long& out) {
    size_t a = text.find_first_not_of(" \t");
    size_t b = text.find_last_not_of(" \t");
    // Blank input is refused here; the trimmed text below therefore has at least one character,
    // and strtol stopping short of its end means it is no whole number.
    if (a == std::string::npos)
        return false;
    const std::string t = text.substr(a, b - a + 1);
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number fail.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(t.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    // Written on success alone; a refused text leaves the caller's value as it was.
    out = v;
    return true;
}

// The control that edits a field of the connection text.
ModbusDlgControl ControlOfField(int field) {
    // Entry 0 is a filler so that the field number is the index; the rest follow the order of the
    // connection text. Field 3, the mode, has four controls and is represented by kModeOffline.
    static constexpr C kControls[] = {
        C::kNone,         C::kSlave,     C::kProtocol,     C::kModeOffline,   C::kModemLine,
        C::kPort,         C::kBaud,      C::kDataBits,     C::kParity,        C::kStopBits,
        C::kFlow,         C::kIp,        C::kTcpPort,      C::kPause,         C::kTimeout,
        C::kAddressModel, C::kCoilWrite, C::kAddressEntry, C::kRegisterWrite, C::kWordOrder,
        C::kBlockSize};
    return field >= 1 && field <= 20 ? kControls[field] : C::kNone;
}

}  // namespace

CModbusDlgLogic::CModbusDlgLogic(const std::string& connection)
    : m_start(ParseModbusConnection(connection)) {
    const ModbusSettings& s = m_start;
    ModbusDlgValues& v = m_values;
    v.slave = std::to_string(s.slave);
    v.protocol = s.protocol;
    // The lists put the single-write function, the PDU model and decimal entry first, so a flag of
    // 1 becomes index 0. Word order is the exception: there index 1 means swapped, just like the
    // flag.
    v.coilWrite = s.singleCoils ? 0 : 1;
    v.registerWrite = s.singleRegisters ? 0 : 1;
    v.addressModel = s.pduModel ? 0 : 1;
    v.addressEntry = s.decimal ? 0 : 1;
    v.wordOrder = s.swapped ? 1 : 0;
    v.blockSize = std::to_string(s.blockSize);
    v.timeout = std::to_string(s.timeoutS);
    v.pause = std::to_string(s.pauseMs);
    v.mode = s.mode;
    // An empty modem line is shown as the '<kein>' entry, and Ok turns that entry back into an
    // empty text.
    v.modemLine = s.modemLine.empty() ? kNoModem : s.modemLine;
    v.port = s.port;
    v.baud = IndexByPrefix(ModbusListEntries(kBaudList), std::to_string(s.baud));
    v.dataBits = IndexByPrefix(ModbusListEntries(kDataBitsList), std::to_string(s.dataBits));
    v.parity = s.parity;
    v.stopBits = s.stopBits;
    v.flow = s.flow;
    v.ip = IpParts(s.ip);
    m_shownIp = v.ip;
    v.tcpPort = std::to_string(s.tcpPort);
}

std::string CModbusDlgLogic::Caption() {
    return "Anschluß für Modbus (TCP/IP, Modem, seriell)";
}

std::vector<std::string> CModbusDlgLogic::Entries(ModbusDlgControl list) {
    // The order of each list is the index that m_values holds, so it has to agree with the
    // constructor and Ok. The protocol texts are for display; the connection text uses 'RTU' and
    // 'ASCII' from kProtocolList.
    switch (list) {
        case C::kProtocol:
            return {"Modbus RTU", "Modbus ASCII"};
        case C::kCoilWrite:
            return {"05 (0x05) Write Single Coil", "15 (0x0F) Write Multiple Coils"};
        case C::kRegisterWrite:
            return {"06 (0x06) Write Single Register", "16 (0x10) Write Multiple Registers"};
        case C::kAddressModel:
            return {"Modbus PDU Model - mit 0 beginnend", "Modbus Data Model - mit 1 beginnend"};
        case C::kAddressEntry:
            return {"dezimal (0 - 32767)", "hexadezimal (0 - 7FFF)"};
        case C::kWordOrder:
            return {"normal (LOWORD = %RW0, HIWORD = %RW1)",
                    "gedreht (HIWORD = %RW0, LOWORD = %RW1)"};
        case C::kPort: {
            std::vector<std::string> ports;
            for (int n = 1; n <= 32; ++n)
                ports.push_back(xbase::Format("COM%d:", n));
            return ports;
        }
        case C::kBaud:
            return ModbusListEntries(kBaudList);
        case C::kDataBits:
            return ModbusListEntries(kDataBitsList);
        case C::kParity:
            return ModbusListEntries(kParityList);
        case C::kStopBits:
            return ModbusListEntries(kStopBitsList);
        case C::kFlow:
            return ModbusListEntries(kFlowList);
        default:
            return {};
    }
}

std::vector<std::string> CModbusDlgLogic::ModemEntries(std::vector<std::string> lines) {
    // Sorting comes before '<kein>' is inserted, which keeps that entry first. Names that differ
    // just in case stay in the order they were given.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        return platform::text::CompareNoCase(a, b) < 0;
    });
    lines.insert(lines.begin(), kNoModem);
    return lines;
}

int CModbusDlgLogic::ModemEntryIndex(const std::vector<std::string>& entries,
                                     const std::string& text) {
    // The first match is returned, and a missing name gives -1, not entry 0 as in IndexByPrefix,
    // so the caller can tell that the line is not in the list.
    for (size_t i = 0; i < entries.size(); ++i)
        if (platform::text::StartsWithNoCase(entries[i], text))
            return static_cast<int>(i);
    return -1;
}

bool CModbusDlgLogic::IsEnabled(ModbusDlgControl control) const {
    // This governs use of the controls, not validation: Ok still checks the TCP port text in COM
    // mode, where the control is disabled.
    switch (control) {
        case C::kModemLine:
            return m_values.mode == kModeModem;
        case C::kPort:
        case C::kBaud:
        case C::kDataBits:
        case C::kParity:
        case C::kStopBits:
        case C::kFlow:
            return m_values.mode == kModeCom;
        case C::kIp:
        case C::kTcpPort:
            return m_values.mode == kModeTcp;
        default:
            return true;
    }
}

// This is advice while the user chooses; Ok refuses the same combination with field 2, which leads
// to kProtocol.
std::string CModbusDlgLogic::Note() const {
    // ASCII has no framing over TCP/IP: the server refuses such a device when it starts.
    if (m_values.mode == kModeTcp && m_values.protocol == 1)
        return "Modbus ASCII ist über TCP/IP nicht möglich: der Server bedient dieses Gerät so "
               "nicht. Wählen Sie Modbus RTU für TCP/IP.";
    return std::string();
}

std::string CModbusDlgLogic::EntryProblem(ModbusDlgControl list, int index) {
    const std::vector<std::string> entries = Entries(list);
    if (index < 0 || static_cast<size_t>(index) >= entries.size())
        return std::string();
    // The server's own check of a serial text that holds the entry.
    ModbusSettings s;
    // The rest of the device has to pass in COM mode so that any problem found comes from the
    // entry. The default slave 0 and the empty default port would both be refused there.
    s.slave = 1;
    s.mode = kModeCom;
    s.port = "COM1:";
    const char* entry = entries[static_cast<size_t>(index)].c_str();
    // Baud rate and data bits are stored as numbers and need converting, while the other lists are
    // stored by index. Data bits entry 0 becomes 4 and is refused as outside 5 to 8; stop bits
    // entry 1 is '1.5' and is refused too.
    switch (list) {
        case C::kBaud:
            s.baud = std::atol(entry);
            break;
        case C::kDataBits:
            s.dataBits = std::atoi(entry);
            break;
        case C::kParity:
            s.parity = index;
            break;
        case C::kStopBits:
            s.stopBits = index;
            break;
        case C::kFlow:
            s.flow = index;
            break;
        default:
            return std::string();
    }
    return ModbusConnectionProblem(FormatModbusConnection(s));
}

bool CModbusDlgLogic::Ok(std::string& connection, ModbusDlgProblem& problem) const {
    const ModbusDlgValues& v = m_values;
    problem = ModbusDlgProblem();
    // Starts from the parsed text so that a host name in ip survives when the address was not
    // edited; the other connection fields are overwritten below.
    ModbusSettings s = m_start;
    // The order of this table matters, as the values are picked out by position after the loop.
    // The ranges hold for all modes, so port 0 and slave 0 pass here, and the check at the end
    // refuses them where the mode does not allow them. The limit of 999 for the block size is the
    // dialog's own.
    struct Field {
        const std::string& text;
        C control;
        long lo, hi;
        long value;
    } fields[] = {
        {v.slave, C::kSlave, 0, 255, 0},         {v.pause, C::kPause, 1, 10000, 0},
        {v.tcpPort, C::kTcpPort, 0, 65535, 0},   {v.timeout, C::kTimeout, 1, 30, 0},
        {v.blockSize, C::kBlockSize, 1, 999, 0},
    };
    for (Field& f : fields) {
        if (!ReadNumber(f.text, f.lo, f.hi, f.value)) {
            problem = {f.control,
                       xbase::Format("Enter a whole number from %ld to %ld.", f.lo, f.hi)};
            return false;
        }
    }
    s.slave = static_cast<int>(fields[0].value);
    s.pauseMs = static_cast<unsigned long>(fields[1].value);
    s.tcpPort = static_cast<unsigned>(fields[2].value);
    s.timeoutS = static_cast<unsigned long>(fields[3].value);
    s.blockSize = static_cast<unsigned>(fields[4].value);
    s.protocol = v.protocol == 1 ? 1 : 0;
    s.singleCoils = v.coilWrite == 0 ? 1 : 0;
    s.singleRegisters = v.registerWrite == 0 ? 1 : 0;
    s.pduModel = v.addressModel == 0 ? 1 : 0;
    s.decimal = v.addressEntry == 0 ? 1 : 0;
    s.swapped = v.wordOrder == 1 ? 1 : 0;
    s.mode = v.mode;
    s.modemLine = v.modemLine == kNoModem ? std::string() : v.modemLine;
    s.port = v.port;
    // An index outside the list, such as -1, gives the first entry. Index 11 of the baud list is
    // '9600', which atol turns into 9600. front() needs a list that is not empty, which holds for
    // the two used here.
    auto entry = [](int list, int index) {
        const std::vector<std::string> e = ModbusListEntries(list);
        return index >= 0 && static_cast<size_t>(index) < e.size() ? e[static_cast<size_t>(index)]
                                                                   : e.front();
    };
    s.baud = std::atol(entry(kBaudList, v.baud).c_str());
    s.dataBits = std::atoi(entry(kDataBitsList, v.dataBits).c_str());
    s.parity = v.parity;
    s.stopBits = v.stopBits;
    s.flow = v.flow;
    // A host name stays unless the user changed the address it was shown as.
    if (v.ip != m_shownIp || m_start.ip.empty())
        s.ip = xbase::Format("%d.%d.%d.%d", v.ip[0], v.ip[1], v.ip[2], v.ip[3]);
    // What the server would refuse is refused here, for the same reason.
    const std::string text = FormatModbusConnection(s);
    int field = 0;
    // The formatted text is checked, not s, so the verdict is on exactly what would be stored: a
    // port made up of commas has become empty by now and is refused in COM mode.
    const std::string why = ModbusConnectionProblem(text, &field);
    if (!why.empty()) {
        problem = {ControlOfField(field), why};
        return false;
    }
    // Assigned last, so a refused OK leaves the caller's text untouched.
    connection = text;
    return true;
}

}  // namespace modbus
