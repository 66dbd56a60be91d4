#pragma once
// How long a request-reply connection has sat without an exchange, and the one rule of a second
// try that goes with it. Many devices close a connection idle for a few seconds, and the close
// can cross a request on its way out: a request that fails, with the peer ending the connection
// (a close or a reset), on a connection made before it that sat idle is tried once more on a
// fresh connection before it counts as a failure. A connection made for the request or one in
// use does not get that second try (there a close is the device's, not its idle habit), nor
// does a request the peer left unanswered in time.
//
// A write is sent again only when none of it left: a peer may carry out a request and then end
// the connection before its reply, so a write whose bytes went out has an unknown fate and
// fails on its item; sent twice, a counted command would run twice. A read may go again.
//
// A look for the peer's close before a request costs a system call; it is worth one only on a
// connection that has been quiet for a while (Quiet), where such a close may wait unseen. A
// connection in steady use goes without: a close there meets the request as one crossing it
// would.

#include <chrono>
#include <cstdint>

namespace platform {

class IdleWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIdle{1000};
    static constexpr std::chrono::milliseconds kQuiet{50};

    // What a request found as it started: whether it goes out on a connection made before it
    // that sat idle, and which connection that is.
    struct Start {
        bool idle = false;
        std::uint32_t connection = 0;
    };

    explicit IdleWatch(std::chrono::milliseconds idle = kIdle) : m_idle(idle) {}

    // A connection made: a new one, in use.
    void Connected() {
        ++m_connections;
        Used();
    }
    // A reply taken on the connection.
    void Used() {
        m_last = Clock::now();
        m_used = true;
    }
    // Whether nothing has passed for the idle time (true before the first use).
    bool SatIdle() const { return !m_used || Clock::now() - m_last >= m_idle; }
    // Whether nothing has passed for kQuiet: a peer's close is worth a look before a request.
    bool Quiet() const { return !m_used || Clock::now() - m_last >= kQuiet; }

    // Taken before anything of a request happens, connecting included; `connected`: whether a
    // connection is open then.
    Start Begin(bool connected) const { return {connected && SatIdle(), m_connections}; }
    // Whether a request that failed met the peer's close of the connection it found idle:
    // the device's habit, not its failure. `endedByPeer`: the peer closed or reset the
    // connection (not silence, not a bad reply).
    bool CrossedIdleClose(const Start& start, bool endedByPeer) const {
        return start.idle && start.connection == m_connections && endedByPeer;
    }

    // What a request does at the peer.
    enum class Effect { kRead, kWrite };
    // After the request failed: whether it goes out once more on a fresh connection.
    // `anyByteSent`: some of the request went out (a write then has an unknown fate).
    bool TryOnceMore(const Start& start, bool endedByPeer, Effect effect, bool anyByteSent) const {
        return CrossedIdleClose(start, endedByPeer) && (effect == Effect::kRead || !anyByteSent);
    }

private:
    std::chrono::milliseconds m_idle;
    Clock::time_point m_last{};
    bool m_used = false;
    std::uint32_t m_connections = 0;
};

}  // namespace platform
