#include "platform/opc/HttpEndpoint.h"

// libmicrohttpd reads every connection on one event loop (epoll) and keeps the hard bound of
// connections in all. A whole request is handed to a worker of our pool while its connection
// is suspended, so a refresh that waits never blocks the reading of others. Three jobs stay
// here: admission, the body room and the loop; framing lives in HttpFraming, logins in the
// LoginGate, the certificate in HttpAccess.
//
// Admission: the deadline for a request head is ours (libmicrohttpd's own time-out counts from
// the last byte received, which a client that sends one byte a second never reaches); so is
// the deadline of a whole request, head and body. So are the bounds per address and in all:
// libmicrohttpd would refuse the newest connection, and clients on one address (every local
// one, behind 127.0.0.1) that keep idle connections open would shut out one that sends
// requests; we close the connection that has waited longest for a request instead, never one
// on which a request has begun or that was just answered (its client may be sending the next
// one), and keep a share of the bound for addresses that hold few connections, so that many
// crowding addresses cannot fill it alone. A newcomer that finds no room is answered 503 at its
// first request, never closed unanswered.
//
// A request goes through steps, each a function of its own: its head (framing, path, method,
// credentials), the login's decision when a hash had to be checked, its body as it arrives
// (taking room in the shared body memory per client), the whole request (trailer, dispatch to
// a worker), and its answer.

#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

#include "platform/opc/ClientRoom.h"
#include "platform/opc/HttpFraming.h"
#include "platform/opc/LoginGate.h"
#include "platform/opc/RequestMemory.h"

namespace platform::opc {

namespace {

using Clock = std::chrono::steady_clock;

// A reply this large hands its memory back once it has gone out.
constexpr std::size_t kLargeReply = 1 << 20;
// A connection answered this recently may carry its client's next request already.
constexpr auto kRecentlyUsed = std::chrono::seconds(1);
// An idle connection past its deadline whose next request has just come in is looked at again
// this soon.
constexpr auto kLookAgain = std::chrono::milliseconds(200);
// Every this many body bytes received give a request one more second.
constexpr std::size_t kBodyBytesPerSecond = 64 * 1024;
// An address that holds at most this many connections holds few: it may take the reserve.
constexpr unsigned kFewConnections = 4;
// Newcomers past a bound that wait for their 503; more are closed at once.
constexpr std::size_t kMaxRefusedWaiting = 64;
constexpr const char* kRealm = "Basic realm=\"Quorvix XML-DA\", charset=\"UTF-8\"";
// TLS 1.2 and later only.
constexpr const char* kTlsPriorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";

// One open connection: its peer's address, where its request stands, and its socket, which a
// deadline or a bound shuts down (libmicrohttpd then closes it on its own loop).
struct Connection {
    enum class Stage {
        Waiting,    // for the first line of a request
        Receiving,  // the rest of the head and the body
        Answering,  // with a worker, or its answer on the way
    };
    int fd = -1;
    std::string peer;  // AddressKey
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

