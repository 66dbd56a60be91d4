/*
 * Ties the address space, the program's callbacks, the HTTP endpoint and the subscriptions into
 * one server and takes it through Start, Stop and a final Terminate. ResolveTag turns an item id
 * into a tag, from the tags made earlier, the tree, or the program's Server and Creator; ReadTag
 * and WriteTag then put a request to that tag's handler. The state sits in Impl behind several
 * mutexes, and the program's Creator and Server are called with mutex and dynamicMutex free,
 * because their code may be slow or call back. Tags made for unknown ids count against a room
 * shared by clients until they are evicted or released.
 */
#include "platform/opc/Entry.h"

#include <algorithm>
#include <condition_variable>
#include <list>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>

#include "platform/opc/ClientRoom.h"
#include "platform/opc/HttpEndpoint.h"
#include "platform/opc/Subscriptions.h"
#include "platform/opc/Trace.h"
#include "platform/opc/XmlDaService.h"
#include "platform/opc/XmlDaWsdl.h"

namespace platform::opc {

// By default ids outside the address space are refused. A program that wants to serve them
// overrides this, MayServeUnknownItemIds and Creator::CreateTag, since Lookup needs a yes from
// each.
bool Server::ValidateItemId(const std::string&) {
    return false;
}
bool Server::MayServeUnknownItemIds() {
    return false;
}
VarType Server::GetItemDataType(const std::string&) {
    return VT_EMPTY;
}

std::shared_ptr<Server> Creator::CreateServer(unsigned) {
    return std::make_shared<Server>();
}
std::shared_ptr<Tag> Creator::CreateTag(const std::string&) {
    return nullptr;
}
void Creator::ReleaseTag(const std::shared_ptr<Tag>&) {}
std::shared_ptr<Branch> Creator::CreateNode() {
    return std::make_shared<Branch>();
}
std::shared_ptr<Root> Creator::CreateRoot() {
    return std::make_shared<Root>();
}

void EventHandler::OnLastObjectReleased() {}

namespace {

// The start time a client sees is constant for the process.
TimePoint ProcessStartTime() {
    static const TimePoint t = std::chrono::system_clock::now();
    return t;
}

}  // namespace

// Where the mutexes nest, runMutex comes before mutex, and lookupMutex before the lock inside
// lookups; dynamicMutex and refusedMutex are taken by themselves. Keep that order, or two threads
// can block each other.
struct Entry::Impl {
    explicit Impl(Entry& e) : subscriptions(e), service(e) {}

    mutable std::mutex mutex;  // configuration and state below
    std::uint32_t serverType = 0;
    std::string classId;
    RegistrationData registration;
    std::string path = "/DA";
    std::uint32_t checkPeriod = 30000;
    std::uint32_t reserved = 0;
    std::uint32_t idleTimeout = 180000;
    std::uint32_t minUpdateRate = 100;
    EntryLimits limits;
    std::shared_ptr<Creator> creator = std::make_shared<Creator>();
    std::shared_ptr<EventHandler> events;
    std::shared_ptr<Root> root;
    std::shared_ptr<Server> server;
    bool started = false;
    bool terminated = false;
    ServerState state = ServerState::Running;
    std::string statusInfo;
    std::string startError;

    Trace trace;
    Subscriptions subscriptions;
    XmlDaService service;
    HttpEndpoint http;
    std::mutex runMutex;  // serialises Start, Stop and Terminate

    // The tags made for ids outside the address space: the client each was made for (its share
    // of them) and how many pins (subscriptions) hold it.
    struct Dynamic {
        std::shared_ptr<Tag> tag;
        // Shared with each pin's deleter, so a pin may be dropped after this entry has left the
        // map.
        std::shared_ptr<std::size_t> pins;
        std::chrono::steady_clock::time_point lastUsed;
        std::string client;
    };
    using DynamicMap = std::map<std::string, Dynamic>;
    mutable std::mutex dynamicMutex;
    DynamicMap dynamic;
    ClientRoom made;

    // Lookups at once, and the ids being looked up (others asking them wait for the outcome).
    ClientPlaces lookups;
    std::mutex lookupMutex;
    std::condition_variable lookupEnded;
    std::set<std::string> lookingUp;

