#pragma once
// The toolkit entry: set-up, start, stop and termination of the OPC server, and the hooks the
// program plugs into it (creator, server object, event handler, trace handler).
//
// Clients reach the server through OPC XML-DA over HTTP. XML-DA is stateless, so the
// toolkit's client objects are its subscriptions: the last object is released when the last
// subscription is cancelled or expires. A stopping server reports "suspended" with the
// shutdown reason in its status and faults data calls.
//
// How a program plugs in:
//   set-up   Initialize, SetCreator, SetRegistration, SetXmlDaPath("/DA"),
//            SetClientCheck(30000, 0, 180000), SetMinUpdateRate(100), SetEventHandler,
//            SetTraceHandler, then GetTrace().SetOptions(...) with the stored trace options;
//   load     GetRoot() (the creator makes the root); branches from CreateBranch, tags are the
//            program's Tag subclasses, added with AddBranch/AddLeaf while the run starts;
//   run      Start(port, address) when the run is on;
//   stop     if HasClients(): SendShutdownRequest("Server shutdown") and wait (bounded) for
//            OnLastObjectReleased; then Stop(); GetRoot()->RemoveChildren(true, true, true);
//   end      Terminate().
// Ids outside the address space go to the server object (MayServeUnknownItemIds,
// ValidateItemId) and the creator (CreateTag), which may ask another process (a device's
// communication server) and so take a while: such lookups run side by side under no lock that
// other requests need, each takes one of a few places while it asks (shared by clients: a client
// that finds none waits a little, a request that waits too long is told E_BUSY on such ids at
// once), requests asking one id at once share its lookup, and an id refused is remembered a
// while, so asking again costs nothing. The tags made are kept in a bounded set and released
// when unused for the idle time; each client has its share of them, of those its
// subscriptions hold and of the refused ids remembered (see ClientRoom.h).

#include <cstdint>
#include <memory>
#include <string>

#include "platform/opc/AddressSpace.h"
#include "platform/opc/HttpAccess.h"
#include "platform/opc/OpcResult.h"