    // When a request must be whole; none while it is answered. Body bytes past the largest
    // body a request may have buy no time.
    Clock::time_point Deadline(std::chrono::seconds timeout, std::size_t maxBody) const {
        if (stage == Stage::Waiting)
            return waitingSince + timeout;
        return requestSince + timeout +
               std::chrono::seconds(std::min(bodyReceived, maxBody) / kBodyBytesPerSecond);
    }
};

// Bytes the client sent that the event loop has not read yet: a request on its way.
bool HasUnreadBytes(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 && n > 0;
}

// One request: its login, its body as it arrives, then the answer from a worker.
struct HttpRequest {
    MHD_Connection* connection = nullptr;
    Connection* conn = nullptr;  // our record of it, when libmicrohttpd handed one
    std::string client;          // whose rooms it takes: its user, else its address
    std::string body;
    std::size_t received = 0;
    std::size_t held = 0;  // of the body memory
    LargeMemory large;     // its body is large
    bool tooLarge = false;
    bool noRoom = false;  // its body found no room in the body memory
    bool dispatched = false;
    bool answered = false;
    int status = 0;
    std::string response;
    // The caller: anonymous with its right, or credentials decided before the body is read.
    Right right = Right::None;
    bool awaitingCheck = false;  // suspended until a hash checker has decided
    bool unauthorized = false;
    LoginAttempt login;
    HttpEndpoint::Finish finish;  // a deferred answer, ready for a worker
    // With a worker: a deferred answer that is ready this early waits until the worker has let
    // go of the request, as its answer may end it.
    bool handling = false;
};

// A reply besides the XML of the handler.
struct ReplyForm {
    bool close = false;      // the connection ends after it
    bool challenge = false;  // asks for Basic credentials
    bool plain = false;      // the body is text/plain
    bool retryLater = false;
};

// A reply's text, handed to libmicrohttpd until it has gone out.
struct ReplyText {
    std::string text;
    LargeMemory large;
};

void FreeText(void* text) {
    delete static_cast<ReplyText*>(text);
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
    Description description;
    LoginGate gate;

    std::mutex mutex;              // connections, jobs, the body room and the stop marks below
    std::condition_variable wake;  // workers and Stop
    std::condition_variable reaperWake;  // the reaper, when a deadline may come sooner
    std::set<Connection*> connections;
    // Connections not shut down, per peer address and in all.
    std::map<std::string, unsigned> perAddress;
    std::size_t open = 0;
    std::size_t reserve = 0;  // the last places of the bound in all, for few-connection addresses
    std::size_t refusedWaiting = 0;
    // The body memory by client, and the requests holding room whose bodies still arrive (the
    // only ones room can be taken back from).
    ClientRoom bodies;
    std::set<HttpRequest*> arriving;
    // Requests waiting for a worker, in order of arrival; the workers each client keeps busy.
    std::deque<HttpRequest*> jobs;
    std::map<std::string, std::size_t> busyOf;
    std::size_t busy = 0;      // jobs taken by a worker and not yet answered
    std::size_t deferred = 0;  // requests whose handler answers later
    bool stopping = false;
    std::vector<std::thread> workers;
    std::thread reaper;

    // The request this worker's handler is answering, for Defer, Peer and Client.
    struct Current {
        Impl* impl = nullptr;
        HttpRequest* request = nullptr;
        bool deferred = false;
    };
    static thread_local Current current;

    // Admission.
    void Admit(Connection* conn);
    void Shut(Connection* conn);
    void Forget(Connection* conn);
    void TurnAway(Connection* conn, bool inAll);
    std::string RefusalText(const Connection& conn) const;
    bool Overdue(const Connection* conn, Clock::time_point now) const;
    Connection* Evictable(const Connection* newcomer, const std::string* peer, bool crowdedOnly,
                          Clock::time_point now);
    Connection* OfTheMostCrowded(const std::string& except) const;

    // The body room.
    std::size_t DiscardLimit() const { return 4 * limits.maxBody; }
    bool TakeBody(HttpRequest& req);
    void DropBody(HttpRequest& req);
    void GiveBody(HttpRequest& req);

    // The steps of a request.
    MHD_Result Head(MHD_Connection* c, const char* url, const char* method, const char* version,
                    void** requestContext);
    MHD_Result Caller(MHD_Connection* c, Connection* conn, void** requestContext);
    MHD_Result LoginDecided(MHD_Connection* c, HttpRequest& req);
    MHD_Result RefuseLogin(MHD_Connection* c, bool busy);
    MHD_Result BodyBytes(HttpRequest& req, const char* upload, std::size_t* uploadSize);
    MHD_Result Whole(MHD_Connection* c, HttpRequest& req);
    MHD_Result Answer(MHD_Connection* c, HttpRequest& req);
    int Handle(HttpRequest& req, bool& later);

    // The loop and the workers.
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
    MHD_Result Refuse(MHD_Connection* c, int status);
    HttpRequest* NextJob();
    void Work();
    void Reap();
};

thread_local HttpEndpoint::Impl::Current HttpEndpoint::Impl::current;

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
    auto* text = new ReplyText{std::move(body), {}};
    if (text->text.size() >= kLargeReply)
        text->large.Begin();
    MHD_Response* r = MHD_create_response_from_buffer_with_free_callback_cls(
        text->text.size(), text->text.data(), FreeText, text);
    if (!r) {
        delete text;
        return MHD_NO;
    }
    if (!text->text.empty())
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
    if (!req)
        return self->Head(c, url, method, version, requestContext);
    if (req->awaitingCheck)
        return self->LoginDecided(c, *req);
    if (*uploadSize > 0)
        return self->BodyBytes(*req, upload, uploadSize);
    if (req->answered)
        return self->Answer(c, *req);
    return self->Whole(c, *req);
}

// The head is in: its framing, path and method, then who calls.
MHD_Result HttpEndpoint::Impl::Head(MHD_Connection* c, const char* url, const char* method,
                                    const char* version, void** requestContext) {
    Connection* conn = RecordOf(c);
    if (conn && conn->refused)
        return Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, RefusalText(*conn),
                     {.close = true, .plain = true, .retryLater = true});
    std::string why;
    if (const int status = FramingProblem(c, version, why))
        return Reply(c, status, why + "\n", {.close = true, .plain = true});
    if (path != url)
        return Reply(c, MHD_HTTP_NOT_FOUND, {});
    if (description && ::strcmp(method, MHD_HTTP_METHOD_GET) == 0 && AsksForWsdl(c)) {
        const char* host = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Host");
        return Reply(c, MHD_HTTP_OK, description(host ? host : "", tls));
    }
    if (::strcmp(method, MHD_HTTP_METHOD_POST) != 0)
        return Reply(c, MHD_HTTP_METHOD_NOT_ALLOWED, {});
    if (HasContentEncoding(c))
        return Refuse(c, MHD_HTTP_UNSUPPORTED_MEDIA_TYPE);
    if (const char* len = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Content-Length")) {
        if (std::strtoull(len, nullptr, 10) > DiscardLimit())
            return Refuse(c, MHD_HTTP_CONTENT_TOO_LARGE);
    }
    return Caller(c, conn, requestContext);
}