    // Ids refused lately, oldest first, with the client whose lookup found them refused and an
    // index into them; each id at most once; how many each client has.
    struct RefusedId {
        std::string id;
        std::string client;
        std::chrono::steady_clock::time_point at;
    };
    using Refused = std::list<RefusedId>;
    std::mutex refusedMutex;
    Refused refused;
    std::unordered_map<std::string_view, Refused::iterator> refusedIndex;
    std::map<std::string, std::size_t> refusedOf;

    // For 100 dynamic tags the share and the reserve are 25 each, so a client alone gets up to 75.
    // With 8 workers, 6 calls of one client may wait for a lookup place.
    void ShareLimits(const EntryLimits& l) {
        // Lookups are short: a client may keep most workers waiting for one, never all.
        lookups.SetBounds(SharedPlaces(l.maxLookups, std::max<std::size_t>(l.workers * 3 / 4, 1)));
        std::lock_guard lock(dynamicMutex);
        made.SetBounds({l.maxDynamicTags, l.maxDynamicTags / 4, l.maxDynamicTags / 4});
    }
    // A pin that keeps the tag from release while held; with dynamicMutex held.
    std::shared_ptr<void> Pin(Dynamic& d);
    // What goes to make room for a tag of the client: nothing (end) while the room allows one
    // more; else, past its share, one of its own; else one of the client that holds the most
    // past its share, or of any when none does. Always one no pin holds, the one unused longest;
    // `none` when there is none. With dynamicMutex held.
    DynamicMap::iterator RoomFor(const std::string& client, bool& none);
    void Forget(DynamicMap::iterator it) {
        made.Give(it->second.client, 1);
        dynamic.erase(it);
    }
};

namespace {

// Longer ids are not remembered: each costs its lookup, within the places like any other.
constexpr std::size_t kLongestRememberedId = 256;

}  // namespace

Entry::Entry() : impl_(std::make_unique<Impl>(*this)) {
    // Fixes the start time when the first Entry is made rather than when it is first asked for.
    ProcessStartTime();
    impl_->ShareLimits(impl_->limits);
}

Entry::Impl::DynamicMap::iterator Entry::Impl::RoomFor(const std::string& client, bool& none) {
    none = false;
    if (made.MayTake(client, 1))
        return dynamic.end();
    // With room 100, share 25 and reserve 25: at a total of 80, a client holding 30 may not take
    // more (80 + 1 + 25 is 106) and gives up one of its own. At a total of 100, a client holding 3
    // gets the place of a tag from whoever is furthest past the share.
    std::string from = made.Held(client) >= made.Bounds().share ? client : made.MostPastShare();
    auto victim = dynamic.end();
    for (auto it = dynamic.begin(); it != dynamic.end(); ++it)
        if (*it->second.pins == 0 && (from.empty() || it->second.client == from) &&
            (victim == dynamic.end() || it->second.lastUsed < victim->second.lastUsed))
            victim = it;
    none = victim == dynamic.end();
    return victim;
}

Entry::~Entry() {
    Terminate();
}

HRESULT Entry::Initialize(std::uint32_t serverType, const std::string& classId) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->terminated)
        return E_FAIL;
    impl_->serverType = serverType;
    impl_->classId = classId;
    return S_OK;
}

void Entry::SetCreator(std::shared_ptr<Creator> creator) {
    std::lock_guard lock(impl_->mutex);
    // A null creator is ignored and Terminate puts a default one in, so the member is never null
    // and its users need no check.
    if (!impl_->terminated && creator)
        impl_->creator = std::move(creator);
}
void Entry::SetEventHandler(std::shared_ptr<EventHandler> handler) {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->terminated)
        impl_->events = std::move(handler);
}
void Entry::SetTraceHandler(std::shared_ptr<TraceHandler> handler) {
    impl_->trace.SetHandler(std::move(handler));
}
void Entry::SetRegistration(const RegistrationData& data) {
    std::lock_guard lock(impl_->mutex);
    impl_->registration = data;
}
void Entry::SetXmlDaPath(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    // DA becomes /DA and an empty path becomes a single slash. Start copies the path, so a change
    // while running waits for the next Start.
    impl_->path = path.empty() || path[0] != '/' ? "/" + path : path;
}
void Entry::SetClientCheck(std::uint32_t checkPeriodMs, std::uint32_t reserved,
                           std::uint32_t idleTimeoutMs) {
    std::lock_guard lock(impl_->mutex);
    impl_->checkPeriod = checkPeriodMs;
    impl_->reserved = reserved;
    impl_->idleTimeout = idleTimeoutMs;
}
void Entry::SetMinUpdateRate(std::uint32_t ms) {
    std::lock_guard lock(impl_->mutex);
    impl_->minUpdateRate = ms;
}
void Entry::SetLimits(const EntryLimits& limits) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->limits = limits;
    }
    // Called after the block, since ShareLimits takes locks of its own. The lookup and tag bounds
    // change at once, while the HTTP limits are read by Start.
    impl_->ShareLimits(limits);
}
void Entry::SetAccess(HttpAccess access) {
    std::lock_guard run(impl_->runMutex);
    impl_->http.SetAccess(std::move(access));
}

