#include "platform/opc/HttpEndpoint.h"

// libmicrohttpd reads every connection on one event loop (epoll) and keeps the hard bound of
// connections in all. A whole request is handed to a worker of our pool while its connection
// is suspended, so a refresh that waits never blocks the reading of others. The deadline for a
// request head is ours: libmicrohttpd's own time-out counts from the last byte received, which
// a client that sends one byte a second never reaches; so is the deadline of a whole request,
// head and body. So are the bounds per address and in all: libmicrohttpd would refuse the
// newest connection, and clients on one address (every local one, behind 127.0.0.1) that keep
// idle connections open would shut out one that sends requests; we close the connection that
// has waited longest for a request instead, never one on which a request has begun or that was
// just answered (its client may be sending the next one), and keep a share of the bound for
// addresses that hold few connections, so that many crowding addresses cannot fill it alone.
// A newcomer that finds no room is answered 503 at its first request, never closed unanswered.
//
// Framing is checked before a request is taken: a head that a proxy in front could read as
// another request (Content-Length with Transfer-Encoding, two Content-Lengths, no Host in
// HTTP/1.1) is answered 400 and the connection closed, so no byte after it runs as a request.
// Who may call: Basic credentials (checked on a worker, since a slow hash costs milliseconds,
// and remembered by a keyed digest for the connections that follow), accepted only over TLS
// or from the machine itself; failed logins of an address are paced and reported.

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/text/NoCase.h"

namespace platform::opc {

namespace {

using Clock = std::chrono::steady_clock;

// Every worker would get a malloc arena of its own and keep in it the memory of the largest
// request it served. A few shared arenas, and the free memory handed back after a large
// exchange has gone out, keep the server near its resting size.
constexpr int kMallocArenas = 4;
constexpr std::size_t kTrimAfterBytes = 1 << 20;
// Request line and headers of one request; XML-DA clients send a few hundred bytes.
constexpr std::size_t kConnectionMemory = 64 * 1024;
constexpr auto kReaperPeriod = std::chrono::milliseconds(200);
// A connection answered this recently may carry its client's next request already.
constexpr auto kRecentlyUsed = std::chrono::seconds(1);
// Every this many body bytes received give a request one more second.
constexpr std::size_t kBodyBytesPerSecond = 64 * 1024;
// An address that holds at most this many connections holds few: it may take the reserve.
constexpr unsigned kFewConnections = 4;
// Newcomers past a bound that wait for their 503; more are closed at once.
constexpr std::size_t kMaxRefusedWaiting = 64;
// After a failed login of a name from an address, no credentials of that name are checked from
// there for this long, twice as long after every further failure up to the longest; a report
// line at most this often.
constexpr auto kLoginPause = std::chrono::milliseconds(250);
constexpr auto kLongestLoginPause = std::chrono::seconds(8);
constexpr auto kReportEvery = std::chrono::seconds(10);
// Names and addresses with failed logins that are remembered.
constexpr std::size_t kMaxRemembered = 4096;
// Password hashes checked at once (each costs a core for tens of milliseconds and megabytes),
// and logins that may wait for one: as many for the names of users as for other names, so made-up
// names never take the places of the users; past that a login is answered 503. One user's name
// waits from a few addresses at most (guesses from many addresses); from one address its
// attempts are checked one at a time anyway.
constexpr std::size_t kHashCheckers = 2;
constexpr std::size_t kMaxWaitingLogins = 16;
constexpr std::size_t kMaxAddressesOfAUser = 4;
// How often the users are read again, so that a change takes effect on a running endpoint.
constexpr auto kUsersEvery = std::chrono::seconds(1);
constexpr const char* kRealm = "Basic realm=\"Quorvix XML-DA\", charset=\"UTF-8\"";
// TLS 1.2 and later only.
constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

void ShareMallocArenas() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_ARENA_MAX, kMallocArenas);
        // The top of a heap is handed back by the trim after a large exchange, not by malloc
        // after every free: else a reply of some 100 KB gives its pages back and faults them in
        // again on every request (and the kernel flushes every core's view of them), which
        // took more than half of a Read of 1,000 items.
        ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimAfterBytes));
    });
}

// One open connection: its peer's address, where its request stands, and its socket, which a
// deadline or a bound shuts down (libmicrohttpd then closes it on its own loop).
struct Connection {
    enum class Stage {
        Waiting,    // for the first line of a request
        Receiving,  // the rest of the head and the body
        Answering,  // with a worker, or its answer on the way
    };
    int fd = -1;
    std::string peer;      // the address as a key
    std::string peerText;  // as a log shows it
    bool loopback = false;
    Stage stage = Stage::Waiting;
    bool shut = false;
    bool counted = false;            // in the counts per address and in all
    bool refused = false;            // found no room: answered 503 at its first request
    bool refusedInAll = false;       // by the bound in all, not by its address's
    Clock::time_point waitingSince;  // opened, or its last answer went out
    Clock::time_point requestSince;  // the first line of the request in
    Clock::time_point lastUsed;      // its last answer went out; never for a new one
    std::size_t bodyReceived = 0;

    // When a request must be whole; none while it is answered.
    Clock::time_point Deadline(std::chrono::seconds timeout) const {
        if (stage == Stage::Waiting)
            return waitingSince + timeout;
        return requestSince + timeout + std::chrono::seconds(bodyReceived / kBodyBytesPerSecond);
    }
};

// Bytes the client sent that the event loop has not read yet: a request on its way.
bool HasUnreadBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// The peer's address as a key: an IPv4 address mapped into IPv6 is the IPv4 address.
std::string PeerKey(const sockaddr* a) {
    if (!a)
        return {};
    if (a->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a);
        return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
    }
    if (a->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a);
        const auto* bytes = reinterpret_cast<const char*>(&in6->sin6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            return std::string(bytes + 12, 4);
        return std::string(bytes, 16);
    }
    return {};
}

// The peer's address as a log shows it.
std::string PeerText(const sockaddr* a) {
    char host[NI_MAXHOST] = "?";
    if (a)
        ::getnameinfo(a, a->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in),
                      host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    return host;
}

// A user name as a log line may show it: printable ASCII, cut.
std::string Printable(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 64))
        out += (c >= 0x20 && c < 0x7F && c != '"') ? c : '?';
    return out;
}

// One request: its body as it arrives, then the answer from a worker.
struct HttpRequest {
    MHD_Connection* connection = nullptr;
    Connection* conn = nullptr;  // our record of it, when libmicrohttpd handed one
    std::string body;
    std::size_t received = 0;
    std::size_t declared = 0;  // its Content-Length, 0 when it has none
    std::size_t held = 0;      // of the endpoint's body memory
    bool tooLarge = false;
    bool noRoom = false;  // its body found no room in the body memory
    bool dispatched = false;
    bool answered = false;
    int status = 0;
    std::string response;
    // The caller: anonymous with its right, or credentials checked before the body is read.
    Right right = Right::None;
    bool hasCredentials = false;
    std::string user;
    std::string password;
    std::string paceKey;  // the client (an IPv6 one by its /64) and the user name in lower case
    std::string digest;   // of the credentials, to find them among those found good
    std::string peerText;
    bool ofAUser = false;        // the name is a user's
    bool holdsPlace = false;     // among the waiting logins (not one that shares a check)
    bool awaitingCheck = false;  // suspended until a hash checker has decided
    bool unauthorized = false;
    HttpEndpoint::Finish finish;  // a deferred answer, ready for a worker
};

