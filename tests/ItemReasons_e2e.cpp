// Items that fail for different reasons in one request, through the real Quorvix: a device
// whose connection text its server refuses, a data block snap7's S7 server does not have, a
// register pymodbus's slave answers with an exception. Each keeps the standard ResultID and
// carries its own reason in its DiagnosticInfo, in every reply that holds an ItemValue; so does
// the item of a device that cannot reach its PLC, whose value is bad with the device.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
namespace xt = testkit;

namespace {

const std::string kGood = "Pump.G.Good";
const std::vector<std::string> kFailing = {"Typo.G.X", "Plc.G.NoBlock", "Pump.G.Far"};

class ItemReasons : public ::testing::Test {
protected:
    void SetUp() override {
        using Framing = sim::ModbusSlaveProcess::Framing;
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
        if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
            GTEST_SKIP() << why;
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_SIEMENS, TARVO_MODBUS}));
        ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--port", "0", "--mk", "64"}))
            << plc.Error();
        ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                                 static_cast<std::uint32_t>(plc.Port())));
        // Registers 0 to 19: register 100 is answered with an exception.
        ASSERT_TRUE(slave.Start(Framing::Tcp, 20)) << slave.Error();
        modbus::ModbusSettings s;
        s.slave = 1;
        s.mode = modbus::kModeTcp;
        s.ip = slave.Address();
        s.tcpPort = static_cast<unsigned>(slave.Port());
        s.pauseMs = 5;
        s.timeoutS = 5;
        const auto item = QuorvixProcess::WorkbookItem;
        q.ServiceFile(q.WriteWorkbook(
            "Reasons.opc",
            QuorvixProcess::WorkbookDevice("Typo", modbus::kModbusClassId,
                                           "1,RTU,TCPIP,,,9600,8,Keine,1,Keine,127.0.0.1,502", "G",
                                           item("X", "%RW10,rw", 8)) +
                QuorvixProcess::WorkbookDevice(
                    "Plc", siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1", "G",
                    item("Good", "MW4,rw", 8) + item("NoBlock", "DB99.DBW0,rw", 8)) +
                // Nothing listens there: the device fails to connect.
                QuorvixProcess::WorkbookDevice("Gone", siemens::kClasses[siemens::kS7H1].clsid,
                                               "127.0.0.2,0,2,1000,1000,1000", "G",
                                               item("Word", "MW4,rw", 8)) +
                QuorvixProcess::WorkbookDevice(
                    "Pump", modbus::kModbusClassId, modbus::FormatModbusConnection(s), "G",
                    item("Good", "%RW1,rw", 8) + item("Far", "%RW100,rw", 8))));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    }

    // Each failing item read alone, once it fails: its reason (the one text of its reply).
    std::vector<std::string> ReasonsAlone() {
        road::Client client(q.Port());
        std::vector<std::string> reasons;
        for (const std::string& name : kFailing) {
            road::ItemValue last;
            EXPECT_TRUE(client.AwaitItem(
                name,
                [](const road::ItemValue& v) {
                    return v.resultId == "E_FAIL" && !v.errorText.empty();
                },
                60s, &last))
                << name << ": " << last.Text() << "\n"
                << q.Log();
            reasons.push_back(last.errorText);
        }
        return reasons;
    }

    static std::string ItemsXml(const std::vector<std::string>& names) {
        std::string items;
        for (const std::string& name : names)
            items += "<Items ItemName=\"" + name + "\"/>";
        return items;
    }
    // Each ItemValue's DiagnosticInfo, in reply order ("-" where it has none).
    static std::vector<std::string> Diagnostics(const std::vector<const xt::XmlNode*>& values) {
        std::vector<std::string> out;
        for (const xt::XmlNode* v : values) {
            const xt::XmlNode* d = xt::Kid(v, "DiagnosticInfo");
            out.push_back(d ? d->text : "-");
        }
        return out;
    }

    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    sim::ModbusSlaveProcess slave;
};

