// A WAGO coupler end to end: an XML-DA client, Quorvix, IXTarvo, TarvoWAGO and its coupler
// worker against pymodbus's Modbus/TCP slave standing in for the coupler (the port setting
// points at it). A register set in the coupler reaches the client; a written output word lands
// in the coupler.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "drivers/wago/WagoProgram.h"
#include "drivers/wago/tests/CouplerStandIn.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

constexpr auto Item = &QuorvixProcess::WorkbookItem;

class WagoRoad : public wago::test::CouplerStandIn {
protected:
    void SetUp() override {
        CouplerStandIn::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_WAGO}));
        std::string device = QuorvixProcess::WorkbookDevice(
            "Coupler", wago::kEthernetFPCClsid, "127.0.0.1,5000,10", "Io",
            Item("Register", "%RW4100", 8) + Item("Output", "%QW1,rw", 8));
        q.ServiceFile(q.WriteWorkbook("Wago.opc", device));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(WagoRoad, ACouplerRegisterIsReadAndAnOutputWordWritten) {
    ASSERT_TRUE(slave.Set("hr", 4100, {4660}));
    road::ItemValue last;
    EXPECT_TRUE(client->AwaitValue("Coupler.Io.Register", "4660", 60s, &last))
        << "reads " << last.Text() << "\n"
        << q.Log();

    std::string error;
    EXPECT_TRUE(client->AwaitWrite("Coupler.Io.Output", "xsd:unsignedShort", "43981", 60s, &error))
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
