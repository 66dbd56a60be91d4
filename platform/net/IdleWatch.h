#pragma once
// How long a request-reply connection has sat without an exchange. Many devices close a
// connection idle for a few seconds, and the close can cross a request on its way out: a
// request that fails, with the peer ending the connection, on a connection that sat idle is
// tried once more on a fresh connection before it counts as a failure. A connection in use
// does not get that second try: there a close is the device's, not its idle habit.

#include <chrono>

namespace platform {

class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIdle{1000};

    explicit IdleWatch(std::chrono::milliseconds idle = kIdle) : m_idle(idle) {}

    // A connection made, or a reply taken on it.
    void Used() {
        m_last = Clock::now();
        m_used = true;
    }
    // Whether nothing has passed for the idle time (true before the first use).
    bool SatIdle() const { return !m_used || Clock::now() - m_last >= m_idle; }

private:
    std::chrono::milliseconds m_idle;
    Clock::time_point m_last{};
    bool m_used = false;
};

}  // namespace platform