// Who calls: anonymous with its right, or a user whose credentials are decided before a byte of
// the body is read: a refused request's body is never taken, and its connection closes.
// Credentials only where no one on the way reads them: over TLS or from this machine.
MHD_Result HttpEndpoint::Impl::Caller(MHD_Connection* c, Connection* conn, void** requestContext) {
    Right anonymous = access.anonymous;
    std::string user, password;
    bool hasCredentials = false;
    if (MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION)) {
        if (!tls && !(conn && conn->loopback))
            return Reply(c, MHD_HTTP_FORBIDDEN,
                         "Credentials are accepted over HTTPS or from this machine only.\n",
                         {.close = true, .plain = true});
        hasCredentials = BasicCredentials(c, user, password);
        if (!hasCredentials)
            anonymous = Right::None;  // another scheme, or Basic that does not decode
    }
    if (!hasCredentials && anonymous == Right::None)
        return Reply(c, MHD_HTTP_UNAUTHORIZED, "Credentials are needed.\n",
                     {.challenge = true, .plain = true});
    auto* req = new HttpRequest;
    req->connection = c;
    req->conn = conn;
    const std::string byAddress = ClientOfAddress(conn ? conn->peer : std::string());
    *requestContext = req;
    if (!hasCredentials) {
        req->right = anonymous;
        req->client = byAddress;
        return MHD_YES;
    }
    req->login.user = std::move(user);
    req->login.password = std::move(password);
    req->login.client = byAddress;
    req->client = ClientOfUser(req->login.user);
    switch (gate.Screen(req->login)) {
        case LoginGate::Screening::Granted:
            req->right = req->login.right;
            return MHD_YES;
        case LoginGate::Screening::Refused:
            return RefuseLogin(c, false);
        case LoginGate::Screening::Busy:
            return RefuseLogin(c, true);
        case LoginGate::Screening::Check:
            break;
    }
    req->awaitingCheck = true;
    req->login.decided = [c] { MHD_resume_connection(c); };
    MHD_suspend_connection(c);
    gate.Queue(req->login);
    return MHD_YES;
}

