#pragma once
// TarvoWAGO for the shell: its class, identifiers, strings, version data and the shell's table
// (the first generation's shell with four tray states in the current framework's numbers,
// standby at start, "&Beenden" in the tray menu and the result column as a number).

#include "platform/com/Guid.h"

namespace driverkit {
struct ServerProgram;
struct ShellTable;
}  // namespace driverkit

namespace wago {

inline constexpr platform::CLSID kEthernetFPCClsid{
    0x8D624300, 0x06A5, 0x4203, {0xAE, 0x47, 0xA9, 0x0F, 0xCF, 0xB3, 0x83, 0x0E}};

// The program's string table: the shell's texts, the class's display text and the special
// items.
void AddWagoProgramStrings();

const driverkit::ShellTable& WagoShell();
const driverkit::ServerProgram& WagoProgram();

}  // namespace wago
