#pragma once
// What the Modbus tests share: connection texts for a pymodbus slave, devices of the server
// class started on them, and reads and writes through the class's IXTarvo methods with
// deadlines.

#include <cstdint>
#include <memory>
#include <string>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

namespace modbus::test {

using namespace xtarvo;
using namespace platform;

struct ReleaseLink {
    void operator()(CModbus* link) const;
};
using Device = std::unique_ptr<CModbus, ReleaseLink>;

// Settings that reach the slave: TCP/IP at its address, COM on its pseudo-terminal.
ModbusSettings SlaveSettings(const sim::ModbusSlaveProcess& slave,
                             sim::ModbusSlaveProcess::Framing framing, int unit);

// A device of the server class opened and started on the connection text.
Device StartDevice(const std::string& connection);
// The device name the tests open their objects with.
inline constexpr const char* kDeviceName = "Pump";
using testkit::AddItem;
using testkit::OpenAndStart;
using testkit::ReadValue;
using testkit::WriteValue;
// The scalar value read (0 when none came), and its status.
uint32_t ReadScalar(IXTarvo* link, int32_t handle, int32_t* status = nullptr);
// Writes and waits for the result, for at most a minute; the result's status, or 1 when none came.
int32_t WriteScalar(IXTarvo* link, int32_t handle, int32_t type, uint32_t value);
int32_t WriteText(IXTarvo* link, int32_t handle, const std::string& text);
// The error Write answers at once for a text value (0: taken); the write is not waited for.
int32_t AskWriteText(IXTarvo* link, int32_t handle, const std::string& text);
// The item's text read again and again until it is `want`, for at most 60 s; the last text read
// in *last.
bool WaitForText(IXTarvo* link, int32_t handle, const std::string& want,
                 std::string* last = nullptr);
// Lines of the program log that hold the text.
int LogLines(const std::string& text);

}  // namespace modbus::test