std::uint32_t Entry::ServerType() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->serverType;
}
std::string Entry::ClassId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->classId;
}
RegistrationData Entry::Registration() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->registration;
}
std::uint32_t Entry::MinUpdateRate() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->minUpdateRate;
}
std::uint32_t Entry::ClientCheckPeriod() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->checkPeriod;
}
std::uint32_t Entry::IdleTimeout() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->idleTimeout;
}
EntryLimits Entry::Limits() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->limits;
}
Trace& Entry::GetTrace() {
    return impl_->trace;
}

// The root is made on first use. The creator runs unlocked, so two threads may each make one; the
// first stored wins and both callers get it. A creator that returns null leaves the root unset,
// and the next call asks again.
std::shared_ptr<Root> Entry::GetRoot() {
    std::shared_ptr<Creator> creator;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->terminated)
            return nullptr;
        if (impl_->root)
            return impl_->root;
        creator = impl_->creator;
    }
    auto root = creator->CreateRoot();
    std::lock_guard lock(impl_->mutex);
    if (impl_->terminated)
        return nullptr;
    if (!impl_->root)
        impl_->root = std::move(root);
    return impl_->root;
}

std::shared_ptr<Branch> Entry::CreateBranch(const std::string& name) {
    std::shared_ptr<Creator> creator;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->terminated)
            return nullptr;
        creator = impl_->creator;
    }
    auto branch = creator->CreateNode();
    if (branch)
        branch->SetName(name);
    return branch;
}

std::shared_ptr<Server> Entry::GetServer() {
    std::shared_ptr<Creator> creator;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->terminated)
            return nullptr;
        if (impl_->server)
            return impl_->server;
        creator = impl_->creator;
    }
    auto server = creator->CreateServer(0);
    std::lock_guard lock(impl_->mutex);
    if (impl_->terminated)
        return nullptr;
    // Unlike with the root, a null from the creator is replaced by the default Server, which
    // refuses unknown ids, so this method returns null only after termination.
    if (!impl_->server)
        impl_->server = server ? std::move(server) : std::make_shared<Server>();
    return impl_->server;
}

// Copies the path and limits under the lock and works from the copies. S_FALSE means the server
// runs already. When the endpoint cannot start, the result is E_FAIL with the reason in
// StartError, and the root and server objects stay for another try.
HRESULT Entry::Start(std::uint16_t port, const std::string& listenAddress) {
    std::lock_guard run(impl_->runMutex);
    std::string path;
    HttpLimits http;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->terminated)
            return E_FAIL;
        if (impl_->started)
            return S_FALSE;
        path = impl_->path;
        const EntryLimits& l = impl_->limits;
        http.maxBody = l.maxRequestBytes;
        http.workers = l.workers;
        http.maxPerAddress = l.maxConnectionsPerAddress;
        // Every subscription may have a refresh waiting, and its clients other calls beside.
        http.maxConnections = static_cast<unsigned>(std::max<std::size_t>(
            l.maxSubscriptions + l.maxSubscriptions / 4, http.maxConnections));
        http.headTimeoutSeconds = l.headTimeoutSeconds;
    }
    // Both exist before the endpoint takes calls. runMutex is held here, so a program's CreateRoot
    // and CreateServer must not call Start, Stop, SetAccess or Terminate, which would lock it
    // again.
    GetRoot();
    GetServer();
    impl_->subscriptions.Reset();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->state = ServerState::Running;
        impl_->statusInfo.clear();
    }
    std::string error;
    auto handler = [this](const std::string& body, std::string& response, Right right) {
        return impl_->service.Handle(body, response,
                                     {HttpEndpoint::Peer(), HttpEndpoint::Defer,
                                      right == Right::Write, HttpEndpoint::Client()});
    };
    auto refusal = [](int& status) {
        if (status == 415)
            return XmlDaService::Fault("Client", false, "Encoded request bodies are not accepted.");
        status = 500;  // a SOAP fault
        return XmlDaService::Fault("Client", false, "The request is too large.");
    };
    // The WSDL names the address it was fetched from; else the one served on.
    impl_->http.ServeDescription([this, path, listenAddress](const std::string& host, bool https) {
        std::string self = listenAddress.empty() ? "127.0.0.1" : listenAddress;
        // A colon means an IPv6 address, which needs brackets before a port: ::1 with port 8080
        // becomes [::1]:8080.
        if (self.find(':') != std::string::npos)
            self = "[" + self + "]";
        // The port is asked for when a description is fetched, not now, as the endpoint has not
        // started yet at this point.
        self += ":" + std::to_string(impl_->http.Port());
        return XmlDaWsdl(host, self, path, https);
    });
    if (!impl_->http.Start(listenAddress, port, path, http, handler, refusal, error)) {
        impl_->trace.Write(TraceLevel::Error, TG_ENTRY, "Entry", "start failed: %s", error.c_str());
        std::lock_guard lock(impl_->mutex);
        impl_->startError = error;
        return E_FAIL;
    }
    impl_->subscriptions.StartThread();
    {
        std::lock_guard lock(impl_->mutex);
        impl_->started = true;
        impl_->startError.clear();
    }
    impl_->trace.Write(TraceLevel::Info, TG_ENTRY, "Entry", "XML-DA serves %s on port %u",
                       path.c_str(), static_cast<unsigned>(impl_->http.Port()));
    return S_OK;
}

