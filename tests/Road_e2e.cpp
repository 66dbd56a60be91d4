// The road of a value end to end: an XML-DA client, Quorvix, IXTarvo and TarvoSiemens on its
// simulated PLC, and back. Every test runs its own Quorvix on its own data root and port, on
// the demo workbook, with real communication-server processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "demo/DemoWorkbook.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/WaitFor.h"
#include "tests/DemoSetup.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

std::string ItemId(const std::string& device, const demo::DemoItem& item) {
    return device + "." + item.group + "." + item.name;
}

std::vector<std::string> AllDemoItems() {
    std::vector<std::string> out;
    for (const auto& device : demo::DemoDevices())
        for (const auto& item : demo::DemoItems())
            out.push_back(ItemId(device, item));
    return out;
}

std::set<pid_t> TarvoProcesses(const std::filesystem::path& root) {
    return road::ProcessesServing(TARVO_SIEMENS, root);
}

class Road : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(demosetup::SetUpDemo(q));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    static int RunTarvo(const std::vector<std::string>& args) {
        std::string command = std::string(TARVO_SIEMENS);
        for (const auto& a : args)
            command += " " + a;
        return std::system(command.c_str()) == 0 ? 0 : 1;
    }

    // Reads until every item reads good (or the time runs out); the last reply.
    std::vector<road::ItemValue> ReadAllGood(const std::vector<std::string>& names,
                                             std::chrono::milliseconds limit = 30s) {
        std::vector<road::ItemValue> last;
        WaitFor(
            [&] {
                last = client->Read(names);
                if (last.size() != names.size())
                    return false;
                for (const auto& v : last)
                    if (!v.Good())
                        return false;
                return true;
            },
            limit);
        return last;
    }

    // Every item of the device reads good in its type; each written value reads back.
    void CheckDeviceReadsAndEchoes(const std::string& device,
                                   const std::vector<demo::DemoItem>& items);

    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(Road, BrowsesTheDemoTree) {
    std::set<std::string> devices;
    for (const auto& e : client->Browse(""))
        if (!e.isItem)
            devices.insert(e.itemName);
    std::set<std::string> expectedDevices(demo::DemoDevices().begin(), demo::DemoDevices().end());
    expectedDevices.insert(demo::kDemoPump);
    expectedDevices.insert(demo::kDemoPcd);
    expectedDevices.insert(demo::kDemoCoupler);
    expectedDevices.insert(demo::kDemoTank);
    EXPECT_EQ(devices, expectedDevices);

    for (const auto& device : demo::DemoDevices()) {
        std::map<std::string, std::set<std::string>> expected;
        for (const auto& item : demo::DemoItems())
            expected[device + "." + item.group].insert(ItemId(device, item));
        // Beside its groups every device shows its built-in "STATUS" item.
        std::set<std::string> groups, items;
        for (const auto& e : client->Browse(device)) {
            if (e.isItem) {
                items.insert(e.itemName);
            } else {
                EXPECT_TRUE(e.hasChildren) << e.itemName;
                groups.insert(e.itemName);
            }
        }
        EXPECT_EQ(items, std::set<std::string>{device + ".STATUS"});
        EXPECT_EQ(groups.size(), expected.size()) << device;
        for (const auto& [group, items] : expected) {
            std::set<std::string> seen;
            for (const auto& e : client->Browse(group)) {
                EXPECT_TRUE(e.isItem) << e.itemName;
                seen.insert(e.itemName);
            }
            EXPECT_EQ(seen, items) << group;
        }
    }
}

TEST_F(Road, EveryItemOfEveryDataTypeReadsGood) {
    const auto names = AllDemoItems();
    const auto values = ReadAllGood(names);
    ASSERT_EQ(values.size(), names.size());
    std::size_t i = 0;
    for (const auto& device : demo::DemoDevices()) {
        for (const auto& item : demo::DemoItems()) {
            const auto& v = values[i++];
            EXPECT_EQ(v.name, ItemId(device, item));
            EXPECT_TRUE(v.Good()) << v.name << " " << v.quality << " " << v.resultId;
            EXPECT_EQ(v.type, item.xsdType) << v.name;
        }
    }
}

TEST_F(Road, WrittenValuesOfEveryDataTypeReadBack) {
    ASSERT_EQ(ReadAllGood(AllDemoItems()).size(), AllDemoItems().size());
    const std::string device = "Furnace";
    for (const auto& item : demo::DemoItems()) {
        const std::string id = ItemId(device, item);
        std::string error;
        ASSERT_TRUE(client->Write(id, item.xsdType, item.write, &error)) << id << ": " << error;
    }
    for (const auto& item : demo::DemoItems()) {
        const std::string id = ItemId(device, item);
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(id, item.write, 30s, &last))
            << id << " reads " << last.Text() << ", wrote '" << item.write << "'";
        EXPECT_EQ(last.type, item.xsdType) << id;
    }
    // The other devices have simulated PLCs of their own: nothing of the write reached them.
    auto other = client->Read({"Press.Scalars.Int", "Conveyor.Scalars.Int"});
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].value, "0");
    EXPECT_EQ(other[1].value, "0");
}