namespace platform::opc {

class Subscriptions;
class Trace;
class TraceHandler;

// The DA server object: the item-id questions for ids that the address space does not hold.
class Server {
public:
    virtual ~Server() = default;
    virtual bool ValidateItemId(const std::string& itemId);
    // May ids outside the address space be served (created through the creator)?
    virtual bool MayServeUnknownItemIds();
    virtual VarType GetItemDataType(const std::string& itemId);
};

// The factory the toolkit asks for the program's objects.
class Creator {
public:
    virtual ~Creator() = default;
    virtual std::shared_ptr<Server> CreateServer(unsigned instance);
    // A tag for an item id that the address space does not hold; none refuses the id.
    virtual std::shared_ptr<Tag> CreateTag(const std::string& itemId);
    // A tag from CreateTag is let go by the toolkit (unused for the idle time, pushed out by a
    // newer one, or all of them at ReleaseDynamicTags and Terminate); it is already out of the
    // address space. Called outside the toolkit's locks, on the thread that released it.
    virtual void ReleaseTag(const std::shared_ptr<Tag>& tag);
    virtual std::shared_ptr<Branch> CreateNode();
    virtual std::shared_ptr<Root> CreateRoot();
};

class EventHandler {
public:
    virtual ~EventHandler() = default;
    // The last client object (subscription) is gone. Called on a toolkit thread (an HTTP
    // worker or the sampler), so it sets an event or posts a message; stopping the toolkit
    // from here would wait for the very thread it runs on.
    virtual void OnLastObjectReleased();
};

enum class ServerState { Running, Failed, NoConfig, Suspended, Test, CommFault };

struct RegistrationData {
    std::string versionIndependentProgId;
    std::string progId;
    std::string description;
    std::string serviceName;
    std::string vendor;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 0;
    std::uint16_t build = 0;
};

// Bounds the toolkit keeps against its clients.
struct EntryLimits {
    std::size_t maxDynamicTags = 1000;  // tags created for ids outside the address space
    std::size_t maxSubscriptions = 1000;
    std::size_t maxItemsPerRequest = 10000;
    std::size_t bufferPerItem = 100;  // buffered changes kept per subscribed item
    std::size_t maxRequestBytes = 4 * 1024 * 1024;
    std::uint32_t maxWaitMs = 600000;  // longest hold plus wait of a polled refresh
    // Requests answered at once. A polled refresh that waits holds none of them, so refreshes
    // may wait as many as there are subscriptions (each is polled by one refresh at a time).
    std::size_t workers = 32;
    // GetProperties and Browse with properties answered at once (more are told E_BUSY), and
    // the bytes of one
    // reply: a Browse page ends there with a continuation point, a larger GetProperties reply
    // is refused. So large requests together take some tens of megabytes at most.
    std::size_t maxLargeRequests = 4;
    std::size_t maxReplyBytes = 512 * 1024;
    // Lookups of ids outside the address space at once (a client's share: half of them);
    // refused ids remembered (a client that adds one past the bound pushes out the oldest of the
    // client that holds the most), and for how long (a device's server that comes back takes
    // them again after that).
    std::size_t maxLookups = 4;
    std::size_t refusedIdsKept = 8192;
    std::uint32_t refusedIdsMs = 10000;
    // The parsed request: its memory up to `requestMemoryFree` needs nothing; beyond it (or a
    // body larger than that), up to `requestMemory`, it needs one of `maxLargeBodies` places
    // (more are told E_BUSY at once). An attribute the protocol does not know is not kept. So
    // requests parsed at once take workers times the first plus places times the second.
    std::size_t requestMemoryFree = 2 * 1024 * 1024;
    std::size_t requestMemory = 16 * 1024 * 1024;
    std::size_t maxLargeBodies = 4;
    // Longest ping rate a subscription gets; a longer one asked for is cut to it.
    std::uint32_t maxPingRateMs = 180000;
    // Buffered changes of one subscription beyond the latest of each item, in bytes; past it
    // the oldest go first, so subscriptions at their limits stay within memory.
    std::size_t bufferBytesPerSubscription = 1024 * 1024;
    // Items of all subscriptions together, and the bytes all their buffers may take: with
    // every subscription and item allowed, memory stays in the hundreds of megabytes.
    std::size_t maxSubscribedItems = 100000;
    // The share of one client address in both: a client that vanishes with all it may hold
    // leaves the rest to the others until its subscriptions expire.
    std::size_t maxSubscriptionsPerAddress = 250;
    std::size_t maxSubscribedItemsPerAddress = 25000;
    std::size_t bufferBytesTotal = 256 * 1024 * 1024;
    // Connections: open ones per peer address, and the seconds a request head may take.
    unsigned maxConnectionsPerAddress = 256;
    unsigned headTimeoutSeconds = 5;
};

// A request's part in the lookups of ids outside the address space: the client it counts for
// (its share of the places, of the tags made and held, of the refusals remembered), and whether
// a lookup of it found no place in time, after which its further lookups fail at once.
class LookupPlace {
public:
    // `client`: who asks (ClientOfUser or ClientOfAddress).
    explicit LookupPlace(std::string client = {}) : client_(std::move(client)) {}

private:
    friend class Entry;
    std::string client_;
    bool refused_ = false;
};

class Entry {
public:
    Entry();
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // Set-up, before the first start.
    HRESULT Initialize(std::uint32_t serverType, const std::string& classId);
    void SetCreator(std::shared_ptr<Creator> creator);
    void SetEventHandler(std::shared_ptr<EventHandler> handler);
    void SetTraceHandler(std::shared_ptr<TraceHandler> handler);
    void SetRegistration(const RegistrationData& data);
    void SetXmlDaPath(const std::string& path);  // "/DA"
    // Client check: how often expiry is checked, a reserved value, and how long an unused
    // dynamic tag or a subscription without its own ping rate lives (ms).
    void SetClientCheck(std::uint32_t checkPeriodMs, std::uint32_t reserved,
                        std::uint32_t idleTimeoutMs);
    void SetMinUpdateRate(std::uint32_t ms);
    void SetLimits(const EntryLimits& limits);
    // Who may call (users, anonymous right, client networks, HTTPS), for the next Start.
    void SetAccess(HttpAccess access);

