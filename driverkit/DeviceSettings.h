#pragma once
// What a device is, decided once. A server class reads each device's connection text in one
// place, its reader (CXLink::ReadConnection), into the typed settings of its family; the same
// settings serve the class's check of the text (a text that cannot work is refused and named),
// the worker key (devices whose settings run alike share one worker), the claim of what the
// device holds while it runs (a serial port, a modem line, a data file) and the worker that runs
// the device, which never reads the text again.

#include <memory>
#include <string>
#include <vector>

namespace driverkit {

// A port, line or file a device holds while it runs, and the terms it holds it by. It is opened
// once, by the first device's terms: devices of one process that name it must agree on them, or
// the later one is refused and named.
struct PortClaim {
    enum Kind { kNone, kSerialPort, kModemLine, kDataFile };
    Kind kind = kNone;
    std::string name;                // as the text names it: "COM1", "/dev/ttyUSB0", a path
    std::vector<std::string> terms;  // as the engineer reads them: "field 2 (baud rate) 19200"
};

class CDeviceSettings {
public:
    virtual ~CDeviceSettings() = default;
    // Every setting that changes what a worker runs (the mode, ONLINE, OFFLINE or a simulation,
    // the address, port and application, the line), as one text: devices of one class share a
    // worker exactly when their keys are equal.
    virtual std::string WorkerKey() const = 0;
    // What the device holds while it runs; nothing by default (a simulation holds nothing).
    virtual PortClaim Claim() const { return {}; }

    // A family's settings compare field by field; this part holds none.
    bool operator==(const CDeviceSettings&) const = default;
};

using DeviceSettingsPtr = std::shared_ptr<const CDeviceSettings>;

// A reader made of a family's check, which names the first field of a text that cannot work,
// and its parse, which reads a text that can into the settings.
template <class Settings, class Check, class Parse>
std::shared_ptr<const Settings> ReadChecked(const std::string& text, std::string& problem,
                                            Check check, Parse parse) {
    problem = check(text);
    if (!problem.empty())
        return nullptr;
    auto settings = std::make_shared<Settings>();
    parse(text, *settings);
    return settings;
}

// The settings of a class whose text is opaque to the framework: the text itself is the key.
class CTextSettings : public CDeviceSettings {
public:
    explicit CTextSettings(std::string text) : m_text(std::move(text)) {}
    std::string WorkerKey() const override { return m_text; }

private:
    std::string m_text;
};

// The one registry of what the devices of this process hold, for every class and family.
// ClaimPort records `owner`'s claim in place of what it held: empty when the port is free or
// held by the same terms, else why not, naming the port and the first term in which the two
// devices differ (and `owner` then holds nothing). Serial ports compare by their device path, so
// "COM1", "COM1:" and the path COM1 maps to are one port; data files by their absolute path.
std::string ClaimPort(const void* owner, const PortClaim& claim);
void ReleasePort(const void* owner);

}  // namespace driverkit
