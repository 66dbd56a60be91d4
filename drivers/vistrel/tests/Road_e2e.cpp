// Vistrel end to end: an XML-DA client, Quorvix, IXTarvo and TarvoVistrel against the network
// server simulator over real sockets. The server's values reach the client, and ten items
// written in one request all reach the server (Quorvix hands a Vistrel device four writes a
// pass).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/com/Guid.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

const platform::CLSID kVistrelClass{
    0xCFB7F16D, 0x946F, 0x46E4, {0xA7, 0x6F, 0x5F, 0xDB, 0x60, 0x50, 0xCB, 0x5A}};

// Text items: the conversion stays the data type's own.
std::string Item(const std::string& name, const std::string& address) {
    return QuorvixProcess::WorkbookItemWith(name, address, 2, 0, 100);
}

TEST(VistrelRoad, ValuesReachTheClientAndTenWritesTheServer) {
    sim::VistrelSimProcess server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.Set("Level", "42.5"));
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_VISTREL}));
    std::string items = Item("Level", "Level");
    for (int i = 0; i < 10; ++i)
        items += Item("V" + std::to_string(i), "V" + std::to_string(i) + ",rw");
    std::string devices = QuorvixProcess::WorkbookDevice(
        "Vis", kVistrelClass, "127.0.0.1," + std::to_string(server.Port()) + ",,5", "G", items);
    q.ServiceFile(q.WriteWorkbook("Vistrel.opc", devices));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("Vis.G.Level", "42.5", 60s, &last)) << "reads " << last.Text();

    std::string list = "<ItemList>";
    for (int i = 0; i < 10; ++i)
        list += "<Items ItemName=\"Vis.G.V" + std::to_string(i) +
                "\"><Value xsi:type=\"xsd:string\">w" + std::to_string(i) + "</Value></Items>";
    list += "</ItemList>";
    const std::string write =
        testkit::Envelope(std::string("<Write xmlns=\"") + testkit::kDaNs +
                          "\" ReturnValuesOnReply=\"false\">" + list + "</Write>");
    auto reply = testkit::PostSoap(q.Port(), write);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.FaultCode(), "") << reply.body;
    for (int i = 0; i < 10; ++i) {
        const std::string name = "V" + std::to_string(i);
        EXPECT_TRUE(WaitFor([&] { return server.Get(name) == "w" + std::to_string(i); }, 60s))
            << name;
    }
    // The worker sends what has come in by its write turn: the passes of four may share one
    // message, so the messages are not counted here.
    EXPECT_GE(server.Writes(), 1);
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
