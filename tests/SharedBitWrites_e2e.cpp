// One bit named by two devices of one connection: the family's server serves both through one
// worker and one channel. A client writes the bit true through one device and false through
// the other, again and again, with the test kit's proxy holding a reply now and then between
// the server and pymodbus's slave (a Modbus slave, or standing in for a WAGO coupler), whose
// log gives every value the writes put there. Every write Quorvix took reaches the PLC, in the
// order the client made them: a pulse is never lost to the other device's write.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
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
using Framing = sim::ModbusSlaveProcess::Framing;
using testkit::QuorvixProcess;

namespace {

std::string Join(const std::vector<int>& values) {
    std::string text;
    for (int v : values)
        text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

// A family whose server serves two devices of one connection through one worker.
struct Family {
    const char* name;
    std::string server;  // its executable
    int slaveSize;       // registers the slave holds (0: its default)
    const char* area;    // where the slave logs the bit's writes: "co" or "hr"
    int address;         // of the coil or register
    const char* item;    // the bit's address
    // The devices' class and connection text for a slave behind the proxy's port; sets what
    // else the server needs (a port setting in the data root).
    std::function<std::string(const std::string& name, const std::string& item, int port)> device;
};

enum FamilyIndex { kModbusCoil, kWagoRegisterBit };

Family FamilyOf(FamilyIndex index) {
    const Family families[] = {
        {"Modbus TCP, a coil", TARVO_MODBUS, 0, "co", 0, "%QX0,rw",
         [](const std::string& name, const std::string& item, int port) {
             modbus::ModbusSettings s;
             s.slave = 1;
             s.mode = modbus::kModeTcp;
             s.ip = "127.0.0.1";
             s.tcpPort = static_cast<unsigned>(port);
             s.pauseMs = 5;
             s.timeoutS = 5;  // longer than the proxy ever holds a reply: no write fails
             return QuorvixProcess::WorkbookDevice(
                 name, modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values", item);
         }},
        {"WAGO, a register bit", TARVO_WAGO, 0x3100, "hr", 0x3000 + 10, "%MW10.0,rw",
         [](const std::string& name, const std::string& item, int port) {
             platform::Registry::SetDword(
                 platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
                 wago::CEthernetFPCWorker::kPortValue, static_cast<std::uint32_t>(port));
             // A reply time-out longer than the proxy ever holds one.
             return QuorvixProcess::WorkbookDevice(name, wago::kEthernetFPCClsid,
                                                   "127.0.0.1,5000,10", "Values", item);
         }},
    };
    return families[index];
}

class SharedBitWrites : public ::testing::TestWithParam<FamilyIndex> {
protected:
    // Call first; go on only when the test neither skipped nor failed.
    void Start() {
        const Family& f = family;
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        q.UseFreePort();
        ASSERT_TRUE(f.slaveSize ? slave.Start(Framing::Tcp, f.slaveSize)
                                : slave.Start(Framing::Tcp))
            << slave.Error();
        // A coupler's size registers: 4 analog output words, 2 input words, 16 and 8 bits.
        ASSERT_TRUE(slave.Set("hr", 0x1022, {64, 32, 16, 8}));
        proxy = std::make_unique<testkit::TcpProxy>(slave.Address(),
                                                    static_cast<uint16_t>(slave.Port()),
                                                    testkit::LengthFieldFrames(4, 2, 6));
        ASSERT_TRUE(proxy->Start());
        ASSERT_TRUE(q.Register({f.server}));
        const std::string item = QuorvixProcess::WorkbookItemWith("Pulse", f.item, 4, 0, 500);
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc", f.device("A", item, proxy->Port()) + f.device("B", item, proxy->Port())));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
        road::ItemValue last;
        for (const char* pulse : {"A.Values.Pulse", "B.Values.Pulse"})
            ASSERT_TRUE(client->AwaitValue(pulse, "false", 60s, &last)) << last.Text();
        ASSERT_TRUE(slave.TakeWritten(f.area, f.address));
    }

    // One write through a device; its value noted when taken. Only E_BUSY may refuse it.
    void WritePulse(const char* device, bool on) {
        std::string error;
        if (client->Write(std::string(device) + ".Values.Pulse", "xsd:boolean",
                          on ? "true" : "false", &error)) {
            taken.push_back(on ? 1 : 0);
            return;
        }
        ++refused;
        EXPECT_EQ(error, "E_BUSY") << "write " << taken.size() + refused;
    }

    // Waits until the bit has had as many writes as were taken; the values, in order.
    std::vector<int> Landed(std::chrono::milliseconds limit) {
        const Family& f = family;
        testkit::WaitFor(
            [&] {
                if (auto more = slave.TakeWritten(f.area, f.address))
                    for (int v : *more)
                        landed.push_back(v & 1);
                return landed.size() >= taken.size();
            },
            limit);
        return landed;
    }

    // Makes the proxy hold the next reply for `by` and waits until it holds one.
    void HoldTheLine(std::chrono::milliseconds by) {
        const int applied = proxy->FaultsApplied();
        proxy->DelayNextReply(by);
        ASSERT_TRUE(testkit::WaitFor([&] { return proxy->FaultsApplied() > applied; }, 10s));
    }

    const Family family = FamilyOf(GetParam());
    QuorvixProcess q;
    sim::ModbusSlaveProcess slave;
    std::unique_ptr<testkit::TcpProxy> proxy;
    std::unique_ptr<road::Client> client;
    std::vector<int> taken, landed;
    int refused = 0;
};

// A pulse written true through A and false through B at once, again and again, sometimes
// while the line is held: the PLC gets every write, in the order the client made them.
TEST_P(SharedBitWrites, APulseThroughTwoDevicesReachesThePlcAsEveryWriteInOrder) {
    Start();
    if (IsSkipped() || HasFatalFailure())
        return;
    constexpr int kPulses = 40;
    for (int i = 0; i < kPulses; ++i) {
        SCOPED_TRACE(i);
        if (i % 4 == 3) {
            ASSERT_NO_FATAL_FAILURE(HoldTheLine(300ms));
        }
        // Which device goes first changes, so the server's order of the two devices counts
        // for nothing.
        const bool aFirst = i % 2 == 0;
        WritePulse(aFirst ? "A" : "B", true);
        WritePulse(aFirst ? "B" : "A", false);
        ASSERT_EQ(refused, 0);
        ASSERT_EQ(Join(Landed(20s)), Join(taken)) << q.Log();
    }
    // A burst of writes, alternating devices, while the slave is late: every one taken lands,
    // in order.
    ASSERT_NO_FATAL_FAILURE(HoldTheLine(1000ms));
    for (int i = 0; i < 24; ++i)
        WritePulse(i % 2 == 0 ? "A" : "B", i % 3 != 0);
    EXPECT_EQ(Join(Landed(60s)), Join(taken)) << "refused " << refused << "\n" << q.Log();
    std::printf("[ figures ] %s: %zu writes taken, %zu landed, %d refused\n", family.name,
                taken.size(), landed.size(), refused);
    EXPECT_EQ(q.StopService(), 0);
}

INSTANTIATE_TEST_SUITE_P(Families, SharedBitWrites,
                         ::testing::Values(kModbusCoil, kWagoRegisterBit),
                         [](const ::testing::TestParamInfo<FamilyIndex>& info) {
                             return info.param == kModbusCoil ? std::string("ModbusCoil")
                                                              : std::string("WagoRegisterBit");
                         });

}  // namespace
