// The road of a Modbus value end to end: an XML-DA client, Quorvix, IXTarvo, TarvoModbus and
// pymodbus's slave over TCP, and back; then the same road with the test kit's proxy between
// TarvoModbus and the slave, misbehaving as lines and slaves do.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/modbus/tests/StallingSlave.h"
#include "platform/net/IdleWatch.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/IdleCloseWatch.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/ValueAges.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using Framing = sim::ModbusSlaveProcess::Framing;
using Clock = std::chrono::steady_clock;

namespace {

// Unit 1 over TCP at the given address, paced 5 ms: what every road here talks to.
modbus::ModbusSettings TcpSettings(const std::string& ip, int port) {
    modbus::ModbusSettings s;
    s.slave = 1;
    s.mode = modbus::kModeTcp;
    s.ip = ip;
    s.tcpPort = static_cast<unsigned>(port);
    s.pauseMs = 5;
    return s;
}

TEST(ModbusRoad, ARegisterIsReadAndWrittenThroughXmlDa) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 10, {1234}));

    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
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

// Coils on the write side (%QX, %Q) are read from the slave with function 1 as the read side's:
// the slave's coil, never a value the server made up or kept from its own write.
TEST(ModbusRoad, CoilsOfTheWriteSideReadTheSlavesCoils) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("co", 0, {1, 0, 0, 1}));
    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
    s.timeoutS = 5;
    const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
        "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Coils",
        testkit::QuorvixProcess::WorkbookItem("Running", "%QX0,rw", 4) +
            testkit::QuorvixProcess::WorkbookItem("Valve", "%Q3,rw", 4));
    q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("Pump.Coils.Running", "true", 30s, &last)) << last.Text();
    EXPECT_TRUE(client.AwaitValue("Pump.Coils.Valve", "true", 30s, &last)) << last.Text();

    // The slave's coil changes: the item follows it.
    ASSERT_TRUE(slave.Set("co", 0, {0}));
    EXPECT_TRUE(client.AwaitValue("Pump.Coils.Running", "false", 30s, &last)) << last.Text();
    // A write lands; a later change in the slave wins over what was written.
    std::string error;
    ASSERT_TRUE(client.Write("Pump.Coils.Running", "xsd:boolean", "true", &error)) << error;
    EXPECT_TRUE(
        testkit::WaitFor([&] { return slave.Get("co", 0, 1) == std::vector<int>{1}; }, 30s));
    EXPECT_TRUE(client.AwaitValue("Pump.Coils.Running", "true", 30s, &last)) << last.Text();
    ASSERT_TRUE(slave.Set("co", 0, {0}));
    EXPECT_TRUE(client.AwaitValue("Pump.Coils.Running", "false", 30s, &last)) << last.Text();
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
    modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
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

