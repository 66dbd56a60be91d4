#pragma once
// A pulled cable between this process and a peer, over real TCP: two network namespaces,
// "router" and "plc", joined to this one by veth pairs (this side 10.A.B.1/30 - router
// 10.A.B.2/30, router 10.A.B.5/30 - plc 10.A.B.6/30; names and subnets from the process id, so
// parallel runs do not meet). The cable is pulled by the router ceasing to forward (every packet
// dropped, no answer) and put back by one write. Needs root and ip(8); removed on destruction.
//
//   testkit::PulledCableRig rig;
//   if (!rig.ok()) GTEST_SKIP() << rig.Error();
//   proxy.ListenIn(rig.PlcNamespace(), rig.PlcAddress()); ... rig.Plug(false); ... rig.Plug(true);

#include <chrono>
#include <cstdint>
#include <set>
#include <string>

namespace testkit {

class PulledCableRig {
public:
    PulledCableRig();
    ~PulledCableRig();
    PulledCableRig(const PulledCableRig&) = delete;
    PulledCableRig& operator=(const PulledCableRig&) = delete;

    bool ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    // The peer's side.
    std::string PlcNamespace() const { return "/run/netns/" + plc_; }
    std::string PlcAddress() const { return net_ + "6"; }
    // false pulls the cable (the router drops every packet), true puts it back.
    bool Plug(bool in);

    // This side's sockets towards the peer's `port`, as the kernel's table of this namespace
    // shows them: the attempts to connect now under way (their inode numbers), and the bytes
    // the made connections sent or hold to send that the peer has not taken (a request the
    // cable caught, while its socket lives).
    struct Sockets {
        std::set<unsigned long> connecting;
        long unacknowledged = 0;
    };
    Sockets Towards(std::uint16_t port) const;
    // Waits until an attempt to connect to the peer's `port` has begun and ended (with the
    // cable out: failed); false when none did within `limit`.
    bool AwaitConnectAttempt(std::uint16_t port, std::chrono::milliseconds limit) const;

private:
    std::string router_, plc_, here_, net_;
    int forward_ = -1;
    bool made_ = false;
    bool ok_ = false;
    std::string error_;
};

}  // namespace testkit