// A reply besides the XML of the handler.
struct ReplyForm {
    bool close = false;      // the connection ends after it
    bool challenge = false;  // asks for Basic credentials
    bool plain = false;      // the body is text/plain
    bool retryLater = false;
};

// What a request head says about its framing.
struct HeadFacts {
    unsigned lengths = 0;
    bool lengthsDiffer = false;
    bool badLength = false;
    std::string length;
    unsigned encodings = 0;
    std::string encoding;
    unsigned hosts = 0;
    bool malformed = false;  // a field another reader could split or join otherwise
    const char* lastEnd = nullptr;
};

bool TokenChar(unsigned char c) {
    return std::isalnum(c) || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

// A field line as RFC 9112 has it: a name of token characters right before its colon, a value
// without control characters (a bare CR ends a line for some readers), no obs-fold. The library
// splits the head in place, its line ends and colons turned to NULs; it joins a continuation
// line onto the name in memory of its own. So a name that does not stand just before its value,
// or a gap between two fields that is more than a line end, is a fold or a NUL on the wire.
bool SoundField(HeadFacts& f, const char* key, std::size_t keySize, const char* value,
                std::size_t valueSize) {
    if (keySize == 0 || !key || !value)
        return false;
    for (std::size_t k = 0; k < keySize; ++k)
        if (!TokenChar(static_cast<unsigned char>(key[k])))
            return false;
    for (std::size_t k = 0; k < valueSize; ++k) {
        const auto c = static_cast<unsigned char>(value[k]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    const auto afterColon = reinterpret_cast<std::uintptr_t>(key) + keySize + 1;
    const auto at = reinterpret_cast<std::uintptr_t>(value);
    if (at < afterColon || at - afterColon > kConnectionMemory)
        return false;
    for (const char* p = key + keySize + 1; p < value; ++p)
        if (*p != ' ' && *p != '\t')
            return false;
    if (f.lastEnd) {  // the previous field's line end: CRLF or LF, turned to NULs
        const auto end = reinterpret_cast<std::uintptr_t>(f.lastEnd);
        const auto next = reinterpret_cast<std::uintptr_t>(key);
        if (next < end + 1 || next > end + 2)
            return false;
    }
    f.lastEnd = value + valueSize;
    return true;
}

MHD_Result CountHeader(void* cls, MHD_ValueKind, const char* key, std::size_t keySize,
                       const char* value, std::size_t valueSize) {
    auto* f = static_cast<HeadFacts*>(cls);
    if (!SoundField(*f, key, keySize, value, valueSize)) {
        f->malformed = true;
        return MHD_NO;
    }
    const std::string v(value, valueSize);
    if (::strcasecmp(key, "Content-Length") == 0) {
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
            f->badLength = true;
        if (f->lengths++ > 0 && v != f->length)
            f->lengthsDiffer = true;
        f->length = v;
    } else if (::strcasecmp(key, "Transfer-Encoding") == 0) {
        ++f->encodings;
        f->encoding = v;
    } else if (::strcasecmp(key, "Host") == 0) {
        ++f->hosts;
    }
    return MHD_YES;
}

// The status a head's framing gets (400, or 501 for a transfer coding we do not speak) with
// the reason; 0 when it is sound.
int FramingProblem(MHD_Connection* c, const char* version, std::string& why) {
    HeadFacts f;
    MHD_get_connection_values_n(c, MHD_HEADER_KIND, &CountHeader, &f);
    // The last field is followed by its line end and the empty line's, both NULs by now.
    if (f.malformed || (f.lastEnd && (f.lastEnd[0] != '\0' || f.lastEnd[1] != '\0'))) {
        why =
            "A header line is malformed (a blank before the colon, a folded line, a control "
            "character).";
        return 400;
    }
    if (f.encodings > 0 && f.lengths > 0) {
        why = "Content-Length and Transfer-Encoding together.";
        return 400;
    }
    // HTTP/1.0 has no transfer codings: a reader of 1.0 takes the body as ending at the close.
    if (f.encodings > 0 && !(version && ::strcmp(version, "HTTP/1.1") == 0)) {
        why = "Transfer-Encoding in a request that is not HTTP/1.1.";
        return 400;
    }
    if (f.lengthsDiffer || f.badLength) {
        why = "The Content-Length is not one number.";
        return 400;
    }
    if (f.encodings > 1) {
        why = "More than one Transfer-Encoding.";
        return 400;
    }
    if (f.encodings == 1 && ::strcasecmp(f.encoding.c_str(), "chunked") != 0) {
        why = "Only the chunked transfer coding is understood.";
        return 501;
    }
    if (f.hosts > 1 || (f.hosts == 0 && version && ::strcmp(version, "HTTP/1.1") == 0)) {
        why = "An HTTP/1.1 request needs exactly one Host.";
        return 400;
    }
    return 0;
}

// Fields that say how a request is framed, routed, authorised or read: their place is the head,
// where they were decided. In a trailer, a reader that merges trailers into the head would act
// on them after the fact.
bool HeadOnlyField(const char* key) {
    static const char* const kHeadOnly[] = {
        "Content-Length",
        "Transfer-Encoding",
        "Host",
        "Authorization",
        "Proxy-Authorization",
        "Content-Type",
        "Content-Encoding",
        "Expect",
        "Connection",
        "Keep-Alive",
        "Upgrade",
        "TE",
        "Trailer",
        "SOAPAction",
    };
    for (const char* name : kHeadOnly)
        if (::strcasecmp(key, name) == 0)
            return true;
    return false;
}

MHD_Result CheckTrailer(void* cls, MHD_ValueKind, const char* key, std::size_t keySize,
                        const char* value, std::size_t valueSize) {
    auto* f = static_cast<HeadFacts*>(cls);
    if (!SoundField(*f, key, keySize, value, valueSize) || HeadOnlyField(key)) {
        f->malformed = true;
        return MHD_NO;
    }
    return MHD_YES;
}

// Why the trailer of a chunked body is refused (400), empty when it is sound: its lines are
// read as a head's are, and it carries no field whose place is the head.
std::string TrailerProblem(MHD_Connection* c) {
    HeadFacts f;
    MHD_get_connection_values_n(c, MHD_FOOTER_KIND, &CheckTrailer, &f);
    if (f.malformed || (f.lastEnd && (f.lastEnd[0] != '\0' || f.lastEnd[1] != '\0')))
        return "A trailer line is malformed or carries a field whose place is the head.";
    return {};
}

// A path or query with an escaped NUL stays undecoded, so it names nothing here: decoded,
// "/DA%00x" would read as "/DA" to anything that stops at the NUL.
std::size_t Unescape(void*, MHD_Connection*, char* text) {
    if (std::strstr(text, "%00"))
        return std::strlen(text);
    return MHD_http_unescape(text);
}

}  // namespace

struct HttpEndpoint::Impl {
    MHD_Daemon* daemon = nullptr;
    std::uint16_t port = 0;
    std::string path;
    HttpLimits limits;
    Handler handler;
    Refusal refusal;
    HttpAccess access;  // of the run: fixed while it serves
    HttpAccess next;    // for the next Start
    std::mutex nextMutex;
    bool tls = false;

    // Logins. Paced per address and name: after a failure every attempt from there, with any
    // password, waits out the pause; an attempt is recorded before it is checked and one at a
    // time is checked, so parallel guesses cannot beat the pause. Credentials found good are
    // kept per user as a keyed digest, compared in constant time, for as long as that user's
    // hash stays (a change of other users leaves them). Hashes are checked on a few threads of
    // their own before the body is read, never on the workers, so a flood of logins holds up no
    // signed-in client; past the waiting bound a login gets 503. The names of users have places
    // of their own, checked first; logins with the same credentials share one place and one
    // check (after a start, every client of a user comes back at once). A hash to check unknown
    // names against makes them take as long as known ones.
    enum class Login { Granted, Refused, Busy, Check };
    struct Failures {
        unsigned count = 0;  // in a row
        bool checking = false;
        Clock::time_point last;
    };
    // The log's account of a client's failures: a line at once for the first failure of a
    // user's name, else at most one every kReportEvery, so made-up names cannot flood the log.
    struct Report {
        unsigned unreported = 0;
        Clock::time_point reported;
        std::string user, peerText;
    };
    struct Verified {
        std::string digest;
        std::string hash;  // the user's when they were found good
        Right right = Right::None;
    };
    std::mutex authMutex;
    std::condition_variable checkWake;
    std::map<std::string, Failures> failures;  // by address and user name
    std::map<std::string, Report> reports;     // by address
    std::map<std::string, Verified> verified;  // by user name in lower case
    std::vector<HttpUser> users;               // as last read
    std::deque<HttpRequest*> logins;           // waiting for a hash check
    // Places held among the waiting logins: of users' names, of other names, per user name and
    // address; logins waiting or being checked per digest of their credentials; digests being
    // checked.
    std::size_t usersWaiting = 0, othersWaiting = 0;
    std::map<std::string, std::map<std::string, std::size_t>> waitingOfUser;
    std::map<std::string, std::size_t> pendingDigests;
    std::set<std::string> checkingDigests;
    bool checkersStopping = false;
    std::vector<std::thread> checkers;
    std::thread watcher;
    std::string dummyHash;
    unsigned char digestKey[32] = {};
    Description description;

    std::mutex mutex;  // connections, jobs and the stop marks below
    std::condition_variable wake;
    std::set<Connection*> connections;
    // Connections not shut down, per peer address and in all.
    std::map<std::string, unsigned> perAddress;
    std::size_t open = 0;
    std::size_t reserve = 0;  // the last places of the bound in all, for few-connection addresses
    std::size_t refusedWaiting = 0;
    std::deque<HttpRequest*> jobs;
    std::size_t bodiesHeld = 0;   // of the body memory, by requests not yet answered
    std::size_t largeBodies = 0;  // requests among them that hold a MiB or more
    std::size_t busy = 0;         // jobs taken by a worker and not yet answered
    std::size_t deferred = 0;     // requests whose handler answers later
    bool stopping = false;
    std::vector<std::thread> workers;
    std::thread reaper;

    // The request this worker's handler is answering, for Defer.
    struct Current {
        Impl* impl = nullptr;
        HttpRequest* request = nullptr;
        bool deferred = false;
    };
    static thread_local Current current;

    void Work();
    void Reap();
    void Admit(Connection* conn);
    void Shut(Connection* conn);
    void Forget(Connection* conn);
    void TurnAway(Connection* conn, bool inAll);
    std::string RefusalText(const Connection& conn) const;
    Login Screen(HttpRequest& req);
    bool Paced(const HttpRequest& req, Clock::time_point now);
    bool Known(HttpRequest& req);
    bool TakePlace(HttpRequest& req);
    void LeaveQueue(HttpRequest& req);
    HttpRequest* NextLogin();
    void RecordFailure(HttpRequest& req);
    void Resume(HttpRequest& req, Right right);
    void CheckLogins();
    void WatchUsers();
    Report& ReportOf(const HttpRequest& req);
    void ReportFailure(const HttpRequest& req, bool first);
    std::string Digest(const std::string& user, const std::string& password) const;
    bool Overdue(const Connection* conn, Clock::time_point now) const;
    Connection* Evictable(const Connection* newcomer, const std::string* peer, bool crowdedOnly,
                          Clock::time_point now);
    Connection* OfTheMostCrowded(const std::string& except) const;

    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char* version, const char* upload, std::size_t* uploadSize,
                             void** requestContext);
    static void Completed(void* cls, MHD_Connection* c, void** requestContext,
                          MHD_RequestTerminationCode code);
    static void Notify(void* cls, MHD_Connection* c, void** socketContext,
                       MHD_ConnectionNotificationCode code);
    static void* FirstLine(void* cls, const char* uri, MHD_Connection* c);
    static Connection* RecordOf(MHD_Connection* c);
    static MHD_Result Accept(void* cls, const sockaddr* address, socklen_t length);

    MHD_Result Reply(MHD_Connection* c, int status, std::string body, ReplyForm form = {});
    std::size_t DiscardLimit() const { return 4 * limits.maxBody; }
    bool HoldBody(HttpRequest& req, std::size_t size);
    MHD_Result Refuse(MHD_Connection* c, int status);
};

namespace {

void FreeText(void* text) {
    auto* s = static_cast<std::string*>(text);
    const bool large = s->size() >= kTrimAfterBytes;
    delete s;
    if (large)
        ::malloc_trim(0);
}

bool HasContentEncoding(MHD_Connection* c) {
    const char* enc = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Encoding");
    // "identity" is no encoding at all; anything else would be inflated without bound.
    return enc && *enc && ::strcasecmp(enc, "identity") != 0;
}

// The query is "wsdl" (in any case, with or without a value).
bool AsksForWsdl(MHD_Connection* c) {
    bool found = false;
    MHD_get_connection_values(
        c, MHD_GET_ARGUMENT_KIND,
        [](void* cls, MHD_ValueKind, const char* key, const char*) {
            if (key && ::strcasecmp(key, "wsdl") == 0)
                *static_cast<bool*>(cls) = true;
            return MHD_YES;
        },
        &found);
    return found;
}

// Why the address cannot be bound (": Address already in use"), empty when it can: libmicrohttpd
// keeps the reason to itself, so a socket of our own asks again.
std::string BindProblem(const sockaddr* address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return ": " + std::generic_category().message(errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    std::string problem;
    if (::bind(fd, address, length) != 0)
        problem = ": " + std::generic_category().message(errno);
    ::close(fd);
    return problem;
}

// The certificate and key from their files, checked to belong together, in PEM.
bool LoadTlsPair(const HttpAccess& access, std::string& certificate, std::string& key,
                 std::string& error) {
    if (!LoadTlsFiles(access, certificate, key, error))
        return false;
    gnutls_certificate_credentials_t credentials = nullptr;
    if (gnutls_certificate_allocate_credentials(&credentials) != GNUTLS_E_SUCCESS) {
        error = "TLS cannot be set up";
        return false;
    }
    const gnutls_datum_t c{reinterpret_cast<unsigned char*>(certificate.data()),
                           static_cast<unsigned>(certificate.size())};
    const gnutls_datum_t k{reinterpret_cast<unsigned char*>(key.data()),
                           static_cast<unsigned>(key.size())};
    const int rc = gnutls_certificate_set_x509_key_mem(credentials, &c, &k, GNUTLS_X509_FMT_PEM);
    gnutls_certificate_free_credentials(credentials);
    if (rc < 0) {
        error = "the certificate " + access.certificateFile + " and the key " + access.keyFile +
                " cannot be used: " + gnutls_strerror(rc);
        return false;
    }
    return true;
}

// Under systemd a process may open 1,024 files unless it asks for more: the bound of
// connections must fit below that.
void AllowOpenFiles(rlim_t wanted) {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur != RLIM_INFINITY && l.rlim_cur < wanted) {
        l.rlim_cur = l.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, l.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &l);
    }
}

}  // namespace

