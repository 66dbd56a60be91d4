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
        // The slave holds registers up to 0x30FF: %MW4095 (0x3FFF) is beyond them.
        std::string device = QuorvixProcess::WorkbookDevice(
            "Coupler", wago::kEthernetFPCClsid, "127.0.0.1,5000,10", "Io",
            Item("Register", "%RW4100", 8) + Item("Output", "%QW1,rw", 8) +
                Item("Far", "%MW4095,rw", 8) + Item("Flag", "%MW10,rw", 8) +
                Item("Word", "%RW4200,rw", 8) + Item("Out", "%QW2,rw", 8));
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

// A write the coupler cannot take (its read first is refused) ends with that error on its
// item, and the writes behind it land.
TEST_F(WagoRoad, AWriteThatCannotLandShowsOnItsItemAndTheOthersLand) {
    road::ItemValue last;
    ASSERT_TRUE(client->AwaitValue("Coupler.Io.Flag", "0", 60s, &last)) << last.Text();
    std::string error;
    ASSERT_TRUE(client->AwaitWrite("Coupler.Io.Far", "xsd:unsignedShort", "1", 60s, &error))
        << error;
    const struct {
        const char* item;
        int reg;
        int value;
    } writes[] = {
        {"Coupler.Io.Flag", 0x300A, 11}, {"Coupler.Io.Word", 4200, 12}, {"Coupler.Io.Out", 2, 13}};
    for (const auto& w : writes) {
        EXPECT_TRUE(client->Write(w.item, "xsd:unsignedShort", std::to_string(w.value), &error))
            << w.item << ": " << error;
    }
    for (const auto& w : writes) {
        EXPECT_TRUE(WaitFor(
            [&] {
                auto v = slave.Get("hr", w.reg, 1);
                return v && v->size() == 1 && (*v)[0] == w.value;
            },
            60s))
            << w.item;
    }
    EXPECT_TRUE(client->AwaitItem(
        "Coupler.Io.Far", [](const road::ItemValue& v) { return v.resultId == "E_FAIL"; }, 60s,
        &last))
        << last.Text();
}

}  // namespace
