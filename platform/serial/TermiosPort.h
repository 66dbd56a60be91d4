#pragma once
// The termios port behind OpenSerialPort (internal to platform/serial).

#include <memory>
#include <string>

#include "platform/serial/SerialPort.h"

namespace platform {

// Opens the tty at path without making it the controlling terminal, and flocks it: a second
// opener fails.
std::unique_ptr<SerialPort> OpenTermiosPort(const std::string& path, std::string* error);
// Takes over a tty descriptor (closed also when refused).
std::unique_ptr<SerialPort> AdoptTermiosPort(int fd, std::string* error);

}  // namespace platform