Connection* HttpEndpoint::Impl::RecordOf(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

MHD_Result HttpEndpoint::Impl::Reply(MHD_Connection* c, int status, std::string body,
                                     ReplyForm form) {
    if (Connection* conn = RecordOf(c)) {
        std::lock_guard lock(mutex);
        conn->stage = Connection::Stage::Answering;
    }
    auto* text = new std::string(std::move(body));
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        text->size(), text->data(), FreeText, text);
    if (!r) {
        delete text;
        return MHD_NO;
    }
    if (!text->empty())
        MHD_add_response_header(
            r, MHD_HTTP_HEADER_CONTENT_TYPE,
            form.plain ? "text/plain; charset=utf-8" : "text/xml; charset=utf-8");
    if (form.close)
        MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    if (form.challenge)
        MHD_add_response_header(r, MHD_HTTP_HEADER_WWW_AUTHENTICATE, kRealm);
    if (form.retryLater)
        MHD_add_response_header(r, MHD_HTTP_HEADER_RETRY_AFTER, "1");
    const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(status), r);
    MHD_destroy_response(r);
    return ok;
}

MHD_Result HttpEndpoint::Impl::Refuse(MHD_Connection* c, int status) {
    std::string body = refusal(status);
    return Reply(c, status, std::move(body));
}

