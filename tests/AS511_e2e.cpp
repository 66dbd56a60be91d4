// An S5 PLC through its programming port end to end: an XML-DA client, Quorvix, IXTarvo,
// TarvoSiemens and its AS511 class on the pseudo-terminal of the AS511 PLC simulator, which
// "COM1" is mapped to. Flags and DB words written over XML-DA land in the PLC's memory and read
// back; an item of a block the PLC does not have reads bad.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "sim/as511/As511SimProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Item(const char* name, const char* address) {
    return std::string("<Item Name=\"") + name + "\" Address=\"" + address +
           "\" DataType=\"8\" Conversion=\"1\" Readrate=\"100\" Format=\"0\"/>\n";
}

class AS511Road : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plc.Start({"--kind", "2", "--db", "5:64"})) << plc.Error();
        q.UseFreePort();
        ASSERT_TRUE(platform::Registry::SetString(
            platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM1", plc.DevicePath()));
        ASSERT_EQ(std::system((std::string(TARVO_SIEMENS) + " -RegServer").c_str()), 0);
        ASSERT_EQ(q.Run({"/regserver"}), 0);
        std::string device = "<Device Name=\"Press\" CLSID=\"" +
                             platform::StringFromCLSID(siemens::kClasses[siemens::kAS511].clsid) +
                             "\" Connection=\"COM1:\">\n<Group Name=\"Plc\">\n" +
                             Item("Word", "DB5.DW3,rw") + Item("Flags", "MW10,rw") +
                             Item("Missing", "DB9.DW0,rw") + "</Group>\n</Device>\n";
        q.ServiceFile(q.WriteWorkbook("AS511.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    sim::As511SimProcess plc;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(AS511Road, WrittenValuesLandInThePlcAndReadBack) {
    struct Case {
        const char* id;
        const char* value;
        const char* area;
        int block, byte;
        Bytes bytes;
    } cases[] = {
        {"Press.Plc.Word", "4112", "DB", 5, 6, {0x10, 0x10}},
        {"Press.Plc.Flags", "43981", "M", 0, 10, {0xAB, 0xCD}},
    };
    for (const auto& c : cases) {
        std::string error;
        // The first write waits until the device runs.
        EXPECT_TRUE(
            WaitFor([&] { return client->Write(c.id, "xsd:unsignedShort", c.value, &error); }, 60s))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(WaitFor(
            [&] {
                auto v = client->Read({c.id});
                last = v.empty() ? road::ItemValue{} : v[0];
                return last.Good() && last.value == c.value;
            },
            60s))
            << c.id << " reads '" << last.value << "' (" << last.quality << " " << last.resultId
            << ")\n"
            << q.Log();
        EXPECT_EQ(plc.Get(c.area, c.block, c.byte, static_cast<int>(c.bytes.size())), c.bytes)
            << c.id;
    }
    // A value set in the PLC reaches the client.
    ASSERT_TRUE(plc.Set("DB", 5, 6, {0x00, 0x2A}));
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = client->Read({"Press.Plc.Word"});
            return !v.empty() && v[0].Good() && v[0].value == "42";
        },
        60s));
    road::ItemValue missing;
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = client->Read({"Press.Plc.Missing"});
            missing = v.empty() ? road::ItemValue{} : v[0];
            return missing.quality == "badDeviceFailure";
        },
        60s))
        << missing.quality << " " << missing.resultId;
}

}  // namespace
