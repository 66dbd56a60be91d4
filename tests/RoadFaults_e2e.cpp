// The road under faults: the real Quorvix, TarvoSiemens and snap7's S7 server. A client is
// never told of a write that the PLC did not take: the write lands, or the item shows its
// error, also when the PLC hangs or the communication server is killed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo/DemoWorkbook.h"
#include "drivers/siemens/SiemensClasses.h"
#include "platform/registry/Registry.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TcpProxy.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

const std::string kWord = "Plc.Words.W";  // MW4, read and written

std::set<pid_t> TarvoProcesses(const std::filesystem::path& root) {
    return road::ProcessesServing(TARVO_SIEMENS, root);
}

class RoadFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        ASSERT_TRUE(plc.Start({"--address", "127.0.0.1", "--port", "0", "--mk", "256"}))
            << plc.Error();
        ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                                 static_cast<std::uint32_t>(plc.Port())));
        if (CallTimeoutMs() > 0) {
            ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                                     "SOFTWARE\\Quorvix\\Quorvix", "CallTimeout",
                                                     static_cast<std::uint32_t>(CallTimeoutMs())));
        }
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc", QuorvixProcess::WorkbookDevice(
                             "Plc", siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1", "Words",
                             QuorvixProcess::WorkbookItem("W", "MW4,rw", 8))));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }
    virtual int CallTimeoutMs() const { return 0; }
    void TearDown() override {
        if (plc.Pid() > 0)
            ::kill(plc.Pid(), SIGCONT);
    }

    road::ItemValue ReadWord() {
        auto v = client->Read({kWord});
        return v.empty() ? road::ItemValue{} : v[0];
    }
    bool AwaitGood(std::chrono::seconds limit = 60s) {
        return WaitFor([&] { return ReadWord().Good(); }, limit);
    }
    // The word as the PLC holds it (big-endian).
    int PlcWord() {
        auto bytes = plc.Get("MK", 0, 4, 2);
        return bytes && bytes->size() == 2 ? ((*bytes)[0] << 8) | (*bytes)[1] : -1;
    }
    // After a write the client was told of: the PLC and the item agree on the written value,
    // or the item reads the write's error. Never the old value as good.
    void ExpectWrittenOrFailed(int written, const std::string& what) {
        road::ItemValue last;
        ASSERT_TRUE(client->AwaitItem(
            kWord,
            [&](const road::ItemValue& v) {
                return v.resultId == "E_FAIL" || (v.Good() && v.value == std::to_string(written));
            },
            60s, &last))
            << what << ": reads " << last.Text() << ", wrote " << written;
        if (last.Good()) {
            EXPECT_EQ(PlcWord(), written) << what;
        } else {
            EXPECT_EQ(last.quality, "bad") << what;
        }
    }

    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    std::unique_ptr<road::Client> client;
};

TEST_F(RoadFaults, AWriteToADeviceThatIsAlreadyBadIsRefusedAtOnce) {
    ASSERT_TRUE(AwaitGood()) << ReadWord().quality << "\n" << q.Log();
    ASSERT_EQ(::kill(plc.Pid(), SIGSTOP), 0);
    ASSERT_TRUE(WaitFor([&] { return !ReadWord().Good(); }, 60s));
    for (int i = 0; i < 5; ++i) {
        std::string error;
        EXPECT_FALSE(client->Write(kWord, "xsd:unsignedShort", std::to_string(500 + i), &error));
        EXPECT_EQ(error, "E_FAIL");
    }
    ASSERT_EQ(::kill(plc.Pid(), SIGCONT), 0);
    // The worker finds the PLC again after its connect and receive time-outs and pauses,
    // several of them in a row on a loaded machine.
    ASSERT_TRUE(AwaitGood(180s)) << ReadWord().quality << "\n" << q.Log();
    // Nothing of the refused writes was kept for later.
    EXPECT_EQ(ReadWord().value, "0");
    EXPECT_EQ(PlcWord(), 0);
    // The road works again.
    ASSERT_TRUE(client->Write(kWord, "xsd:unsignedShort", "777"));
    ExpectWrittenOrFailed(777, "after the hang");
}

