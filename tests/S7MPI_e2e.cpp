// S7 PLCs over a serial line end to end: an XML-DA client, Quorvix, IXTarvo, TarvoSiemens and
// its two MPI classes, one device through an MPI PC adapter on "COM1" and one over PPI on
// "COM2" (the Lite class, which probes the cable first). Both lines end at the serial stand-in,
// which hands every S7 request to snap7's server. Values written over XML-DA land in the PLC's
// memory and read back; values set in the PLC reach the client.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "sim/s7serial/S7SerialSimProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto Item = &QuorvixProcess::WorkbookItem;

std::string Device(const char* name, siemens::SiemensClassIndex index, const char* connection) {
    return QuorvixProcess::WorkbookDevice(
        name, siemens::kClasses[index].clsid, connection, "Plc",
        Item("Word", "DB1.DBW6,rw", 8) + Item("Flags", "MW10,rw", 8) + Item("Out", "AW4,rw", 8));
}

class S7MpiRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "no snap7";
        ASSERT_TRUE(server.Start({"--address", "127.0.0.35", "--port", "0", "--db", "1:256", "--mk",
                                  "64", "--pa", "64", "--pe", "64"}))
            << server.Error();
        std::string behind = server.Address() + ":" + std::to_string(server.Port());
        ASSERT_TRUE(mpi.Start("mpi", behind)) << mpi.Error();
        ASSERT_TRUE(ppi.Start("ppi", behind)) << ppi.Error();
        q.UseFreePort();
        ASSERT_TRUE(testkit::MapSerialPort("COM1", mpi.DevicePath()));
        ASSERT_TRUE(testkit::MapSerialPort("COM2", ppi.DevicePath()));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        q.ServiceFile(q.WriteWorkbook(
            "S7MPI.opc", Device("Press", siemens::kS7MPI, "COM1:,19200,2,0") +
                             Device("Mixer", siemens::kS7MPILite, "COM2:,9600,2,0,25,1")));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    sim::S7TestServerProcess server;
    sim::S7SerialSimProcess mpi, ppi;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(S7MpiRoad, WrittenValuesLandInThePlcAndReadBack) {
    // Both devices reach the one PLC: each writes its own items.
    struct Case {
        const char* id;
        const char* value;
        const char* area;
        int byte;
        Bytes bytes;
    } cases[] = {
        {"Press.Plc.Word", "4112", "DB", 6, {0x10, 0x10}},
        {"Press.Plc.Flags", "43981", "MK", 10, {0xAB, 0xCD}},
        {"Press.Plc.Out", "258", "PA", 4, {0x01, 0x02}},
        {"Mixer.Plc.Word", "4112", "DB", 6, {0x10, 0x10}},
        {"Mixer.Plc.Flags", "4660", "MK", 10, {0x12, 0x34}},
        {"Mixer.Plc.Out", "772", "PA", 4, {0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::string error;
        // The first write waits until the device runs.
        ASSERT_TRUE(client->AwaitWrite(c.id, "xsd:unsignedShort", c.value, 60s, &error))
            << error << "\n"
            << q.Log();
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last)) << "reads " << last.Text();
        EXPECT_TRUE(WaitFor(
            [&] {
                return server.Get(c.area, c.area == std::string("DB") ? 1 : 0, c.byte, 2) ==
                       c.bytes;
            },
            60s));
    }
    // A value set in the PLC reaches the clients of both devices.
    ASSERT_TRUE(server.Set("DB", 1, 6, {0x00, 0x2A}));
    for (const char* id : {"Press.Plc.Word", "Mixer.Plc.Word"}) {
        EXPECT_TRUE(client->AwaitValue(id, "42", 60s)) << id;
    }
}

}  // namespace