// The first line of a request is in: from now on its connection is not taken for another, and
// the request's own deadline runs.
void* HttpEndpoint::Impl::FirstLine(void* cls, const char*, MHD_Connection* c) {
    auto* self = static_cast<Impl*>(cls);
    if (Connection* conn = RecordOf(c)) {
        std::lock_guard lock(self->mutex);
        conn->stage = Connection::Stage::Receiving;
        conn->requestSince = Clock::now();
        conn->bodyReceived = 0;
    }
    return nullptr;
}

MHD_Result HttpEndpoint::Impl::Access(void* cls, MHD_Connection* c, const char* url,
                                      const char* method, const char* version, const char* upload,
                                      std::size_t* uploadSize, void** requestContext) {
    auto* self = static_cast<Impl*>(cls);
    auto* req = static_cast<HttpRequest*>(*requestContext);
    if (!req) {
        // The head is in.
        Connection* conn = RecordOf(c);
        if (conn && conn->refused)
            return self->Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, self->RefusalText(*conn),
                               {.close = true, .plain = true, .retryLater = true});
        std::string why;
        if (const int status = FramingProblem(c, version, why))
            return self->Reply(c, status, why + "\n", {.close = true, .plain = true});
        if (self->path != url)
            return self->Reply(c, MHD_HTTP_NOT_FOUND, {});
        if (self->description && ::strcmp(method, MHD_HTTP_METHOD_GET) == 0 && AsksForWsdl(c)) {
            const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
            return self->Reply(c, MHD_HTTP_OK, self->description(host ? host : "", self->tls));
        }
        if (::strcmp(method, MHD_HTTP_METHOD_POST) != 0)
            return self->Reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, {});
        if (HasContentEncoding(c))
            return self->Refuse(c, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
        std::size_t declared = 0;
        if (const char* len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length")) {
            char* end = nullptr;
            const unsigned long long n = std::strtoull(len, &end, 10);
            if (n > self->DiscardLimit())
                return self->Refuse(c, MHD_HTTP_CONTENT_TOO_LARGE);
            declared = static_cast<std::size_t>(n);
        }
        // Credentials only where no one on the way reads them: over TLS or from this machine.
        Right anonymous = self->access.anonymous;
        bool hasCredentials = false;
        std::string user, password;
        if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION)) {
            if (!self->tls && !(conn && conn->loopback))
                return self->Reply(c, MHD_HTTP_FORBIDDEN,
                                   "Credentials are accepted over HTTPS or from this machine "
                                   "only.\n",
                                   {.close = true, .plain = true});
            char* pass = nullptr;
            char* name = MHD_basic_auth_get_username_password(c, &pass);
            if (name && pass) {
                user = name;
                password = pass;
                hasCredentials = true;
            }
            if (pass) {
                ::explicit_bzero(pass, std::strlen(pass));
                MHD_free(pass);
            }
            if (name)
                MHD_free(name);
            if (!hasCredentials)
                anonymous = Right::None;  // another scheme, or Basic that does not decode
        }
        if (!hasCredentials && anonymous == Right::None)
            return self->Reply(c, MHD_HTTP_UNAUTHORIZED, "Credentials are needed.\n",
                               {.challenge = true, .plain = true});
        req = new HttpRequest;
        req->connection = c;
        req->conn = conn;
        req->declared = declared;
        req->right = hasCredentials ? Right::None : anonymous;
        req->hasCredentials = hasCredentials;
        req->user = std::move(user);
        req->password = std::move(password);
        *requestContext = req;
        if (!hasCredentials)
            return MHD_YES;
        // Credentials are decided before a byte of the body is read: a refused request's body
        // is never taken, and its connection closes.
        switch (self->Screen(*req)) {
            case Login::Granted:
                return MHD_YES;
            case Login::Refused:
                return self->Reply(c, MHD_HTTP_UNAUTHORIZED,
                                   "The user name or password is wrong.\n",
                                   {.close = true, .challenge = true, .plain = true});
            case Login::Busy:
                return self->Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                                   "Too many logins at once: try again later.\n",
                                   {.close = true, .plain = true, .retryLater = true});
            case Login::Check:
                break;
        }
        req->awaitingCheck = true;
        MHD_suspend_connection(c);
        {
            std::lock_guard lock(self->authMutex);
            self->logins.push_back(req);
        }
        self->checkWake.notify_all();
        return MHD_YES;
    }
    if (req->awaitingCheck) {
        // Resumed with the check's outcome, the body still unread.
        req->awaitingCheck = false;
        if (req->unauthorized)
            return self->Reply(c, MHD_HTTP_UNAUTHORIZED, "The user name or password is wrong.\n",
                               {.close = true, .challenge = true, .plain = true});
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        // A body past the limit is kept no further: a little more is read and dropped, so the
        // client, still sending, gets the refusal; far past it the connection is closed.
        req->received += *uploadSize;
        if (req->conn) {
            std::lock_guard lock(self->mutex);
            req->conn->bodyReceived = req->received;
        }
        if (req->received > self->limits.maxBody) {
            std::string().swap(req->body);
            req->tooLarge = true;
        } else if (!req->noRoom && !self->HoldBody(*req, req->received)) {
            std::string().swap(req->body);
            req->noRoom = true;
        } else if (!req->noRoom) {
            req->body.append(upload, *uploadSize);
        }
        *uploadSize = 0;
        return req->received > self->DiscardLimit() ? MHD_NO : MHD_YES;
    }
    if (req->tooLarge)
        return self->Refuse(c, MHD_HTTP_CONTENT_TOO_LARGE);
    if (req->noRoom)
        return self->Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                           "The server is receiving other large requests: try again later.\n",
                           {.plain = true, .retryLater = true});
    if (!req->dispatched) {
        // The body is whole, its trailer too.
        if (const std::string why = TrailerProblem(c); !why.empty())
            return self->Reply(c, MHD_HTTP_BAD_REQUEST, why + "\n", {.close = true, .plain = true});
    }
    if (req->answered) {
        std::string response = std::move(req->response);
        ReplyForm form;
        form.challenge = form.plain = req->unauthorized;
        return self->Reply(c, req->status, std::move(response), form);
    }
    if (!req->dispatched) {
        std::unique_lock lock(self->mutex);
        if (self->stopping) {
            lock.unlock();
            return self->Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, {});
        }
        if (req->conn)
            req->conn->stage = Connection::Stage::Answering;
        req->dispatched = true;
        MHD_suspend_connection(c);
        self->jobs.push_back(req);
        lock.unlock();
        self->wake.notify_all();
    }
    return MHD_YES;
}

