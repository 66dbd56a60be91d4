#pragma once
// The server's side of activation: class objects registered here listen on their class's
// socket below the data root (mode 0600 in a 0700 folder). Every accepted connection whose peer
// runs under this server's user id gets one object, created by the class object for the
// interface the client asks for and served by that interface's stub until the connection
// closes, which releases the object.
//
// Apartments: a multithreaded server serves each connection on its own thread. A
// single-threaded server delivers every creation, call and release on the thread that runs
// its message loop (the main thread), in arrival order.

#include <cstdint>
#include <memory>

#include "platform/com/Unknown.h"

namespace platform {

class MessageLoop;

enum class Apartment { MultiThreaded, SingleThreaded };

class ActivationServer {
public:
    // A single-threaded server needs the loop that its main thread runs.
    explicit ActivationServer(Apartment apartment, MessageLoop* loop = nullptr);
    // Revokes everything (see RevokeAll).
    ~ActivationServer();
    ActivationServer(const ActivationServer&) = delete;
    ActivationServer& operator=(const ActivationServer&) = delete;

    // Starts listening for the class. CO_E_OBJISREG when another process (or this server)
    // already serves the class; E_FAIL when the socket cannot be made.
    HRESULT RegisterClassObject(const CLSID& clsid, IClassFactory* factory);
    // Stops accepting connections for the class; connections already made keep their objects.
    HRESULT RevokeClassObject(const CLSID& clsid);
    // Stops listening, closes every connection and releases every object. For a
    // single-threaded server call it on the loop's thread after the loop has ended; queued
    // calls are then run there so that nothing waits forever.
    void RevokeAll();

    // Connections that hold an object now.
    std::size_t ObjectCount() const;

    // When no connection holds an object or has asked for one, closes the door for good: a
    // create asked for later is answered CO_E_SERVER_STOPPING, and its client tries the next
    // server. False, and nothing changes, while a connection holds or asks. A server that ends
    // when idle asks this first, so no client is given an object that the end then takes away.
    bool CloseIfIdle();

    // The user id a peer must have (default: this process's). Tests set another one to see
    // a peer refused.
    void SetAllowedPeerUid(std::uint32_t uid);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace platform
