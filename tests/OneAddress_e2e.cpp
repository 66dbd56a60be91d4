// Devices that name one address or port, through the real Quorvix and its communication servers,
// in both orders of the workbook: each runs as its own text says, or is refused and named by
// --check and by the service. On one address: a WAGO device on its coupler (pymodbus's slave)
// beside its OFFLINE twin, and two Vistrel devices on two servers of one address (servers
// written from the protocol). On one port or file, texts that cannot share it: the later device
// is refused, whichever it is.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "drivers/drovex/Drovex.h"
#include "drivers/epis/EpisControlAbi.h"
#include "drivers/isyglt/IsygltProgram.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/tests/VistrelPeer.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

constexpr auto Item = &QuorvixProcess::WorkbookItem;

platform::CLSID ClassId(const char* text) {
    platform::CLSID id{};
    platform::CLSIDFromString(text, &id);
    return id;
}

// Two devices whose texts name one port or file and cannot share it: the one the workbook holds
// first keeps it, the other is refused with the term in which the two differ.
struct Conflict {
    const char* device;  // the two devices are it with "A" and "B"
    const char* kind;    // "serial port", "data file"
    const char* name;    // as both texts name it
    platform::CLSID clsid;
    const char* item;
    int type;  // the item's type as the device's server gives it
    std::string text[2];
    std::string term[2];  // what each says of it
};

std::string Refusal(const Conflict& c, int refused) {
    return std::string(c.kind) + " " + c.name + " is held by another device whose text says " +
           c.term[1 - refused] + " where this one says " + c.term[refused] +
           "; the devices of one " + c.kind + " must agree on it";
}

class OneAddress : public ::testing::Test {
protected:
    void SetUp() override {
        using Framing = sim::ModbusSlaveProcess::Framing;
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(left.ok() && right.ok());
        // The coupler: its size registers, and room for the register written.
        ASSERT_TRUE(coupler.Start(Framing::Tcp, 0x3100)) << coupler.Error();
        ASSERT_TRUE(coupler.Set("hr", 0x1022, {64, 32, 16, 8}));
    }

    // Each device's <Device> element, in the workbook's order: first the one-address pairs,
    // then both devices of each conflict, in `forward` or reversed order.
    std::vector<std::string> Devices(bool forward) const {
        const auto wago = [](const char* name, const char* text) {
            return QuorvixProcess::WorkbookDevice(
                name, wago::kEthernetFPCClsid, text, "G",
                Item("In", "%RW4100", 8) + Item("Word", "%RW4200,rw", 8));
        };
        const auto vistrel = [](const char* name, std::uint16_t port) {
            return QuorvixProcess::WorkbookDevice(
                name, ClassId(vistrel::kVistrelClassId), "127.0.0.1," + std::to_string(port), "G",
                QuorvixProcess::WorkbookItemWith("Level", "Level,rw", 2, 0, 100));
        };
        std::vector<std::string> devices = {
            wago("Coupler", "127.0.0.1,2000,10"), wago("Twin", "127.0.0.1,2000,10,OFFLINE"),
            vistrel("Left", left.Port()), vistrel("Right", right.Port())};
        for (const Conflict& c : conflicts)
            for (int i : {0, 1})
                devices.push_back(QuorvixProcess::WorkbookDevice(Name(c, i), c.clsid, c.text[i],
                                                                 "G", Item("X", c.item, c.type)));
        if (!forward)
            std::reverse(devices.begin(), devices.end());
        return devices;
    }
    static std::string Name(const Conflict& c, int i) {
        return c.device + std::string(i ? "B" : "A");
    }

    QuorvixProcess q;
    sim::ModbusSlaveProcess coupler;
    vistrel::test::VistrelPeer left, right;
    const std::string file = (q.Root() / "shared.dat").string();
    const std::vector<Conflict> conflicts = {
        {"Bus",
         "serial port",
         "COM7",
         isyglt::kISYGLTClsid,
         "E3",
         6,
         {"COM7", "COM7,9600"},
         {"field 2 (baud rate) 19200", "field 2 (baud rate) 9600"}},
        {"Ry",
         "serial port",
         "COM8",
         rybus::kRYDentrolabServerClsid,
         "Ust1.Status",
         10,
         {"com8,busA", "Port=8;BusType=B"},
         {"bus A", "bus B"}},
        {"Epis",
         "serial port",
         "COM9",
         ClassId("{50202F14-9E19-408A-8613-F30EFB46FEAB}"),
         "%MW0",
         8,
         {"COM9", "COM9,40"},
         {"field 2 (pause) 25 ms", "field 2 (pause) 40 ms"}},
        {"File",
         "data file",
         file.c_str(),
         drovex::kDrovexClsid,
         "VAL0",
         1,
         {file, file + ",10,0,5"},
         {"a binary file", "a text file with numbers from position 0, 5 wide"}},
    };
};