// Room for a body of `size` bytes so far: all of its declared length at once, so that bodies
// arriving side by side never each take a part of the room and none of them a whole.
bool HttpEndpoint::Impl::HoldBody(HttpRequest& req, std::size_t size) {
    const std::size_t want = std::min(std::max(size, req.declared), limits.maxBody);
    if (want <= limits.freeBody || want <= req.held)
        return true;
    std::lock_guard lock(mutex);
    if (bodiesHeld - req.held + want > std::max(limits.bodyMemory, limits.maxBody))
        return false;
    bodiesHeld += want - req.held;
    if (req.held < kTrimAfterBytes && want >= kTrimAfterBytes)
        ++largeBodies;
    req.held = want;
    return true;
}

void HttpEndpoint::Impl::Completed(void* cls, MHD_Connection* c, void** requestContext,
                                   MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    auto* req = static_cast<HttpRequest*>(*requestContext);
    *requestContext = nullptr;
    // When the last request that held a large body is done, the memory its body, tree and
    // reply took goes back to the system (the allocator would keep it for good).
    bool trim = false;
    if (req) {
        if (req->held > 0) {
            std::lock_guard lock(self->mutex);
            self->bodiesHeld -= req->held;
            trim = req->held >= kTrimAfterBytes && --self->largeBodies == 0;
        }
        ::explicit_bzero(req->password.data(), req->password.size());
        delete req;
    }
    if (Connection* conn = RecordOf(c)) {
        std::lock_guard lock(self->mutex);
        conn->stage = Connection::Stage::Waiting;
        conn->waitingSince = conn->lastUsed = Clock::now();
        conn->bodyReceived = 0;
    }
    if (trim)
        ::malloc_trim(0);
}

void HttpEndpoint::Impl::Notify(void* cls, MHD_Connection* c, void** socketContext,
                                MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    std::lock_guard lock(self->mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* conn = new Connection;
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
            conn->fd = info->connect_fd;
        if (const MHD_ConnectionInfo* info =
                MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
            conn->peer = PeerKey(info->client_addr);
            conn->peerText = PeerText(info->client_addr);
            conn->loopback = IsLoopback(info->client_addr);
        }
        conn->waitingSince = Clock::now();
        self->connections.insert(conn);
        *socketContext = conn;
        self->Admit(conn);
    } else if (auto* conn = static_cast<Connection*>(*socketContext)) {
        // Called before the socket is closed, so the reaper never touches a reused number.
        self->Forget(conn);
        if (conn->refused)
            --self->refusedWaiting;
        self->connections.erase(conn);
        delete conn;
        *socketContext = nullptr;
    }
}

// A new connection past a bound makes room, or goes itself when nothing can. Past the bound of
// its address: the connection of that address that waited longest for a request. In the
// reserve: a new connection of an address that holds many takes the place of one that waited
// longest of such an address, and is let in when there is none: a client that waits on purpose
// (a polled refresh) is never shut out while the total is under its bound. At the bound in all:
// the one that waited longest of all, those of crowding addresses first; for an address that
// holds few, in the end the oldest request of the address that holds the most. Called with the
// mutex held.
void HttpEndpoint::Impl::Admit(Connection* conn) {
    ++open;
    conn->counted = true;
    const unsigned ofPeer = ++perAddress[conn->peer];
    const bool few = ofPeer <= kFewConnections;
    const auto now = Clock::now();
    Connection* victim = nullptr;
    const bool inAll = ofPeer <= limits.maxPerAddress;
    if (!inAll) {
        victim = Evictable(conn, &conn->peer, false, now);
    } else if (open >= limits.maxConnections) {  // one place kept free for the next
        victim = Evictable(conn, nullptr, true, now);
        if (!victim)
            victim = Evictable(conn, nullptr, false, now);
        if (!victim && few)
            victim = OfTheMostCrowded(conn->peer);
    } else if (!few && open > limits.maxConnections - reserve) {
        if (Connection* idle = Evictable(conn, nullptr, true, now))
            Shut(idle);
        return;
    } else {
        return;
    }
    if (victim)
        Shut(victim);
    else
        TurnAway(conn, inAll);
}

void HttpEndpoint::Impl::Shut(Connection* conn) {
    ::shutdown(conn->fd, SHUT_RDWR);
    conn->shut = true;
    Forget(conn);
}

// No room for a newcomer: it counts no more and gets a 503 it can read at its first request
// (its head deadline still runs). Past a few such at once, it is closed at once.
void HttpEndpoint::Impl::TurnAway(Connection* conn, bool inAll) {
    if (refusedWaiting >= kMaxRefusedWaiting) {
        Shut(conn);
        return;
    }
    Forget(conn);
    conn->refused = true;
    conn->refusedInAll = inAll;
    ++refusedWaiting;
}

// The 503 says which bound was reached.
std::string HttpEndpoint::Impl::RefusalText(const Connection& conn) const {
    if (conn.refusedInAll)
        return "Too many connections to this server (" + std::to_string(limits.maxConnections) +
               " in all): try again later.\n";
    return "Too many connections from your address (" + std::to_string(limits.maxPerAddress) +
           " per address): try again later.\n";
}

bool HttpEndpoint::Impl::Overdue(const Connection* conn, Clock::time_point now) const {
    return conn->stage != Connection::Stage::Answering &&
           now > conn->Deadline(std::chrono::seconds(limits.headTimeoutSeconds));
}

// The connection that may go for the newcomer: one past its deadline, else the one that has
// waited longest for a request, of `peer` or of all, or only of addresses that hold many.
// Never one on which a request has begun or whose client has just been answered. With the
// mutex held.
Connection* HttpEndpoint::Impl::Evictable(const Connection* newcomer, const std::string* peer,
                                          bool crowdedOnly, Clock::time_point now) {
    std::set<const Connection*> sending;
    for (;;) {
        Connection* overdue = nullptr;
        Connection* longest = nullptr;
        for (Connection* c : connections) {
            if (c == newcomer || c->shut || c->refused || c->fd < 0 || (peer && c->peer != *peer) ||
                sending.count(c))
                continue;
            if (crowdedOnly) {
                auto it = perAddress.find(c->peer);
                if (it == perAddress.end() || it->second <= kFewConnections)
                    continue;
            }
            if (Overdue(c, now)) {
                overdue = c;
                break;
            }
            if (c->stage == Connection::Stage::Waiting && now - c->lastUsed >= kRecentlyUsed &&
                (!longest || c->waitingSince < longest->waitingSince))
                longest = c;
        }
        // An idle one whose next request has just come in is left to be read.
        Connection* found = overdue ? overdue : longest;
        if (!found || found->stage != Connection::Stage::Waiting || !HasUnreadBytes(found->fd))
            return found;
        sending.insert(found);
    }
}

