#pragma once
// The connection text of a Modbus device: twenty comma-separated fields, taken by position and
// each without the blanks around it; missing fields at the end keep their defaults. Choice fields
// are stored as the text of a list entry and read back as its index (an unknown text is entry 0).
// The class reads a text with ReadModbusText, which the worker's settings come from and the
// dialog's OK passes through.

#include <memory>
#include <string>
#include <vector>

#include "driverkit/DeviceSettings.h"

namespace modbus {

// The lists of choices, by their string ids.
enum ModbusList : int {
    kProtocolList = 5000,
    kModeList = 5001,
    kBaudList = 5002,
    kDataBitsList = 5003,
    kParityList = 5004,
    kStopBitsList = 5006,
    kFlowList = 5007,
};

enum ModbusMode : int { kModeOffline = 0, kModeModem = 1, kModeCom = 2, kModeTcp = 3 };

struct ModbusSettings : driverkit::CDeviceSettings {
    int slave = 0;     // 0..255
    int protocol = 0;  // 0 RTU, 1 ASCII
    int mode = kModeOffline;
    std::string modemLine;
    std::string port;  // "COM1:" or a device path
    long baud = 9600;
    int dataBits = 8;
    int parity = 2;    // even, odd, none, mark, space
    int stopBits = 0;  // one, one and a half, two
    int flow = 2;      // XON/XOFF, hardware, none: stored, not applied
    std::string ip = "127.0.0.1";
    unsigned tcpPort = 502;
    unsigned long pauseMs = 25;   // 1..10000
    unsigned long timeoutS = 10;  // 1..30
    int pduModel = 1;             // 0: item addresses start at 1
    int singleCoils = 1;          // 0: function 15
    int decimal = 1;              // 0: item addresses in hexadecimal
    int singleRegisters = 0;      // 1: function 6
    int swapped = 0;              // 1: the lower address holds the high word
    unsigned blockSize = 64;

    // The line and every field the worker runs by: all but the slave number and the address
    // entry, which are each device's own.
    std::string WorkerKey() const override;
    // A serial port or modem line, held by the fields its worker runs by: one worker drives it.
    driverkit::PortClaim Claim() const override;
};

// The entries of a list ("\n"-separated in its string); empty for an unknown id.
const char* ModbusListString(int id);
std::vector<std::string> ModbusListEntries(int id);

// Reads the fields into s, which holds the defaults for the fields the text does not have.
// It cannot fail.
void ParseModbusConnection(const std::string& text, ModbusSettings& s);
ModbusSettings ParseModbusConnection(const std::string& text);
// Whether the text reads as written and can work: empty when it does, else why not (the first
// field that does not, its number in *field when asked). Reading a text that does not would run
// a device its engineer did not ask for: a typo in the mode field would be simulation. Modbus
// ASCII has no framing over TCP/IP.
std::string ModbusConnectionProblem(const std::string& text, int* field = nullptr);
// The class's reader: the settings of a text, or null with why not.
std::shared_ptr<const ModbusSettings> ReadModbusText(const std::string& text, std::string& problem);
// All twenty fields. A comma inside a text field would shift every field behind it: it is
// dropped.
std::string FormatModbusConnection(const ModbusSettings& s);

// The line a device's mode uses: "COM " and the port, "MODEM " and the line, "TCP/IP " and
// host:port, or "OFFLINE".
std::string ModbusLine(const ModbusSettings& s);
// The fields a worker runs by besides its line, each as "field N (name) value": what devices
// that share a worker must agree on. The slave number and the address entry are each
// device's own.
std::vector<std::string> ModbusSharedFields(const ModbusSettings& s);

}  // namespace modbus