// A slave that refuses one item of a block with an exception reply (an address it does not
// have): the block is read again item by item, the items beside it read good, only it fails.
TEST(ModbusRoad, AnExceptionReplyForOneItemFailsThatItemAlone) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    // Registers 0..1999: %RW2010 is beyond them, in one block with %RW1980 and %RW1990.
    ASSERT_TRUE(slave.Start(Framing::Tcp, 2000)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 1980, {1980}));
    ASSERT_TRUE(slave.Set("hr", 1990, {1990}));
    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
    s.timeoutS = 1;
    const auto item = [](const char* name, const char* address) {
        return testkit::QuorvixProcess::WorkbookItemWith(name, address, 8, 1, 100);
    };
    const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
        "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
        item("In", "%RW1980") + item("Past", "%RW2010") + item("In2", "%RW1990"));
    q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("Pump.Values.In", "1980", 30s, &last)) << last.Text();
    EXPECT_TRUE(client.AwaitValue("Pump.Values.In2", "1990", 30s, &last)) << last.Text();
    EXPECT_TRUE(client.AwaitItem(
        "Pump.Values.Past", [](const road::ItemValue& v) { return !v.Good(); }, 30s, &last))
        << last.Text();
    // And so it stays, read after read, with STATUS true: watched over ten of the device's
    // cycles, each reading %RW1980 from the slave.
    int reads = 0, cycles = 0;
    ASSERT_TRUE(slave.TakeServed());
    for (const auto end = Clock::now() + 60s; cycles < 10 && Clock::now() < end;) {
        for (const auto& r :
             slave.TakeServed().value_or(std::vector<sim::ModbusSlaveProcess::Served>{}))
            cycles += r.function == 3 && r.address <= 1980 && 1980 < r.address + r.count;
        for (const road::ItemValue& v : client.Read(
                 {"Pump.Values.In", "Pump.Values.In2", "Pump.Values.Past", "Pump.STATUS"})) {
            ++reads;
            if (v.name == "Pump.Values.Past")
                EXPECT_FALSE(v.Good()) << v.Text();
            else
                EXPECT_TRUE(v.Good() && v.value != "false") << v.name << " " << v.Text();
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GE(cycles, 10);
    EXPECT_GT(reads, 0);
    EXPECT_EQ(q.StopService(), 0);
}

int LogLines(const std::string& log, const std::string& text) {
    int n = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
}

// Registers written with function 16, coils with function 15: a block that holds one item
// the slave refuses (an address it does not have, exception 2) goes again item by item. The
// valid item lands once and reads good, only the refused one fails, and the log names the
// refusal by its meaning. The slave logs every write it carries out.
TEST(ModbusRoad, ARefusedItemOfAWriteBlockFailsAloneAndItsNeighbourLandsOnce) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    struct Case {
        const char* in;
        const char* past;
        int dataType;
        const char* area;
        int function;
        const char* type;
        const char* values[2];
    };
    const Case cases[] = {
        {"%RW1999,RW", "%RW2000,RW", 8, "hr", 16, "xsd:unsignedShort", {"4711", "815"}},
        {"%QX1999,RW", "%QX2000,RW", 4, "co", 15, "xsd:boolean", {"true", "false"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        testkit::QuorvixProcess q;
        q.UseFreePort();
        sim::ModbusSlaveProcess slave;
        // Addresses 0..1999: 2000 is beyond them, in one write block with 1999.
        ASSERT_TRUE(slave.Start(Framing::Tcp, 2000)) << slave.Error();
        ASSERT_TRUE(q.Register({TARVO_MODBUS}));
        modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
        s.timeoutS = 1;
        s.singleCoils = 0;  // coils by function 15
        s.singleRegisters = 0;
        const auto item = [&](const char* name, const char* address) {
            return testkit::QuorvixProcess::WorkbookItemWith(name, address, c.dataType, 0, 100);
        };
        const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
            "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
            item("In", c.in) + item("Past", c.past));
        q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        road::ItemValue last;
        ASSERT_TRUE(client.AwaitValue("Pump.STATUS", "true", 30s, &last)) << last.Text();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(slave.TakeServed());
            const std::string value = c.values[round];
            const auto replies = client.WriteAll(
                {{"Pump.Values.In", c.type, value}, {"Pump.Values.Past", c.type, value}});
            ASSERT_EQ(replies.size(), 2u);
            for (const road::ItemValue& r : replies)
                ASSERT_TRUE(r.resultId.empty()) << r.name << " " << r.Text();
            EXPECT_TRUE(testkit::WaitFor(
                [&] { return LogLines(q.Log(), "Write of item 'Past' failed") == round + 1; }, 30s))
                << q.Log();
            const int want = value == "true" ? 1 : value == "false" ? 0 : std::stoi(value);
            EXPECT_TRUE(testkit::WaitFor(
                [&] { return slave.Get(c.area, 1999, 1) == std::vector<int>{want}; }, 30s));
            EXPECT_TRUE(client.AwaitValue("Pump.Values.In", value, 30s, &last)) << last.Text();
            EXPECT_TRUE(client.AwaitItem(
                "Pump.Values.Past", [](const road::ItemValue& v) { return !v.Good(); }, 30s, &last))
                << last.Text();
            // Carried out once: the valid item alone, never the block with the refused one.
            const auto served = slave.TakeServed();
            ASSERT_TRUE(served);
            int writes = 0;
            for (const auto& r : *served)
                if (r.function == c.function) {
                    EXPECT_EQ(r.address, 1999);
                    EXPECT_EQ(r.count, 1);
                    ++writes;
                }
            std::string seen;
            for (const auto& r : *served)
                seen += std::to_string(r.function) + "," + std::to_string(r.address) + "," +
                        std::to_string(r.count) + " ";
            EXPECT_EQ(writes, 1) << seen;
        }
        EXPECT_EQ(LogLines(q.Log(), "Write of item 'In' failed"), 0) << q.Log();
        EXPECT_EQ(LogLines(q.Log(), "Wrong slot or rack number"), 0) << q.Log();
        EXPECT_EQ(q.StopService(), 0);
    }
}

