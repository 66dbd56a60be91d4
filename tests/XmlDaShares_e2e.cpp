// A read-only user's attacks on the rooms the real Quorvix shares, over HTTP and over HTTPS,
// beside a signed-in operator: request bodies that trickle, polled refreshes that wait padded
// large, subscriptions of ids outside the workbook, and floods of lookups of ids that name
// nothing. Each leaves the operator its large Reads, its ids outside the workbook and its new
// ids answered; clients behind one address with no attacker never see E_BUSY. How fast and how
// often is bench/XmlDaHostileProgram_bench's matter; this test checks the behaviour with
// generous bounds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/opc/HttpAccess.h"
#include "platform/registry/Registry.h"
#include "server/ServerMain.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/Certificate.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaAttacks.h"
#include "testkit/XmlDaClient.h"
#include "testkit/XmlDaFlood.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

// Configured items; the operator's large Read names each of them ten times.
constexpr int kItems = 200;
const std::string kViewer = "viewer:v-secret";
const std::string kOp = "op:op-secret";
const std::string kHmi = "hmi:h-secret";

std::string ReadOf(const std::string& items) {
    return testkit::Envelope("<Read xmlns=\"" + std::string(testkit::kDaNs) + "\"><ItemList>" +
                             items + "</ItemList></Read>");
}

// Items named by a prefix and numbers, and a suffix (",rw": an address of the device outside
// the workbook, as the fake server takes it).
std::string Items(const std::string& prefix, int from, int n, bool handles = false,
                  const std::string& suffix = {}) {
    std::string items;
    for (int k = from; k < from + n; ++k)
        items += "<Items ItemName=\"" + prefix + std::to_string(k) + suffix + "\"" +
                 (handles ? " ClientItemHandle=\"operator-item-" + std::to_string(k) + "\"" : "") +
                 "/>";
    return items;
}

// The operator's large Read: 2,000 items, about 200 KB.
const std::string& LargeRead() {
    static const std::string read = [] {
        std::string items;
        for (int round = 0; round < 10; ++round)
            items += Items("Plc1.Bench.W", 0, kItems, true);
        return ReadOf(items);
    }();
    return read;
}

