/*
 * Builds a small routed network out of Linux namespaces and veth pairs, so that real TCP
 * connections can be cut and restored. The constructor runs ip commands step by step and sets ok_
 * at its very end; Plug toggles the router's forwarding through a descriptor opened there. Towards
 * reads the kernel's socket table, and AwaitConnectAttempt compares successive readings to notice
 * an attempt that has ended.
 */
#include "testkit/PulledCable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/Format.h"
#include "testkit/WaitFor.h"

namespace testkit {

namespace {

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

PulledCableRig::PulledCableRig() {
    // At most five digits, so a name such as qvh59999 stays within the 15 characters Linux allows
    // for an interface.
    const int id = static_cast<int>(::getpid()) % 60000;
    const std::string tag = xbase::Format("%d", id);
    router_ = "qvr" + tag;
    plc_ = "qvp" + tag;
    here_ = "qvh" + tag;
    // For id 12345 the two middle octets are 100 + 48 = 148 and 57.
    net_ = xbase::Format("10.%d.%d.", 100 + id / 256 % 100, id % 256);
    const std::string r0 = "qva" + tag, r1 = "qvb" + tag, p0 = "qvc" + tag;
    const std::string in = "ip netns exec ";
    error_ = "ip netns cannot be used here (root and iproute2 are needed)";
    if (!Run("ip netns add " + router_))
        return;
    // Set once the first namespace exists, so the destructor also clears away a half-built rig;
    // deleting a part that was not reached simply fails.
    made_ = true;
    // The order matters: namespaces come before the links placed in them, and addresses and raised
    // links before the routes, whose gateways must be reachable.
    if (!Run("ip netns add " + plc_) ||
        !Run("ip link add " + here_ + " type veth peer name " + r0 + " netns " + router_) ||
        !Run("ip link add " + p0 + " netns " + plc_ + " type veth peer name " + r1 + " netns " +
             router_) ||
        !Run("ip addr add " + net_ + "1/30 dev " + here_) || !Run("ip link set " + here_ + " up") ||
        !Run(in + router_ + " ip addr add " + net_ + "2/30 dev " + r0) ||
        !Run(in + router_ + " ip addr add " + net_ + "5/30 dev " + r1) ||
        !Run(in + router_ + " ip link set " + r0 + " up") ||
        !Run(in + router_ + " ip link set " + r1 + " up") ||
        !Run(in + router_ + " ip link set lo up") ||
        !Run(in + plc_ + " ip addr add " + net_ + "6/30 dev " + p0) ||
        !Run(in + plc_ + " ip link set " + p0 + " up") || !Run(in + plc_ + " ip link set lo up") ||
        !Run(in + plc_ + " ip route add default via " + net_ + "5") ||
        !Run("ip route add " + net_ + "4/30 via " + net_ + "2")) {
        error_ = "the namespaces could not be joined";
        return;
    }
    // The router's forwarding switch, opened from inside it: the cable is pulled and put
    // back by one write, quick enough to catch a request between two of its steps.
    std::thread([&] {
        // setns moves the calling thread alone, so a short-lived thread enters the router while
        // the rest of the test stays where it is. The join makes forward_ ready for the check
        // below.
        const int ns = ::open(("/run/netns/" + router_).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
            forward_ = ::open("/proc/sys/net/ipv4/ip_forward", O_WRONLY | O_CLOEXEC);
        if (ns >= 0)
            ::close(ns);
    }).join();
    // Besides putting the cable in, this first write proves that the switch accepts writes.
    if (forward_ < 0 || !Plug(true)) {
        error_ = "the router's forwarding cannot be switched";
        return;
    }
    ok_ = true;
}

PulledCableRig::~PulledCableRig() {
    if (forward_ >= 0)
        ::close(forward_);
    if (made_) {
        Run("ip link del " + here_);
        Run("ip netns del " + plc_);
        Run("ip netns del " + router_);
    }
}

bool PulledCableRig::Plug(bool in) {
    // Writing at offset 0 lets one descriptor serve repeated switches, as the file position plays
    // no part.
    return ::pwrite(forward_, in ? "1\n" : "0\n", 2, 0) == 2;
}

PulledCableRig::Sockets PulledCableRig::Towards(std::uint16_t port) const {
    constexpr unsigned kSynSent = 2;
    Sockets sockets;
    in_addr peer{};
    if (::inet_pton(AF_INET, PlcAddress().c_str(), &peer) != 1)
        return sockets;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // "sl: local rem st tx_queue:rx_queue tr:when retransmits uid timeout inode ..."; the
        // addresses as the raw 32 bits in hex, the ports in host order.
        unsigned address = 0, remotePort = 0, state = 0;
        unsigned long queued = 0, inode = 0;
        // Starred fields are skipped and not counted, so 5 means the wanted fields were all read.
        // On a little-endian machine the octets 10, 148, 57, 6 stand as 0639940A, which equals
        // s_addr without conversion.
        if (std::sscanf(line.c_str(), " %*u: %*x:%*x %x:%x %x %lx:%*x %*x:%*x %*x %*u %*u %lu",
                        &address, &remotePort, &state, &queued, &inode) != 5 ||
            address != peer.s_addr || remotePort != port)
            continue;
        if (state == kSynSent)
            sockets.connecting.insert(inode);
        else
            sockets.unacknowledged += static_cast<long>(queued);
    }
    return sockets;
}

bool PulledCableRig::AwaitConnectAttempt(std::uint16_t port,
                                         std::chrono::milliseconds limit) const {
    std::set<unsigned long> begun;
    return WaitFor(
        [&] {
            const std::set<unsigned long> now = Towards(port).connecting;
            // A socket seen connecting earlier and missing now has ended its attempt, in success
            // or failure: after {71} and {71, 72}, a reading of {72} returns true.
            for (unsigned long socket : begun)
                if (now.count(socket) == 0)
                    return true;
            begun.insert(now.begin(), now.end());
            return false;
        },
        limit);
}

}  // namespace testkit