// Clients write items with registers between them (%RW10, %RW12, the double word %RD14 and the
// word array %RW20-3), all in one request, round after round, while the slave's program inverts
// bit 0 of %RW11 in the gap every 3 ms. The slave logs every write it carries out: none reaches
// a register of no item (%RW11, %RW13, %RW16 to %RW19), and the program never finds its bit set
// back.
TEST(ModbusRoad, AWriteOfItemsWithGapsNeverTouchesARegisterBesideThem) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
    s.timeoutS = 5;
    s.singleRegisters = 0;  // function 16: blocks of several registers
    using testkit::QuorvixProcess;
    q.ServiceFile(q.WriteWorkbook(
        "Plant.opc", QuorvixProcess::WorkbookDevice(
                         "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Gaps",
                         QuorvixProcess::WorkbookItemWith("W10", "%RW10,RW", 8, 0, 100) +
                             QuorvixProcess::WorkbookItemWith("W12", "%RW12,RW", 8, 0, 100) +
                             QuorvixProcess::WorkbookItemWith("D14", "%RD14,RW", 10, 0, 100) +
                             QuorvixProcess::WorkbookItemWith("A20", "%RW20-3,RW", 18, 1, 100))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Pump.STATUS", "true", 30s, &last)) << last.Text();
    ASSERT_TRUE(slave.TakeServed());
    ASSERT_TRUE(slave.Flip("hr", 11, 0, 3));
    const std::set<int> own = {10, 12, 14, 15, 20, 21, 22};
    constexpr int kRounds = 40;
    for (int r = 1; r <= kRounds; ++r) {
        const std::string n = std::to_string(r);
        road::Fault fault;
        const auto reply =
            client.WriteAll({{"Pump.Gaps.W10", "xsd:unsignedShort", n},
                             {"Pump.Gaps.W12", "xsd:unsignedShort", n},
                             {"Pump.Gaps.D14", "xsd:unsignedInt", n},
                             {"Pump.Gaps.A20", "ArrayOfUnsignedShort", n + ",2," + n}},
                            &fault);
        ASSERT_EQ(reply.size(), 4u) << fault.code;
        for (const auto& item : reply)
            ASSERT_EQ(item.resultId, "") << item.name << " " << item.errorText;
        ASSERT_TRUE(testkit::WaitFor(
            [&] {
                const auto v = slave.Get("hr", 10, 13);
                return v && (*v)[0] == r && (*v)[2] == r && (*v)[10] == r && (*v)[12] == r;
            },
            30s))
            << "round " << r;
    }
    const auto served = slave.TakeServed();
    ASSERT_TRUE(served);
    const auto flips = slave.TakeFlips();
    ASSERT_TRUE(flips);
    int writes = 0;
    for (const auto& w : *served) {
        if (w.function != 6 && w.function != 16)
            continue;
        for (int reg = w.address; reg < w.address + w.count; ++reg)
            EXPECT_TRUE(own.count(reg)) << "a write at " << w.address << " of " << w.count
                                        << " registers reaches register " << reg;
        ++writes;
    }
    EXPECT_GE(writes, 3 * kRounds);
    EXPECT_GT(flips->flips, 0);
    EXPECT_EQ(flips->undone, 0) << "of " << flips->flips << " inversions";
    std::printf("[ figures ] %d rounds, %d writes carried out, %ld inversions, %ld undone\n",
                kRounds, writes, flips->flips, flips->undone);
    EXPECT_EQ(q.StopService(), 0);
}

// Two devices on one slave whose texts differ in what the worker runs by (the address model
// here): each reads by its own text, whichever comes first in the workbook, where a shared
// worker would read both by the first one's.
TEST(ModbusRoad, TwoDevicesOnOneSlaveEachReadAsTheirOwnTextSays) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(slave.Set("hr", 4, {40, 50}));
    for (const bool pduFirst : {true, false}) {
        SCOPED_TRACE(pduFirst ? "the PDU model first" : "the Data model first");
        testkit::QuorvixProcess q;
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_MODBUS}));
        const auto device = [&](const char* name, int pduModel) {
            modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
            s.timeoutS = 5;
            s.pduModel = pduModel;
            return testkit::QuorvixProcess::WorkbookDevice(
                name, modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
                testkit::QuorvixProcess::WorkbookItem("Reg5", "%RW5", 8));
        };
        const std::string pdu = device("Pdu", 1), data = device("Data", 0);
        q.ServiceFile(q.WriteWorkbook("Plant.opc", pduFirst ? pdu + data : data + pdu));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        road::ItemValue last;
        // %RW5 is register 5 in the PDU model and register 4 (the fifth) in the Data model.
        EXPECT_TRUE(client.AwaitValue("Pdu.Values.Reg5", "50", 30s, &last)) << last.Text();
        EXPECT_TRUE(client.AwaitValue("Data.Values.Reg5", "40", 30s, &last)) << last.Text();
        EXPECT_EQ(q.StopService(), 0);
    }
}