TEST_F(ItemReasons, EachFailingItemCarriesItsOwnReasonInItsDiagnosticInfo) {
    const std::vector<std::string> alone = ReasonsAlone();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(std::set<std::string>(alone.begin(), alone.end()).size(), alone.size())
        << "three faults, three reasons";
    std::vector<std::string> expected = alone;
    expected.push_back("-");  // a good item has no diagnosis
    std::vector<std::string> names = kFailing;
    names.push_back(kGood);
    const std::string options = "<Options ReturnDiagnosticInfo=\"true\"/>";

    // Read: the standard code on each, its own reason beside it.
    auto read = xt::PostSoap(
        q.Port(), xt::Envelope("<Read xmlns=\"" + std::string(xt::kDaNs) + "\">" + options +
                               "<ItemList>" + ItemsXml(names) + "</ItemList></Read>"));
    ASSERT_NE(read.Op(), nullptr) << read.body;
    const auto items = xt::Kids(xt::Kid(read.Op(), "RItemList"), "Items");
    ASSERT_EQ(items.size(), names.size()) << read.body;
    EXPECT_EQ(Diagnostics(items), expected) << read.body;
    for (std::size_t i = 0; i < kFailing.size(); ++i)
        EXPECT_NE(xt::AttrOf(items[i], "ResultID").find("E_FAIL"), std::string::npos) << read.body;
    // The one Errors entry of the code explains none of them by another's reason.
    const auto errors = xt::Kids(read.Op(), "Errors");
    ASSERT_EQ(errors.size(), 1u) << read.body;
    const std::string errorText = xt::Kid(errors[0], "Text")->text;
    EXPECT_NE(errorText.find("ReturnDiagnosticInfo"), std::string::npos) << errorText;
    for (const std::string& reason : alone)
        EXPECT_EQ(errorText.find(reason), std::string::npos) << errorText;

    // Subscribe with values, then a polled refresh of all items: the same reasons.
    auto sub = xt::PostSoap(
        q.Port(), xt::Envelope("<Subscribe xmlns=\"" + std::string(xt::kDaNs) +
                               "\" ReturnValuesOnReply=\"true\">" + options + "<ItemList>" +
                               ItemsXml(names) + "</ItemList></Subscribe>"));
    ASSERT_NE(sub.Op(), nullptr) << sub.body;
    std::vector<const xt::XmlNode*> subscribed;
    for (const xt::XmlNode* i : xt::Kids(xt::Kid(sub.Op(), "RItemList"), "Items"))
        subscribed.push_back(xt::Kid(i, "ItemValue"));
    EXPECT_EQ(Diagnostics(subscribed), expected) << sub.body;
    const std::string handle = xt::AttrOf(sub.Op(), "ServerSubHandle");
    ASSERT_FALSE(handle.empty()) << sub.body;
    auto poll = xt::PostSoap(
        q.Port(), xt::Envelope("<SubscriptionPolledRefresh xmlns=\"" + std::string(xt::kDaNs) +
                               "\" ReturnAllItems=\"true\">" + options + "<ServerSubHandles>" +
                               handle + "</ServerSubHandles></SubscriptionPolledRefresh>"));
    ASSERT_NE(poll.Op(), nullptr) << poll.body;
    EXPECT_EQ(Diagnostics(xt::Kids(xt::Kid(poll.Op(), "RItemList"), "Items")), expected)
        << poll.body;

    // Write: the refused device's item says why it takes no value.
    auto write = xt::PostSoap(
        q.Port(), xt::Envelope("<Write xmlns=\"" + std::string(xt::kDaNs) +
                               "\" ReturnValuesOnReply=\"false\" "
                               "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" +
                               options + "<ItemList><Items ItemName=\"" + kFailing[0] +
                               "\"><Value xsi:type=\"xsd:unsignedShort\">5</Value></Items>"
                               "</ItemList></Write>"));
    ASSERT_NE(write.Op(), nullptr) << write.body;
    EXPECT_EQ(Diagnostics(xt::Kids(xt::Kid(write.Op(), "RItemList"), "Items")),
              std::vector<std::string>{alone[0]})
        << write.body;

    // A device that cannot reach its PLC: its item is bad with it and says why.
    const std::string gone = "<Items ItemName=\"Gone.G.Word\"/>";
    std::string said;
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            auto r = xt::PostSoap(
                q.Port(), xt::Envelope("<Read xmlns=\"" + std::string(xt::kDaNs) + "\">" + options +
                                       "<ItemList>" + gone + "</ItemList></Read>"));
            const auto values = r.Op() ? xt::Kids(xt::Kid(r.Op(), "RItemList"), "Items")
                                       : std::vector<const xt::XmlNode*>{};
            said = r.body;
            return values.size() == 1 && Diagnostics(values)[0] != "-" &&
                   xt::AttrOf(xt::Kid(values[0], "Quality"), "QualityField").rfind("bad", 0) == 0;
        },
        60s))
        << said;
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
