// A pulled cable between TarvoWAGO and its coupler, over real TCP: TarvoWAGO in this network
// namespace, the coupler (pymodbus's slave, reached through the test kit's proxy listening in
// a namespace of its own) behind a router namespace. The cable is pulled by the router ceasing
// to forward (every packet dropped, no answer), just after the read before a write went
// through, so the write's request goes into the dead cable. A connection given up must take
// its unanswered request with it: no older value lands after a newer acknowledged one, and
// the coupler ends with the client's last acknowledged write. The write caught by the cable is
// told as one whose fate is unknown (it went out, no answer came), on the item and in both
// logs, never as a connection that could not be made. Needs root and ip(8); skipped
// otherwise.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/Format.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::WaitFor;

namespace {

bool Run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Two namespaces, "router" and "plc", joined to this one by veth pairs: this side
// 10.A.B.1/30 - router 10.A.B.2/30, router 10.A.B.5/30 - plc 10.A.B.6/30. Names and subnets
// come from the process id, so parallel runs do not meet. Removed on destruction.
class PulledCableRig {
public:
    PulledCableRig() {
        const int id = static_cast<int>(::getpid()) % 60000;
        const std::string tag = xbase::Format("%d", id);
        router_ = "qvr" + tag;
        plc_ = "qvp" + tag;
        here_ = "qvh" + tag;
        net_ = xbase::Format("10.%d.%d.", 100 + id / 256 % 100, id % 256);
        const std::string r0 = "qva" + tag, r1 = "qvb" + tag, p0 = "qvc" + tag;
        const std::string in = "ip netns exec ";
        error_ = "ip netns cannot be used here (root and iproute2 are needed)";
        if (!Run("ip netns add " + router_))
            return;
        made_ = true;
        if (!Run("ip netns add " + plc_) ||
            !Run("ip link add " + here_ + " type veth peer name " + r0 + " netns " + router_) ||
            !Run("ip link add " + p0 + " netns " + plc_ + " type veth peer name " + r1 + " netns " +
                 router_) ||
            !Run("ip addr add " + net_ + "1/30 dev " + here_) ||
            !Run("ip link set " + here_ + " up") ||
            !Run(in + router_ + " ip addr add " + net_ + "2/30 dev " + r0) ||
            !Run(in + router_ + " ip addr add " + net_ + "5/30 dev " + r1) ||
            !Run(in + router_ + " ip link set " + r0 + " up") ||
            !Run(in + router_ + " ip link set " + r1 + " up") ||
            !Run(in + router_ + " ip link set lo up") ||
            !Run(in + plc_ + " ip addr add " + net_ + "6/30 dev " + p0) ||
            !Run(in + plc_ + " ip link set " + p0 + " up") ||
            !Run(in + plc_ + " ip link set lo up") ||
            !Run(in + plc_ + " ip route add default via " + net_ + "5") ||
            !Run("ip route add " + net_ + "4/30 via " + net_ + "2")) {
            error_ = "the namespaces could not be joined";
            return;
        }
        // The router's forwarding switch, opened from inside it: the cable is pulled and put
        // back by one write, quick enough to catch a request between two of its steps.
        std::thread([&] {
            const int ns = ::open(("/run/netns/" + router_).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0)
                forward_ = ::open("/proc/sys/net/ipv4/ip_forward", O_WRONLY | O_CLOEXEC);
            if (ns >= 0)
                ::close(ns);
        }).join();
        if (forward_ < 0 || !Plug(true)) {
            error_ = "the router's forwarding cannot be switched";
            return;
        }
        ok_ = true;
    }
    ~PulledCableRig() {
        if (forward_ >= 0)
            ::close(forward_);
        if (made_) {
            Run("ip link del " + here_);
            Run("ip netns del " + plc_);
            Run("ip netns del " + router_);
        }
    }
    bool ok() const { return ok_; }
    const std::string& Error() const { return error_; }
    // The coupler's side.
    std::string PlcNamespace() const { return "/run/netns/" + plc_; }
    std::string PlcAddress() const { return net_ + "6"; }
    // false pulls the cable (the router drops every packet), true puts it back.
    bool Plug(bool in) { return ::pwrite(forward_, in ? "1\n" : "0\n", 2, 0) == 2; }

private:
    std::string router_, plc_, here_, net_;
    int forward_ = -1;
    bool made_ = false;
    bool ok_ = false;
    std::string error_;
};

TEST(WagoCable, AWriteCaughtByAPulledCableNeverLandsAfterANewerOne) {
    using Framing = sim::ModbusSlaveProcess::Framing;
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    PulledCableRig rig;
    if (!rig.ok())
        GTEST_SKIP() << rig.Error();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp, 0x3100)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 0x1022, {64, 32, 16, 8}));
    testkit::TcpProxy coupler("127.0.0.1", static_cast<uint16_t>(slave.Port()),
                              testkit::LengthFieldFrames(4, 2, 6));
    coupler.ListenIn(rig.PlcNamespace(), rig.PlcAddress());
    ASSERT_TRUE(coupler.Start());

    testkit::QuorvixProcess q;
    q.UseFreePort();
    platform::Registry::SetDword(platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
                                 wago::CEthernetFPCWorker::kPortValue, coupler.Port());
    ASSERT_TRUE(q.Register({TARVO_WAGO}));
    // Read rarely: the reads that matter are those before the writes.
    const std::string device = testkit::QuorvixProcess::WorkbookDevice(
        "Coupler", wago::kEthernetFPCClsid, rig.PlcAddress() + ",1000,5", "Io",
        testkit::QuorvixProcess::WorkbookItemWith("Set", "%MW30,rw", 8, 1, 60000));
    q.ServiceFile(q.WriteWorkbook("Wago.opc", device));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const int reg = 0x3000 + 30;
    std::string error;
    ASSERT_TRUE(client.AwaitWrite("Coupler.Io.Set", "xsd:unsignedShort", "1", 60s, &error))
        << error << q.Log();
    ASSERT_TRUE(WaitFor(
        [&] {
            auto v = slave.Get("hr", reg, 1);
            return v && v->size() == 1 && (*v)[0] == 1;
        },
        60s));

    // What the coupler holds, watched all along: it may only grow (every write is larger).
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::vector<int> seen;
    std::thread watch([&] {
        while (!stop) {
            if (auto v = slave.Get("hr", reg, 1); v && v->size() == 1) {
                std::lock_guard<std::mutex> lock(mutex);
                if (seen.empty() || seen.back() != (*v)[0])
                    seen.push_back((*v)[0]);
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    // The read before the write of 2 comes back, then the cable is pulled: the write's
    // request goes into it and is never answered.
    std::atomic<bool> pulled{false};
    auto readReply = [](const std::vector<std::uint8_t>& r) { return r.size() > 7 && r[7] == 3; };
    coupler.AfterNextReply(readReply, [&] { pulled = rig.Plug(false); });
    ASSERT_TRUE(client.Write("Coupler.Io.Set", "xsd:unsignedShort", "2", &error)) << error;
    ASSERT_TRUE(WaitFor([&] { return pulled.load(); }, 30s));
    // The write went out and no answer came: what became of it is unknown, and said so.
    const std::string unknown =
        "The write was sent, but no answer came.\nWhether the PLC carried it out is unknown.";
    road::ItemValue told;
    EXPECT_TRUE(client.AwaitItem(
        "Coupler.Io.Set", [&](const road::ItemValue& v) { return v.errorText == unknown; }, 30s,
        &told))
        << told.errorText;
    EXPECT_NE(
        q.Log().find("Write of item 'Set' failed (-65): " + unknown.substr(0, unknown.find('\n'))),
        std::string::npos)
        << q.Log();
    std::ifstream wagoLog(q.Root() / "TarvoWAGO.log");
    const std::string wagoLines((std::istreambuf_iterator<char>(wagoLog)), {});
    EXPECT_NE(wagoLines.find("WriteRegisters: the write of 1 registers at 12318 went out and got "
                             "no answer; whether the coupler carried it out is unknown"),
              std::string::npos)
        << wagoLines;
    // Long enough that the kernel's retransmissions of that request are seconds apart.
    std::this_thread::sleep_for(8s);
    ASSERT_TRUE(rig.Plug(true));
    // Newer writes until one lands.
    int last = 2;
    bool landed = false;
    for (const auto end = Clock::now() + 60s; !landed && Clock::now() < end;) {
        ++last;
        client.Write("Coupler.Io.Set", "xsd:unsignedShort", std::to_string(last), &error);
        landed = WaitFor(
            [&] {
                auto v = slave.Get("hr", reg, 1);
                return v && v->size() == 1 && (*v)[0] == last;
            },
            5s);
    }
    ASSERT_TRUE(landed) << q.Log();
    // An older request the kernel still held would land within its next retransmissions,
    // seconds after the cable came back: watched that long.
    std::this_thread::sleep_for(6s);
    stop = true;
    watch.join();
    std::lock_guard<std::mutex> lock(mutex);
    std::string history;
    for (int v : seen)
        history += std::to_string(v) + " ";
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GT(seen[i], seen[i - 1]) << "an older value landed after a newer one: " << history;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), last) << history;
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
