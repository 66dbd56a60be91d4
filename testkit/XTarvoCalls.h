#pragma once
// The IXTarvo calls of a client as the drivers' tests make them: open and start, add an item,
// and a read or a write waited for until its answer comes.

#include <chrono>
#include <cstdint>
#include <string>

#include "xtarvo/XTarvo.h"

namespace testkit {

// Open (with the password, or none) and Start; false when either answers no or fails.
bool OpenAndStart(xtarvo::IXTarvo* link, const std::string& connection,
                  const char* password = nullptr);
// The item's reference; its handle is 0 when the address was rejected.
xtarvo::XItemRef AddItem(xtarvo::IXTarvo* link, const std::string& address);
// Asks for a read at once and waits (`limit` at most) for the handle's answer; the caller owns
// what `out` holds. False when the request was refused or no answer came.
bool ReadValue(xtarvo::IXTarvo* link, std::int32_t handle, xtarvo::XItemValue& out,
               std::chrono::milliseconds limit = std::chrono::seconds(60));
// Writes and waits (`limit` at most) for the handle's answer, its status in *status. False when
// the write was refused or no answer came.
bool WriteValue(xtarvo::IXTarvo* link, std::int32_t handle, std::int32_t type, xtarvo::XValue value,
                std::int32_t* status, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace testkit