// Two devices with one connection text, each with an item on holding register 10: the
// server's worker serves both through one channel. One item written, then the other 0 to 80 ms
// later: the slave always keeps the later write, whichever device comes first in the workbook.
TEST(ModbusRoad, WritesToOneWordThroughTwoDevicesLandInClientOrder) {
    if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
        GTEST_SKIP() << why;
    testkit::QuorvixProcess q;
    q.UseFreePort();
    sim::ModbusSlaveProcess slave;
    ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
    ASSERT_TRUE(q.Register({TARVO_MODBUS}));
    modbus::ModbusSettings s = TcpSettings(slave.Address(), slave.Port());
    s.timeoutS = 5;
    const auto device = [&](const char* name) {
        return testkit::QuorvixProcess::WorkbookDevice(
            name, modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
            testkit::QuorvixProcess::WorkbookItem("Word", "%RW10,RW", 8));
    };
    q.ServiceFile(q.WriteWorkbook("Plant.opc", device("Pump1") + device("Pump2")));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    for (const char* status : {"Pump1.STATUS", "Pump2.STATUS"})
        ASSERT_TRUE(client.AwaitValue(status, "true", 30s, &last)) << last.Text();
    const auto word = [&] {
        const auto v = slave.Get("hr", 10, 1);
        return v && v->size() == 1 ? std::to_string(v->front()) : std::string("?");
    };
    constexpr int kRounds = 100;
    std::string report;
    const int lost = road::LostWriteOrderRounds(
        q.Port(), "Pump1.Values.Word", "Pump2.Values.Word", "xsd:unsignedShort", kRounds,
        {0ms, 0ms, 1ms, 2ms, 5ms, 10ms, 20ms, 40ms, 80ms}, word, 10s, &report);
    EXPECT_EQ(lost, 0) << report;
    std::printf("[ figures ] %d of %d rounds kept the earlier write\n", lost, kRounds);
    EXPECT_EQ(q.StopService(), 0);
}

