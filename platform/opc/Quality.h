/*
 * Names the OPC DA quality values and tests the two quality bits of a value, whatever its
 * substatus and limit.
 */
#pragma once
// OPC DA quality bytes: bits 6-7 the quality, bits 2-5 the substatus, bits 0-1 the limit.

#include <cstdint>

namespace platform::opc {

using Quality = std::uint16_t;

constexpr Quality OPC_QUALITY_BAD = 0x00;
constexpr Quality OPC_QUALITY_CONFIG_ERROR = 0x04;
constexpr Quality OPC_QUALITY_NOT_CONNECTED = 0x08;
constexpr Quality OPC_QUALITY_DEVICE_FAILURE = 0x0C;
constexpr Quality OPC_QUALITY_SENSOR_FAILURE = 0x10;
constexpr Quality OPC_QUALITY_LAST_KNOWN = 0x14;
constexpr Quality OPC_QUALITY_COMM_FAILURE = 0x18;
constexpr Quality OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
constexpr Quality OPC_QUALITY_WAITING_FOR_INITIAL_DATA = 0x20;
constexpr Quality OPC_QUALITY_UNCERTAIN = 0x40;
constexpr Quality OPC_QUALITY_LAST_USABLE = 0x44;
constexpr Quality OPC_QUALITY_SENSOR_CAL = 0x50;
constexpr Quality OPC_QUALITY_EGU_EXCEEDED = 0x54;
constexpr Quality OPC_QUALITY_SUB_NORMAL = 0x58;
constexpr Quality OPC_QUALITY_GOOD = 0xC0;
constexpr Quality OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;

// The status mask covers quality and substatus together, leaving out just the limit bits.
constexpr Quality OPC_QUALITY_MASK = 0xC0;
constexpr Quality OPC_STATUS_MASK = 0xFC;
constexpr Quality OPC_LIMIT_MASK = 0x03;

// A local override is good too: 0xD8 & 0xC0 = 0xC0.
constexpr bool IsGoodQuality(Quality q) {
    return (q & OPC_QUALITY_MASK) == OPC_QUALITY_GOOD;
}
// Not the opposite of IsGoodQuality: 0x44 & 0xC0 = 0x40, so an uncertain value is neither good nor
// bad.
constexpr bool IsBadQuality(Quality q) {
    return (q & OPC_QUALITY_MASK) == 0;
}

}  // namespace platform::opc
