#include "platform/opc/LoginGate.h"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/opc/ClientRoom.h"
#include "platform/os/FileWatch.h"
#include "platform/text/NoCase.h"

namespace platform::opc {

namespace {

using Clock = std::chrono::steady_clock;

// After a failed login of a name from a client, no credentials of that name are checked from
// there for this long, twice as long after every further failure up to the longest; a report
// line at most this often.
constexpr auto kLoginPause = std::chrono::milliseconds(250);
constexpr auto kLongestLoginPause = std::chrono::seconds(8);
constexpr auto kReportEvery = std::chrono::seconds(10);
// A user's name whose login failed this recently is being guessed: its logins wait behind those
// of names that are not.
constexpr auto kGuessedFor = std::chrono::seconds(10);
// Clients and names with failed logins that are remembered.
constexpr std::size_t kMaxRemembered = 4096;
// Password hashes checked at once (each costs a core for tens of milliseconds and megabytes),
// and logins that may wait for one: as many for the names of users as for other names. One
// user's name waits from a few clients at most (guesses from many addresses); from one client
// its attempts are checked one at a time anyway.
constexpr std::size_t kHashCheckers = 2;
constexpr std::size_t kMaxWaitingLogins = 16;
constexpr std::size_t kMaxAddressesOfAUser = 4;
// A watch of the users' store wakes for a change; this is only how often it looks anyway.
constexpr auto kUsersWatchWait = std::chrono::hours(1);

std::string Lower(const std::string& s) {
    std::string out;
    for (char ch : s)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

// Equal digests, in a time that does not depend on where they differ.
bool SameDigest(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    unsigned char differ = 0;
    for (std::size_t k = 0; k < a.size(); ++k)
        differ |= static_cast<unsigned char>(a[k] ^ b[k]);
    return differ == 0;
}

Clock::duration PauseAfter(unsigned failures) {
    return std::min<Clock::duration>(kLoginPause * (1u << std::min(failures - 1, 6u)),
                                     kLongestLoginPause);
}

// A user name as a log line may show it: printable ASCII, cut.
std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 64))
        out += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
    return out;
}

}  // namespace

LoginGate::LoginGate() = default;

LoginGate::~LoginGate() {
    Stop();
}

void LoginGate::Start(const HttpAccess& access) {
    Stop();
    report_ = access.report;
    readUsers_ = access.readUsers;
    users_ = access.users;
    failures_.clear();
    failedNames_.clear();
    reports_.clear();
    verified_.clear();
    logins_.clear();
    usersWaiting_ = othersWaiting_ = 0;
    waitingOfUser_.clear();
    pendingDigests_.clear();
    checkingDigests_.clear();
    stopping_ = false;
    gnutls_rnd(GNUTLS_RND_NONCE, digestKey_, sizeof digestKey_);
    if ((!users_.empty() || readUsers_) && dummyHash_.empty())
        dummyHash_ = HashPassword("no user has this password");
    for (std::size_t k = 0; k < kHashCheckers; ++k)
        checkers_.emplace_back([this] { CheckLogins(); });
    if (readUsers_ && !access.usersFile.empty()) {
        usersWatch_ = std::make_unique<FileWatch>(access.usersFile);
        watcher_ = std::thread([this] { WatchUsers(); });
    }
}

void LoginGate::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : checkers_)
        t.join();
    checkers_.clear();
    if (usersWatch_)
        usersWatch_->Stop();
    if (watcher_.joinable())
        watcher_.join();
    usersWatch_.reset();
}

std::string LoginGate::Digest(const std::string& user, const std::string& password) const {
    std::string text(reinterpret_cast<const char*>(digestKey_), sizeof digestKey_);
    text += user;
    text += '\0';
    text += password;
    unsigned char out[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), out);
    ::explicit_bzero(text.data(), text.size());
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

const HttpUser* LoginGate::UserNamed(const std::string& name) const {
    for (const HttpUser& u : users_)
        if (platform::text::EqualsNoCase(u.name, name))
            return &u;
    return nullptr;
}