// The connection of the address that holds the most (more than a few; never `except`) that is
// not being answered: the one waiting longest, else the oldest request. With the mutex held.
Connection* HttpEndpoint::Impl::OfTheMostCrowded(const std::string& except) const {
    const std::string* crowded = nullptr;
    unsigned most = kFewConnections;
    for (const auto& [peer, count] : perAddress)
        if (count > most && peer != except) {
            most = count;
            crowded = &peer;
        }
    if (!crowded)
        return nullptr;
    auto rank = [](const Connection* c) {
        const bool waiting = c->stage == Connection::Stage::Waiting;
        return std::pair(!waiting, waiting ? c->waitingSince : c->requestSince);
    };
    Connection* found = nullptr;
    for (Connection* c : connections)
        if (!c->shut && !c->refused && c->fd >= 0 && c->peer == *crowded &&
            c->stage != Connection::Stage::Answering && (!found || rank(c) < rank(found)))
            found = c;
    return found;
}

// A connection shut down, turned away or ended by itself counts no more; with the mutex held.
void HttpEndpoint::Impl::Forget(Connection* conn) {
    if (!conn->counted)
        return;
    conn->counted = false;
    --open;
    auto it = perAddress.find(conn->peer);
    if (it != perAddress.end() && --it->second == 0)
        perAddress.erase(it);
}

MHD_Result HttpEndpoint::Impl::Accept(void* cls, const sockaddr* address, socklen_t) {
    const auto* self = static_cast<const Impl*>(cls);
    if (self->access.allowed.empty())
        return MHD_YES;
    for (const Network& n : self->access.allowed)
        if (n.Contains(address))
            return MHD_YES;
    return MHD_NO;
}

std::string HttpEndpoint::Impl::Digest(const std::string& user, const std::string& password) const {
    std::string text(reinterpret_cast<const char*>(digestKey), sizeof digestKey);
    text += user;
    text += '\0';
    text += password;
    unsigned char out[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), out);
    ::explicit_bzero(text.data(), text.size());
    return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// The account of the request's client (an IPv6 one by its /64); past the bound, clients not
// heard of lately are forgotten, and failures beyond that share one account. With authMutex
// held.
HttpEndpoint::Impl::Report& HttpEndpoint::Impl::ReportOf(const HttpRequest& req) {
    const std::string client = req.paceKey.substr(
        0, 1 + static_cast<unsigned char>(req.paceKey.empty() ? 0 : req.paceKey[0]));
    if (reports.size() >= kMaxRemembered && !reports.count(client)) {
        const auto now = Clock::now();
        std::erase_if(reports, [&](const auto& entry) {
            return entry.second.unreported == 0 && now - entry.second.reported >= kReportEvery;
        });
        if (reports.size() >= kMaxRemembered) {
            Report& all = reports[std::string()];
            all.peerText = "several addresses";
            return all;
        }
    }
    Report& r = reports[client];
    r.peerText = req.peerText;
    return r;
}

// Counts a failure of the request and writes a line for its client's failures since the last
// one: at once for the first of a streak of a user's name, else once kReportEvery has passed.
// With authMutex held.
void HttpEndpoint::Impl::ReportFailure(const HttpRequest& req, bool first) {
    Report& r = ReportOf(req);
    ++r.unreported;
    r.user = req.user;
    const auto now = Clock::now();
    if (!access.report || (!(first && req.ofAUser) && now - r.reported < kReportEvery))
        return;
    char line[256];
    std::snprintf(line, sizeof line, "XML-DA: %u failed login%s from %s, the last as \"%s\"",
                  r.unreported, r.unreported == 1 ? "" : "s", r.peerText.c_str(),
                  Printable(r.user).c_str());
    r.unreported = 0;
    r.reported = now;
    access.report(line);
}

namespace {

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

}  // namespace

// Within the pause after a failure of its name from its address, or while another attempt of
// them is checked, an attempt fails unchecked (counted for the report); with authMutex held.
bool HttpEndpoint::Impl::Paced(const HttpRequest& req, Clock::time_point now) {
    auto it = failures.find(req.paceKey);
    if (it == failures.end() || it->second.count == 0)
        return false;
    Failures& f = it->second;
    if (!f.checking && now - f.last >= PauseAfter(f.count))
        return false;
    ReportFailure(req, false);
    return true;
}

// Credentials found good before: the request gets their right; with authMutex held.
bool HttpEndpoint::Impl::Known(HttpRequest& req) {
    auto it = verified.find(Lower(req.user));
    if (it == verified.end() || !SameDigest(it->second.digest, req.digest))
        return false;
    req.right = it->second.right;
    if (auto f = failures.find(req.paceKey); f != failures.end() && !f->second.checking)
        failures.erase(f);
    return true;
}

// What a request's credentials get as its head comes in: a right they were found good for,
// a refusal within the pause, 503 when the places it may wait in are taken, else a check by a
// hash checker (shared with a login of the same credentials that waits already).
HttpEndpoint::Impl::Login HttpEndpoint::Impl::Screen(HttpRequest& req) {
    // Paced per address and name: one client's failures never hold up another user behind
    // the same address (a NAT, a terminal server). An IPv6 client is paced on its /64: whoever
    // has one has all of its addresses.
    const std::string client = req.conn ? req.conn->peer.substr(0, 8) : std::string();
    req.paceKey = static_cast<char>(client.size()) + client + Lower(req.user);
    req.peerText = req.conn ? req.conn->peerText : std::string("?");
    req.digest = Digest(Lower(req.user), req.password);
    std::lock_guard lock(authMutex);
    if (Paced(req, Clock::now()))
        return Login::Refused;
    if (Known(req))
        return Login::Granted;
    if (checkersStopping || !TakePlace(req))
        return Login::Busy;
    ++pendingDigests[req.digest];
    return Login::Check;
}

// A place among the waiting logins, unless one with the same credentials waits or is being
// checked already: the request shares its check. False when its places are all taken. With
// authMutex held.
bool HttpEndpoint::Impl::TakePlace(HttpRequest& req) {
    req.ofAUser = std::any_of(users.begin(), users.end(), [&](const HttpUser& u) {
        return platform::text::EqualsNoCase(u.name, req.user);
    });
    if (pendingDigests.count(req.digest))
        return true;
    if (!req.ofAUser) {
        if (othersWaiting >= kMaxWaitingLogins)
            return false;
        ++othersWaiting;
    } else {
        const std::string name = Lower(req.user);
        auto it = waitingOfUser.find(name);
        if (usersWaiting >= kMaxWaitingLogins ||
            (it != waitingOfUser.end() && it->second.size() >= kMaxAddressesOfAUser &&
             !it->second.count(req.paceKey)))
            return false;
        ++waitingOfUser[name][req.paceKey];
        ++usersWaiting;
    }
    req.holdsPlace = true;
    return true;
}

// The request waits no more: its place is free. With authMutex held.
void HttpEndpoint::Impl::LeaveQueue(HttpRequest& req) {
    if (!req.holdsPlace)
        return;
    req.holdsPlace = false;
    if (!req.ofAUser) {
        --othersWaiting;
        return;
    }
    --usersWaiting;
    auto it = waitingOfUser.find(Lower(req.user));
    if (it == waitingOfUser.end())
        return;
    if (auto from = it->second.find(req.paceKey); from != it->second.end() && --from->second == 0)
        it->second.erase(from);
    if (it->second.empty())
        waitingOfUser.erase(it);
}

