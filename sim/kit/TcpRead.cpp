/*
 * Gathers partial receives until the requested count is complete; zero bytes requested succeeds at
 * once.
 */
#include "sim/kit/TcpRead.h"

#include <cstdint>

namespace sim {

bool ReadExact(platform::TcpConnection& c, void* p, std::size_t n, const std::atomic<bool>& stop) {
    auto* bytes = static_cast<std::uint8_t*>(p);
    std::size_t got = 0;
    while (got < n) {
        if (stop)
            return false;
        long r = c.ReceiveSome(bytes + got, n - got, 200);
        if (r == 0)
            return false;
        if (r < 0) {
            // A timeout is no failure: the loop keeps what it has and looks at the stop flag
            // again.
            if (c.LastError() == platform::TcpConnection::kTimedOut)
                continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace sim
