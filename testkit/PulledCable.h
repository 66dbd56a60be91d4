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

private:
    std::string router_, plc_, here_, net_;
    int forward_ = -1;
    bool made_ = false;
    bool ok_ = false;
    std::string error_;
};

}  // namespace testkit