// The account of the attempt's client; past the bound, clients not heard of lately are
// forgotten, and failures beyond that share one account. With the mutex held.
LoginGate::Report& LoginGate::ReportOf(const LoginAttempt& a) {
    if (reports_.size() >= kMaxRemembered && !reports_.count(a.client)) {
        const auto now = Clock::now();
        std::erase_if(reports_, [&](const auto& entry) {
            return entry.second.unreported == 0 && now - entry.second.reported >= kReportEvery;
        });
        if (reports_.size() >= kMaxRemembered)
            return reports_[std::string()];
    }
    Report& r = reports_[a.client];
    r.client = a.client;
    return r;
}

// Counts a failure of the attempt and writes a line for its client's failures since the last
// one: at once for the first of a streak of a user's name, else once kReportEvery has passed.
// With the mutex held.
void LoginGate::ReportFailure(const LoginAttempt& a, bool first) {
    Report& r = ReportOf(a);
    ++r.unreported;
    r.user = a.user;
    const auto now = Clock::now();
    if (!report_ || (!(first && a.ofAUser) && now - r.reported < kReportEvery))
        return;
    const std::string from = r.client.empty() ? "several addresses" : ClientText(r.client);
    char line[256];
    std::snprintf(line, sizeof line, "XML-DA: %u failed login%s from %s, the last as \"%s\"",
                  r.unreported, r.unreported == 1 ? "" : "s", from.c_str(),
                  Printable(r.user).c_str());
    r.unreported = 0;
    r.reported = now;
    report_(line);
}

LoginGate::Failures& LoginGate::FailuresOf(const std::string& paceKey) {
    return failures_[paceKey];
}

// A success ends the streak of its client and name. With the mutex held.
void LoginGate::ForgetFailures(const std::string& paceKey) {
    if (auto f = failures_.find(paceKey); f != failures_.end() && !f->second.checking)
        failures_.erase(f);
}

// A user's name guessed lately (from any client). With the mutex held.
bool LoginGate::Guessed(const std::string& name) const {
    auto it = failedNames_.find(name);
    return it != failedNames_.end() && Clock::now() - it->second < kGuessedFor;
}

// A failed attempt of the attempt's name from its client: its pause grows. With the mutex held.
void LoginGate::RecordFailure(LoginAttempt& a) {
    Failures& f = FailuresOf(a.paceKey);
    const bool first = f.count == 0;
    ++f.count;
    f.last = Clock::now();
    if (a.ofAUser)
        failedNames_[Lower(a.user)] = f.last;
    ReportFailure(a, first);
}

// Within the pause after a failure of its name from its client, or while another attempt of
// them is checked, an attempt fails unchecked (counted for the report); with the mutex held.
bool LoginGate::Paced(const LoginAttempt& a, Clock::time_point now) {
    auto it = failures_.find(a.paceKey);
    if (it == failures_.end() || it->second.count == 0)
        return false;
    Failures& f = it->second;
    if (!f.checking && now - f.last >= PauseAfter(f.count))
        return false;
    ReportFailure(a, false);
    return true;
}

// Credentials found good before: the attempt gets their right; with the mutex held.
bool LoginGate::Known(LoginAttempt& a) {
    auto it = verified_.find(Lower(a.user));
    if (it == verified_.end() || !SameDigest(it->second.digest, a.digest))
        return false;
    a.right = it->second.right;
    a.outcome = LoginAttempt::Outcome::Granted;
    ForgetFailures(a.paceKey);
    return true;
}

LoginGate::Screening LoginGate::Screen(LoginAttempt& a) {
    a.paceKey = a.client + Lower(a.user);
    a.digest = Digest(Lower(a.user), a.password);
    std::lock_guard lock(mutex_);
    if (Paced(a, Clock::now())) {
        a.outcome = LoginAttempt::Outcome::Refused;
        return Screening::Refused;
    }
    if (Known(a))
        return Screening::Granted;
    if (stopping_ || !TakePlace(a)) {
        a.outcome = LoginAttempt::Outcome::Busy;
        return Screening::Busy;
    }
    ++pendingDigests_[a.digest];
    return Screening::Check;
}

void LoginGate::Queue(LoginAttempt& a) {
    {
        std::lock_guard lock(mutex_);
        logins_.push_back(&a);
    }
    wake_.notify_all();
}