std::uint16_t Entry::BoundPort() const {
    return impl_->http.Port();
}

bool Entry::IsStarted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->started;
}

std::string Entry::StartError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->startError;
}

HRESULT Entry::Stop() {
    std::lock_guard run(impl_->runMutex);
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->started)
            return S_FALSE;
        // Cleared first, so IsStarted says no while the steps below still run. Only Running turns
        // into Suspended; any other state is kept.
        impl_->started = false;
        if (impl_->state == ServerState::Running)
            impl_->state = ServerState::Suspended;
    }
    // Pending refreshes return first, so the HTTP workers can end.
    impl_->subscriptions.EndWaits();
    // Client calls are ended before the subscriptions they work with are cleared.
    impl_->http.Stop();
    impl_->subscriptions.StopThread();
    impl_->subscriptions.Clear();
    impl_->trace.Write(TraceLevel::Info, TG_ENTRY, "Entry", "stopped");
    return S_OK;
}

// Ends the entry for good; later calls return S_FALSE. The order matters: Stop ends the client
// calls, then the dynamic tags go back to the program's creator, and only then is that creator
// replaced.
HRESULT Entry::Terminate() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->terminated)
            return S_FALSE;
    }
    Stop();
    // The program's creator hears of its dynamic tags before it is let go.
    ReleaseDynamicTags();
    std::shared_ptr<Root> root;
    std::map<std::string, Impl::Dynamic> dynamic;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->terminated = true;
        root = std::move(impl_->root);
        impl_->server.reset();
        impl_->events.reset();
        impl_->creator = std::make_shared<Creator>();
    }
    {
        std::lock_guard lock(impl_->dynamicMutex);
        dynamic.swap(impl_->dynamic);
        impl_->made.Clear();
    }
    for (auto& [id, d] : dynamic)
        if (auto parent = d.tag->Parent())
            parent->RemoveChild(d.tag);
    if (root)
        root->RemoveChildren(true, true, true);
    impl_->trace.SetHandler(nullptr);
    return S_OK;
}

bool Entry::IsTerminated() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->terminated;
}

std::size_t Entry::ClientCount() const {
    return impl_->subscriptions.Count();
}

// Does not stop the server. The state becomes Suspended with the reason as its text, and waiting
// refreshes are ended so that they can return; calling Stop or Terminate stays with the program.
void Entry::SendShutdownRequest(const std::string& reason) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->terminated)
            return;
        impl_->state = ServerState::Suspended;
        impl_->statusInfo = reason;
    }
    impl_->subscriptions.EndWaits();
    impl_->trace.Write(TraceLevel::Info, TG_ENTRY, "Entry", "shutdown request: %s", reason.c_str());
}

ServerState Entry::State() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->state;
}

std::string Entry::StatusInfo() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->statusInfo;
}

TimePoint Entry::StartTime() const {
    return ProcessStartTime();
}

