#pragma once
// How an interface crosses processes: a proxy in the client turns each method call into a
// framed request on the object's connection; a stub in the server reads it, calls the object
// and writes the out-values back. Each interface registers its proxy and stub factories here
// under its interface id.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/activation/Wire.h"
#include "platform/com/Unknown.h"

namespace platform {

// The client's end of one object's connection.
class CallChannel {
public:
    virtual ~CallChannel() = default;
    // Starts a request for the method; the proxy then writes the in-values.
    static WireWriter BeginCall(std::uint32_t method);
    // Sends the request and waits for the answer. True: hr is the method's result and
    // `reply` reads its out-values. False: the call did not complete and no out-values came;
    // hr says why (0x800706BA once the server is gone, RPC_E_SERVERFAULT when the method
    // ended abnormally in the server).
    virtual bool Call(WireWriter& request, HRESULT& hr, std::vector<std::uint8_t>& replyBuffer,
                      WireReader& reply) = 0;
    // The answer did not make sense: the connection is closed; later calls fail.
    virtual void Abandon() = 0;
};

// The server's end: owns one reference to the object and calls it.
class Stub {
public:
    virtual ~Stub() = default;
    // Reads the in-values, calls the method, sets hr and writes the out-values. False for a
    // request that does not parse or an unknown method: the connection is then closed.
    virtual bool Invoke(std::uint32_t method, WireReader& in, HRESULT& hr, WireWriter& out) = 0;
};

// A proxy with one reference; null on no memory. Creation asks it for the interface.
using ProxyFactory = IUnknown* (*)(std::shared_ptr<CallChannel> channel);
// A stub that takes over the reference `object` (the interface pointer QueryInterface gave).
using StubFactory = std::unique_ptr<Stub> (*)(void* object);

void RegisterMarshaler(const IID& iid, ProxyFactory proxy, StubFactory stub);
ProxyFactory FindProxyFactory(const IID& iid);
StubFactory FindStubFactory(const IID& iid);

}  // namespace platform