// A place among the waiting logins, unless one with the same credentials waits or is being
// checked already: the attempt shares its check. When the users' places are all taken, each
// user's name has its share: a login of a name with few waiting takes the place of the latest
// waiting login of the name that has the most (a name guessed from many addresses). False when
// its places are all taken. With the mutex held.
bool LoginGate::TakePlace(LoginAttempt& a) {
    a.ofAUser = UserNamed(a.user) != nullptr;
    if (pendingDigests_.count(a.digest))
        return true;
    if (!a.ofAUser) {
        if (othersWaiting_ >= kMaxWaitingLogins)
            return false;
        ++othersWaiting_;
        a.holdsPlace = true;
        return true;
    }
    const std::string name = Lower(a.user);
    auto it = waitingOfUser_.find(name);
    if (it != waitingOfUser_.end() && it->second.size() >= kMaxAddressesOfAUser &&
        !it->second.count(a.paceKey))
        return false;
    if (usersWaiting_ >= kMaxWaitingLogins) {
        // Each name its share: the latest waiting login of the name that has the most waiting
        // goes, when that is more than this name would have.
        auto waiting = [&](const std::string& n) {
            std::size_t count = 0;
            if (auto w = waitingOfUser_.find(n); w != waitingOfUser_.end())
                for (const auto& from : w->second)
                    count += from.second;
            return count;
        };
        std::string most;
        std::size_t mostWaiting = 0;
        for (const auto& entry : waitingOfUser_)
            if (const std::size_t n = waiting(entry.first); n > mostWaiting) {
                most = entry.first;
                mostWaiting = n;
            }
        if (mostWaiting <= waiting(name) + 1)
            return false;
        auto out = std::find_if(logins_.rbegin(), logins_.rend(), [&](LoginAttempt* r) {
            return r->holdsPlace && r->ofAUser && Lower(r->user) == most;
        });
        if (out == logins_.rend())
            return false;
        LoginAttempt* displaced = *out;
        logins_.erase(std::next(out).base());
        LeaveQueue(*displaced);
        Decide(*displaced, LoginAttempt::Outcome::Busy, Right::None);
    }
    ++waitingOfUser_[name][a.paceKey];
    ++usersWaiting_;
    a.holdsPlace = true;
    return true;
}

// The attempt waits no more: its place is free. With the mutex held.
void LoginGate::LeaveQueue(LoginAttempt& a) {
    if (!a.holdsPlace)
        return;
    a.holdsPlace = false;
    if (!a.ofAUser) {
        --othersWaiting_;
        return;
    }
    --usersWaiting_;
    auto it = waitingOfUser_.find(Lower(a.user));
    if (it == waitingOfUser_.end())
        return;
    if (auto from = it->second.find(a.paceKey); from != it->second.end() && --from->second == 0)
        it->second.erase(from);
    if (it->second.empty())
        waitingOfUser_.erase(it);
}

// The next login to decide: the names of users not being guessed first, then those being
// guessed, then other names, each in order of arrival; never one whose credentials are being
// checked (it shares that check) or whose name and client are (it waits for that outcome).
// Taken out of the queue. With the mutex held.
LoginAttempt* LoginGate::NextLogin() {
    auto ready = [&](const LoginAttempt* r) {
        if (checkingDigests_.count(r->digest))
            return false;
        auto it = failures_.find(r->paceKey);
        return it == failures_.end() || !it->second.checking;
    };
    auto next = std::find_if(logins_.begin(), logins_.end(), [&](const LoginAttempt* r) {
        return r->ofAUser && !Guessed(Lower(r->user)) && ready(r);
    });
    if (next == logins_.end())
        next = std::find_if(logins_.begin(), logins_.end(),
                            [&](const LoginAttempt* r) { return r->ofAUser && ready(r); });
    if (next == logins_.end())
        next = std::find_if(logins_.begin(), logins_.end(), ready);
    if (next == logins_.end())
        return nullptr;
    LoginAttempt* a = *next;
    logins_.erase(next);
    LeaveQueue(*a);
    return a;
}

// Ends an attempt's wait: its caller is told, and the attempt may be gone as soon as it is.
// With the mutex held.
void LoginGate::Decide(LoginAttempt& a, LoginAttempt::Outcome outcome, Right right) {
    a.outcome = outcome;
    a.right = outcome == LoginAttempt::Outcome::Granted ? right : Right::None;
    if (outcome == LoginAttempt::Outcome::Granted)
        ForgetFailures(a.paceKey);
    if (auto it = pendingDigests_.find(a.digest); it != pendingDigests_.end() && --it->second == 0)
        pendingDigests_.erase(it);
    ::explicit_bzero(a.password.data(), a.password.size());
    if (a.decided)
        a.decided();
}

