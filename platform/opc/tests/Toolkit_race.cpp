#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/opc/HttpEndpoint.h"
#include "platform/opc/Subscriptions.h"
#include "platform/opc/tests/TestBinding.h"
#include "testkit/TempRoot.h"
#include "testkit/XmlDaClient.h"

using namespace platform::opc;
using namespace platform::opc::test;
using namespace testkit;

// cpp-httplib comes as a shared library built without the thread sanitizer: its own
// synchronisation is invisible to it, so reports from inside that library are not ours.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}

// Clients read, write, subscribe and poll over HTTP while the program adds and removes
// branches and tags, dynamic tags come and go, and finally the server stops under load.
TEST(OpcRace, ClientsAndProgramMeetWhileServing) {
    testkit::TempRoot tmp;
    TestBinding b;
    EntryLimits limits;
    limits.maxDynamicTags = 4;
    b.entry.SetLimits(limits);
    b.entry.SetClientCheck(100, 0, 50);  // dynamic tags idle quickly
    ASSERT_EQ(b.entry.Start(0, "127.0.0.1"), S_OK);
    const auto port = b.entry.BoundPort();
    const std::string ns = kDaNs;
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> threads;

    threads.emplace_back([&] {  // reads and writes, with dynamic ids
        for (int k = 0; !stop; ++k) {
            auto r = PostSoap(
                port, Envelope("<Read xmlns=\"" + ns +
                               "\"><ItemList>"
                               "<Items ItemName=\"Plc1.Group1.Temp\"/><Items ItemName=\"Plc1.MW" +
                               std::to_string(k % 9) +
                               "\"/><Items ItemName=\"Plc1.Extra.T\"/>"
                               "</ItemList></Read>"));
            if (r.status == 200)
                ++answered;
            PostSoap(
                port,
                Envelope("<Write xmlns=\"" + ns +
                         "\" ReturnValuesOnReply=\"true\"><ItemList>"
                         "<Items ItemName=\"Plc1.Group1.Setpoint\"><Value xsi:type=\"xsd:int\">" +
                         std::to_string(k) + "</Value></Items></ItemList></Write>"));
        }
    });
    threads.emplace_back([&] {  // subscribe, poll, cancel
        while (!stop) {
            auto s = PostSoap(
                port, Envelope("<Subscribe xmlns=\"" + ns +
                               "\" ReturnValuesOnReply=\"false\"><ItemList>"
                               "<Items ItemName=\"Plc2.Counter\"/><Items ItemName=\"Plc1.MW3\"/>"
                               "</ItemList></Subscribe>"));
            const std::string h = AttrOf(s.Op(), "ServerSubHandle");
            if (h.empty())
                continue;
            PostSoap(port, Envelope("<SubscriptionPolledRefresh xmlns=\"" + ns + "\" HoldTime=\"" +
                                    FormatDateTime(std::chrono::system_clock::now()) +
                                    "\" WaitTime=\"150\"><ServerSubHandles>" + h +
                                    "</ServerSubHandles></SubscriptionPolledRefresh>"));
            PostSoap(port, Envelope("<SubscriptionCancel xmlns=\"" + ns + "\" ServerSubHandle=\"" +
                                    h + "\"/>"));
        }
    });
    threads.emplace_back([&] {  // browse while the tree changes
        while (!stop)
            PostSoap(port, Envelope("<Browse xmlns=\"" + ns +
                                    "\" ItemName=\"Plc1\" ReturnAllProperties=\"true\" "
                                    "ReturnPropertyValues=\"true\"/>"));
    });
    threads.emplace_back([&] {  // the program: values change, branches come and go
        auto counter = b.workbook->FindItem("Plc2.Counter");
        auto plc1 = b.entry.GetRoot()->Find("Plc1");
        for (std::uint32_t n = 0; !stop; ++n) {
            counter->SetSim(Value::Ui4(n));
            auto extra = b.entry.CreateBranch("Extra");
            auto t = std::make_shared<Tag>("T");
            extra->AddLeaf(t);
            plc1->AddBranch(extra);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            plc1->RemoveChild(extra);
        }
    });
    // Run at least 2 s, and on a loaded machine until the reader has had an answer.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(120);
    while (
        std::chrono::steady_clock::now() < deadline &&
        (answered.load() < 3 || std::chrono::steady_clock::now() - start < std::chrono::seconds(2)))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Stop while clients are busy; they get faults or refused connections, never a crash.
    EXPECT_EQ(b.entry.Stop(), S_OK);
    stop = true;
    for (auto& t : threads)
        t.join();
    EXPECT_GT(answered.load(), 0);
    EXPECT_EQ(b.entry.ClientCount(), 0u);
}

// A handler may answer its own deferred request before it returns (what it waited for came at
// once). That answer may end the request: it goes out only once the handler has returned, while
// other workers are free to take it.
TEST(HttpRace, ADeferredRequestAnsweredBeforeItsHandlerReturnsWaitsForIt) {
    HttpEndpoint endpoint;
    HttpLimits limits;
    limits.workers = 4;
    std::atomic<int> early{0};
    std::string error;
    ASSERT_TRUE(endpoint.Start(
        "127.0.0.1", 0, "/DA", limits,
        [&](const std::string&, std::string&, Right) {
            auto returned = std::make_shared<std::atomic<bool>>(false);
            HttpEndpoint::Defer()([&early, returned](std::string& response) {
                if (!*returned)
                    ++early;
                response = "<ok/>";
                return 200;
            });
            for (int k = 0; k < 50; ++k)  // gives a free worker its chance to answer first
                std::this_thread::yield();
            *returned = true;
            return 0;
        },
        [](int&) { return std::string(); }, error))
        << error;
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            for (int k = 0; k < 50; ++k)
                if (PostRaw(endpoint.Port(), "<r/>").status == 200)
                    ++answered;
        });
    for (auto& t : clients)
        t.join();
    endpoint.Stop();
    EXPECT_EQ(answered.load(), 200);
    EXPECT_EQ(early.load(), 0);
}
