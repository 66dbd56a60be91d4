#pragma once
// The connection text of the S7 TCP/IP and S7 LAN classes: a comma list whose fields by
// position are the settings below (missing or empty fields keep their defaults). The classes
// read it with ReadS7H1Text, the settings dialog starts from ParseS7H1Connection and writes it
// in its shortest form.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "driverkit/ConnectionFields.h"
#include "driverkit/DeviceSettings.h"

namespace siemens {

struct S7H1Settings : driverkit::CDeviceSettings {
    enum class Mode { kOnline, kOffline, kRandom, kOnlineSimulation };
    // Connection modes of field 10 (the dialog's list).
    static constexpr int kConnectionModes = 5;
    static constexpr int kDefaultBlock = 111;

    std::string ip;  // field 0, dotted; the worker key of CS7H1
    int rack = 0;
    int slot = 2;
    uint32_t receiveTimeout = 5000;
    uint32_t sendTimeout = 5000;
    uint32_t connectTimeout = 10000;
    uint32_t interval = 25;
    Mode mode = Mode::kOnline;
    bool modeGiven = false;  // field 7 present
    int readBlock = kDefaultBlock;
    int writeBlock = kDefaultBlock;
    int connectionMode = 0;  // 0 to 4
    uint32_t subnetId = 0;
    long destMpi = 0;
    uint32_t inputBlock = 100;  // the data block that replaces the inputs
    bool maskOn = false;
    uint32_t maskBlock = 101;
    uint32_t maskSize = 2048;
    int fieldCount = 0;  // fields in the text that was parsed

    bool operator==(const S7H1Settings&) const = default;
    // Every field: devices on one PLC whose texts read alike share one connection.
    std::string WorkerKey() const override;
};

// Parse results.
constexpr int kS7TextEmpty = -9;
constexpr int kS7TextTooManyFields = -22;
constexpr int kS7MaxFields = 17;

// Reads a connection text into `out` (starting from the defaults): 0, kS7TextEmpty when the
// text has no field, kS7TextTooManyFields for 18 fields or more.
int ParseS7H1Connection(const std::string& text, S7H1Settings& out);

// Why a text does not read as written, or empty when it does: no field, 18 fields or more, an
// address that is not dotted (four numbers 0 to 255), a number that is none or outside its
// field's range (rack 0 to 7, slot 0 to 31: the TSAP byte holds no more), or a mode word that
// is none of the four. The input mask is on for any number but 0, as the dialog reads it.
std::string S7H1ConnectionProblem(const std::string& text);
// The classes' reader: the settings of a text, or null with why not.
std::shared_ptr<const S7H1Settings> ReadS7H1Text(const std::string& text, std::string& problem);

// The shortest text that reads back to the settings: trailing fields at their defaults are
// left out.
std::string FormatS7H1Connection(const S7H1Settings& settings);

// The library mode (0, 1, 2, 10, 11) of a connection mode; 0 for an unknown one.
int S7LibraryMode(int connectionMode);

// Field 0 split at dots into four numbers (missing ones 0), and back ("%d.%d.%d.%d").
std::array<int, 4> S7IpParts(const std::string& ip);
std::string S7IpText(const std::array<int, 4>& parts);

// The ranges a rack and slot must fit (3 and 5 bits of the TSAP byte).
constexpr int kS7MaxRack = 7;
constexpr int kS7MaxSlot = 31;

}  // namespace siemens
