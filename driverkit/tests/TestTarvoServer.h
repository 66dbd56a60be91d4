#pragma once
// Class ids of the test communication server (test code, never a product): one class served
// multithreaded, one single-threaded, both by the executable TestTarvoServer.

#include "platform/com/Guid.h"

namespace driverkit::test {

// {5E1D0A01-7C3B-4F2E-9A61-0D2C4B6E8F01}
constexpr platform::CLSID CLSID_TestTarvoMta{
    0x5E1D0A01, 0x7C3B, 0x4F2E, {0x9A, 0x61, 0x0D, 0x2C, 0x4B, 0x6E, 0x8F, 0x01}};
// {5E1D0A02-7C3B-4F2E-9A61-0D2C4B6E8F02}
constexpr platform::CLSID CLSID_TestTarvoSta{
    0x5E1D0A02, 0x7C3B, 0x4F2E, {0x9A, 0x61, 0x0D, 0x2C, 0x4B, 0x6E, 0x8F, 0x02}};

constexpr int kTestProtocolCode = 42;

}  // namespace driverkit::test
