#pragma once
// The connection text of an ISYGLT device, "COMn,baud,pause,observer,ack,value": the port, the
// baud rate (9600, 19200 or 38400; 19200 when missing), the pause between turns in ms (20 when
// empty, 1 to 65535), the observer switch (on unless 0), and the acknowledgement and value
// time-outs in ms (500 and 2000 when empty, at least 1). A comma that ends the text adds no
// field. One worker
// holds the port alone: devices that name one port must agree on every field, and then share that
// worker.

#include <cstdint>
#include <memory>
#include <string>

#include "driverkit/DeviceSettings.h"

namespace isyglt {

struct IsygltSettings : driverkit::CDeviceSettings {
    int port = -1;  // COMn is n - 1
    uint32_t baud = 19200;
    uint32_t pause = 20;
    bool observer = true;
    uint32_t ackTimeout = 500;
    uint32_t valueTimeout = 2000;

    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};

// The class's reader: the settings of a text, or null with the first field that cannot work.
std::shared_ptr<const IsygltSettings> ReadIsygltText(const std::string& text, std::string& problem);

}  // namespace isyglt
