// A serial S5 PLC end to end, through its programming port (AS511) and over a 3964R line: an
// XML-DA client, Quorvix, IXTarvo, TarvoSiemens and its class on the pseudo-terminal of the
// PLC's simulator, which "COM1" is mapped to. Flags and DB words written over XML-DA land in the
// PLC's memory and read back; an item of a block the PLC does not have reads bad, and so does
// every item of a 3964R partner that answers with an error byte.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "sim/as511/As511SimProcess.h"
#include "sim/rk512/Rk512SimProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

using Bytes = std::vector<std::uint8_t>;

struct SerialPlc {
    const char* name;
    int classIndex;
    const char* connection;
    std::vector<std::string> simulatorArgs;
    std::unique_ptr<sim::SerialPlcProcess> (*make)();
    const char* refusal;  // a fault after which every read is refused; "" for none
};

const SerialPlc kPlcs[] = {
    {"AS511",
     siemens::kAS511,
     "COM1:",
     {"--kind", "2", "--db", "5:64"},
     [] { return std::unique_ptr<sim::SerialPlcProcess>(new sim::As511SimProcess); },
     ""},
    {"RK512",
     siemens::kRK512_3964R,
     "COM1:,19200",
     {"--db", "5:64"},
     [] { return std::unique_ptr<sim::SerialPlcProcess>(new sim::Rk512SimProcess); },
     "error 5"},
};

constexpr auto Item = &QuorvixProcess::WorkbookItem;

class SerialS5Road : public ::testing::TestWithParam<SerialPlc> {
protected:
    void SetUp() override {
        const SerialPlc& p = GetParam();
        plc = p.make();
        ASSERT_TRUE(plc->Start(p.simulatorArgs)) << plc->Error();
        q.UseFreePort();
        ASSERT_TRUE(testkit::MapSerialPort("COM1", plc->DevicePath()));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        std::string device = QuorvixProcess::WorkbookDevice(
            "Press", siemens::kClasses[p.classIndex].clsid, p.connection, "Plc",
            Item("Word", "DB5.DW3,rw", 8) + Item("Flags", "MW10,rw", 8) +
                Item("Missing", "DB9.DW0,rw", 8));
        q.ServiceFile(q.WriteWorkbook(std::string(p.name) + ".opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    std::unique_ptr<sim::SerialPlcProcess> plc;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_P(SerialS5Road, WrittenValuesLandInThePlcAndReadBack) {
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
        EXPECT_TRUE(client->AwaitWrite(c.id, "xsd:unsignedShort", c.value, 60s, &error))
            << c.id << ": " << error;
    }
    for (const auto& c : cases) {
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last))
            << c.id << " reads " << last.Text() << "\n"
            << q.Log();
        EXPECT_EQ(plc->Get(c.area, c.block, c.byte, static_cast<int>(c.bytes.size())), c.bytes)
            << c.id;
    }
    // A value set in the PLC reaches the client.
    ASSERT_TRUE(plc->Set("DB", 5, 6, {0x00, 0x2A}));
    EXPECT_TRUE(client->AwaitValue("Press.Plc.Word", "42", 60s));
    road::ItemValue missing;
    EXPECT_TRUE(client->AwaitItem(
        "Press.Plc.Missing",
        [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; }, 60s, &missing))
        << missing.quality << " " << missing.resultId;
    if (!*GetParam().refusal)
        return;
    // The PLC refuses every request from now on: the word reads bad.
    ASSERT_TRUE(plc->Fault(GetParam().refusal));
    road::ItemValue refused;
    EXPECT_TRUE(client->AwaitItem(
        "Press.Plc.Word", [](const road::ItemValue& v) { return !v.Good() && v.quality != "good"; },
        60s, &refused))
        << refused.quality << " " << refused.resultId;
    EXPECT_EQ(refused.quality, "badDeviceFailure");
}

INSTANTIATE_TEST_SUITE_P(Plcs, SerialS5Road, ::testing::ValuesIn(kPlcs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