// Resumed with the check's outcome, the body still unread.
MHD_Result HttpEndpoint::Impl::LoginDecided(MHD_Connection* c, HttpRequest& req) {
    req.awaitingCheck = false;
    switch (req.login.outcome) {
        case LoginAttempt::Outcome::Granted:
            req.right = req.login.right;
            return MHD_YES;
        case LoginAttempt::Outcome::Busy:
            return RefuseLogin(c, true);
        case LoginAttempt::Outcome::Refused:
            break;
    }
    return RefuseLogin(c, false);
}

// A login refused (wrong name or password) or turned away (too many at once); its connection
// closes, its body unread.
MHD_Result HttpEndpoint::Impl::RefuseLogin(MHD_Connection* c, bool busy) {
    if (busy)
        return Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many logins at once: try again later.\n",
                     {.close = true, .plain = true, .retryLater = true});
    return Reply(c, MHD_HTTP_UNAUTHORIZED, "The user name or password is wrong.\n",
                 {.close = true, .challenge = true, .plain = true});
}

// Body bytes arrive. A body past the limit is kept no further: a little more is read and
// dropped, so the client, still sending, gets the refusal; far past it the connection is closed.
MHD_Result HttpEndpoint::Impl::BodyBytes(HttpRequest& req, const char* upload,
                                         std::size_t* uploadSize) {
    req.received += *uploadSize;
    if (req.conn) {
        std::lock_guard lock(mutex);
        req.conn->bodyReceived = req.received;
    }
    if (req.received > limits.maxBody) {
        req.tooLarge = true;
        DropBody(req);
    } else if (!req.noRoom && !TakeBody(req)) {
        req.noRoom = true;
        DropBody(req);
    } else if (!req.noRoom) {
        req.body.append(upload, *uploadSize);
    }
    *uploadSize = 0;
    return req.received > DiscardLimit() ? MHD_NO : MHD_YES;
}

// The body is whole, its trailer too: refused, or handed to a worker.
MHD_Result HttpEndpoint::Impl::Whole(MHD_Connection* c, HttpRequest& req) {
    if (req.tooLarge)
        return Refuse(c, MHD_HTTP_CONTENT_TOO_LARGE);
    if (req.noRoom)
        return Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE,
                     "The server is receiving other large requests: try again later.\n",
                     {.plain = true, .retryLater = true});
    if (req.dispatched)
        return MHD_YES;  // resumed before its answer was ready: nothing to do yet
    if (const std::string why = TrailerProblem(c); !why.empty())
        return Reply(c, MHD_HTTP_BAD_REQUEST, why + "\n", {.close = true, .plain = true});
    std::unique_lock lock(mutex);
    if (stopping) {
        lock.unlock();
        return Reply(c, MHD_HTTP_SERVICE_UNAVAILABLE, {});
    }
    if (req.conn)
        req.conn->stage = Connection::Stage::Answering;
    arriving.erase(&req);
    req.dispatched = true;
    MHD_suspend_connection(c);
    jobs.push_back(&req);
    lock.unlock();
    wake.notify_all();
    return MHD_YES;
}

// A worker's answer is ready.
MHD_Result HttpEndpoint::Impl::Answer(MHD_Connection* c, HttpRequest& req) {
    std::string response = std::move(req.response);
    ReplyForm form;
    form.challenge = form.plain = req.unauthorized;
    return Reply(c, req.status, std::move(response), form);
}

// Room for what the body has received so far, once that is more than a free body. A client
// within its share that finds no room takes it from the bodies still arriving of the client
// that holds the most past its share, largest first: they are dropped and answered 503.
bool HttpEndpoint::Impl::TakeBody(HttpRequest& req) {
    if (req.received <= limits.freeBody)
        return true;
    const std::size_t more = req.received - req.held;
    std::lock_guard lock(mutex);
    if (!bodies.MayTake(req.client, more) &&
        bodies.Held(req.client) + more <= bodies.Bounds().share) {
        for (std::string most; !bodies.MayTake(req.client, more) &&
                               !(most = bodies.MostPastShare()).empty() && most != req.client;) {
            HttpRequest* largest = nullptr;
            for (HttpRequest* r : arriving)
                if (r->client == most && (!largest || r->held > largest->held))
                    largest = r;
            if (!largest)
                break;
            largest->noRoom = true;
            std::string().swap(largest->body);
            bodies.Give(largest->client, largest->held);
            largest->held = 0;
            arriving.erase(largest);
        }
    }
    if (!bodies.Take(req.client, more))
        return false;
    req.held += more;
    arriving.insert(&req);
    req.large.Begin();
    return true;
}