    std::uint32_t ServerType() const;
    std::string ClassId() const;
    RegistrationData Registration() const;
    std::uint32_t MinUpdateRate() const;
    std::uint32_t ClientCheckPeriod() const;
    std::uint32_t IdleTimeout() const;
    EntryLimits Limits() const;
    Trace& GetTrace();

    // The address-space root of server instance 0, made by the creator on the first call.
    std::shared_ptr<Root> GetRoot();
    // A branch from the creator's node factory, named.
    std::shared_ptr<Branch> CreateBranch(const std::string& name);
    // The server object of instance 0, made by the creator on the first call.
    std::shared_ptr<Server> GetServer();

    // Serves XML-DA on the address ("" for the loopback address, "0.0.0.0" or "::" for all
    // interfaces) and port (0: any free port).
    HRESULT Start(std::uint16_t port = 8081, const std::string& listenAddress = {});
    std::uint16_t BoundPort() const;
    bool IsStarted() const;
    // Why the last Start could not serve ("cannot listen on 127.0.0.1:8081: Address already in
    // use"); empty after a Start that serves.
    std::string StartError() const;
    // Ends pending refreshes, drops the subscriptions and stops serving; Start may follow.
    HRESULT Stop();
    // Releases everything; later calls are harmless and fail or do nothing.
    HRESULT Terminate();
    bool IsTerminated() const;

    // Clients: the live subscriptions.
    std::size_t ClientCount() const;
    bool HasClients() const { return ClientCount() > 0; }
    // Tells the clients that the server goes: state "suspended", the reason as status text,
    // pending refreshes end, data calls fault.
    void SendShutdownRequest(const std::string& reason);
    ServerState State() const;
    std::string StatusInfo() const;
    TimePoint StartTime() const;

    // Services of the faces.
    // The tag of an item id: the address space, then the dynamic tags, then the ids refused
    // lately, then the server object and the creator. A pin keeps a dynamic tag from release
    // while held (E_OUTOFMEMORY past the client's share of them). With a place, a lookup by the
    // server object and the creator needs one of the places (none in time: OPC_E_BUSY), and
    // waits for a lookup of the same id under way instead; without one (the program's own
    // calls) it is not bounded.
    HRESULT ResolveTag(const std::string& itemId, std::shared_ptr<Tag>& tag,
                       std::shared_ptr<void>* pin = nullptr, LookupPlace* place = nullptr);
    HRESULT ReadTag(const std::shared_ptr<Tag>& tag, VarType requestedType, ValueQT& out);
    // `errorText` (when given) takes the handler's own text for a failed write.
    HRESULT WriteTag(const std::shared_ptr<Tag>& tag, const Value& value,
                     std::string* errorText = nullptr);
    Subscriptions& GetSubscriptions();
    std::size_t DynamicTagCount() const;
    // Releases dynamic tags unused for the idle time (also run by the toolkit's own thread).
    void ReleaseIdleTags();
    // Releases every dynamic tag, also those a subscription holds (the run stops).
    void ReleaseDynamicTags();

    // Called by the subscriptions when the last one is gone.
    void NotifyLastObjectReleased();

private:
    // Out of the address space, then the creator's release hook.
    void ReleaseDynamic(const std::shared_ptr<Tag>& tag);
    HRESULT Lookup(const std::string& itemId, std::shared_ptr<Tag>& tag, std::shared_ptr<void>* pin,
                   const std::string& client);
    bool AwaitLookupOf(const std::string& itemId, LookupPlace& place);
    void EndLookupOf(const std::string& itemId);
    bool RecentlyRefused(const std::string& itemId);
    void RememberRefused(const std::string& itemId, const std::string& client);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::opc
