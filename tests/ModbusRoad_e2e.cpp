// The road of a Modbus value end to end: an XML-DA client, Quorvix, IXTarvo, TarvoModbus and
// pymodbus's slave over TCP, and back.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using Framing = sim::ModbusSlaveProcess::Framing;

namespace {

TEST(ModbusRoad, ARegisterIsReadAndWrittenThroughXmlDa) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 10, {1234}));

    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s;
    s.slave = 1;
    s.mode = modbus::kModeTcp;
    s.ip = slave.Address();
    s.tcpPort = static_cast<unsigned>(slave.Port());
    s.pauseMs = 5;
    s.timeoutS = 5;
    const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
        "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
        testkit::QuorvixProcess::WorkbookItem("Speed", "%RW10,RW", 8));
    q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    road::ItemValue last;
    auto reads = [&](const std::string& want) {
        return client.AwaitValue("Pump.Values.Speed", want, 30s, &last);
    };
    EXPECT_TRUE(reads("1234")) << last.Text() << " " << q.Log();
    EXPECT_EQ(last.type, "xsd:unsignedShort");

    std::string error;
    ASSERT_TRUE(client.Write("Pump.Values.Speed", "xsd:unsignedShort", "4321", &error)) << error;
    EXPECT_TRUE(
        testkit::WaitFor([&] { return slave.Get("hr", 10, 1) == std::vector<int>{4321}; }, 30s));
    // A change in the slave reaches the client.
    ASSERT_TRUE(slave.Set("hr", 10, {777}));
    EXPECT_TRUE(reads("777")) << last.value;
    EXPECT_EQ(q.StopService(), 0);
}

// A slave lost after the start: the device's STATUS turns false, a write to its items is
// answered E_FAIL at once instead of being taken, and the loss is logged once.
TEST(ModbusRoad, ALostSlaveStopsTheDeviceAndItsWritesFailAtOnce) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 10, {1234}));
    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s;
    s.slave = 1;
    s.mode = modbus::kModeTcp;
    s.ip = slave.Address();
    s.tcpPort = static_cast<unsigned>(slave.Port());
    s.pauseMs = 5;
    s.timeoutS = 1;
    const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
        "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
        testkit::QuorvixProcess::WorkbookItem("Speed", "%RW10,RW", 8));
    q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Pump.Values.Speed", "1234", 30s, &last)) << last.Text();
    ASSERT_TRUE(client.AwaitValue("Pump.STATUS", "true", 30s, &last)) << last.Text();

    slave.Stop();
    // A failing device's STATUS reads false, or bad without a value.
    EXPECT_TRUE(client.AwaitItem(
        "Pump.STATUS", [](const road::ItemValue& v) { return !v.Good() || v.value == "false"; },
        60s, &last))
        << last.Text();
    std::string error;
    EXPECT_FALSE(client.Write("Pump.Values.Speed", "xsd:unsignedShort", "4321", &error));
    EXPECT_EQ(error, "E_FAIL");
    auto lines = [&] {
        int n = 0;
        std::istringstream in(q.Log());
        for (std::string line; std::getline(in, line);)
            n += line.find("connection lost") != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(lines(), 1) << q.Log();
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
