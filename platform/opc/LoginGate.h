#pragma once
// Who a request's Basic credentials let in, decided as its head arrives, before its body is
// read. The gate owns the users (as the store holds them: a change takes effect while it
// serves), the pacing of failed logins, the hash checks and the log of failures.
//
// Paced per client and name (a client is its address, an IPv6 one by its /64): after a failure
// every attempt from there, with any password, waits out the pause; an attempt is recorded
// before it is checked and one at a time is checked, so parallel guesses cannot beat the pause.
// Credentials found good are kept per user as a keyed digest, compared in constant time, for as
// long as that user's hash stays. Hashes are checked on a few threads of the gate's own, so a
// flood of logins holds up no signed-in client; logins wait for them in places of their own:
// the names of users apart from other names, so made-up names never take a user's place; among
// users' names each has its share of the places (a name guessed from many addresses gives its
// places up to a name with few waiting), and names that failed lately are checked after those
// that did not, so a user's first login goes before the guesses. Logins with the same
// credentials share one place and one check (after a start, every client of a user comes back
// at once). A hash to check unknown names against makes them take as long as known ones.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/HttpAccess.h"

namespace platform {
class FileWatch;
}

namespace platform::opc {

// One request's login as the gate decides it.
struct LoginAttempt {
    enum class Outcome { Granted, Refused, Busy };
    std::string user;
    std::string password;  // wiped once decided
    std::string client;    // ClientOfAddress of its peer: what it is paced and logged by
    // Once a check that waited has decided it: called once, on a checker's thread; the attempt
    // may be gone as soon as this returns. `outcome` and `right` hold the decision.
    std::function<void()> decided;
    Outcome outcome = Outcome::Refused;
    Right right = Right::None;

    // The gate's own.
    std::string paceKey;  // the client and the user name in lower case
    std::string digest;   // of the credentials, to find them among those found good
    bool ofAUser = false;
    bool holdsPlace = false;  // among the waiting logins (not one that shares a check)
};

class LoginGate {
public:
    // Checked: let in with the attempt's right; refused (within a pause, or a wrong password);
    // busy (its places are taken: 503); or to wait for a check, which Queue starts.
    enum class Screening { Granted, Refused, Busy, Check };

    LoginGate();
    ~LoginGate();
    LoginGate(const LoginGate&) = delete;
    LoginGate& operator=(const LoginGate&) = delete;

    // The users, their store (watched for changes when `access.usersFile` is set) and the report
    // of the run; the checkers start.
    void Start(const HttpAccess& access);
    // Attempts that wait are decided (refused when no check takes them), the threads end.
    void Stop();

    Screening Screen(LoginAttempt& attempt);
    // An attempt Screen sent to a check, once its caller can be told (its connection suspended).
    void Queue(LoginAttempt& attempt);

private:
    struct Failures {
        unsigned count = 0;  // in a row
        bool checking = false;
        std::chrono::steady_clock::time_point last;
    };
    // The log's account of a client's failures: a line at once for the first failure of a
    // user's name, else at most one every few seconds, so made-up names cannot flood the log.
    struct Report {
        unsigned unreported = 0;
        std::chrono::steady_clock::time_point reported;
        std::string user;
        std::string client;
    };
    struct Verified {
        std::string digest;
        std::string hash;  // the user's when they were found good
        Right right = Right::None;
    };

    bool Paced(const LoginAttempt& a, std::chrono::steady_clock::time_point now);
    bool Known(LoginAttempt& a);
    bool TakePlace(LoginAttempt& a);
    void LeaveQueue(LoginAttempt& a);
    LoginAttempt* NextLogin();
    bool Guessed(const std::string& name) const;
    Failures& FailuresOf(const std::string& paceKey);
    void ForgetFailures(const std::string& paceKey);
    void RecordFailure(LoginAttempt& a);
    void Decide(LoginAttempt& a, LoginAttempt::Outcome outcome, Right right);
    const HttpUser* UserNamed(const std::string& name) const;
    void CheckLogins();
    void WatchUsers();
    Report& ReportOf(const LoginAttempt& a);
    void ReportFailure(const LoginAttempt& a, bool first);
    std::string Digest(const std::string& user, const std::string& password) const;

    std::function<void(const std::string& line)> report_;
    std::function<bool(std::vector<HttpUser>& users)> readUsers_;
    std::unique_ptr<FileWatch> usersWatch_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, Failures> failures_;  // by pace key
    std::map<std::string, std::chrono::steady_clock::time_point>
        failedNames_;                           // users' names, last failure
    std::map<std::string, Report> reports_;     // by client
    std::map<std::string, Verified> verified_;  // by user name in lower case
    std::vector<HttpUser> users_;               // as last read
    std::deque<LoginAttempt*> logins_;          // waiting for a hash check
    // Places held among the waiting logins: of users' names, of other names, per user name and
    // client; logins waiting or being checked per digest of their credentials; digests being
    // checked.
    std::size_t usersWaiting_ = 0, othersWaiting_ = 0;
    std::map<std::string, std::map<std::string, std::size_t>> waitingOfUser_;
    std::map<std::string, std::size_t> pendingDigests_;
    std::set<std::string> checkingDigests_;
    bool stopping_ = false;
    std::vector<std::thread> checkers_;
    std::thread watcher_;
    std::string dummyHash_;
    unsigned char digestKey_[32] = {};
};

}  // namespace platform::opc
