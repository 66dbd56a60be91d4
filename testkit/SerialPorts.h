#pragma once
// Where a test's serial ports lead: the program's port table maps a port name ("COM1") to a
// device path (a pseudo-terminal) or a fake line ("fake:NAME").

#include <string>

#include "platform/registry/Registry.h"

namespace testkit {

// Maps port `name` to `path`; false when the table could not be written.
inline bool MapSerialPort(const std::string& name, const std::string& path) {
    return platform::Registry::SetString(platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial",
                                         name, path);
}

}  // namespace testkit