TEST_F(OneAddress, EachDeviceRunsAsItsTextSaysOrIsRefusedAndNamedInBothOrders) {
    q.UseFreePort();
    ASSERT_TRUE(
        q.Register({TARVO_WAGO, TARVO_VISTREL, TARVO_ISYGLT, RYSVR_EXE, TARVO_EPIS, TARVO_DROVEX}));
    ASSERT_TRUE(platform::Registry::SetDword(
        platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
        wago::CEthernetFPCWorker::kPortValue, static_cast<std::uint32_t>(coupler.Port())));
    for (const char* port : {"COM7", "COM8"})
        ASSERT_TRUE(testkit::MapSerialPort(port, "/dev/quorvix-no-such-port"));
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "as written" : "in reverse");
        std::string devices;
        for (const std::string& d : Devices(forward))
            devices += d;
        const std::string book = q.WriteWorkbook("Plant.opc", devices);
        ASSERT_TRUE(coupler.Set("hr", 4100, {4660, 0}));
        ASSERT_TRUE(coupler.Set("hr", 4200, {0}));
        left.Set("Level", "11");
        right.Set("Level", "22");
        left.ClearWrites();
        right.ClearWrites();

        // Of each conflict the device that comes later is refused and named, the other not.
        const int refused = forward ? 1 : 0;
        std::string err;
        EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
        for (const Conflict& c : conflicts) {
            SCOPED_TRACE(c.name);
            EXPECT_NE(err.find("device '" + Name(c, refused) + "': the connection text '" +
                               c.text[refused] +
                               "' is refused by the device's server: " + Refusal(c, refused)),
                      std::string::npos)
                << err;
            EXPECT_EQ(err.find("device '" + Name(c, 1 - refused) + "': the connection text"),
                      std::string::npos)
                << err;
        }
        EXPECT_NE(err.find(book + ": 4 entries refused"), std::string::npos) << err;

        q.ServiceFile(book);
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        for (const Conflict& c : conflicts)
            EXPECT_NE(q.Log().find("The server of device '" + Name(c, refused) +
                                   "' refuses its connection text '" + c.text[refused] +
                                   "': " + Refusal(c, refused) + "."),
                      std::string::npos)
                << q.Log();
        road::Client client(q.Port());
        road::ItemValue last;
        // The coupler's device reads the coupler, its OFFLINE twin the simulation.
        EXPECT_TRUE(client.AwaitValue("Coupler.G.In", "4660", 30s, &last)) << last.Text();
        EXPECT_TRUE(client.AwaitValue("Twin.G.In", "0", 30s, &last)) << last.Text();
        // Each Vistrel device reads its own server.
        EXPECT_TRUE(client.AwaitValue("Left.G.Level", "11", 30s, &last)) << last.Text();
        EXPECT_TRUE(client.AwaitValue("Right.G.Level", "22", 30s, &last)) << last.Text();

        // Writes land at the device's own peer and at no other.
        const auto written = [&] {
            const auto words = coupler.Get("hr", 4200, 1);
            return words && words->size() == 1 ? (*words)[0] : -1;
        };
        std::string error;
        ASSERT_TRUE(client.Write("Twin.G.Word", "xsd:unsignedShort", "999", &error)) << error;
        EXPECT_TRUE(client.AwaitValue("Twin.G.Word", "999", 30s, &last)) << last.Text();
        ASSERT_TRUE(client.Write("Coupler.G.Word", "xsd:unsignedShort", "77", &error)) << error;
        EXPECT_TRUE(WaitFor([&] { return written() == 77; }, 30s)) << written();
        EXPECT_TRUE(client.AwaitValue("Coupler.G.Word", "77", 30s, &last)) << last.Text();
        ASSERT_TRUE(client.Write("Left.G.Level", "xsd:string", "5", &error)) << error;
        EXPECT_TRUE(WaitFor([&] { return left.Get("Level") == "5"; }, 30s));
        EXPECT_TRUE(client.AwaitValue("Right.G.Level", "22", 30s, &last)) << last.Text();
        EXPECT_EQ(right.Writes().size(), 0u);
        EXPECT_EQ(right.Get("Level"), "22");
        EXPECT_EQ(q.StopService(), 0);
        // The twin's write never reached the coupler.
        EXPECT_EQ(written(), 77);
    }
}

}  // namespace
