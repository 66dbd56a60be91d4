#pragma once
// The logic of the Modbus settings dialog (dialog 203), without widgets: the controls' contents
// started from a connection text, which controls the mode enables, and OK, which checks the
// ranges and writes the connection text. The dialog (CModbusDlg) only moves these values to and
// from widgets.

#include <array>
#include <string>
#include <vector>

#include "drivers/modbus/ModbusConnection.h"

namespace modbus {

// The dialog's controls (and their resource ids).
enum class ModbusDlgControl {
    kNone = 0,
    kSlave = 201,
    kProtocol = 206,
    kCoilWrite = 218,
    kRegisterWrite = 223,
    kAddressModel = 219,
    kAddressEntry = 221,
    kWordOrder = 224,
    kBlockSize = 225,
    kTimeout = 220,
    kPause = 1009,
    kModeOffline = 213,
    kModeModem = 211,
    kModeCom = 215,
    kModeTcp = 216,
    kModemLine = 214,
    kPort = 1000,
    kBaud = 1017,
    kDataBits = 207,
    kParity = 202,
    kStopBits = 203,
    kFlow = 208,
    kIp = 212,
    kTcpPort = 217,
};

struct ModbusDlgValues {
    std::string slave;
    int protocol = 0;       // "Modbus RTU", "Modbus ASCII"
    int coilWrite = 0;      // 0: function 5, 1: function 15
    int registerWrite = 1;  // 0: function 6, 1: function 16
    int addressModel = 0;   // 0: PDU model, 1: Data model
    int addressEntry = 0;   // 0: decimal, 1: hexadecimal
    int wordOrder = 0;      // 0: normal, 1: swapped
    std::string blockSize, timeout, pause;
    int mode = kModeOffline;
    std::string modemLine;  // "<kein>": none
    std::string port;       // "COM1:" ...
    int baud = 0;           // index in string 5002
    int dataBits = 0;       // index in string 5003
    int parity = 0, stopBits = 0, flow = 0;
    std::array<int, 4> ip{127, 0, 0, 1};
    std::string tcpPort;
};

struct ModbusDlgProblem {
    ModbusDlgControl control = ModbusDlgControl::kNone;
    std::string message;
};

class CModbusDlgLogic {
public:
    static constexpr const char* kNoModem = "<kein>";

    explicit CModbusDlgLogic(const std::string& connection);

    ModbusDlgValues& Values() { return m_values; }
    const ModbusDlgValues& Values() const { return m_values; }

    static std::string Caption();
    // The entries of the fixed lists, in index order.
    static std::vector<std::string> Entries(ModbusDlgControl list);
    // The modem list: "<kein>", then the line names in order of their names.
    static std::vector<std::string> ModemEntries(std::vector<std::string> lines);
    // The entry that begins with the text (case ignored); -1 when none does.
    static int ModemEntryIndex(const std::vector<std::string>& entries, const std::string& text);
    // Whether the control can be used in the mode chosen now.
    bool IsEnabled(ModbusDlgControl control) const;
    // What the dialog says of the choice now: that the server refuses ASCII over TCP/IP; empty
    // for any other choice.
    std::string Note() const;
    // Why an entry of a serial line's list cannot work on the serial port, the only place that
    // list is used (as the server refuses it); empty when it can. The dialog does not offer such
    // an entry.
    static std::string EntryProblem(ModbusDlgControl list, int index);

    // OK: the connection text, or false and the problem (the dialog then stays open): a value
    // outside its control's range, or a text the server would refuse, with the server's reason
    // and the control of the field it names.
    bool Ok(std::string& connection, ModbusDlgProblem& problem) const;

private:
    ModbusDlgValues m_values;
    ModbusSettings m_start;  // as the text had it: fields the dialog does not show keep it
    std::array<int, 4> m_shownIp{};
};

}  // namespace modbus
