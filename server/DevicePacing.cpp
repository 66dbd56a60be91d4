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
constexpr std::int64_t kStatePollMs = 500;
// A server's worker may take a read this long before its due time (20 ms), counted from the
// tick of its step, which may lie up to a pause before the request.
constexpr std::int64_t kEarlyMs = 20;
// How late past that an item's answer comes depends on where its job stands among the
// worker's (the items of one job come together, a job waits for the ones before it), so it
// is learnt per item and its first look goes there. A look that found nothing moves the next
// first look kLagMarginMs behind it (answers come a little earlier or later each time), by at
// most kLagStepMs at once (one slow answer moves it little); an answer found at its first look
// may have come sooner, so the first look moves a millisecond earlier.
constexpr std::int64_t kLagMarginMs = 3;
constexpr std::int64_t kLagStepMs = 8;
constexpr std::int64_t kMaxLagMs = 1000;
// While an answer is awaited it is asked for every cycle at first, then ever less often: after
// `lag` ms every lag / kLagShare ms, at most every kLatePollMs.
constexpr std::int64_t kLagShare = 8;
constexpr std::int64_t kLatePollMs = 4;
// A pass that fetches answers fetches the state with them once it is this old, so the poll
// rarely needs a pass of its own; answers that failed fetch it at once (ReadPass).
constexpr std::int64_t kStateWithAnswersMs = kStatePollMs / 2;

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

std::int64_t CDevice::FirstLookMs(const CVar& item, std::int64_t asked, std::int32_t delayMs) {
    return asked + delayMs - kEarlyMs + item.GetReadLagMs();
}

std::int64_t CDevice::NextReadLag(std::int64_t lag, std::int64_t firstLook, std::int64_t lastRead) {
    if (lastRead < firstLook)
        return std::max<std::int64_t>(lag - 1, 0);
    // Looked for there and not found: it came after that.
    const std::int64_t earliest = firstLook - lag;
    return std::min({lastRead - earliest + kLagMarginMs, lag + kLagStepMs, kMaxLagMs});
}

void CDevice::LearnReadLag(CVar& item) const {
    item.SetReadLagMs(static_cast<std::int32_t>(
        NextReadLag(item.GetReadLagMs(), item.GetReadAnswerMs(), m_lastReadMs)));
}

std::int64_t CDevice::MsToLook(std::int64_t now) const {
    if (!m_readsExpected)
        return kStatePollMs;
    const std::int64_t ahead = m_nextAnswerMs - now;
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
        plan.state = !look || sinceState >= kStateWithAnswersMs;
    }
    m_plan = plan;
    m_lastPassMs = now;
    if (plan.state)
        m_lastStateMs = now;
    return true;
}

}  // namespace quorvix