// The devices of the other servers: the Modbus pump and the SAIA PCD in simulation, and the
// tank on its data file, which the server created in the data root.
TEST_F(Road, TheOtherServersDevicesReadGoodAndEchoWrites) {
    struct Device {
        const char* name;
        const std::vector<demo::DemoItem>& items;
        const char* program;
    };
    for (const Device& device : {Device{demo::kDemoPump, demo::DemoPumpItems(), TARVO_MODBUS},
                                 Device{demo::kDemoPcd, demo::DemoPcdItems(), TARVO_SAIA},
                                 Device{demo::kDemoTank, demo::DemoTankItems(), TARVO_DROVEX}}) {
        SCOPED_TRACE(device.name);
        CheckDeviceReadsAndEchoes(device.name, device.items);
        EXPECT_EQ(road::ProcessesServing(device.program, q.Root()).size(), 1u);
    }
    EXPECT_TRUE(std::filesystem::is_regular_file(q.Root() / demo::kDemoTankFile));
}

TEST_F(Road, BrowsesTheDemoDevicesOfTheOtherServers) {
    for (const auto& [device, items] : {std::pair{demo::kDemoPump, &demo::DemoPumpItems()},
                                        std::pair{demo::kDemoPcd, &demo::DemoPcdItems()},
                                        std::pair{demo::kDemoCoupler, &demo::DemoCouplerItems()},
                                        std::pair{demo::kDemoTank, &demo::DemoTankItems()}}) {
        std::set<std::string> expected, seen;
        for (const auto& item : *items)
            expected.insert(ItemId(device, item));
        const std::string group = std::string(device) + "." + items->front().group;
        for (const auto& e : client->Browse(group))
            seen.insert(e.itemName);
        EXPECT_EQ(seen, expected) << device;
    }
}

void Road::CheckDeviceReadsAndEchoes(const std::string& device,
                                     const std::vector<demo::DemoItem>& items) {
    std::vector<std::string> names;
    for (const auto& item : items)
        names.push_back(ItemId(device, item));
    const auto values = ReadAllGood(names);
    ASSERT_EQ(values.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(values[i].Good()) << names[i] << " " << values[i].quality;
        EXPECT_EQ(values[i].type, items[i].xsdType) << names[i];
    }
    for (const auto& item : items) {
        if (*item.write == '\0')
            continue;  // read only
        const std::string id = ItemId(device, item);
        std::string error;
        ASSERT_TRUE(client->Write(id, item.xsdType, item.write, &error)) << id << ": " << error;
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(id, item.write, 30s, &last))
            << id << " reads " << last.Text() << ", wrote '" << item.write << "'";
    }
}

// The demo's WAGO coupler: TarvoWAGO simulates its process image, so written words echo.
TEST_F(Road, TheCouplersWrittenWordsReadBack) {
    for (const auto& item : demo::DemoCouplerItems()) {
        const std::string id = ItemId(demo::kDemoCoupler, item);
        std::string error;
        // The first write waits until the device runs.
        EXPECT_TRUE(client->AwaitWrite(id, item.xsdType, item.write, 60s, &error))
            << id << ": " << error;
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(id, item.write, 30s, &last))
            << id << " reads " << last.Text();
    }
    EXPECT_EQ(road::ProcessesServing(TARVO_WAGO, q.Root()).size(), 1u);
}

TEST_F(Road, PolledRefreshShowsAWrittenChange) {
    const std::string id = "Conveyor.Scalars.DInt";
    ASSERT_EQ(ReadAllGood({id}).size(), 1u);
    road::Fault fault;
    const std::string handle = client->Subscribe({id}, 100, &fault);
    ASSERT_FALSE(handle.empty()) << fault.code;
    // The first refresh reports the initial value; then the write's echo must come as a change.
    client->PolledRefresh(handle, 0);
    ASSERT_TRUE(client->Write(id, "xsd:int", "-77001"));
    std::string seen;
    EXPECT_TRUE(WaitFor(
        [&] {
            for (const auto& v : client->PolledRefresh(handle, 2000)) {
                seen += v.value + "(" + v.quality + ") ";
                if (v.name == id && v.value == "-77001" && v.Good())
                    return true;
            }
            return false;
        },
        30s))
        << "refreshes gave: " << seen;
    EXPECT_TRUE(client->Cancel(handle));
}