// Hash checks, one at a time per client and name: the attempt is recorded (its pause runs)
// before the hash is computed; attempts that waited behind it are decided again first, so a
// failure refuses them unchecked and a success lets them in without a hash. Logins with the
// same credentials that waited meanwhile share the outcome.
void LoginGate::CheckLogins() {
    using Outcome = LoginAttempt::Outcome;
    std::unique_lock lock(mutex_);
    for (;;) {
        LoginAttempt* a = nullptr;
        wake_.wait(lock, [&] {
            a = NextLogin();
            return a || (stopping_ && logins_.empty());
        });
        if (!a)
            return;
        const auto now = Clock::now();
        if (Paced(*a, now)) {
            Decide(*a, Outcome::Refused, Right::None);
            continue;
        }
        if (Known(*a)) {
            Decide(*a, Outcome::Granted, a->right);
            continue;
        }
        if (failures_.size() >= kMaxRemembered && !failures_.count(a->paceKey))
            std::erase_if(failures_, [&](const auto& entry) {
                return !entry.second.checking && now - entry.second.last >= kLongestLoginPause;
            });
        std::erase_if(failedNames_,
                      [&](const auto& entry) { return now - entry.second >= kGuessedFor; });
        Failures& f = FailuresOf(a->paceKey);
        f.checking = true;
        f.last = now;
        checkingDigests_.insert(a->digest);
        const HttpUser* user = UserNamed(a->user);
        const std::string hash = user ? user->hash : dummyHash_;
        const bool hasRight = user && user->right != Right::None;
        lock.unlock();
        // An unknown name costs a hash too, so its answer takes as long.
        const bool good = VerifyPassword(a->password, hash) && hasRight;
        lock.lock();
        FailuresOf(a->paceKey).checking = false;
        checkingDigests_.erase(a->digest);
        // The users may have changed meanwhile: only a hash still in force lets in, with the
        // right it has now. Good credentials whose hash went are refused without a failure.
        user = UserNamed(a->user);
        Right right = Right::None;
        if (good && user && user->hash == hash) {
            right = user->right;
            verified_[Lower(a->user)] = {a->digest, hash, right};
        }
        const Outcome outcome = right != Right::None ? Outcome::Granted : Outcome::Refused;
        std::vector<LoginAttempt*> shared;
        std::erase_if(logins_, [&](LoginAttempt* r) {
            if (r->digest != a->digest)
                return false;
            shared.push_back(r);
            return true;
        });
        if (!good)
            RecordFailure(*a);
        // The same guess from another client counts there too; from the same one, once. An
        // attempt decided may end at once: it is touched no more.
        for (LoginAttempt* r : shared) {
            LeaveQueue(*r);
            if (!good && r->paceKey != a->paceKey)
                RecordFailure(*r);
            else if (!good)
                ++ReportOf(*r).unreported;
            Decide(*r, outcome, right);
        }
        Decide(*a, outcome, right);
        wake_.notify_all();
    }
}

// The users as the store holds them: read once, then whenever the store's file changes. A change
// (a user removed, a right or password changed) takes effect for the next request, on open
// connections too. Credentials found good stay good while their user's hash stays, with the
// user's right as it is now.
void LoginGate::WatchUsers() {
    for (bool first = true;; first = false) {
        if (!first && !usersWatch_->Wait(kUsersWatchWait)) {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            continue;
        }
        std::vector<HttpUser> fresh;
        const bool read = readUsers_(fresh);
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        const auto same = [](const HttpUser& a, const HttpUser& b) {
            return a.name == b.name && a.hash == b.hash && a.right == b.right;
        };
        if (!read || std::equal(fresh.begin(), fresh.end(), users_.begin(), users_.end(), same))
            continue;
        users_ = std::move(fresh);
        for (auto it = verified_.begin(); it != verified_.end();) {
            const HttpUser* user = UserNamed(it->first);
            if (!user || user->hash != it->second.hash) {
                it = verified_.erase(it);
            } else {
                it->second.right = user->right;
                ++it;
            }
        }
        if (report_)
            report_("XML-DA: the users changed, " + std::to_string(users_.size()) +
                    " user(s) from now on");
    }
}

}  // namespace platform::opc