// Quorvix and TarvoModbus with the proxy between TarvoModbus and pymodbus's slave. "Near"
// (%RW10), "Far", "Far2" and "Far3" (%RW500, %RW1000, %RW1500) are read with requests of their
// own and the same shape; "Set"
// (%RW20) takes writes.
class ModbusBehindProxy : public ::testing::Test {
protected:
    // Call first; go on only when the test neither skipped nor failed. A silent proxy takes
    // connections and passes no reply.
    void Start(int readRateMs, bool silent = false) {
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        q.UseFreePort();
        ASSERT_TRUE(slave.Start(Framing::Tcp)) << slave.Error();
        // Modbus/TCP frames: the length field at 4 counts the bytes behind the first 6.
        proxy = std::make_unique<testkit::TcpProxy>(slave.Address(),
                                                    static_cast<uint16_t>(slave.Port()),
                                                    testkit::LengthFieldFrames(4, 2, 6));
        ASSERT_TRUE(proxy->Start());
        proxy->SetSilent(silent);
        ASSERT_TRUE(q.Register({TARVO_MODBUS}));
        modbus::ModbusSettings s;
        s.slave = 1;
        s.mode = modbus::kModeTcp;
        s.ip = "127.0.0.1";
        s.tcpPort = proxy->Port();
        s.pauseMs = 5;
        s.timeoutS = 1;
        const auto item = [&](const char* name, const char* address) {
            return testkit::QuorvixProcess::WorkbookItemWith(name, address, 8, 1, readRateMs);
        };
        const std::string devices = testkit::QuorvixProcess::WorkbookDevice(
            "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values",
            item("Near", "%RW10") + item("Far", "%RW500") + item("Far2", "%RW1000") +
                item("Far3", "%RW1500") + item("Set", "%RW20,RW"));
        q.ServiceFile(q.WriteWorkbook("Plant.opc", devices));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    // Sets the watched items to new values of their own, noting when the ones before went.
    // The items read with a request each, their registers and the base of their values.
    struct Watched {
        const char* name;
        int reg;
        int base;
    };
    static constexpr Watched kWatched[] = {{"Pump.Values.Near", 10, 0},
                                           {"Pump.Values.Far", 500, 20000},
                                           {"Pump.Values.Far2", 1000, 30000},
                                           {"Pump.Values.Far3", 1500, 40000}};

    void Change() {
        ++m_step;
        for (const Watched& w : kWatched) {
            const int value = w.base + m_step;
            ASSERT_TRUE(slave.Set("hr", w.reg, {value}));
            m_ages.Set(w.name, value);
        }
    }

    // Reads the watched items: the good reads, and those whose value the slave had replaced more
    // than `stale` before.
    void ReadBoth(int& good, int& old, std::chrono::milliseconds stale = std::chrono::seconds(3)) {
        for (const std::string& message : m_ages.Read(*client, stale, good, old))
            ADD_FAILURE() << message;
    }

    // Every watched item reads good with the value it holds now.
    bool AllRead(std::chrono::milliseconds limit) { return m_ages.AllHeld(*client, limit); }

    testkit::QuorvixProcess q;
    sim::ModbusSlaveProcess slave;
    std::unique_ptr<testkit::TcpProxy> proxy;
    std::unique_ptr<road::Client> client;
    int m_step = 0;
    testkit::ValueAges m_ages;
};

// Whatever loses the connection, no item is read good with a value from before: each stays
// bad until a read over the new connection brings its value.
TEST_F(ModbusBehindProxy, AfterALostConnectionNoValueIsServedOlderThanItsLastExchange) {
    Start(100);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(std::chrono::seconds(30))) << q.Log();
    const struct {
        const char* name;
        std::function<void(bool)> fault;  // on at the start, off at the end
        bool repeat;                      // applied again every second while it lasts
    } faults[] = {
        {"answering every other request", [&](bool on) { proxy->SetAnswerEveryOther(on); }, false},
        {"silent", [&](bool on) { proxy->SetSilent(on); }, false},
        {"cut",
         [&](bool on) {
             if (on)
                 proxy->CloseConnections();
         },
         true},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.name);
        f.fault(true);
        int good = 0, old = 0;
        auto nextFault = Clock::now() + std::chrono::seconds(1);
        for (const auto end = Clock::now() + std::chrono::seconds(8); Clock::now() < end;) {
            ASSERT_NO_FATAL_FAILURE(Change());
            ReadBoth(good, old);
            if (f.repeat && Clock::now() >= nextFault) {
                f.fault(true);
                nextFault += std::chrono::seconds(1);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        f.fault(false);
        EXPECT_EQ(old, 0) << good << " good reads";
        // The device comes back with the slave's values.
        ASSERT_NO_FATAL_FAILURE(Change());
        EXPECT_TRUE(AllRead(std::chrono::seconds(60))) << q.Log();
    }
    EXPECT_EQ(q.StopService(), 0);
}

// Replies repeated late never pass for another request's answer: no read is good with the
// other item's value, and every write answered lands.
TEST_F(ModbusBehindProxy, RepliesRepeatedLateAreNeverTakenForAnotherRequest) {
    // Read as often as the worker can: a repeat is likely to meet a request waiting.
    Start(10);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(slave.Set("hr", 10, {1111}));
    ASSERT_TRUE(slave.Set("hr", 500, {2222}));
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Pump.Values.Near", "1111", std::chrono::seconds(30), &last))
        << last.Text() << q.Log();
    ASSERT_TRUE(client->AwaitValue("Pump.Values.Far", "2222", std::chrono::seconds(30), &last))
        << last.Text();
    // Every 20th reply once more, a little later: 5 %.
    proxy->RepeatRepliesLate(20, std::chrono::milliseconds(8));
    int good = 0, wrong = 0, written = 0;
    for (const auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
        for (const road::ItemValue& v : client->Read({"Pump.Values.Near", "Pump.Values.Far"})) {
            if (!v.Good())
                continue;
            ++good;
            const std::string want = v.name == "Pump.Values.Near" ? "1111" : "2222";
            if (v.value != want) {
                ++wrong;
                ADD_FAILURE() << v.name << " read good with " << v.value;
            }
        }
        std::string error;
        if (client->Write("Pump.Values.Set", "xsd:unsignedShort", std::to_string(100 + written),
                          &error))
            ++written;
    }
    proxy->RepeatRepliesLate(0, std::chrono::milliseconds(0));
    EXPECT_GT(proxy->RepeatedLate(), 0);
    EXPECT_GT(good, 0);
    EXPECT_EQ(wrong, 0);
    ASSERT_GT(written, 0);
    // The last write answered is what the slave holds.
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return slave.Get("hr", 20, 1) == std::vector<int>{100 + written - 1}; },
        std::chrono::seconds(30)));
    EXPECT_EQ(q.StopService(), 0);
}

// A slave that closes connections idle for 3 s, read every 8 s: the close is seen before the
// next request, which goes out on a new connection; no read is bad and STATUS stays true.
TEST_F(ModbusBehindProxy, ASlaveClosingIdleConnectionsLeavesEveryReadGood) {
    Start(8000);
    if (IsSkipped() || HasFatalFailure())
        return;
    proxy->SetIdleClose(std::chrono::seconds(3));
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(std::chrono::seconds(30))) << q.Log();
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Pump.STATUS", "true", std::chrono::seconds(30), &last));
    const testkit::IdleCloseWatch watch = testkit::WatchIdleCloses(
        *proxy, *client, {"Pump.Values.Near", "Pump.Values.Far", "Pump.STATUS"});
    EXPECT_TRUE(watch.answered) << proxy->ClosedIdle() << " idle closes";
    EXPECT_GT(watch.reads, 0);
    for (const std::string& read : watch.bad)
        ADD_FAILURE() << read;
    EXPECT_EQ(LogLines(q.Log(), "connection lost"), 0) << q.Log();
    EXPECT_EQ(q.StopService(), 0);
}