// Quorvix on the scripted fake server with 200 configured items, over HTTPS when asked; users
// "viewer" and "hmi" (read) and "op" (write).
struct Plant {
    QuorvixProcess q;
    bool tls;
    std::string script;
    Plant(bool https, std::string fakeScript) : tls(https), script(std::move(fakeScript)) {}
    ~Plant() { q.StopService(); }
    void Up() {
        q.UseFreePort();
        std::string items;
        for (int k = 0; k < kItems; ++k)
            items += QuorvixProcess::WorkbookItemWith("W" + std::to_string(k),
                                                      "W" + std::to_string(2 * k), 8, 0, 100);
        q.RegisterFakeTarvo();
        q.FakeScript("value W0 8 0 42\n" + script);
        q.ServiceFile(q.WriteWorkbook(
            "Bench.opc", QuorvixProcess::WorkbookDevice("Plc1", quorvix::test::CLSID_FakeTarvo,
                                                        "COM1,9600,OFFLINE", "Bench", items)));
        std::string why;
        for (const auto& [name, password, right] :
             {std::tuple("viewer", "v-secret", platform::opc::Right::Read),
              std::tuple("hmi", "h-secret", platform::opc::Right::Read),
              std::tuple("op", "op-secret", platform::opc::Right::Write)})
            ASSERT_TRUE(platform::opc::StoreUser(quorvix::kXmlDaKey, name, password, right, why))
                << why;
        if (tls) {
            ASSERT_TRUE(testkit::MakeCertificate(q.Root())) << "openssl cannot make a certificate";
            using platform::Registry;
            Registry::SetString(platform::Hive::LocalMachine, quorvix::kXmlDaKey, "Certificate",
                                (q.Root() / "cert.pem").string());
            Registry::SetString(platform::Hive::LocalMachine, quorvix::kXmlDaKey, "PrivateKey",
                                (q.Root() / "key.pem").string());
        }
        ASSERT_TRUE(q.StartService(120)) << q.ErrFile();
        // Every user signed in once (as clients at work a while) and the items read.
        for (const auto& user : {kOp, kViewer, kHmi}) {
            testkit::HttpPoster client("127.0.0.1", q.Port(), user, tls);
            ASSERT_TRUE(testkit::WaitFor([&] {
                std::string reply;
                return client.Post(ReadOf(Items("Plc1.Bench.W", 0, 1)), &reply) == 200 &&
                       reply.find(">42<") != std::string::npos;
            })) << user;
        }
    }
    std::string FakeLog() const { return QuorvixProcess::ReadFile(q.Root() / "FakeTarvo.log"); }
    // The operator's large Reads, one after another: how many of `tries` were answered 200.
    int LargeReadsAnswered(int tries) {
        testkit::HttpPoster op("127.0.0.1", q.Port(), kOp, tls);
        int answered = 0;
        for (int k = 0; k < tries; ++k)
            answered += op.Post(LargeRead(), nullptr, 30s) == 200;
        return answered;
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class XmlDaShares : public ::testing::TestWithParam<bool> {};

// Bodies trickling into the body memory, as the viewer sends them: 17 connections from as many
// addresses declaring 4 MiB and sending 64 KiB every 0.9 s; the same from one address; heads
// declaring 4 MiB that send one byte. The operator's Reads of 200 KB are answered beside each.
TEST_P(XmlDaShares, TricklingBodiesLeaveTheOperatorsLargeReadsAnswered) {
    Plant plant(GetParam(), "");
    ASSERT_NO_FATAL_FAILURE(plant.Up());
    struct Case {
        const char* what;
        testkit::BodyTrickle::Form form;
        std::size_t sent;  // bytes of the flood in, before the operator reads
    };
    testkit::BodyTrickle::Form many, one, heads;
    one.oneAddress = true;
    heads.connections = 64;
    heads.piece = 1;
    heads.every = 60s;
    const Case cases[] = {
        {"17 connections of as many addresses", many, 17 * 4 * 64 * 1024},
        {"17 connections of one address", one, 17 * 4 * 64 * 1024},
        {"64 heads declaring 4 MiB, one byte each", heads, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::BodyTrickle flood(plant.q.Port(), plant.tls, kViewer, c.form);
        ASSERT_TRUE(flood.AwaitSent(c.sent));
        EXPECT_GE(plant.LargeReadsAnswered(20), 18);
    }
}

// 82 polled refreshes padded to 0.96 MB that wait 90 s (79 MB of bodies, more than the body
// memory): a refresh that waits keeps its parsed request's options, not its body, so the
// operator's large Reads are answered beside them.
TEST_P(XmlDaShares, WaitingRefreshesHoldNoBodyRoom) {
    Plant plant(GetParam(), "");
    ASSERT_NO_FATAL_FAILURE(plant.Up());
    testkit::WaitingRefreshes waiting(plant.q.Port(), plant.tls, kViewer, "Plc1.Bench.W0", 82,
                                      958 * 1000, 90s);
    ASSERT_TRUE(waiting.AwaitWaiting());
    EXPECT_EQ(waiting.Subscribed(), 82);
    EXPECT_GE(plant.LargeReadsAnswered(20), 18);
}

// The viewer subscribes 1,000 device addresses (more than the tags made for ids outside the
// workbook may be): it gets its share of them, and the operator's address read a moment before
// and its new ones are answered all the same.
TEST_P(XmlDaShares, SubscribedIdsOutsideTheWorkbookLeaveTheOperatorsAnswered) {
    Plant plant(GetParam(), "");
    ASSERT_NO_FATAL_FAILURE(plant.Up());
    testkit::HttpPoster op("127.0.0.1", plant.q.Port(), kOp, plant.tls);
    testkit::HttpPoster viewer("127.0.0.10", plant.q.Port(), kViewer, plant.tls);
    std::string reply;
    const std::string press40 = Items("Plc1.8:Press", 40, 1, false, ",rw");
    ASSERT_EQ(op.Post(ReadOf(press40), &reply), 200);
    ASSERT_EQ(reply.find("ResultID"), std::string::npos) << reply.substr(0, 600);
    ASSERT_EQ(
        viewer.Post(testkit::Envelope("<Subscribe xmlns=\"" + std::string(testkit::kDaNs) +
                                      "\"><ItemList>" + Items("Plc1.8:X", 0, 1000, false, ",rw") +
                                      "</ItemList></Subscribe>"),
                    &reply),
        200);
    EXPECT_NE(reply.find("ServerSubHandle"), std::string::npos);
    EXPECT_GT(Count(reply, "E_OUTOFMEMORY"), 0u) << "the viewer holds its share, not all";
    ASSERT_EQ(op.Post(ReadOf(press40 + Items("Plc1.8:Fresh", 0, 20, false, ",rw")), &reply), 200);
    EXPECT_EQ(reply.find("ResultID"), std::string::npos) << reply.substr(0, 600);
}

// The viewer floods lookups of ids that name nothing from two addresses (each id refused after
// 5 ms): the operator's new valid ids are answered at their first Read, never told E_BUSY. (That
// the flood's refusals push out only its own is XmlDaLookups' matter.)
TEST_P(XmlDaShares, LookupFloodsLeaveTheOperatorsNewIdsAnswered) {
    Plant plant(GetParam(), "refuse Nothing\ncheckms 5\n");
    ASSERT_NO_FATAL_FAILURE(plant.Up());
    std::vector<std::unique_ptr<testkit::PostFlood>> floods;
    for (int a = 0; a < 2; ++a)
        for (int c = 0; c < 2; ++c)
            floods.push_back(std::make_unique<testkit::PostFlood>(
                plant.q.Port(), 1, 1,
                ReadOf(Items("Plc1.Nothing" + std::to_string(a) + "x" + std::to_string(c) + "y", 0,
                             500)),
                kViewer, 0, 10 + a, plant.tls));
    ASSERT_TRUE(testkit::WaitFor([&] { return Count(plant.FakeLog(), "Request 'Nothing") > 10; }))
        << "the flood's lookups are under way";
    testkit::HttpPoster op("127.0.0.1", plant.q.Port(), kOp, plant.tls);
    for (int k = 0; k < 10; ++k) {
        SCOPED_TRACE(k);
        std::string reply;
        ASSERT_EQ(op.Post(ReadOf(Items("Plc1.8:New", k, 1, false, ",rw")), &reply, 30s), 200);
        EXPECT_EQ(reply.find("ResultID"), std::string::npos) << reply.substr(0, 600);
    }
    for (auto& f : floods)
        f->StopPosting();
}

// No attacker: 20 clients of one user behind one address read ids of the workbook and misspelt
// ids (each its own, 2 new ones each round, refused after 5 ms), all at once, four rounds: none
// is told E_BUSY.
TEST_P(XmlDaShares, ClientsBehindOneAddressNeverSeeEBusy) {
    Plant plant(GetParam(), "refuse Nothing\ncheckms 5\n");
    ASSERT_NO_FATAL_FAILURE(plant.Up());
    std::atomic<int> busy{0}, answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 20; ++c)
        clients.emplace_back([&, c] {
            testkit::HttpPoster hmi("127.0.0.50", plant.q.Port(), kHmi, plant.tls);
            for (int round = 0; round < 4; ++round) {
                std::string reply;
                const std::string misspelt =
                    "Plc1.Nothing" + std::to_string(c) + "r" + std::to_string(round) + "k";
                if (hmi.Post(ReadOf(Items("Plc1.Bench.W", c, 5) + Items(misspelt, 0, 2)), &reply,
                             60s) == 200)
                    ++answered;
                busy += reply.find("E_BUSY") != std::string::npos;
            }
        });
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(answered.load(), 80);
    EXPECT_EQ(busy.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Transports, XmlDaShares, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

}  // namespace
