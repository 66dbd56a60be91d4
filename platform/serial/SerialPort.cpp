/*
 * Turns a port name into an open port and holds the parts common to all ports: the settings check,
 * the timed break and the error text. OpenSerialPort first resolves the name through
 * SerialDevicePath, then picks the fake line or termios by the resulting path. Configure checks
 * the settings before the port's own DoConfigure sees them.
 */
#include "platform/serial/SerialPort.h"

#include <charconv>

#include "platform/registry/KnownSettings.h"
#include "platform/serial/FakeLine.h"
#include "platform/serial/SerialSleep.h"
#include "platform/serial/TermiosPort.h"
#include "platform/text/NoCase.h"

namespace platform {

namespace {

constexpr const char* kSettingKey = settings::kSerialPort.key;
constexpr std::string_view kFakePrefix = kFakeSerialPrefix;

void SetError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

}  // namespace

std::string CheckLineSettings(const LineSettings& s) {
    if (s.baud == 0)
        return "baud rate 0 is not a rate";
    if (s.dataBits < 5 || s.dataBits > 8)
        return std::to_string(s.dataBits) + " data bits are not supported (5 to 8)";
    if (s.stopBits == StopBits::OnePointFive)
        return "1.5 stop bits are not supported (1 or 2)";
    return {};
}

bool SerialPort::Configure(const LineSettings& settings) {
    if (std::string why = CheckLineSettings(settings); !why.empty())
        return Fail(std::move(why));
    return DoConfigure(settings);
}

bool SerialPort::Break(std::uint32_t ms) {
    if (!SetBreak(true))
        return false;
    SerialSleep(ms);
    return SetBreak(false);
}

// Returns false in every case, so a bool method can store its text and fail in one statement. A
// later success does not clear the text.
bool SerialPort::Fail(std::string text) {
    error_ = std::move(text);
    return false;
}

std::string SerialDevicePath(std::string_view name, std::string* error) {
    if (name.size() < 4 || !text::EqualsNoCase(name.substr(0, 3), "COM"))
        return std::string(name);
    std::string_view digits = name.substr(3);
    unsigned n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size())
        return std::string(name);  // "COMPORT" and the like are plain paths
    // Zero must be refused here, as the default path below uses n - 1 on an unsigned number.
    if (n < 1 || n > 9999) {
        SetError(error, "no serial port \"" + std::string(name) + "\"");
        return {};
    }
    // Rebuilding the name from the number gives one spelling for the lookup: "com3" and "COM03"
    // both become "COM3".
    std::string value = "COM" + std::to_string(n);
    HiveSettings machine(Hive::LocalMachine);
    auto path = machine.Text(settings::kSerialPort, kSettingKey, value);
    // A setting that cannot be used opens no port, never /dev/ttyS<n-1> in its place.
    if (!machine.Problems().empty()) {
        SetError(error, machine.ProblemText());
        return {};
    }
    // Linux counts these devices from 0, so COM1 without a setting becomes /dev/ttyS0.
    if (!path || path->empty())
        return "/dev/ttyS" + std::to_string(n - 1);
    return *path;
}

std::unique_ptr<SerialPort> OpenSerialPort(std::string_view name, std::string* error) {
    std::string path = SerialDevicePath(name, error);
    if (path.empty()) {
        if (error && error->empty())
            *error = "no device path for \"" + std::string(name) + "\"";
        return nullptr;
    }
    // This must come before the check for an absolute path, since a fake name does not begin with
    // a slash.
    if (path.compare(0, kFakePrefix.size(), kFakePrefix) == 0)
        return OpenFakePort(std::string_view(path).substr(kFakePrefix.size()), error);
    // A relative path would depend on the working folder of whoever opens it.
    if (path.front() != '/') {
        SetError(error, "the device path \"" + path + "\" of \"" + std::string(name) +
                            "\" is not absolute");
        return nullptr;
    }
    return OpenTermiosPort(path, error);
}

std::unique_ptr<SerialPort> AdoptSerialDescriptor(int fd, std::string* error) {
    return AdoptTermiosPort(fd, error);
}

}  // namespace platform
