// Writes taken while the cable to the PLC is pulled, for the TCP classes that reach a PLC over
// Modbus/TCP (TarvoModbus, TarvoWAGO, against pymodbus's slave) and S7 (TarvoSiemens, against
// snap7's server): each peer behind the test kit's proxy in a network namespace of its own, a
// router namespace between that drops every packet while the cable is out. One rule holds in
// every class: a write caught by the cable went out and got no answer, so it fails as one of
// unknown fate and never lands later; the writes that could not leave are kept, and once the
// cable is back they land in the order the clients made them, each once, an item's newer value
// after its older one (a boolean item's pulse as both of its writes). (TarvoWAGO reads a write's
// registers first: there the cable catches that read, and the write waits with the others.
// TarvoModbus keeps its connection through one silent request while the link answered just
// before: the next write may be caught too.)
// Needs root and ip(8); skipped otherwise.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/Paths.h"
#include "testkit/PulledCable.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;
using Framing = sim::ModbusSlaveProcess::Framing;

namespace {

// One class's peer and items: five words (W1..W5) and a boolean item (P).
struct Family {
    const char* name;
    // Starts the peer in this namespace; false (with why) when it cannot.
    std::function<bool(std::string&)> start;
    // The peer's port, for the proxy.
    std::function<int()> port;
    testkit::FrameLength frames;
    // The workbook device at the address and port the proxy listens on (the class reads the port
    // from the registry store where its text has none).
    std::function<std::string(const std::string&, std::uint16_t)> device;
    const char* wordType;
    // The word Wn and the boolean as the peer holds them (-1: cannot be read).
    std::function<int(int)> word;
    std::function<int()> pulse;
    // The writes the peer carried out since the last call, each named "W1".."W5" or "P" (others
    // dropped).
    std::function<std::vector<std::string>()> carried;
    // The first write's request, not a read before it, goes into the cable.
    bool firstWriteCaught;
    // The second write may go into it too: a Modbus/TCP connection stays through a request
    // that brought no reply while the link answered just before (another unit behind a gateway
    // may be the silent one), and is given up at the next silence.
    bool secondMayBeCaught = false;
};

std::string Items(const char* const (&words)[5], const char* bit, int wordType, int bitType) {
    std::string items;
    for (int n = 1; n <= 5; ++n)
        items += QuorvixProcess::WorkbookItemWith("W" + std::to_string(n), words[n - 1], wordType,
                                                  0, 60000);
    return items + QuorvixProcess::WorkbookItemWith("P", bit, bitType, 0, 60000);
}

TEST(CableWrites, WritesQueuedAtAPulledCableLandInOrderOnceItIsBack) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    sim::ModbusSlaveProcess slave;
    sim::S7TestServerProcess s7;
    // Registers: W1..W5 at 10, 20, 30, 40, 50 (WAGO's flags 0x3000 on); the pulse a coil or bit.
    const auto servedNames = [&](int base, int pulse) {
        std::vector<std::string> names;
        const auto served = slave.TakeServed();
        for (const auto& r : served ? *served : std::vector<sim::ModbusSlaveProcess::Served>{}) {
            if (r.function == 5 || r.function == 15 || r.function == 22) {
                if (r.address == pulse)
                    names.push_back("P");
            } else if ((r.function == 6 || r.function == 16) && (r.address - base) % 10 == 0 &&
                       r.address > base && r.address <= base + 50) {
                names.push_back("W" + std::to_string((r.address - base) / 10));
            }
        }
        return names;
    };
    const auto reg = [&](int at) {
        const auto v = slave.Get("hr", at, 1);
        return v && v->size() == 1 ? (*v)[0] : -1;
    };
    const char* const modbusWords[] = {"%RW10,RW", "%RW20,RW", "%RW30,RW", "%RW40,RW", "%RW50,RW"};
    const char* const wagoWords[] = {"%MW10,rw", "%MW20,rw", "%MW30,rw", "%MW40,rw", "%MW50,rw"};
    const char* const s7Words[] = {"DB3.DBW10,RW", "DB3.DBW20,RW", "DB3.DBW30,RW", "DB3.DBW40,RW",
                                   "DB3.DBW50,RW"};
    const Family families[] = {
        {"TarvoModbus",
         [&](std::string& why) {
             return sim::ModbusSlaveProcess::Available(Framing::Tcp, &why) &&
                    slave.Start(Framing::Tcp);
         },
         [&] { return slave.Port(); }, testkit::LengthFieldFrames(4, 2, 6),
         [&](const std::string& address, std::uint16_t port) {
             modbus::ModbusSettings s;
             s.slave = 1;
             s.mode = modbus::kModeTcp;
             s.ip = address;
             s.tcpPort = port;
             s.pauseMs = 5;
             s.timeoutS = 1;
             return QuorvixProcess::WorkbookDevice("Plc", modbus::kModbusClassId,
                                                   modbus::FormatModbusConnection(s), "Io",
                                                   Items(modbusWords, "%QX5,RW", 8, 4));
         },
         "xsd:unsignedShort", [&](int n) { return reg(10 * n); },
         [&] {
             const auto v = slave.Get("co", 5, 1);
             return v && v->size() == 1 ? (*v)[0] : -1;
         },
         [&] { return servedNames(0, 5); }, true, true},
        {"TarvoWAGO",
         [&](std::string& why) {
             return sim::ModbusSlaveProcess::Available(Framing::Tcp, &why) &&
                    slave.Start(Framing::Tcp, 0x3100) && slave.Set("hr", 0x1022, {64, 32, 16, 8});
         },
         [&] { return slave.Port(); }, testkit::LengthFieldFrames(4, 2, 6),
         [&](const std::string& address, std::uint16_t port) {
             platform::Registry::SetDword(platform::Hive::LocalMachine,
                                          wago::CEthernetFPCWorker::kPortKey,
                                          wago::CEthernetFPCWorker::kPortValue, port);
             return QuorvixProcess::WorkbookDevice("Plc", wago::kEthernetFPCClsid,
                                                   address + ",1000,5", "Io",
                                                   Items(wagoWords, "%MW60.0,rw", 8, 4));
         },
         "xsd:unsignedShort", [&](int n) { return reg(0x3000 + 10 * n); },
         [&] { return reg(0x3000 + 60) & 1; }, [&] { return servedNames(0x3000, 0x3000 + 60); },
         false},
        {"TarvoSiemens S7 TCP/IP",
         [&](std::string& why) {
             why = "the S7 test server is not built (no snap7 source)";
             return sim::S7TestServerProcess::Available() &&
                    s7.Start({"--address", "127.0.0.1", "--port", "0", "--db", "3:64"});
         },
         [&] { return s7.Port(); }, testkit::LengthFieldFrames(2, 2, 0),
         [&](const std::string& address, std::uint16_t port) {
             platform::Registry::SetDword(platform::Hive::LocalMachine, siemens::kS7SettingsKey,
                                          "Port", port);
             return QuorvixProcess::WorkbookDevice("Plc", siemens::kClasses[siemens::kS7H1].clsid,
                                                   address + ",0,2,1000,1000,1000", "Io",
                                                   Items(s7Words, "DB3.DBX60.0,RW", 8, 4));
         },
         "xsd:unsignedShort",
         [&](int n) {
             const auto b = s7.Get("DB", 3, 10 * n, 2);
             return b && b->size() == 2 ? (*b)[0] << 8 | (*b)[1] : -1;
         },
         [&] {
             const auto b = s7.Get("DB", 3, 60, 1);
             return b && b->size() == 1 ? (*b)[0] & 1 : -1;
         },
         [&] {
             std::vector<std::string> names;
             const auto writes = s7.TakeWrites();
             for (const auto& w : writes ? *writes : std::vector<sim::S7TestServerProcess::Write>{})
                 if (w.start == 60)
                     names.push_back("P");
                 else if (w.start % 10 == 0 && w.start >= 10 && w.start <= 50)
                     names.push_back("W" + std::to_string(w.start / 10));
             return names;
         },
         true},
    };
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        testkit::PulledCableRig rig;
        if (!rig.ok())
            GTEST_SKIP() << rig.Error();
        std::string why;
        if (!f.start(why)) {
            std::printf("[ skipped ] %s: %s\n", f.name, why.c_str());
            continue;
        }
        testkit::TcpProxy proxy("127.0.0.1", static_cast<std::uint16_t>(f.port()), f.frames);
        proxy.ListenIn(rig.PlcNamespace(), rig.PlcAddress());
        ASSERT_TRUE(proxy.Start());
        QuorvixProcess q;
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_MODBUS, TARVO_WAGO, TARVO_SIEMENS}));
        q.ServiceFile(q.WriteWorkbook("Plant.opc", f.device(rig.PlcAddress(), proxy.Port())));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        road::ItemValue last;
        ASSERT_TRUE(client.AwaitValue("Plc.Io.W1", "0", 60s, &last)) << last.Text() << q.Log();
        ASSERT_TRUE(client.AwaitValue("Plc.Io.P", "false", 60s, &last)) << last.Text();
        f.carried();

        // The cable goes; the device still runs until an exchange fails, so the clients' writes
        // are taken, each in its own request: W5 goes out at once, into the cable.
        ASSERT_TRUE(rig.Plug(false));
        const std::vector<road::Client::WriteOf> asked = {
            {"Plc.Io.W5", f.wordType, "5"},      {"Plc.Io.W4", f.wordType, "4"},
            {"Plc.Io.W3", f.wordType, "3"},      {"Plc.Io.W2", f.wordType, "2"},
            {"Plc.Io.W1", f.wordType, "1"},      {"Plc.Io.W4", f.wordType, "44"},
            {"Plc.Io.P", "xsd:boolean", "true"}, {"Plc.Io.P", "xsd:boolean", "false"}};
        for (const auto& w : asked) {
            const auto reply = client.WriteAll({w});
            ASSERT_EQ(reply.size(), 1u);
            ASSERT_EQ(reply[0].resultId, "")
                << w.name << " " << w.value << " " << reply[0].errorText;
            std::this_thread::sleep_for(20ms);
        }
        // The write the cable caught is told as of unknown fate; the others wait.
        const std::string unknown =
            "The write was sent, but no answer came.\nWhether the PLC carried it out is unknown.";
        if (f.firstWriteCaught) {
            EXPECT_TRUE(client.AwaitItem(
                "Plc.Io.W5", [&](const road::ItemValue& v) { return v.errorText == unknown; }, 60s,
                &last))
                << last.errorText;
        }
        // The connection is given up and tried again while the cable is out: the writes wait.
        EXPECT_TRUE(rig.AwaitConnectAttempt(proxy.Port(), 60s)) << q.Log();
        EXPECT_TRUE(f.carried().empty());
        ASSERT_TRUE(rig.Plug(true));
        EXPECT_TRUE(WaitFor(
            [&] {
                return f.word(1) == 1 && f.word(2) == 2 && f.word(3) == 3 && f.word(4) == 44 &&
                       f.pulse() == 0;
            },
            60s))
            << f.word(1) << " " << f.word(2) << " " << f.word(3) << " " << f.word(4) << " "
            << f.pulse() << "\n"
            << q.Log();
        // Nothing the kernel still holds can land later once the peer has taken every byte sent
        // to it; and a write asked now lands after every write still held, as writes land in
        // the order asked.
        EXPECT_TRUE(WaitFor([&] { return rig.Towards(proxy.Port()).unacknowledged == 0; }, 60s));
        std::string error;
        EXPECT_TRUE(client.Write("Plc.Io.W3", f.wordType, "33", &error)) << error;
        EXPECT_TRUE(WaitFor([&] { return f.word(3) == 33; }, 60s)) << f.word(3) << "\n" << q.Log();
        std::string order;
        for (const std::string& n : f.carried())
            order += n + " ";
        // In the order asked for (Quorvix hands an item's next write over once the one before is
        // answered, so W4's 4 goes where it was asked and its 44 after W1); the pulse as both.
        if (f.firstWriteCaught) {
            // A caught write is of unknown fate and never lands later.
            EXPECT_TRUE(order == "W4 W3 W2 W1 W4 P P W3 " ||
                        (f.secondMayBeCaught && order == "W3 W2 W1 W4 P P W3 "))
                << order;
            EXPECT_NE(f.word(5), 5) << "the write the cable caught never lands later";
        } else {
            EXPECT_EQ(order, "W5 W4 W3 W2 W1 W4 P P W3 ");
            EXPECT_EQ(f.word(5), 5);
        }
        for (const char* item : {"Plc.Io.W1", "Plc.Io.W2", "Plc.Io.W3", "Plc.Io.W4", "Plc.Io.P"})
            EXPECT_TRUE(client.AwaitItem(
                item, [](const road::ItemValue& v) { return v.Good(); }, 30s, &last))
                << item << " " << last.Text() << " " << last.errorText << "\n"
                << q.Log();
        EXPECT_EQ(q.StopService(), 0);
        slave.Stop();
        s7.Stop();
    }
}

}  // namespace