// The next login to decide: the users' names first, in order of arrival; never one whose
// credentials are being checked (it shares that check) or whose name and address are (it waits
// for that outcome). Taken out of the queue. With authMutex held.
HttpRequest* HttpEndpoint::Impl::NextLogin() {
    auto ready = [&](const HttpRequest* r) {
        if (checkingDigests.count(r->digest))
            return false;
        auto it = failures.find(r->paceKey);
        return it == failures.end() || !it->second.checking;
    };
    auto next = std::find_if(logins.begin(), logins.end(),
                             [&](const HttpRequest* r) { return r->ofAUser && ready(r); });
    if (next == logins.end())
        next = std::find_if(logins.begin(), logins.end(), ready);
    if (next == logins.end())
        return nullptr;
    HttpRequest* req = *next;
    logins.erase(next);
    LeaveQueue(*req);
    return req;
}

// A failed attempt of the request's name from its address: its pause grows. With authMutex held.
void HttpEndpoint::Impl::RecordFailure(HttpRequest& req) {
    Failures& f = failures[req.paceKey];
    const bool first = f.count == 0;
    ++f.count;
    f.last = Clock::now();
    ReportFailure(req, first);
}

// Ends a login's wait: let in with `right`, refused with None. Its connection resumes, and the
// request may be gone as soon as this returns. With authMutex held.
void HttpEndpoint::Impl::Resume(HttpRequest& req, Right right) {
    if (right == Right::None) {
        req.unauthorized = true;
    } else {
        req.right = right;
        if (auto f = failures.find(req.paceKey); f != failures.end() && !f->second.checking)
            failures.erase(f);
    }
    if (auto it = pendingDigests.find(req.digest); it != pendingDigests.end() && --it->second == 0)
        pendingDigests.erase(it);
    ::explicit_bzero(req.password.data(), req.password.size());
    MHD_resume_connection(req.connection);
}

// Hash checks, one at a time per address and name: the attempt is recorded (its pause runs)
// before the hash is computed; attempts that waited behind it are decided again first, so a
// failure refuses them unchecked and a success lets them in without a hash. Logins with the
// same credentials that waited meanwhile share the outcome.
void HttpEndpoint::Impl::CheckLogins() {
    std::unique_lock lock(authMutex);
    for (;;) {
        HttpRequest* req = nullptr;
        checkWake.wait(lock, [&] {
            req = NextLogin();
            return req || (checkersStopping && logins.empty());
        });
        if (!req)
            return;
        if (Paced(*req, Clock::now())) {
            Resume(*req, Right::None);
            continue;
        }
        if (Known(*req)) {
            Resume(*req, req->right);
            continue;
        }
        const auto now = Clock::now();
        if (failures.size() >= kMaxRemembered && !failures.count(req->paceKey))
            std::erase_if(failures, [&](const auto& entry) {
                return !entry.second.checking && now - entry.second.last >= kLongestLoginPause;
            });
        Failures& f = failures[req->paceKey];
        f.checking = true;
        f.last = now;
        checkingDigests.insert(req->digest);
        const auto userOf = [&] {
            const HttpUser* found = nullptr;
            for (const HttpUser& u : users)
                if (platform::text::EqualsNoCase(u.name, req->user))
                    found = &u;
            return found;
        };
        const HttpUser* user = userOf();
        const std::string hash = user ? user->hash : dummyHash;
        const bool hasRight = user && user->right != Right::None;
        lock.unlock();
        // An unknown name costs a hash too, so its answer takes as long.
        const bool good = VerifyPassword(req->password, hash) && hasRight;
        lock.lock();
        failures[req->paceKey].checking = false;
        checkingDigests.erase(req->digest);
        // The users may have changed meanwhile: only a hash still in force lets in, with the
        // right it has now. Good credentials whose hash went are refused without a failure.
        user = userOf();
        Right right = Right::None;
        if (good && user && user->hash == hash) {
            right = user->right;
            verified[Lower(req->user)] = {req->digest, hash, right};
        }
        std::vector<HttpRequest*> shared;
        std::erase_if(logins, [&](HttpRequest* r) {
            if (r->digest != req->digest)
                return false;
            shared.push_back(r);
            return true;
        });
        if (!good)
            RecordFailure(*req);
        // The same guess from another address counts there too; from the same one, once. A
        // request resumed may end at once on the event loop: it is touched no more.
        for (HttpRequest* r : shared) {
            LeaveQueue(*r);
            if (!good && r->paceKey != req->paceKey)
                RecordFailure(*r);
            else if (!good)
                ++ReportOf(*r).unreported;
            Resume(*r, right);
        }
        Resume(*req, right);
        checkWake.notify_all();
    }
}

// The users as the store holds them now: a change (a user removed, a right or password changed)
// takes effect for the next request, on open connections too. Credentials found good stay good
// while their user's hash stays, with the user's right as it is now.
void HttpEndpoint::Impl::WatchUsers() {
    std::unique_lock lock(authMutex);
    for (;;) {
        if (checkWake.wait_for(lock, kUsersEvery, [this] { return checkersStopping; }))
            return;
        lock.unlock();
        std::vector<HttpUser> fresh;
        const bool read = access.readUsers(fresh);
        lock.lock();
        const auto same = [](const HttpUser& a, const HttpUser& b) {
            return a.name == b.name && a.hash == b.hash && a.right == b.right;
        };
        if (!read || std::equal(fresh.begin(), fresh.end(), users.begin(), users.end(), same))
            continue;
        users = std::move(fresh);
        for (auto it = verified.begin(); it != verified.end();) {
            const auto user = std::find_if(users.begin(), users.end(), [&](const HttpUser& u) {
                return platform::text::EqualsNoCase(u.name, it->first) && u.hash == it->second.hash;
            });
            if (user == users.end()) {
                it = verified.erase(it);
            } else {
                it->second.right = user->right;
                ++it;
            }
        }
        if (access.report)
            access.report("XML-DA: the users changed, " + std::to_string(users.size()) +
                          " user(s) from now on");
    }
}

void HttpEndpoint::Impl::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return;
        HttpRequest* req = jobs.front();
        jobs.pop_front();
        ++busy;
        lock.unlock();
        bool later = false;
        int status;
        if (req->finish) {
            status = req->finish(req->response);
            req->finish = nullptr;
        } else {
            std::string body = std::move(req->body);
            const Right right = req->right;
            if (right == Right::None) {
                req->unauthorized = true;
                status = MHD_HTTP_UNAUTHORIZED;
                req->response = "The user name or password is wrong.\n";
            } else {
                current = {this, req, false};
                status = handler(body, req->response, right);
                later = current.deferred;
                current = {};
            }
            std::string().swap(body);
        }
        // A deferred request may already be answered by another worker: it is not touched.
        if (!later) {
            req->status = status;
            req->answered = true;
            MHD_resume_connection(req->connection);
        }
        lock.lock();
        --busy;
        wake.notify_all();
    }
}

// Closes what is past its deadline. An idle connection whose next request has just come in is
// left to be read: that request's own deadline runs from its first line.
void HttpEndpoint::Impl::Reap() {
    std::unique_lock lock(mutex);
    while (!stopping) {
        wake.wait_for(lock, kReaperPeriod);
        const auto now = Clock::now();
        for (Connection* conn : connections)
            if (!conn->shut && conn->fd >= 0 && Overdue(conn, now) &&
                !(conn->stage == Connection::Stage::Waiting && HasUnreadBytes(conn->fd)))
                Shut(conn);
    }
}