// A slave that takes the connection but never answers: STATUS is not true before its first
// answer, and turns true once it answers.
TEST_F(ModbusBehindProxy, StatusIsNotTrueBeforeTheSlavesFirstAnswer) {
    Start(100, true);
    if (IsSkipped() || HasFatalFailure())
        return;
    road::Client& c = *client;
    // Watched until the device has given up its first connection for its silence: a request
    // went unanswered and the connection was closed (or a new one made).
    int reads = 0;
    bool gaveUp = false;
    for (const auto end = Clock::now() + 60s; !gaveUp && Clock::now() < end;) {
        gaveUp = proxy->Dropped() >= 1 && (proxy->OpenConnections() == 0 || proxy->Accepted() >= 2);
        for (const road::ItemValue& v :
             c.Read({"Pump.STATUS", "Pump.Values.Near", "Pump.Values.Far"})) {
            ++reads;
            if (v.name == "Pump.STATUS")
                EXPECT_FALSE(v.Good() && v.value == "true") << "before any answer";
            else
                EXPECT_FALSE(v.Good()) << v.Text();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gaveUp) << proxy->Accepted() << " connections, " << proxy->Dropped()
                        << " requests unanswered";
    EXPECT_GT(reads, 0);
    EXPECT_GE(proxy->Accepted(), 1) << "the connection was made";
    proxy->SetSilent(false);
    road::ItemValue last;
    EXPECT_TRUE(c.AwaitValue("Pump.STATUS", "true", std::chrono::seconds(60), &last))
        << last.Text();
    EXPECT_EQ(q.StopService(), 0);
}

// One reply that comes whole but does not answer its request (another function, a wrong byte
// count) costs that exchange only: the connection stays, nothing is logged as lost, STATUS
// stays true, the items of other exchanges stay good and writes go on.
TEST_F(ModbusBehindProxy, OneMalformedReplyCostsOnlyItsExchange) {
    Start(100);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(std::chrono::seconds(30))) << q.Log();
    for (const char* kind : {"function", "length"}) {
        SCOPED_TRACE(kind);
        const int accepted = proxy->Accepted();
        const int garbled = slave.Garbled();
        ASSERT_TRUE(slave.Garble(kind));
        // While it comes and after: STATUS stays true, and only the item whose read it
        // answered may read bad, once.
        int reads = 0;
        for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            const bool after = slave.Garbled() > garbled;
            int bad = 0;
            for (const road::ItemValue& v :
                 client->Read({"Pump.STATUS", "Pump.Values.Near", "Pump.Values.Far"})) {
                ++reads;
                if (v.name == "Pump.STATUS")
                    EXPECT_TRUE(v.Good() && v.value == "true") << v.Text();
                else
                    bad += v.Good() ? 0 : 1;
            }
            EXPECT_LE(bad, 1);
            if (after && reads >= 30)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(slave.Garbled(), garbled);
        ASSERT_NO_FATAL_FAILURE(Change());
        EXPECT_TRUE(AllRead(std::chrono::seconds(30)));
        std::string error;
        EXPECT_TRUE(client->Write("Pump.Values.Set", "xsd:unsignedShort", "77", &error)) << error;
        EXPECT_EQ(proxy->Accepted(), accepted) << "the connection was made anew";
    }
    EXPECT_EQ(LogLines(q.Log(), "connection lost"), 0) << q.Log();
    EXPECT_EQ(q.StopService(), 0);
}

