#pragma once
// The error numbers several Siemens workers give their items and device.

namespace siemens {

constexpr int kErrorGeneral = -2;
constexpr int kErrorPort = -8;
constexpr int kErrorText = -9;
constexpr int kErrorBaud = -10;
constexpr int kErrorLost = -30;
constexpr int kErrorNoConfirm = -34;
constexpr int kErrorSocket = -35;

}  // namespace siemens