std::shared_ptr<void> Entry::Impl::Pin(Dynamic& d) {
    // The count goes up now and down when the last copy of the returned pointer goes; the deleter
    // does not delete Impl. It locks dynamicMutex, which is not recursive, so a pin must not be
    // dropped while that mutex is held.
    ++*d.pins;
    // The entry outlives every pin (its subscriptions end before it goes).
    return std::shared_ptr<void>(this, [pins = d.pins](Impl* impl) {
        std::lock_guard lock(impl->dynamicMutex);
        --*pins;
    });
}

// Tries in turn the tags made before, the tree, the recent refusals, and last a lookup by the
// server and creator. A pin is set only for tags made for unknown ids; for a tag of the tree it is
// left untouched. With a place, lookups are bounded and an id is looked up by one such request at
// a time, while the others wait and then go round the loop again.
HRESULT Entry::ResolveTag(const std::string& itemId, std::shared_ptr<Tag>& tag,
                          std::shared_ptr<void>* pin, LookupPlace* place) {
    tag.reset();
    if (itemId.empty())
        return OPC_E_INVALIDITEMID;
    const std::string client = place ? place->client_ : std::string();
    // S_OK with the tag made before, S_FALSE when there is none.
    auto fromMade = [&]() -> HRESULT {
        std::lock_guard lock(impl_->dynamicMutex);
        auto it = impl_->dynamic.find(itemId);
        if (it == impl_->dynamic.end())
            return S_FALSE;
        // The caller's pin must be empty: replacing an old one here would run its deleter, which
        // locks dynamicMutex again.
        if (pin)
            *pin = impl_->Pin(it->second);
        it->second.lastUsed = std::chrono::steady_clock::now();
        tag = it->second.tag;
        return S_OK;
    };
    auto root = GetRoot();
    if (!root)
        return OPC_E_UNKNOWNITEMID;
    for (;;) {
        if (const HRESULT hr = fromMade(); hr != S_FALSE)
            return hr;
        if (auto e = root->Find(itemId)) {
            tag = std::dynamic_pointer_cast<Tag>(e);
            // A branch has an item id too but is no tag, so it counts as unknown.
            return tag ? S_OK : OPC_E_UNKNOWNITEMID;
        }
        if (RecentlyRefused(itemId))
            return OPC_E_UNKNOWNITEMID;
        if (!place)
            return Lookup(itemId, tag, pin, client);  // the program's own: not bounded
        // A refusal sticks to the place, so further ids asked with it that need a lookup fail at
        // once instead of each waiting its full time.
        if (place->refused_)
            return OPC_E_BUSY;
        // Another request asks this id already: its outcome is ours too.
        if (AwaitLookupOf(itemId, *place))
            break;
        // Not refused means the other lookup has ended, and the next round finds its tag or its
        // refusal. If it left neither, as after an exception, this request can become the one that
        // asks.
        if (place->refused_)
            return OPC_E_BUSY;
    }
    // Frees the id on every way out, the busy return and exceptions included; without it, later
    // requests for the id would wait until they time out. As it is declared before looking, the
    // place is given back first.
    struct Ending {
        Entry* entry;
        const std::string& id;
        ~Ending() { entry->EndLookupOf(id); }
    } ending{this, itemId};
    HeldPlace looking;
    if (!looking.Take(&impl_->lookups, client)) {
        place->refused_ = true;
        return OPC_E_BUSY;
    }
    return Lookup(itemId, tag, pin, client);
}

// Whether the request may look the id up itself (it is the one that asks now); else another
// request's lookup of it has ended, or the wait was refused (the place refused). With the
// request's client counted among those that wait meanwhile.
bool Entry::AwaitLookupOf(const std::string& itemId, LookupPlace& place) {
    std::unique_lock lock(impl_->lookupMutex);
    if (impl_->lookingUp.insert(itemId).second)
        return true;
    if (!impl_->lookups.EnterWait(place.client_)) {
        place.refused_ = true;
        return false;
    }
    const bool ended = impl_->lookupEnded.wait_for(lock, impl_->lookups.LongestWait(),
                                                   [&] { return !impl_->lookingUp.count(itemId); });
    impl_->lookups.LeaveWait(place.client_);
    if (!ended)
        place.refused_ = true;
    return false;
}

void Entry::EndLookupOf(const std::string& itemId) {
    {
        std::lock_guard lock(impl_->lookupMutex);
        impl_->lookingUp.erase(itemId);
    }
    impl_->lookupEnded.notify_all();
}