TEST_F(RoadFaults, AWriteWhileThePlcHangsLandsOrShowsItsError) {
    ASSERT_TRUE(AwaitGood());
    ASSERT_TRUE(client->Write(kWord, "xsd:unsignedShort", "100"));
    ExpectWrittenOrFailed(100, "before the hang");
    ASSERT_EQ(::kill(plc.Pid(), SIGSTOP), 0);
    std::string error;
    const bool accepted = client->Write(kWord, "xsd:unsignedShort", "4321", &error);
    // Answered at once while the device still ran; then it lands or fails on the item.
    std::this_thread::sleep_for(3s);  // a hang, not a speed assumption
    ASSERT_EQ(::kill(plc.Pid(), SIGCONT), 0);
    if (accepted) {
        ExpectWrittenOrFailed(4321, "after the hang");
    } else {
        EXPECT_EQ(error, "E_FAIL");
        ASSERT_TRUE(AwaitGood());
        EXPECT_EQ(ReadWord().value, "100");
    }
    // A later write that is done clears the error.
    ASSERT_TRUE(AwaitGood(60s) || ReadWord().resultId == "E_FAIL");
    ASSERT_TRUE(client->AwaitWrite(kWord, "xsd:unsignedShort", "55", 60s));
    EXPECT_TRUE(client->AwaitValue(kWord, "55", 60s));
    EXPECT_EQ(PlcWord(), 55);
}

TEST_F(RoadFaults, AWriteFollowedAtOnceByAKilledServerLandsOrShowsItsError) {
    int accepted = 0;
    pid_t killed = 0;
    // The last write that read back as landed: no write before it lands after it. One that
    // showed its failure (the killed server may have carried it out) is never sent again; it
    // may still land from the killed server's last bytes, so its value tells nothing.
    std::optional<int> landed;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        // The device runs again (its STATUS says so) on a server of its own. Until Quorvix
        // finds the killed server gone, STATUS still tells of it, and the killed server stays
        // listed while it ends: only a new server counts, listed before STATUS is read (Quorvix
        // shows the device down before it starts the new one).
        std::set<pid_t> servers;
        ASSERT_TRUE(WaitFor(
            [&] {
                servers = TarvoProcesses(q.Root());
                if (servers.size() != 1 || servers.count(killed))
                    return false;
                auto v = client->Read({"Plc.STATUS"});
                return v.size() == 1 && v[0].Good() && v[0].value == "true";
            },
            60s));
        if (landed) {
            EXPECT_EQ(PlcWord(), *landed) << "an earlier write landed after it";
        }
        landed.reset();
        const int value = 2000 + i;
        std::string error;
        if (!client->Write(kWord, "xsd:unsignedShort", std::to_string(value), &error)) {
            EXPECT_EQ(error, "E_FAIL");  // the device was not running: told at once
            continue;
        }
        ++accepted;
        killed = *servers.begin();
        ASSERT_EQ(::kill(killed, SIGKILL), 0);
        ExpectWrittenOrFailed(value, "write " + std::to_string(value));
        if (ReadWord().Good())
            landed = value;
    }
    // The device ran before every write: the writes were taken.
    EXPECT_EQ(accepted, 20);
}

// 50,000 client ids the workbook does not hold: Quorvix keeps a bounded number of them and
// releases the rest, and their channels go with them, so the communication server still stops
// at once.
TEST_F(RoadFaults, ManyClientIdsLeaveNothingThatSlowsTheServersStop) {
    ASSERT_TRUE(AwaitGood());
    constexpr int kIds = 50000, kPerRead = 1000;
    for (int first = 0; first < kIds; first += kPerRead) {
        std::vector<std::string> names;
        for (int i = first; i < first + kPerRead; ++i)
            names.push_back("Plc.DB" + std::to_string(1 + i / 1000) + ".DBW" +
                            std::to_string(2 * (i % 1000)));
        road::Fault fault;
        ASSERT_EQ(client->Read(names, &fault).size(), names.size()) << fault.code;
    }
    const auto servers = TarvoProcesses(q.Root());
    ASSERT_EQ(servers.size(), 1u);
    const pid_t server = *servers.begin();
    ASSERT_EQ(::kill(server, SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return TarvoProcesses(q.Root()).count(server) == 0; }, 60s));
    // Quorvix creates a new server for its device, and the workbook's item reads good again.
    EXPECT_TRUE(AwaitGood());
}

