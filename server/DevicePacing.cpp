// When a device's passes are due. A read asked with a delay is answered by the server once
// the delay has passed (its worker takes a read up to 20 ms early, and the transfer takes what
// it takes); a write is answered after its transfer. Between these the passes would only ask
// for what cannot have come, so at rest the run cycle sleeps until the earliest of them.

#include <algorithm>
#include <chrono>

#include "server/Device.h"

namespace quorvix {

namespace {

// Now and then the state and any early answer are fetched even when nothing is due.
constexpr std::int64_t kStatePollMs = 250;
// A server's worker may take a read this long before its due time (20 ms), counted from the
// tick of its step, which may lie up to a pause before the request.
constexpr std::int64_t kEarlyMs = 20;
// While an answer is awaited it is asked for every cycle at first, then ever less often: after
// `lag` ms every lag / kLagShare ms, at most every kLatePollMs.
constexpr std::int64_t kLagShare = 8;
constexpr std::int64_t kLatePollMs = 4;
// A look for a late answer fetches the state again only this long after the last one.
constexpr std::int64_t kStateKeptMs = 20;

}  // namespace

std::int64_t CDevice::PacingMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CDevice::ExpectReadAnswer(std::int64_t ms) {
    if (!m_readsExpected || ms < m_nextAnswerMs)
        m_nextAnswerMs = ms;
    m_readsExpected = true;
}

void CDevice::NoteReadResult(bool answered) {
    if (!m_readsExpected)
        return;
    // Where the answers come after their earliest time (the worker's wake and its transfer):
    // a look there that found nothing moves the first look a millisecond later, an answer
    // found at the first look moves it a millisecond earlier. A late look costs twice: the
    // next read is asked for only once the answer is fetched.
    const std::int64_t first = m_nextAnswerMs - kEarlyMs + m_answerLagMs;
    if (!answered) {
        m_lookMissed = m_lookMissed || PacingMs() >= first;
        return;
    }
    m_answerLagMs = m_lookMissed ? std::min(m_answerLagMs + 1, kEarlyMs)
                                 : std::max<std::int64_t>(m_answerLagMs - 1, 0);
    m_lookMissed = false;
}

std::int64_t CDevice::MsToLook(std::int64_t now) const {
    if (!m_readsExpected)
        return kStatePollMs;
    const std::int64_t ahead = m_nextAnswerMs - kEarlyMs + m_answerLagMs - now;
    const std::int64_t every = std::min(-ahead / kLagShare, kLatePollMs);
    return ahead > 0 ? ahead : every - (now - m_lastPassMs);
}

std::uint32_t CDevice::MsToDue() const {
    // Without a server a waiting write waits for the read pass to start one.
    if (m_passAgain.load() || (m_writesWaiting && HasRuntimeObject()))
        return 0;
    const std::int64_t now = PacingMs();
    const std::int64_t due = std::min(kStatePollMs - (now - m_lastStateMs), MsToLook(now));
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(due, 0, kStatePollMs));
}

bool CDevice::BeginCycle(bool woken) {
    const bool again = m_passAgain.exchange(false);
    // A wake may bring a client's write: it waits until a write pass has looked at the items
    // (one that could not reach the server leaves it waiting). Read answers bring no write
    // pass: WriteReady can answer only while writes wait.
    if (woken)
        m_writesWaiting = true;
    m_writePassDue = m_writesWaiting;
    const std::int64_t now = PacingMs();
    PassPlan plan;
    if (!woken && !again && !(m_writesWaiting && HasRuntimeObject())) {
        const bool look = MsToLook(now) <= 0;
        const std::int64_t sinceState = now - m_lastStateMs;
        if (!look && sinceState < kStatePollMs)
            return false;
        // The state is never older than a poll; a look may find an answer at any time, a
        // read asked without delay or answered by the server itself (its own items) is
        // fetched by the look of its due time.
        plan.answers = look;
        plan.state = !look || sinceState >= kStateKeptMs;
    }
    m_plan = plan;
    m_lastPassMs = now;
    if (plan.state)
        m_lastStateMs = now;
    return true;
}

}  // namespace quorvix