thread_local HttpEndpoint::Impl::Current HttpEndpoint::Impl::current;

HttpEndpoint::Later HttpEndpoint::Defer() {
    Impl::Current& c = Impl::current;
    if (!c.impl || c.deferred)
        return {};
    c.deferred = true;
    Impl* impl = c.impl;
    HttpRequest* req = c.request;
    {
        std::lock_guard lock(impl->mutex);
        ++impl->deferred;
    }
    return [impl, req](Finish finish) {
        {
            std::lock_guard lock(impl->mutex);
            req->finish = std::move(finish);
            impl->jobs.push_back(req);
            --impl->deferred;
        }
        impl->wake.notify_all();
    };
}

std::string HttpEndpoint::Peer() {
    const Impl::Current& c = Impl::current;
    return c.request && c.request->conn ? c.request->conn->peer : std::string();
}

HttpEndpoint::HttpEndpoint() : impl_(std::make_unique<Impl>()) {}

void HttpEndpoint::SetAccess(HttpAccess access) {
    std::lock_guard lock(impl_->nextMutex);
    impl_->next = std::move(access);
}

void HttpEndpoint::ServeDescription(Description description) {
    impl_->description = std::move(description);
}

HttpEndpoint::~HttpEndpoint() {
    Stop();
}

bool HttpEndpoint::Start(const std::string& address, std::uint16_t port, const std::string& path,
                         const HttpLimits& limits, Handler handler, Refusal refusal,
                         std::string& error) {
    Stop();
    const std::string host = address.empty() ? "127.0.0.1" : address;
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.nextMutex);
        d.access = d.next;
    }
    std::vector<std::string> warnings;
    if (error = CheckExposure(host, d.access, warnings); !error.empty())
        return false;
    std::string certificate, key;
    if (d.access.Tls() && !LoadTlsPair(d.access, certificate, key, error))
        return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
        error = "cannot resolve " + host;
        return false;
    }
    sockaddr_storage bindAddress{};
    std::memcpy(&bindAddress, found->ai_addr, found->ai_addrlen);
    const socklen_t bindLength = found->ai_addrlen;
    const bool v6 = found->ai_family == AF_INET6;
    ::freeaddrinfo(found);

    d.tls = d.access.Tls();
    d.path = path;
    d.limits = limits;
    d.limits.workers = std::max<std::size_t>(limits.workers, 1);
    d.limits.headTimeoutSeconds = std::max(limits.headTimeoutSeconds, 1u);
    d.limits.maxPerAddress = std::max(limits.maxPerAddress, 1u);
    d.limits.maxConnections = std::max(limits.maxConnections, 2u);
    d.reserve = d.limits.maxConnections / 8;
    d.handler = std::move(handler);
    d.refusal = std::move(refusal);
    d.stopping = false;
    d.refusedWaiting = 0;
    d.verified.clear();
    d.failures.clear();
    d.reports.clear();
    d.logins.clear();
    d.usersWaiting = d.othersWaiting = 0;
    d.waitingOfUser.clear();
    d.pendingDigests.clear();
    d.checkingDigests.clear();
    d.users = d.access.users;
    d.checkersStopping = false;
    gnutls_rnd(GNUTLS_RND_NONCE, d.digestKey, sizeof d.digestKey);
    if ((!d.access.users.empty() || d.access.readUsers) && d.dummyHash.empty())
        d.dummyHash = HashPassword("no user has this password");
    ShareMallocArenas();

    // Connections shut down by a bound count for libmicrohttpd until its loop has closed them.
    const unsigned hardLimit = d.limits.maxConnections + d.limits.maxConnections / 8 + 64;
    AllowOpenFiles(hardLimit + 256);
    unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME;
    // "::" is every interface, IPv4 ones too.
    if (v6)
        flags |= IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<sockaddr_in6*>(&bindAddress)->sin6_addr)
                     ? MHD_USE_DUAL_STACK
                     : MHD_USE_IPv6;
    MHD_OptionItem tlsOptions[] = {
        {MHD_OPTION_HTTPS_MEM_KEY, 0, key.data()},
        {MHD_OPTION_HTTPS_MEM_CERT, 0, certificate.data()},
        {MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)},
        {MHD_OPTION_END, 0, nullptr},
    };
    if (d.tls)
        flags |= MHD_USE_TLS;
    else
        tlsOptions[0].option = MHD_OPTION_END;
    d.daemon = MHD_start_daemon(
        flags, port, &Impl::Accept, &d, &Impl::Access, &d, MHD_OPTION_SOCK_ADDR, &bindAddress,
        MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_CONNECTION_TIMEOUT,
        d.limits.headTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::Completed, &d, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::Notify, &d, MHD_OPTION_URI_LOG_CALLBACK, &Impl::FirstLine, &d,
        MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr, MHD_OPTION_ARRAY, tlsOptions,
        MHD_OPTION_END);
    ::explicit_bzero(key.data(), key.size());
    if (!d.daemon) {
        error = "cannot listen on " + host + ":" + std::to_string(port) +
                BindProblem(reinterpret_cast<const sockaddr*>(&bindAddress), bindLength);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d.daemon, MHD_DAEMON_INFO_BIND_PORT);
    d.port = info ? info->port : port;
    for (std::size_t k = 0; k < d.limits.workers; ++k)
        d.workers.emplace_back([&d] { d.Work(); });
    for (std::size_t k = 0; k < kHashCheckers; ++k)
        d.checkers.emplace_back([&d] { d.CheckLogins(); });
    if (d.access.readUsers)
        d.watcher = std::thread([&d] { d.WatchUsers(); });
    d.reaper = std::thread([&d] { d.Reap(); });
    return true;
}

std::uint16_t HttpEndpoint::Port() const {
    return impl_->port;
}

void HttpEndpoint::Stop() {
    Impl& d = *impl_;
    if (!d.daemon)
        return;
    // No new connections; requests already with a worker are answered (their connections
    // must be resumed before the loop ends), then the loop and the workers end. The listening
    // socket is closed only once the loop has ended: its thread still takes the socket out of
    // its poll set after the quiesce.
    const MHD_socket listener = MHD_quiesce_daemon(d.daemon);
    // Logins waiting for a check are decided, so their connections resume; new ones get 503.
    {
        std::lock_guard lock(d.authMutex);
        d.checkersStopping = true;
    }
    d.checkWake.notify_all();
    for (auto& t : d.checkers)
        t.join();
    d.checkers.clear();
    if (d.watcher.joinable())
        d.watcher.join();
    {
        std::unique_lock lock(d.mutex);
        d.wake.wait(lock, [&] { return d.jobs.empty() && d.busy == 0 && d.deferred == 0; });
        d.stopping = true;
    }
    d.wake.notify_all();
    for (auto& t : d.workers)
        t.join();
    d.workers.clear();
    if (d.reaper.joinable())
        d.reaper.join();
    MHD_stop_daemon(d.daemon);
    if (listener != MHD_INVALID_SOCKET)
        ::close(listener);
    d.daemon = nullptr;
    d.port = 0;
    std::lock_guard lock(d.mutex);
    d.connections.clear();
    d.perAddress.clear();
    d.open = 0;
}

}  // namespace platform::opc
