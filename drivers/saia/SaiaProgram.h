#pragma once
// TarvoSAIA as a program: its one class CSCOMM, its registration facts and its shell, the
// first generation's with the four tray states this server knows.

#include "driverkit/TheApp.h"
#include "driverkit/XShellTable.h"
#include "platform/com/Guid.h"

namespace saia {

// {EC5ACAC5-BA2E-4280-9EE2-5402FAC7B943}
inline constexpr platform::CLSID kClsidSCOMM{
    0xEC5ACAC5, 0xBA2E, 0x4280, {0x9E, 0xE2, 0x54, 0x02, 0xFA, 0xC7, 0xB9, 0x43}};
// {42C88914-C543-4F5A-8C95-73AA770812DE}
inline constexpr platform::GUID kAppId{
    0x42C88914, 0xC543, 0x4F5A, {0x8C, 0x95, 0x73, 0xAA, 0x77, 0x08, 0x12, 0xDE}};
// {1C8FEEC0-30AF-46F0-AEB0-170940201AC3}
inline constexpr platform::GUID kLibId{
    0x1C8FEEC0, 0x30AF, 0x46F0, {0xAE, 0xB0, 0x17, 0x09, 0x40, 0x20, 0x1A, 0xC3}};

// 0 communicating, 1 error, 2 standby, 3 connecting.
const driverkit::ShellTable& SaiaShell();
const driverkit::ServerProgram& SaiaProgram();

}  // namespace saia
