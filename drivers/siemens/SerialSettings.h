#pragma once
// The connection texts of the serial classes of TarvoSiemens: AS511 ("COMn[,OFFLINE]"), 3964R
// ("COMn,baud,CPU,pause,mode") and S7 MPI/PPI with MPI Lite ("COMn,baud,PLC address,own
// address,pause,PLC type,mode"). Each begins with its port and holds it while it runs online:
// the port layer opens a port once, with the first device's line, so the devices of one port
// must be of one class at one baud rate (and, for MPI/PPI, of one PLC type). A simulated device
// ("OFFLINE") holds no port and may name none (an empty field, or "<none>" as the dialogs write
// it). The classes, the dialogs and the workers read the texts through these functions alone.

#include <cstdint>
#include <memory>
#include <string>

#include "driverkit/DeviceSettings.h"

namespace siemens {

// What the dialogs write for a device without a port.
inline constexpr const char* kNoPort = "<none>";

struct AS511Settings : driverkit::CDeviceSettings {
    int port = -1;  // COMn is n - 1; -1 for "<none>"
    bool offline = false;

    bool operator==(const AS511Settings&) const = default;
    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};

struct RK512_3964RSettings : driverkit::CDeviceSettings {
    static constexpr long kDefaultBaud = 19200;
    static constexpr long kDefaultPause = 25;

    int port = -1;
    long baud = kDefaultBaud;  // 9600, 19200 or 38400
    int cpu = 0;               // 0 none, 1 to 4
    long pause = kDefaultPause;
    bool offline = false;

    bool operator==(const RK512_3964RSettings&) const = default;
    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};

struct S7MPISettings : driverkit::CDeviceSettings {
    static constexpr long kDefaultInterval = 25;

    int port = -1;
    long baud = 38400;  // 9600 to 187500; the dialog's "187.000 Baud" is 187500
    int partner = 2;
    int own = 0;
    long interval = kDefaultInterval;
    bool ppi = false;  // PLC type 1 (S7 200), else MPI
    bool offline = false;
    bool lite = false;  // the MPI Lite class: its connections probe the adapter first

    bool operator==(const S7MPISettings&) const = default;
    std::string WorkerKey() const override;
    driverkit::PortClaim Claim() const override;
};

// The readers: the settings of a text, or null with the first field that cannot work named.
std::shared_ptr<const AS511Settings> ReadAS511Text(const std::string& text, std::string& problem);
std::shared_ptr<const RK512_3964RSettings> ReadRK512_3964RText(const std::string& text,
                                                               std::string& problem);
std::shared_ptr<const S7MPISettings> ReadS7MPIText(const std::string& text, bool lite,
                                                   std::string& problem);

// A baud rate field of an MPI text as the worker and the dialog take it: 187000, which the
// dialog once wrote for its sixth entry, is 187500; -1 for no number.
long S7MPIBaud(const std::string& field);

}  // namespace siemens
