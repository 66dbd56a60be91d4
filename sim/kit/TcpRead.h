#pragma once
// Exact reads from a simulator's TCP client, polled so that the simulator's stop is seen.

#include <atomic>
#include <cstddef>

#include "platform/net/TcpConnection.h"

namespace sim {

// Exactly n bytes, or false (closed, error, or `stop` set).
bool ReadExact(platform::TcpConnection& c, void* p, std::size_t n, const std::atomic<bool>& stop);

}  // namespace sim