// A slave that carries a write out and then resets the idle connection it came on, before
// its answer: the write is not sent again (it could run twice, a counted command twice). It
// fails on its item as one whose fate is unknown, named so in the log, its value is in the
// slave once, and the device's STATUS stays true.
TEST_F(ModbusBehindProxy, AWriteTheSlaveCarriedOutBeforeAResetIsCarriedOutOnce) {
    // Read every 3 s: the connection sits idle between the reads.
    Start(3000);
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_NO_FATAL_FAILURE(Change());
    ASSERT_TRUE(AllRead(std::chrono::seconds(30))) << q.Log();
    // A write's answer carries function 6 or 16 behind the 7 bytes of the header and unit.
    const auto isWriteReply = [](const std::vector<std::uint8_t>& r) {
        return r.size() > 7 && (r[7] == 6 || r[7] == 16);
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // A connection made by a read, then idle past the time after which a peer's close is
        // its habit.
        const int accepted = proxy->Accepted();
        ASSERT_TRUE(testkit::WaitFor(
            [&] {
                return proxy->Accepted() > accepted ||
                       (round == 1 && proxy->OpenConnections() == 1);
            },
            std::chrono::seconds(15)));
        ASSERT_TRUE(slave.TakeServed());
        proxy->ResetAtNextReply(isWriteReply);
        std::this_thread::sleep_for(platform::IdleWatch::kIdle + 500ms);
        std::string error;
        ASSERT_TRUE(client->Write("Pump.Values.Set", "xsd:unsignedShort",
                                  std::to_string(500 + round), &error))
            << error;
        // Neither failed nor done: a write whose answer never came, not a rack or slot.
        EXPECT_TRUE(testkit::WaitFor(
            [&] {
                return LogLines(q.Log(),
                                "Write of item 'Set' failed (-65): The write was sent, but no "
                                "answer came.") == round;
            },
            std::chrono::seconds(10)))
            << q.Log();
        // The server names the write once its item is answered.
        EXPECT_TRUE(testkit::WaitFor(
            [&] {
                return LogLines(q.Log(),
                                "Modbus: the write of 1 register at %RW20 to slave 1 on "
                                "127.0.0.1 port " +
                                    std::to_string(proxy->Port()) +
                                    " went out and got no answer (no reply); whether the slave "
                                    "carried it out is unknown") == round;
            },
            std::chrono::seconds(10)))
            << q.Log();
        EXPECT_EQ(slave.Get("hr", 20, 1), std::vector<int>{500 + round});
        const auto served = slave.TakeServed();
        ASSERT_TRUE(served);
        int writes = 0;
        for (const auto& r : *served)
            writes += (r.function == 6 || r.function == 16) && r.address == 20 ? 1 : 0;
        EXPECT_EQ(writes, 1);
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue("Pump.STATUS", "true", std::chrono::seconds(5), &last))
            << last.Text();
    }
    EXPECT_EQ(LogLines(q.Log(), "connection lost"), 0) << q.Log();
    EXPECT_EQ(q.StopService(), 0);
}

