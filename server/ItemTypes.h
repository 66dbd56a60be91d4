#pragma once
// The communication servers' type codes of item values, as items keep them (data type) and
// the value records carry them. Codes 12 and above are array codes; 13 is not used.
// TODO(join): take these from the IXTarvo contract in driverkit/ once it is on main.

#include <cstdint>

namespace quorvix {

enum XType : std::int32_t {
    kXTypeUnknown = 0,
    kXTypeDouble = 1,
    kXTypeText = 2,
    kXTypeFloat = 3,
    kXTypeBool = 4,
    kXTypeInt8 = 5,
    kXTypeUInt8 = 6,
    kXTypeInt16 = 7,
    kXTypeUInt16 = 8,
    kXTypeInt32 = 9,
    kXTypeUInt32 = 10,
    kXTypeInt64 = 11,
    kXTypeArray = 12,
    kXTypeUnused = 13,
    kXTypeFloatArray = 14,
    kXTypeInt8Array = 15,
    kXTypeUInt8Array = 16,
    kXTypeInt16Array = 17,
    kXTypeUInt16Array = 18,
    kXTypeInt32Array = 19,
    kXTypeUInt32Array = 20,
    kXTypeArray21 = 21,
    kXTypeBitArray = 22,
};

// Access codes of an item.
enum XAccess : std::int32_t {
    kXAccessNone = 0,
    kXAccessRead = 1,
    kXAccessReadWrite = 2,
    kXAccessWrite = 3,
    kXAccessWritePlus = 4,
};

}  // namespace quorvix
