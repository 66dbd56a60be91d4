#pragma once
// Device strings: the connection text of a device, cut at ';' and ',' into tokens that are
// either KEY=VALUE pairs or bare words. The frame does the cutting; a subclass takes the parts.

#include <memory>
#include <string>
#include <string_view>

#include "driverkit/DeviceSettings.h"

namespace rybus {

class CDeviceStringInfo {
public:
    virtual ~CDeviceStringInfo() = default;
    // 0 or positive on success, a negative HRESULT on failure (then Reset and Clear ran).
    virtual int Parse(std::string_view text);
    virtual void Reset() {}
    // 0 handled, 1 not a key of this class (the token then goes to ParseToken), negative: fail.
    virtual int ParseKeyValue(int index, const std::string& key, const std::string& value);
    virtual int ParseToken(int index, const std::string& token);
    virtual int Clear() { return 0; }
};

class CRYDeviceStringInfo : public CDeviceStringInfo {
public:
    enum { kBusA = 1, kBusB = 2, kBusC = 3 };
    int ParseKeyValue(int index, const std::string& key, const std::string& value) override;
    int ParseToken(int index, const std::string& token) override;

    int port = 1;
    int busType = kBusA;
};

// Why a device string does not name a port and a bus as CRYDeviceStringInfo reads them (an
// empty text, an unknown word or key, a port that is no number, a bus other than A, B or C);
// empty when it does.
std::string RYDeviceStringProblem(std::string_view text);

// A device's settings: its port and bus. The port's bus is opened once, of one type: devices of
// one port must name one bus, and share a worker (and its bus root) when they do, whichever way
// their texts write it ("com1,busA" and "Port=1;BusType=A" are one).
struct RYSettings : driverkit::CDeviceSettings {
    int port = 1;
    int busType = CRYDeviceStringInfo::kBusA;

    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};
// The class's reader: the settings of a device string, or null with why not.
std::shared_ptr<const RYSettings> ReadRYText(const std::string& text, std::string& problem);

}  // namespace rybus