TEST_F(Road, AKilledServerIsReplacedAtOnceAndTheRoadWorksAgain) {
    const std::vector<std::string> names = {"Press.Scalars.Word", "Furnace.Scalars.Word",
                                            "Conveyor.Scalars.Word"};
    ASSERT_EQ(ReadAllGood(names).size(), names.size());
    ASSERT_TRUE(client->Write(names[0], "xsd:unsignedShort", "4242"));
    ASSERT_TRUE(client->AwaitItem(
        names[0], [](const road::ItemValue& v) { return v.value == "4242"; }, 30s));

    // All three devices share one TarvoSiemens process.
    const auto before = TarvoProcesses(q.Root());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(*before.begin(), SIGKILL), 0);

    // The next read pass notices the lost server and creates a new one. Its simulated PLC
    // starts empty, so the item reads the new server's 0. A write the old server was killed
    // before it answered is never sent to the new one (it may have been carried out): its item
    // shows the unknown fate until the next write is done.
    std::set<pid_t> now;
    EXPECT_TRUE(WaitFor(
        [&] {
            now = TarvoProcesses(q.Root());
            return now.size() == 1 && *now.begin() != *before.begin();
        },
        30s));
    for (const auto& v : ReadAllGood({names[1], names[2]}))
        EXPECT_TRUE(v.Good()) << v.name << " " << v.quality;
    // Its device takes writes again once the new server runs.
    ASSERT_TRUE(WaitFor([&] { return client->Write(names[0], "xsd:unsignedShort", "4343"); }, 30s));
    EXPECT_TRUE(client->AwaitItem(
        names[0], [](const road::ItemValue& v) { return v.Good() && v.value == "4343"; }, 30s));
    for (const auto& v : ReadAllGood(names))
        EXPECT_TRUE(v.Good()) << v.name << " " << v.quality;
}

TEST_F(Road, ItemsAreBadWhileTheKilledServerCannotComeBackAndGoodOnceItDoes) {
    const std::vector<std::string> names = {"Press.Scalars.Int", "Conveyor.Arrays.Words"};
    ASSERT_EQ(ReadAllGood(names).size(), names.size());
    // Without its registration the lost server cannot be created again for now.
    ASSERT_EQ(RunTarvo({"-UnregServer"}), 0);
    const auto before = TarvoProcesses(q.Root());
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(::kill(*before.begin(), SIGKILL), 0);

    std::vector<road::ItemValue> last;
    EXPECT_TRUE(WaitFor(
        [&] {
            last = client->Read(names);
            return last.size() == names.size() && last[0].quality == "badNotConnected" &&
                   last[1].quality == "badNotConnected";
        },
        30s))
        << (last.empty() ? "no reply" : last[0].quality);
    // A bad item carries no value.
    EXPECT_TRUE(last[0].type.empty());
    EXPECT_TRUE(TarvoProcesses(q.Root()).empty());

    // Registered again, the server is created on a later try and the items come back good.
    ASSERT_EQ(RunTarvo({"-RegServer"}), 0);
    const auto after = ReadAllGood(names, 60s);
    ASSERT_EQ(after.size(), names.size());
    for (const auto& v : after)
        EXPECT_TRUE(v.Good()) << v.name << " " << v.quality;
    EXPECT_EQ(TarvoProcesses(q.Root()).size(), 1u);
}

TEST_F(Road, SigtermAnswersWaitingClientsAndEndsTheCommunicationServers) {
    ASSERT_EQ(ReadAllGood(AllDemoItems()).size(), AllDemoItems().size());
    const auto servers = TarvoProcesses(q.Root());
    ASSERT_FALSE(servers.empty());
    // A subscribed client that never lets go holds the stop up no longer than a moment; its
    // waiting refresh is answered at once.
    const std::string handle = client->Subscribe({"Press.Scalars.Int"}, 100);
    ASSERT_FALSE(handle.empty());
    client->PolledRefresh(handle, 0);
    auto pending =
        std::async(std::launch::async, [&] { return client->PolledRefresh(handle, 60000); });

    q.Service().Signal(SIGTERM);
    EXPECT_EQ(pending.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(q.Service().Wait(60));
    EXPECT_EQ(q.Service().Status(), 0);
    EXPECT_TRUE(WaitFor([&] { return TarvoProcesses(q.Root()).empty(); }, 30s));
    EXPECT_TRUE(
        WaitFor([&] { return road::ProcessesServing(TARVO_MODBUS, q.Root()).empty(); }, 30s));
    EXPECT_FALSE(client->GetStatus().answered);
}

}  // namespace