// A body refused is kept no further.
void HttpEndpoint::Impl::DropBody(HttpRequest& req) {
    std::string().swap(req.body);
    GiveBody(req);
}

// The room of a body no longer needed (read by its handler, or refused) is free again.
void HttpEndpoint::Impl::GiveBody(HttpRequest& req) {
    std::lock_guard lock(mutex);
    arriving.erase(&req);
    if (req.held > 0)
        bodies.Give(req.client, req.held);
    req.held = 0;
}

void HttpEndpoint::Impl::Completed(void* cls, MHD_Connection* c, void** requestContext,
                                   MHD_RequestTerminationCode) {
    auto* self = static_cast<Impl*>(cls);
    auto* req = static_cast<HttpRequest*>(*requestContext);
    *requestContext = nullptr;
    if (req) {
        self->GiveBody(*req);
        ::explicit_bzero(req->login.password.data(), req->login.password.size());
        delete req;
    }
    if (Connection* conn = RecordOf(c)) {
        {
            std::lock_guard lock(self->mutex);
            conn->stage = Connection::Stage::Waiting;
            conn->waitingSince = conn->lastUsed = Clock::now();
            conn->bodyReceived = 0;
        }
        self->reaperWake.notify_all();
    }
}

void HttpEndpoint::Impl::Notify(void* cls, MHD_Connection* c, void** socketContext,
                                MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    {
        std::lock_guard lock(self->mutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* conn = new Connection;
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD))
                conn->fd = info->connect_fd;
            if (const MHD_ConnectionInfo* info =
                    MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
                conn->peer = AddressKey(info->client_addr);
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
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        self->reaperWake.notify_all();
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
           now > conn->Deadline(std::chrono::seconds(limits.headTimeoutSeconds), limits.maxBody);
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

// The handler's answer to a request (or a deferred one's finish); `later` when the handler
// took the request to answer it later. The body's room is free once the handler has read it.
int HttpEndpoint::Impl::Handle(HttpRequest& req, bool& later) {
    later = false;
    if (req.finish) {
        const int status = req.finish(req.response);
        req.finish = nullptr;
        return status;
    }
    std::string body = std::move(req.body);
    int status;
    if (req.right == Right::None) {
        req.unauthorized = true;
        status = MHD_HTTP_UNAUTHORIZED;
        req.response = "The user name or password is wrong.\n";
    } else {
        current = {this, &req, false};
        status = handler(body, req.response, req.right);
        later = current.deferred;
        current = {};
    }
    std::string().swap(body);
    GiveBody(req);
    req.large.End();
    return status;
}

void HttpEndpoint::Impl::Work() {
    std::unique_lock lock(mutex);
    for (;;) {
        wake.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty())
            return;
        HttpRequest* req = NextJob();
        const std::string client = req->client;
        ++busy;
        ++busyOf[client];
        req->handling = true;
        lock.unlock();
        bool later = false;
        const int status = Handle(*req, later);
        if (!later) {
            req->status = status;
            req->answered = true;
            MHD_resume_connection(req->connection);
        }
        lock.lock();
        if (later) {
            req->handling = false;
            if (req->finish)
                jobs.push_back(req);
        }
        --busy;
        if (auto it = busyOf.find(client); it != busyOf.end() && --it->second == 0)
            busyOf.erase(it);
        wake.notify_all();
    }
}

// The workers are a room too: a free worker takes the oldest request of the client that keeps
// the fewest busy, so a client's many requests never keep another's waiting behind them. With
// the mutex held.
HttpRequest* HttpEndpoint::Impl::NextJob() {
    auto next = jobs.begin();
    std::size_t fewest = static_cast<std::size_t>(-1);
    for (auto it = jobs.begin(); it != jobs.end() && fewest > 0; ++it) {
        auto b = busyOf.find((*it)->client);
        const std::size_t n = b == busyOf.end() ? 0 : b->second;
        if (n < fewest) {
            fewest = n;
            next = it;
        }
    }
    HttpRequest* req = *next;
    jobs.erase(next);
    return req;
}

// Closes what is past its deadline, waking when the next deadline comes (or a new connection
// or answer may bring one sooner), and never while no connection is open. An idle connection
// whose next request has just come in is left to be read: that request's own deadline runs from
// its first line.
void HttpEndpoint::Impl::Reap() {
    std::unique_lock lock(mutex);
    const auto timeout = std::chrono::seconds(limits.headTimeoutSeconds);
    while (!stopping) {
        const auto now = Clock::now();
        auto next = Clock::time_point::max();
        for (Connection* conn : connections) {
            if (conn->shut || conn->fd < 0 || conn->stage == Connection::Stage::Answering)
                continue;
            const auto deadline = conn->Deadline(timeout, limits.maxBody);
            if (now <= deadline) {
                next = std::min(next, deadline);
            } else if (conn->stage == Connection::Stage::Waiting && HasUnreadBytes(conn->fd)) {
                next = std::min(next, now + kLookAgain);
            } else {
                Shut(conn);
            }
        }
        if (next == Clock::time_point::max())
            reaperWake.wait(lock);
        else
            reaperWake.wait_until(lock, next + std::chrono::milliseconds(1));
    }
}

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
            if (!req->handling)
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

std::string HttpEndpoint::Client() {
    const Impl::Current& c = Impl::current;
    return c.request ? c.request->client : std::string();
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
    // One body of the largest size always fits, whatever the settings.
    const std::size_t room = std::max(d.limits.bodyMemory, d.limits.maxBody);
    const std::size_t share = std::clamp(d.limits.bodyShare, d.limits.maxBody, room);
    d.bodies.SetBounds({room, share, room > share ? share : 0});
    d.handler = std::move(handler);
    d.refusal = std::move(refusal);
    d.stopping = false;
    d.refusedWaiting = 0;
    d.gate.Start(d.access);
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
        d.limits.headTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kHeadMemory,
        MHD_OPTION_NOTIFY_COMPLETED, &Impl::Completed, &d, MHD_OPTION_NOTIFY_CONNECTION,
        &Impl::Notify, &d, MHD_OPTION_URI_LOG_CALLBACK, &Impl::FirstLine, &d,
        MHD_OPTION_UNESCAPE_CALLBACK, &Unescape, nullptr, MHD_OPTION_ARRAY, tlsOptions,
        MHD_OPTION_END);
    ::explicit_bzero(key.data(), key.size());
    if (!d.daemon) {
        d.gate.Stop();
        error = "cannot listen on " + host + ":" + std::to_string(port) +
                BindProblem(reinterpret_cast<const sockaddr*>(&bindAddress), bindLength);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d.daemon, MHD_DAEMON_INFO_BIND_PORT);
    d.port = info ? info->port : port;
    for (std::size_t k = 0; k < d.limits.workers; ++k)
        d.workers.emplace_back([&d] { d.Work(); });
    d.reaper = std::thread([&d] { d.Reap(); });
    return true;
}

std::uint16_t HttpEndpoint::Port() const {
    return impl_->port;
}

std::size_t HttpEndpoint::BodyMemoryHeld() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->bodies.Total();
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
    d.gate.Stop();
    {
        std::unique_lock lock(d.mutex);
        d.wake.wait(lock, [&] { return d.jobs.empty() && d.busy == 0 && d.deferred == 0; });
        d.stopping = true;
    }
    d.wake.notify_all();
    d.reaperWake.notify_all();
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
    d.arriving.clear();
    d.bodies.Clear();
}

}  // namespace platform::opc
