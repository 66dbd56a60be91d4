// A read-only user floods the real Quorvix from 32 loopback addresses while a signed-in
// operator reads: Reads of ids that name nothing, on a communication server that takes its
// time to check an address, leave the operator's Reads answered and are not asked of the
// server again soon; large Reads (items with 63 empty attributes each, or items whose parsed form
// is large) keep Quorvix's memory bounded while they come, and it goes back once they end. How fast
// and how much is bench/XmlDaHostileProgram_bench's matter; this test checks the behaviour with
// generous bounds.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/opc/HttpAccess.h"
#include "server/ServerMain.h"
#include "server/tests/FakeTarvoServer.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/Sanitizers.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"
#include "testkit/XmlDaFlood.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

namespace {

using testkit::kSanitized;

const std::string kNs = testkit::kDaNs;
const std::string kViewer = "viewer:v-secret";
const std::string kOp = "op:op-secret";
constexpr int kAddresses = 32;

std::string ReadOf(const std::string& items) {
    return testkit::Envelope("<Read xmlns=\"" + kNs + "\"><ItemList>" + items +
                             "</ItemList></Read>");
}

const std::string kOperatorRead = ReadOf("<Items ItemName=\"Plc1.Line.Temp\"/>");
const std::string kSubscribe = testkit::Envelope("<Subscribe xmlns=\"" + kNs +
                                                 "\"><ItemList><Items ItemName=\"Plc1.Line.Temp\"/>"
                                                 "</ItemList></Subscribe>");

// Quorvix on the fake server with the workbook's one item (42), a reader and an operator.
struct Service {
    QuorvixProcess q;
    explicit Service(const std::string& script) {
        q.UseFreePort();
        q.ServiceFile(q.FakeWorkbook());
        q.FakeScript(script);
        std::string why;
        EXPECT_TRUE(platform::opc::StoreUser(quorvix::kXmlDaKey, "viewer", "v-secret",
                                             platform::opc::Right::Read, why))
            << why;
        EXPECT_TRUE(platform::opc::StoreUser(quorvix::kXmlDaKey, "op", "op-secret",
                                             platform::opc::Right::Write, why))
            << why;
    }
    std::string FakeLog() const { return QuorvixProcess::ReadFile(q.Root() / "FakeTarvo.log"); }
    // Starts the service and signs both users in (their credentials checked once, as for
    // clients that have been at work a while): false when it did not start.
    bool Start() {
        if (!q.StartService())
            return false;
        for (const auto& user : {kOp, kViewer}) {
            testkit::HttpPoster client("127.0.0.1", q.Port(), user);
            const bool in = testkit::WaitFor([&] {
                std::string reply;
                return client.Post(kOperatorRead, &reply) == 200 &&
                       reply.find(">42<") != std::string::npos;
            });
            if (!in)
                return false;
        }
        return true;
    }
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Every lookup of an id takes the server 5 ms: on one lock, the flood's 25,600 lookups would
// hold every worker for minutes and the operator with them.
TEST(XmlDaHostile, IdsThatNameNothingCostTheirClientNotTheOthers) {
    Service s("value T 8 0 42\nrefuse Nothing\ncheckms 5\n");
    ASSERT_TRUE(s.Start()) << s.q.ErrFile();
    testkit::HttpPoster op("127.0.0.1", s.q.Port(), kOp);

    std::string items;
    for (int k = 0; k < 800; ++k)
        items += "<Items ItemName=\"Plc1.Nothing" + std::to_string(k) + "\"/>";
    const std::string unknown = ReadOf(items);
    testkit::PostFlood flood(s.q.Port(), kAddresses, 1, unknown, kViewer);
    ASSERT_TRUE(testkit::WaitFor([&] { return Count(s.FakeLog(), "Request 'Nothing") > 0; }))
        << "the flood's lookups are under way";
    // The operator is answered beside them, each Read well before one flood request's lookups
    // (800 of 5 ms) could have ended.
    for (int k = 0; k < 10; ++k) {
        std::string reply;
        EXPECT_EQ(op.Post(kOperatorRead, &reply, 5s), 200) << "Read " << k;
        EXPECT_NE(reply.find(">42<"), std::string::npos) << reply.substr(0, 300);
    }
    // Every flood client is answered, those without a place at once (E_BUSY).
    EXPECT_TRUE(flood.AwaitPosts(1, 120s));
    flood.Stop();
    EXPECT_GT(flood.Answered(), 0);
    const std::string sample = flood.SampleReply();
    EXPECT_TRUE(sample.find("E_BUSY") != std::string::npos ||
                sample.find("E_UNKNOWNITEMNAME") != std::string::npos)
        << sample.substr(0, 600);

    // Every id of the flood is answered as unknown once its lookup is done.
    testkit::HttpPoster other("127.0.0.2", s.q.Port(), kViewer);
    std::string reply;
    ASSERT_TRUE(testkit::WaitFor(
        [&] {
            return other.Post(unknown, &reply) == 200 && reply.find("E_BUSY") == std::string::npos;
        },
        120s))
        << "every id looked up once";
    EXPECT_EQ(Count(reply, "E_UNKNOWNITEMNAME"), 800u + 1) << reply.substr(0, 600);

    // Once refused, an id is not asked of the server again for a while (10 s): another client's
    // Read of ids just refused asks none of them. Few ids, so that their lookups end well inside
    // that while also on a loaded machine, where 800 of them may take longer than it.
    std::string few;
    for (int k = 0; k < 50; ++k)
        few += "<Items ItemName=\"Plc1.NothingYet" + std::to_string(k) + "\"/>";
    ASSERT_EQ(other.Post(ReadOf(few), &reply), 200);
    EXPECT_EQ(Count(reply, "E_UNKNOWNITEMNAME"), 50u + 1) << reply.substr(0, 600);
    EXPECT_EQ(Count(s.FakeLog(), "Request 'NothingYet"), 50u);
    testkit::HttpPoster third("127.0.0.3", s.q.Port(), kViewer);
    ASSERT_EQ(third.Post(ReadOf(few), &reply), 200);
    EXPECT_EQ(Count(reply, "E_UNKNOWNITEMNAME"), 50u + 1) << reply.substr(0, 600);
    EXPECT_EQ(Count(s.FakeLog(), "Request 'NothingYet"), 50u);
    EXPECT_EQ(s.q.StopService(), 0);
}

// 32 clients each post three large Reads, beside the operator's Reads: of about 4 MB whose Items
// carry 63 empty attributes each (about 50 MB each kept whole), and (four connections each) of
// 0.76 MB whose Items carry the attributes XML-DA knows (their parsed form several times the
// body). Quorvix's memory stays
// within bounds while they come and goes back once they end, after any large parse.
TEST(XmlDaHostile, LargeReadsKeepMemoryBoundedAndGiveItBack) {
    Service s("value T 8 0 42\n");
    ASSERT_TRUE(s.Start()) << s.q.ErrFile();
    const pid_t pid = s.q.Service().Pid();
    std::string junk;
    for (int k = 1; k <= 63; ++k)
        junk += " a" + std::to_string(k) + "=\"\"";
    std::string junkItems, knownItems;
    while (junkItems.size() < 4000000)
        junkItems += "<Items ItemName=\"Plc1.Line.Temp\"" + junk + "/>";
    for (int k = 0; knownItems.size() < 760000; ++k)
        knownItems += "<Items ItemName=\"Plc1.Line.Temp\" ItemPath=\"\" ClientItemHandle=\"" +
                      std::to_string(k) + "\" MaxAge=\"0\"/>";
    struct Case {
        const char* what;
        std::string body;
        int perAddress;
    } cases[] = {
        {"4 MB of unknown attributes", ReadOf(junkItems), 1},
        {"0.76 MB that parses large", ReadOf(knownItems), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> done{false};
        std::atomic<long> most{0};
        std::thread sampler([&] {
            while (!done) {
                most = std::max(most.load(), testkit::ResidentKiB(pid));
                std::this_thread::sleep_for(20ms);
            }
        });
        testkit::PostFlood flood(s.q.Port(), kAddresses, c.perAddress, c.body, kViewer, 3);
        testkit::HttpPoster op("127.0.0.1", s.q.Port(), kOp);
        int reads = 0, failed = 0;
        while (!flood.AwaitPosts(3, 0ms)) {
            std::string reply;
            if (op.Post(kOperatorRead, &reply, 60s) == 200 &&
                reply.find(">42<") != std::string::npos)
                ++reads;
            else
                ++failed;
            // Memory that stays (a subscription) taken while the flood's is in use: freed memory
            // below it goes back only when the server hands it back.
            if (reads % 10 == 0)
                op.Post(kSubscribe);
        }
        flood.Stop();
        done = true;
        sampler.join();
        EXPECT_GT(reads, 0);
        EXPECT_EQ(failed, 0);
        EXPECT_GT(flood.Answered(), 0) << "some of them are answered, the others told E_BUSY";
        std::printf("memory during %ld KiB; the operator read %d times\n", most.load(), reads);
        if (kSanitized)
            continue;  // a sanitizer keeps freed memory in quarantine
        EXPECT_LT(most, 600 * 1024);
        EXPECT_TRUE(testkit::WaitFor([&] { return testkit::ResidentKiB(pid) < 120 * 1024; }, 30s))
            << testkit::ResidentKiB(pid) << " KiB after the flood";
    }
    EXPECT_EQ(s.q.StopService(), 0);
}

}  // namespace
