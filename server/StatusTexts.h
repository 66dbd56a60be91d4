#pragma once
// The driver error codes of the whole suite and the texts Quorvix shows for them, with the
// device state texts. The texts are English keys of the text catalogue (context "Var"); keep
// them byte for byte, typing errors included, or their translations are lost.

#include <cstdint>

#include "xtarvo/Outcome.h"

namespace quorvix {

// Codes -1 to -66; 0 and above is no error; below -66 there is no text of its own. The codes
// below -64 are those the outcome table of transfers adds (xtarvo/Outcome.h).
constexpr std::int32_t kFirstDriverError = -1;
constexpr std::int32_t kLastDriverError = xtarvo::kLastItemCode;

// The English text of a driver error code, null outside -1..-66.
const char* DriverErrorText(std::int32_t code);
// The English text of a device state as an item keeps it (1, 2, 3; anything else is a
// connection error, so 0 and every other value give "Connection error").
const char* DeviceStateText(std::int32_t state);
// "\nDevice: %s - %s": device name and item address.
extern const char* const kDeviceSuffixFormat;

}  // namespace quorvix