// Quorvix serving the workbook's items of device "Pump", group "Values", from the slave on its
// pseudo-terminal: a reply time-out of 1 s, 5 ms between jobs.
::testing::AssertionResult StartOnSerialSlave(testkit::QuorvixProcess& q,
                                              modbus::test::StallingSlave& slave, bool ascii,
                                              const std::string& items) {
    q.UseFreePort();
    if (!q.Register({TARVO_MODBUS}))
        return ::testing::AssertionFailure() << "TarvoModbus not registered";
    modbus::ModbusSettings s;
    s.slave = 1;
    s.protocol = ascii ? 1 : 0;
    s.mode = modbus::kModeCom;
    s.port = slave.DevicePath();
    s.pauseMs = 5;
    s.timeoutS = 1;
    q.ServiceFile(q.WriteWorkbook(
        "Plant.opc",
        testkit::QuorvixProcess::WorkbookDevice(
            "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "Values", items)));
    if (!q.StartService())
        return ::testing::AssertionFailure() << q.ErrFile() << q.Log();
    return ::testing::AssertionSuccess();
}

// A slave on a serial line that stalls past the reply time-out and its wait-out, then answers
// every request it kept, back to back: through XML-DA no item is ever read good with another
// item's value, each stall is logged once, and the items come back with their own values.
TEST(ModbusSerialRoad, AStallingSlaveNeverGivesOneItemAnothersValue) {
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ASCII" : "RTU");
        modbus::test::StallingSlave slave(1, ascii);
        ASSERT_TRUE(slave.ok());
        const int regs[] = {10, 500, 1000, 1500};
        const std::vector<std::string> ids = {"Pump.Values.A", "Pump.Values.B", "Pump.Values.C",
                                              "Pump.Values.D"};
        for (int i = 0; i < 4; ++i)
            slave.Set(regs[i], static_cast<std::uint16_t>(1000 + i));
        std::string items;
        for (int i = 0; i < 4; ++i)
            items += testkit::QuorvixProcess::WorkbookItemWith(
                ids[static_cast<size_t>(i)].substr(12), "%RW" + std::to_string(regs[i]), 8, 1, 100);
        testkit::QuorvixProcess q;
        ASSERT_TRUE(StartOnSerialSlave(q, slave, ascii, items));
        road::Client client(q.Port());
        const auto allOwn = [&] {
            const auto got = client.Read(ids);
            if (got.size() != ids.size())
                return false;
            for (std::size_t i = 0; i < got.size(); ++i)
                if (!got[i].Good() || got[i].value != std::to_string(1000 + i))
                    return false;
            return true;
        };
        ASSERT_TRUE(testkit::WaitFor(allOwn, 30s)) << q.Log();
        int good = 0, wrong = 0;
        std::string first;
        const std::chrono::milliseconds stalls[] = {2500ms, 5000ms, 2500ms};
        for (const auto stall : stalls) {
            slave.Stall(stall);
            const auto silentEnd = Clock::now() + stall;
            const int late = slave.AnsweredLate();
            // Read until the slave has caught up and every item reads its own value again.
            for (bool back = false; !back;) {
                const bool caughtUp = !slave.Stalled() && slave.AnsweredLate() > late;
                const auto got = client.Read(ids);
                for (std::size_t i = 0; i < got.size(); ++i) {
                    const road::ItemValue& v = got[i];
                    if (!v.Good())
                        continue;
                    ++good;
                    if (v.value != std::to_string(1000 + i) && ++wrong == 1)
                        first = v.name + " reads " + v.Text();
                }
                back = caughtUp && allOwn();
                ASSERT_LT(Clock::now(), silentEnd + 60s) << "the items never came back";
            }
        }
        std::printf("%s: %d good reads over %zu stalls, %d with another item's value\n",
                    ascii ? "ASCII" : "RTU", good, std::size(stalls), wrong);
        EXPECT_EQ(wrong, 0) << first;
        EXPECT_EQ(LogLines(q.Log(), "gives no reply"), static_cast<int>(std::size(stalls)))
            << q.Log();
        EXPECT_EQ(q.StopService(), 0);
    }
}

// A slave on a serial line that loses every other block's request, each lost one costing the
// reply time-out and the line's wait-out, while the words change after every request: the device
// runs between the losses, yet through XML-DA no item reads good with a value older than its read
// rate plus the time-out plus the wait-out (three time-outs), however many exchanges fail before
// its own read comes round; once the slave answers all again, every item reads good.
TEST(ModbusSerialRoad, NoValueReadsGoodPastTheLinesBoundWhileExchangesFail) {
    constexpr std::chrono::milliseconds kRate = 100ms, kTimeout = 1s;
    // Read rate + time-out + wait-out, and what the server's polling may add to it.
    constexpr auto kBound = kRate + kTimeout + 3 * kTimeout;
    constexpr auto kSlack = 1s;
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ASCII" : "RTU");
        modbus::test::StallingSlave slave(1, ascii);
        ASSERT_TRUE(slave.ok());
        constexpr int kItems = 8;
        std::vector<int> regs;
        std::vector<std::string> ids;
        testkit::ValueAges ages;
        int next = 1000;
        const auto change = [&] {
            for (int i = 0; i < kItems; ++i) {
                slave.Set(regs[static_cast<size_t>(i)], static_cast<std::uint16_t>(next));
                ages.Set(ids[static_cast<size_t>(i)], next++);
            }
        };
        std::string items;
        for (int i = 0; i < kItems; ++i) {
            // Far apart: a block each.
            regs.push_back(10 + 500 * i);
            ids.push_back("Pump.Values.I" + std::to_string(i));
            items += testkit::QuorvixProcess::WorkbookItemWith(
                "I" + std::to_string(i), "%RW" + std::to_string(regs.back()), 8, 1,
                static_cast<int>(kRate.count()));
        }
        change();
        testkit::QuorvixProcess q;
        ASSERT_TRUE(StartOnSerialSlave(q, slave, ascii, items));
        road::Client client(q.Port());
        ASSERT_TRUE(ages.AllHeld(client, 60s)) << q.Log();
        for (int i = 1; i < kItems; i += 2)
            slave.SetDeaf(regs[static_cast<size_t>(i)], true);
        const auto lossy = Clock::now();
        int good = 0, old = 0;
        std::string firstOld;
        // The words change once the slave was asked again, so each value read is replaced right
        // after its request: as many changes as requests (one per pause at most) keep the
        // values within a word however fast the reads come. Changed on every read, a fast
        // client ran them past 65535, and a word that wrapped read as a value long replaced.
        int asked = slave.Requests(), changes = 0;
        // Two rounds of the lost exchanges, and as long again.
        while (Clock::now() < lossy + 4 * kBound) {
            if (const int requests = slave.Requests(); requests != asked) {
                asked = requests;
                change();
                ++changes;
            }
            for (const std::string& m : ages.Read(client, kBound + kSlack, good, old))
                if (firstOld.empty())
                    firstOld = m;
        }
        ASSERT_LE(ages.Current(ids.back()), 0xFFFF) << "the words wrapped";
        std::printf("%s: %d changes, %d good reads while exchanges failed, %d older than %lld ms\n",
                    ascii ? "ASCII" : "RTU", changes, good, old,
                    static_cast<long long>((kBound + kSlack) / 1ms));
        EXPECT_GT(good, 0);
        EXPECT_EQ(old, 0) << firstOld;
        for (int i = 1; i < kItems; i += 2)
            slave.SetDeaf(regs[static_cast<size_t>(i)], false);
        EXPECT_TRUE(ages.AllHeld(client, 60s)) << q.Log();
        EXPECT_EQ(q.StopService(), 0);
    }
}

}  // namespace
