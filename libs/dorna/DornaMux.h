#pragma once
// libdornamux: carries one request record to the soft PLC runtime and its answer back through
// the runtime's shared memory, events and semaphore.

#include <cstdint>

#include "libs/dorna/DornaExport.h"

// 1 when the runtime answered and its answer lies over the record (its first 32767 bytes);
// 0 on any failure, with the record unchanged.
DORNA_EXPORT std::int32_t Vexa7Send_Receive(void* record);
// Closes whatever is open, after a running exchange; returns 1.
DORNA_EXPORT std::int32_t Vexa7Close();
