// A WAGO coupler end to end: an XML-DA client, Quorvix, IXTarvo, TarvoWAGO and its coupler
// worker against pymodbus's Modbus/TCP slave standing in for the coupler (the port setting
// points at it). A register set in the coupler reaches the client; a written output word lands
// in the coupler.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

using Framing = sim::ModbusSlaveProcess::Framing;

std::string Item(const char* name, const char* address) {
    return std::string("<Item Name=\"") + name + "\" Address=\"" + address +
           "\" DataType=\"8\" Conversion=\"1\" Readrate=\"100\" Format=\"0\"/>\n";
}

class WagoRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        ASSERT_TRUE(slave.Start(Framing::Tcp, 0x3100)) << slave.Error();
        // The coupler's process image: 4 analog output words, 2 analog input words, 16 digital
        // outputs, 8 digital inputs.
        ASSERT_TRUE(slave.Set("hr", 0x1022, {64, 32, 16, 8}));
        q.UseFreePort();
        platform::Registry::SetDword(
            platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
            wago::CEthernetFPCWorker::kPortValue, static_cast<std::uint32_t>(slave.Port()));
        ASSERT_EQ(std::system((std::string(TARVO_WAGO) + " -RegServer").c_str()), 0);
        ASSERT_EQ(q.Run({"/regserver"}), 0);
        std::string device = "<Device Name=\"Coupler\" CLSID=\"" +
                             platform::StringFromCLSID(wago::kEthernetFPCClsid) +
                             "\" Connection=\"127.0.0.1,5000,10\">\n<Group Name=\"Io\">\n" +
                             Item("Register", "%RW4100") + Item("Output", "%QW1,rw") +
                             "</Group>\n</Device>\n";
        q.ServiceFile(q.WriteWorkbook("Wago.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    sim::ModbusSlaveProcess slave;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(WagoRoad, ACouplerRegisterIsReadAndAnOutputWordWritten) {
    ASSERT_TRUE(slave.Set("hr", 4100, {4660}));
    road::ItemValue last;
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = client->Read({"Coupler.Io.Register"});
            last = v.empty() ? road::ItemValue{} : v[0];
            return last.Good() && last.value == "4660";
        },
        60s))
        << "reads '" << last.value << "' (" << last.quality << " " << last.resultId << ")\n"
        << q.Log();

    std::string error;
    EXPECT_TRUE(WaitFor(
        [&] { return client->Write("Coupler.Io.Output", "xsd:unsignedShort", "43981", &error); },
        60s))
        << error;
    // Analog output words are written at their own number.
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = slave.Get("hr", 1, 1);
            return v && v->size() == 1 && (*v)[0] == 43981;
        },
        60s));
}

}  // namespace