// Asks the server object and the creator for a tag of an id outside the address space. They may
// ask another process, so no lock is held meanwhile.
HRESULT Entry::Lookup(const std::string& itemId, std::shared_ptr<Tag>& tag,
                      std::shared_ptr<void>* pin, const std::string& client) {
    const auto now = std::chrono::steady_clock::now();
    auto server = GetServer();
    std::shared_ptr<Creator> creator;
    {
        std::lock_guard lock(impl_->mutex);
        creator = impl_->creator;
    }
    {
        // Asked early so that the program is not called for a tag that would find no room. Nothing
        // is reserved: the lock is let go, so the room is worked out again once the tag exists.
        std::lock_guard lock(impl_->dynamicMutex);
        bool none;
        impl_->RoomFor(client, none);
        if (none)
            return E_OUTOFMEMORY;
    }
    try {
        if (!server || !server->MayServeUnknownItemIds() || !server->ValidateItemId(itemId)) {
            // Only a clear no is remembered. An exception leaves no record, so the next request
            // asks the program again.
            RememberRefused(itemId, client);
            return OPC_E_UNKNOWNITEMID;
        }
    } catch (...) {
        return OPC_E_UNKNOWNITEMID;
    }
    std::shared_ptr<Tag> created;
    try {
        created = creator->CreateTag(itemId);
    } catch (const std::exception& e) {
        impl_->trace.Write(TraceLevel::Error, TG_ADDRESS_SPACE, "Entry", "creating %s failed: %s",
                           itemId.c_str(), e.what());
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (!created) {
        RememberRefused(itemId, client);
        return OPC_E_UNKNOWNITEMID;
    }
    std::shared_ptr<Tag> unused;  // released outside the lock: an evicted tag, or ours
    HRESULT hr = S_OK;
    {
        std::lock_guard lock(impl_->dynamicMutex);
        // Lookups without a place are not held to one at a time, so the id may be in the map by
        // now. The tag stored first is kept; moving ours out empties created, which also skips the
        // notice below.
        auto it = impl_->dynamic.find(itemId);
        if (it != impl_->dynamic.end()) {
            unused = std::move(created);  // another request made it meanwhile
        } else {
            bool none;
            auto victim = impl_->RoomFor(client, none);
            const bool own =
                !none && victim != impl_->dynamic.end() && victim->second.client == client;
            if (!none && victim != impl_->dynamic.end()) {
                unused = victim->second.tag;
                impl_->Forget(victim);
            }
            // In the place of one of its own, else in the room the rule gives.
            bool room = !none;
            // Take could say no here: with room 100, share 25 and reserve 25, a client at 30 of 80
            // is at 29 of 79 after Forget, and 79 + 1 + 25 is over 100. TakeBack skips the rule,
            // and the client ends where it was.
            if (room && own)
                impl_->made.TakeBack(client, 1);
            else if (room)
                room = impl_->made.Take(client, 1);
            if (!room) {
                unused = std::move(created);
                hr = E_OUTOFMEMORY;
            } else {
                // The pointer is copied, not moved: created, still set further down, marks that
                // this call added the tag.
                it = impl_->dynamic
                         .emplace(itemId, Impl::Dynamic{created, std::make_shared<std::size_t>(0),
                                                        now, client})
                         .first;
            }
        }
        if (hr == S_OK) {
            it->second.lastUsed = now;
            if (pin)
                *pin = impl_->Pin(it->second);
            tag = it->second.tag;
        }
    }
    // ReleaseDynamic locks mutex and calls the program's creator, so it has to wait until
    // dynamicMutex is free.
    if (unused)
        ReleaseDynamic(unused);
    if (created) {
        impl_->subscriptions.TagsMade();
        impl_->trace.Write(TraceLevel::Info, TG_ADDRESS_SPACE, "Entry", "tag created for %s",
                           itemId.c_str());
    }
    return hr;
}

bool Entry::RecentlyRefused(const std::string& itemId) {
    const auto kept = std::chrono::milliseconds(Limits().refusedIdsMs);
    std::lock_guard lock(impl_->refusedMutex);
    auto it = impl_->refusedIndex.find(itemId);
    if (it == impl_->refusedIndex.end())
        return false;
    // A refusal holds for less than refusedIdsMs from when it was found, and asking again does not
    // extend it. An older entry is dropped and the id counts as not asked yet.
    if (std::chrono::steady_clock::now() - it->second->at < kept)
        return true;
    // A client's count leaves the map at zero, so refusedOf names only clients that have refusals,
    // which RememberRefused relies on when it picks the largest.
    if (--impl_->refusedOf[it->second->client] == 0)
        impl_->refusedOf.erase(it->second->client);
    impl_->refused.erase(it->second);
    impl_->refusedIndex.erase(it);
    return false;
}

// Past the bound, the oldest refusal of the client that has the most goes: one client's flood of
// ids pushes out its own, never another's few.
void Entry::RememberRefused(const std::string& itemId, const std::string& client) {
    const EntryLimits limits = Limits();
    if (itemId.size() > kLongestRememberedId || limits.refusedIdsKept == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto kept = std::chrono::milliseconds(limits.refusedIdsMs);
    std::lock_guard lock(impl_->refusedMutex);
    if (impl_->refusedIndex.count(itemId))
        return;
    auto& list = impl_->refused;
    auto forget = [&](Impl::Refused::iterator it) {
        if (--impl_->refusedOf[it->client] == 0)
            impl_->refusedOf.erase(it->client);
        impl_->refusedIndex.erase(it->id);
        list.erase(it);
    };
    while (!list.empty() && now - list.front().at >= kept)
        forget(list.begin());
    // With a bound of 4, client A at 3 refusals and B at 1, a new id from either pushes out A's
    // oldest. A bound of 0 has returned above, so the list is not empty here and refusedOf has a
    // largest entry.
    if (list.size() >= limits.refusedIdsKept) {
        auto most =
            std::max_element(impl_->refusedOf.begin(), impl_->refusedOf.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const std::string largest = most->first;
        forget(std::find_if(list.begin(), list.end(),
                            [&](const Impl::RefusedId& r) { return r.client == largest; }));
    }
    list.push_back({itemId, client, now});
    ++impl_->refusedOf[client];
    // The key is a view of the copy stored in the list; a view of itemId would dangle once the
    // caller's string goes.
    impl_->refusedIndex.emplace(list.back().id, std::prev(list.end()));
}

std::size_t Entry::DynamicTagCount() const {
    std::lock_guard lock(impl_->dynamicMutex);
    return impl_->dynamic.size();
}

// Releases tags that no pin holds and that ResolveTag has not returned for the idle timeout: at
// the initial 180000 ms, a tag last asked for 3 minutes ago goes. Dropping a pin does not renew
// lastUsed, so a tag pinned for longer than that may go at the next call.
void Entry::ReleaseIdleTags() {
    const auto idle = std::chrono::milliseconds(IdleTimeout());
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::shared_ptr<Tag>>> released;
    {
        std::lock_guard lock(impl_->dynamicMutex);
        for (auto it = impl_->dynamic.begin(); it != impl_->dynamic.end();) {
            if (*it->second.pins == 0 && now - it->second.lastUsed >= idle) {
                released.emplace_back(it->first, it->second.tag);
                impl_->made.Give(it->second.client, 1);
                it = impl_->dynamic.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [id, tag] : released) {
        ReleaseDynamic(tag);
        impl_->trace.Write(TraceLevel::Info, TG_ADDRESS_SPACE, "Entry", "tag for %s released",
                           id.c_str());
    }
}

// Pins do not hold tags back here, unlike in ReleaseIdleTags. A pin dropped later still counts
// down its own shared counter, which needs no entry in the map.
void Entry::ReleaseDynamicTags() {
    std::map<std::string, Impl::Dynamic> dynamic;
    {
        std::lock_guard lock(impl_->dynamicMutex);
        dynamic.swap(impl_->dynamic);
        impl_->made.Clear();
    }
    {
        // The next run may have other devices: what they refuse is asked again.
        std::lock_guard lock(impl_->refusedMutex);
        impl_->refusedIndex.clear();
        impl_->refused.clear();
        impl_->refusedOf.clear();
    }
    for (auto& [id, d] : dynamic)
        ReleaseDynamic(d.tag);
}

void Entry::ReleaseDynamic(const std::shared_ptr<Tag>& tag) {
    // The tag may have been put into the tree; it leaves before ReleaseTag, so that it is no
    // longer found there when the creator lets it go.
    if (auto parent = tag->Parent())
        parent->RemoveChild(tag);
    std::shared_ptr<Creator> creator;
    {
        std::lock_guard lock(impl_->mutex);
        creator = impl_->creator;
    }
    try {
        creator->ReleaseTag(tag);
    } catch (...) {
        impl_->trace.Write(TraceLevel::Error, TG_ADDRESS_SPACE, "Entry", "releasing a tag failed");
    }
}

// The handler must complete the request before it returns; one left open counts as failed. On a
// failed result only the error text and quality are passed out. A success code other than S_OK is
// returned to the caller as the handler gave it, unless the conversion fails.
HRESULT Entry::ReadTag(const std::shared_ptr<Tag>& tag, VarType requestedType, ValueQT& out) {
    if (!tag)
        return OPC_E_UNKNOWNITEMID;
    if (!(tag->AccessRights() & OPC_ACCESS_READABLE))
        return OPC_E_WRITEONLY;
    Request request(RequestKind::Read, tag, requestedType);
    try {
        tag->HandleRequest(request);
    } catch (const std::exception& e) {
        impl_->trace.Write(TraceLevel::Error, TG_REQUEST, "Entry", "read handler failed: %s",
                           e.what());
        return E_FAIL;
    } catch (...) {
        impl_->trace.Write(TraceLevel::Error, TG_REQUEST, "Entry", "read handler failed");
        return E_FAIL;
    }
    if (!request.IsCompleted())
        return E_FAIL;
    if (Failed(request.ResultCode())) {
        out.errorText = request.Result().errorText;
        out.quality = request.Result().quality;
        return request.ResultCode();
    }
    out = request.TakeResult();
    if (out.timestamp == TimePoint{})
        out.timestamp = std::chrono::system_clock::now();
    // No value is not a good value: the tag has none yet.
    if (out.value.IsEmpty() && !IsBadQuality(out.quality))
        out.quality = OPC_QUALITY_WAITING_FOR_INITIAL_DATA;
    // The client's type goes first, then the tag's; with neither, the value goes out in the type
    // the handler gave.
    const VarType target = requestedType != VT_EMPTY ? requestedType : tag->DataType();
    if (!out.value.IsEmpty() && target != VT_EMPTY && out.value.Type() != target) {
        Value converted;
        if (HRESULT hr = out.value.ChangeType(target, converted); hr != S_OK) {
            // The unconverted value is cleared, so the caller cannot pass on a type that was not
            // asked for.
            out.value = Value();
            return hr;
        }
        out.value = std::move(converted);
    }
    return request.ResultCode();
}

HRESULT Entry::WriteTag(const std::shared_ptr<Tag>& tag, const Value& value,
                        std::string* errorText) {
    if (!tag)
        return OPC_E_UNKNOWNITEMID;
    if (!(tag->AccessRights() & OPC_ACCESS_WRITEABLE))
        return OPC_E_READONLY;
    // The handler sees the tag's own type; a value that does not convert is refused here.
    Value written = value;
    const VarType canonical = tag->DataType();
    // A tag of type VT_EMPTY has no type to convert to, so its handler gets the value as it came.
    if (canonical != VT_EMPTY && value.Type() != canonical) {
        if (HRESULT hr = value.ChangeType(canonical, written); hr != S_OK)
            return hr;
    }
    Request request(tag, std::move(written));
    try {
        tag->HandleRequest(request);
    } catch (const std::exception& e) {
        impl_->trace.Write(TraceLevel::Error, TG_REQUEST, "Entry", "write handler failed: %s",
                           e.what());
        return E_FAIL;
    } catch (...) {
        impl_->trace.Write(TraceLevel::Error, TG_REQUEST, "Entry", "write handler failed");
        return E_FAIL;
    }
    if (!request.IsCompleted())
        return E_FAIL;
    // The text is copied for success and failure alike; the early returns above leave the caller's
    // string as it was.
    if (errorText)
        *errorText = request.Result().errorText;
    return request.ResultCode();
}

Subscriptions& Entry::GetSubscriptions() {
    return impl_->subscriptions;
}

void Entry::NotifyLastObjectReleased() {
    std::shared_ptr<EventHandler> events;
    {
        std::lock_guard lock(impl_->mutex);
        // Copied so that the handler runs unlocked and lives through the call even if
        // SetEventHandler replaces it meanwhile.
        events = impl_->events;
    }
    impl_->trace.Write(TraceLevel::Info, TG_ENTRY, "Entry", "last client object released");
    try {
        if (events)
            events->OnLastObjectReleased();
    } catch (...) {
        impl_->trace.Write(TraceLevel::Error, TG_ENTRY, "Entry", "the event handler failed");
    }
}

}  // namespace platform::opc
