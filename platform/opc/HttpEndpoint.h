#pragma once
// The HTTP side of XML-DA: one POST path on one address and port. An event loop reads the
// requests (no thread waits for a slow or idle client); each whole request goes to a pool of
// workers, so a polled refresh that waits holds a worker but no reader.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/opc/HttpAccess.h"

namespace platform::opc {

// What the endpoint grants its clients.
struct HttpLimits {
    std::size_t maxBody = 4 * 1024 * 1024;  // a larger body is refused as it arrives
    // Bodies up to `freeBody` are kept as they arrive; past it a body holds room for what it has
    // received out of `bodyMemory`, taken as its bytes arrive and given back once its request
    // has been read (a polled refresh that waits keeps no body). A client (the signed-in user,
    // else the address) holds `bodyShare` at any time, more only while a share of the room
    // stays free; a client within its share that finds no room takes it from the bodies still
    // arriving of the client that holds the most past its share. A body that finds none is read
    // and dropped, and answered 503 with Retry-After.
    std::size_t freeBody = 64 * 1024;
    std::size_t bodyMemory = 64 * 1024 * 1024;
    std::size_t bodyShare = 16 * 1024 * 1024;
    std::size_t workers = 64;  // requests answered at once
    // Open connections of one peer address, and in all. A new connection past either bound
    // closes the one that has waited longest for a request (of that address, or of all), so
    // idle connections never shut out a client that sends requests. A connection on which a
    // request has begun, or that was answered within the last second, is not taken: a polled
    // refresh that waits is a request in progress. In the last eighth of the bound in all, a
    // new connection of an address that holds many first closes such an idle one, so addresses
    // that hold few still find room; it is let in all the same while the total is under its
    // bound. At that bound a client among many crowding addresses still gets in, at the cost of
    // a request of the address that holds the most. When nothing else can go, the new one is
    // answered 503 (naming the bound reached) at its first request and closed. The
    // bound per address fits dozens of clients behind one address (a NAT, a terminal server),
    // each with a long poll and a connection for its other calls.
    unsigned maxPerAddress = 256;
    unsigned maxConnections = 1000;
    // A request head must arrive whole within this many seconds of the connection's opening
    // or of the previous answer, so idle kept-alive connections close too; the whole request,
    // head and body, within as many seconds of its first line, plus one second for every
    // 64 KiB of body received up to `maxBody` (so at most one second per 64 KiB of the largest
    // body). A request past its deadline is closed.
    unsigned headTimeoutSeconds = 5;
};

class HttpEndpoint {
public:
    // Answers a request body with a status and a response body (text/xml); `right` is what
    // the caller may do (Read or Write: a caller without a right is refused before).
    using Handler = std::function<int(const std::string& body, std::string& response, Right right)>;
    // The body of a refused request (413 too large, 415 encoded) as text/xml; the status the
    // client gets is the one Refusal leaves in the argument.
    using Refusal = std::function<std::string(int& status)>;
    // A handler that cannot answer yet (a polled refresh that waits) takes its request's Later
    // inside its call and returns; its worker is free meanwhile. Calling the Later once, from
    // any thread, hands `finish` to a worker, whose status and body answer the request. Stop
    // waits for every Later taken.
    using Finish = std::function<int(std::string& response)>;
    using Later = std::function<void(Finish finish)>;
    // Empty outside a handler's call.
    static Later Defer();
    // The address of the client whose request a handler answers (4 bytes for IPv4, 16 for
    // IPv6), empty outside a handler's call.
    static std::string Peer();
    // The client as the shared rooms count it (ClientOfUser or ClientOfAddress), empty outside
    // a handler's call.
    static std::string Client();

    HttpEndpoint();
    ~HttpEndpoint();
    HttpEndpoint(const HttpEndpoint&) = delete;
    HttpEndpoint& operator=(const HttpEndpoint&) = delete;

    // Users, anonymous right, client networks and HTTPS for the next Start; without it every
    // client may write, which Start allows on a loopback address only.
    void SetAccess(HttpAccess access);

    // What GET PATH?wsdl answers (text/xml), made from the request's Host header and whether
    // the endpoint speaks HTTPS; without it every GET is refused (405). Set before Start.
    using Description = std::function<std::string(const std::string& host, bool https)>;
    void ServeDescription(Description description);

    // Binds and starts serving; port 0 takes a free port; an empty address is the loopback
    // address 127.0.0.1 ("0.0.0.0" or "::" serve every interface). False with a reason on
    // failure: also when the access settings do not allow the address, or the key is unsafe.
    bool Start(const std::string& address, std::uint16_t port, const std::string& path,
               const HttpLimits& limits, Handler handler, Refusal refusal, std::string& error);
    std::uint16_t Port() const;
    // The bytes of request bodies that hold room in the body memory now.
    std::size_t BodyMemoryHeld() const;
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::opc