// A short bound on the calls to the communication server.
class RoadHungServer : public RoadFaults {
protected:
    int CallTimeoutMs() const override { return 3000; }
};

TEST_F(RoadHungServer, AStoppedServerIsEndedItsItemsReadBadAndComeBackWithANewOne) {
    const std::vector<std::string> names = {kWord, "Plc.STATUS"};
    ASSERT_TRUE(WaitFor(
        [&] {
            auto v = client->Read(names);
            return v.size() == 2 && v[0].Good() && v[1].Good() && v[1].value == "true";
        },
        60s));
    const auto before = TarvoProcesses(q.Root());
    ASSERT_EQ(before.size(), 1u);
    const pid_t hung = *before.begin();
    ASSERT_EQ(::kill(hung, SIGSTOP), 0);
    const auto stopped = std::chrono::steady_clock::now();

    // Within the bound and a generous margin the hung server is ended and the items and the
    // device's STATUS read bad until the new server answers.
    bool badSeen = false;
    std::string seen;
    EXPECT_TRUE(WaitFor(
        [&] {
            auto v = client->Read(names);
            if (v.size() == 2 && !v[0].Good() && !v[1].Good()) {
                badSeen = true;
                seen = v[0].quality + "/" + v[1].quality;
            }
            return badSeen;
        },
        40s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 40s);
    EXPECT_EQ(seen, "badNotConnected/badNotConnected");
    EXPECT_TRUE(WaitFor([&] { return TarvoProcesses(q.Root()).count(hung) == 0; }, 30s));

    std::vector<road::ItemValue> last;
    EXPECT_TRUE(WaitFor(
        [&] {
            last = client->Read(names);
            return last.size() == 2 && last[0].Good() && last[1].Good() && last[1].value == "true";
        },
        60s));
    const auto after = TarvoProcesses(q.Root());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(*after.begin(), hung);
    EXPECT_NE(q.Log().find("did not answer a call within 3000 ms"), std::string::npos) << q.Log();
    // The road works with the new server.
    ASSERT_TRUE(client->Write(kWord, "xsd:unsignedShort", "31"));
    ExpectWrittenOrFailed(31, "with the new server");
}

// A PLC that has not answered yet: a proxy in front of snap7's server drops every reply until
// the test lets them through. TarvoSiemens opens its S7 connection with the first request, so
// the device runs while no value has come from the PLC.
class RoadFirstValue : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "the S7 test server is not built (no snap7 source)";
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        ASSERT_TRUE(
            plc.Start({"--address", "127.0.0.1", "--port", "0", "--mk", "256", "--db", "1:64"}))
            << plc.Error();
        // None of the PLC's values is 0 or empty, so a client cannot mistake a stand-in for one.
        ASSERT_TRUE(plc.Set("MK", 0, 4, {0x12, 0x67}));  // MW4 4711
        ASSERT_TRUE(plc.Set("MK", 0, 8, {0x03, 0x2F}));  // MW8 815
        ASSERT_TRUE(plc.Set("MK", 0, 20, {'H', 'e', 'l', 'l', 'o', 0, 0, 0}));
        ASSERT_TRUE(plc.Set("DB", 1, 4, {0, 1, 0, 2, 0, 3, 0xFD, 0xE8}));
        proxy = std::make_unique<testkit::TcpProxy>("127.0.0.1", static_cast<uint16_t>(plc.Port()));
        ASSERT_TRUE(proxy->Start());
        proxy->SetSilent(true);
        ASSERT_TRUE(platform::Registry::SetDword(platform::Hive::LocalMachine,
                                                 "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                                 proxy->Port()));
        q.ServiceFile(q.WriteWorkbook(
            "Plant.opc",
            QuorvixProcess::WorkbookDevice(
                "Plc", siemens::kClasses[siemens::kS7H1].clsid, "127.0.0.1", "First",
                QuorvixProcess::WorkbookItem("Word", "MW4,rw", 8) +
                    QuorvixProcess::WorkbookItemWith("Text", "MB20[8],rw", 16, 0, 100) +
                    QuorvixProcess::WorkbookItem("Words", "DB1.DBW4[4],rw", 18))));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    QuorvixProcess q;
    sim::S7TestServerProcess plc;
    std::unique_ptr<testkit::TcpProxy> proxy;
    std::unique_ptr<road::Client> client;
};

// Number, text and array items of the workbook and a client's own id: none reads good, in a
// Read or a polled refresh, before the PLC has answered; each reads the PLC's value after.
TEST_F(RoadFirstValue, NothingIsGoodBeforeThePlcAnswersThenEachItemHasThePlcsValue) {
    const std::map<std::string, std::string> plcValues = {{"Plc.First.Word", "4711"},
                                                          {"Plc.First.Text", "Hello"},
                                                          {"Plc.First.Words", "1,2,3,65000"},
                                                          {"Plc.MW8", "815"}};
    std::vector<std::string> names;
    for (const auto& [name, value] : plcValues)
        names.push_back(name);
    const std::string subscription = client->Subscribe(names, 100);
    ASSERT_FALSE(subscription.empty());

    // Silent until the driver gave the connection up and opened another one: the device was
    // connecting for the whole receive time-out of its first request (not connected, never
    // running before its PLC answered), then showed its failure (the device's own quality);
    // neither with a value.
    // Whether the device runs before its PLC answered is its STATUS's to tell (the S7 server's
    // own tests): under a sanitizer's load these items were also seen waiting for initial data.
    std::set<std::string> qualities;
    auto expectNoneGood = [&](const std::vector<road::ItemValue>& values, const char* how) {
        for (const auto& v : values) {
            EXPECT_FALSE(v.Good()) << how << " " << v.name << " " << v.Text();
            EXPECT_TRUE(v.type.empty()) << how << " " << v.name << " carries a value";
            qualities.insert(v.quality);
        }
    };
    ASSERT_TRUE(WaitFor(
        [&] {
            expectNoneGood(client->Read(names), "Read");
            expectNoneGood(client->PolledRefresh(subscription, 0), "PolledRefresh");
            return proxy->Dropped() >= 1 && proxy->Accepted() >= 2 &&
                   qualities.count("badDeviceFailure") == 1;
        },
        120s))
        << proxy->Dropped() << " replies dropped, " << proxy->Accepted() << " connections";
    EXPECT_EQ(qualities.count("good"), 0u);
    EXPECT_EQ(qualities.count("badNotConnected"), 1u);

    proxy->SetSilent(false);
    for (const auto& [name, value] : plcValues) {
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(name, value, 180s, &last)) << name << " " << last.Text();
    }
    // The subscription delivers the same values, good.
    std::map<std::string, road::ItemValue> latest;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (auto& v : client->PolledRefresh(subscription, 1000))
                latest[v.name] = v;
            for (const auto& [name, value] : plcValues)
                if (!latest.count(name) || !latest[name].Good() || latest[name].value != value)
                    return false;
            return true;
        },
        60s));
    for (const auto& [name, value] : plcValues)
        EXPECT_EQ(latest[name].Text(), "'" + value + "' (good )") << name;
    client->Cancel(subscription);
}

// SIGTERM while a large workbook loads: the parse and the load give up and Quorvix ends as
// after any SIGTERM, without loading the rest.
TEST(RoadStop, SigtermWhileALargeWorkbookLoadsEndsQuorvix) {
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    // 540,000 items: every one is checked with its server as it loads.
    std::string error;
    const auto path = q.Root() / "Large.opc";
    ASSERT_TRUE(demo::WriteWorkbook(path, demo::LoadWorkbookText(1, 540000, 1000), error)) << error;
    q.ServiceFile(path.string());
    ASSERT_TRUE(q.Start(q.Service(), {"/service"}, "service.err"));
    ASSERT_TRUE(WaitFor([&] { return q.Log().find("FileOpen:") != std::string::npos; }, 60s))
        << q.Log();
    q.Service().Signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(q.Service().Wait(60)) << q.Log();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 60s);
    EXPECT_EQ(q.Service().Status(), 0) << q.ErrFile();
    const std::string log = q.Log();
    EXPECT_NE(log.find("Stopped while the workbook"), std::string::npos) << log;
    // Nobody serves a run that never started.
    EXPECT_TRUE(WaitFor([&] { return TarvoProcesses(q.Root()).empty(); }, 60s));
}

}  // namespace
