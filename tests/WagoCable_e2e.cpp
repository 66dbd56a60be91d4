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

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/Paths.h"
#include "testkit/PulledCable.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::WaitFor;

namespace {

using testkit::PulledCableRig;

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
    // The connection is given up and tried again while the cable is out; the request went with
    // it, so the kernel holds nothing that could be sent again once the cable is back.
    ASSERT_TRUE(rig.AwaitConnectAttempt(coupler.Port(), 60s)) << q.Log();
    EXPECT_EQ(rig.Towards(coupler.Port()).unacknowledged, 0)
        << "the request the cable caught outlived its connection";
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
    // Once the coupler has taken every byte sent to it, no older request can come after; one
    // write more, landed, has passed behind all of them.
    EXPECT_TRUE(WaitFor([&] { return rig.Towards(coupler.Port()).unacknowledged == 0; }, 60s));
    ++last;
    ASSERT_TRUE(client.Write("Coupler.Io.Set", "xsd:unsignedShort", std::to_string(last), &error))
        << error;
    EXPECT_TRUE(WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !seen.empty() && seen.back() == last;
        },
        60s));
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
