// S5 PLCs end to end: an XML-DA client, Quorvix, IXTarvo, TarvoSiemens and its S5 TCP/IP and
// S5 LAN classes, against the S5 PLC simulator over real sockets. Words, flags and double words
// written over XML-DA land in the simulated PLC's memory (double words in the word order the
// connection text's swap field asks for) and read back.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "sim/s5tcp/S5TcpSimProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto Device = &QuorvixProcess::WorkbookDevice;
constexpr auto Item = &QuorvixProcess::WorkbookItem;

struct Case {
    const char* id;
    const char* type;
    const char* value;
    const char* area;  // where the simulator holds it
    int block, byte;
    Bytes bytes;
};

class S5Road : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--db", "5:64"})) << plc.Error();
        q.UseFreePort();
        platform::Registry::SetDword(platform::Hive::LocalMachine, siemens::kS5SettingsKey, "Port",
                                     static_cast<std::uint32_t>(plc.Port()));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        std::string devices =
            Device("Cp", siemens::kClasses[siemens::kS5TCPIP].clsid, "127.0.0.1", "Plc",
                   Item("Word", "DB5.DW0,rw", 8) + Item("Flags", "MW10,rw", 8) +
                       Item("DWord", "DB5.DD2,rw", 10)) +
            Device("Lan", siemens::kClasses[siemens::kS5Lan].clsid,
                   "127.0.0.1," + std::to_string(plc.LanPort()) + ",10,10,25,ONLINE,0", "Plc",
                   Item("Word", "DB5.DW10,rw", 8) + Item("Flags", "MW20,rw", 8) +
                       Item("DWord", "DB5.DD12,rw", 10));
        q.ServiceFile(q.WriteWorkbook("S5.opc", devices));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    sim::S5TcpSimProcess plc;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(S5Road, WrittenValuesLandInThePlcAndReadBack) {
    const Case cases[] = {
        {"Cp.Plc.Word", "xsd:unsignedShort", "4660", "DB", 5, 0, {0x12, 0x34}},
        {"Cp.Plc.Flags", "xsd:unsignedShort", "43981", "M", 0, 10, {0xAB, 0xCD}},
        // Words swapped (the default): the first word is the high one.
        {"Cp.Plc.DWord", "xsd:unsignedInt", "287454020", "DB", 5, 4, {0x11, 0x22, 0x33, 0x44}},
        {"Lan.Plc.Word", "xsd:unsignedShort", "22136", "DB", 5, 20, {0x56, 0x78}},
        {"Lan.Plc.Flags", "xsd:unsignedShort", "258", "M", 0, 20, {0x01, 0x02}},
        // Without the swap the first word is the low one.
        {"Lan.Plc.DWord", "xsd:unsignedInt", "287454020", "DB", 5, 24, {0x33, 0x44, 0x11, 0x22}},
    };
    for (const auto& c : cases) {
        std::string error;
        // The first write waits until the device runs.
        EXPECT_TRUE(client->AwaitWrite(c.id, c.type, c.value, 60s, &error))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last))
            << c.id << " reads " << last.Text();
        EXPECT_EQ(plc.Get(c.area, c.block, c.byte, static_cast<int>(c.bytes.size())), c.bytes)
            << c.id;
    }
    // A value set in the PLC reaches the client.
    ASSERT_TRUE(plc.Set("DB", 5, 0, {0x00, 0x2A}));
    EXPECT_TRUE(client->AwaitValue("Cp.Plc.Word", "42", 60s));
}

}  // namespace
