// The real RYSVR: its registration on request only, its class by class id over real sockets,
// its end 5 s after the last object, and an RY bus served end to end through Quorvix and
// XML-DA, COM1 mapped to the bus simulator's pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/rybus/BlockCodec.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "sim/rybus/RyBusProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XTarvoCalls.h"
#include "xtarvo/XTarvo.h"

using namespace platform;
using namespace xtarvo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kServerClsid = "{CCFC16A8-FBB3-48F2-B3A8-9238BBA2B40D}";
constexpr const char* kRootClsid = "{5EDED800-0331-4333-9AE4-8A1021731979}";
constexpr const char* kUstClsid = "{60849341-E1BA-4ECD-9374-9505CB5FAC12}";
constexpr const char* kAppId = "{6B81A4B6-F606-4533-9D28-7ABD125A2BA5}";
constexpr const char* kLibId = "{894321A6-7266-4993-9CAF-BFC934E9C9F7}";

class Program : public testkit::TarvoProcess {
public:
    explicit Program(std::vector<std::string> args, char** env = environ)
        : TarvoProcess(RYSVR_EXE, std::move(args), env) {}
};

// RY_IO's settings and COM1 on the simulator's line, whose stations are set up by `lines`.
void UseBus(const std::filesystem::path& root, sim::RyBusProcess& bus,
            const std::vector<std::string>& lines = {"interface Kessel 1", "astation 1 TELO 2.0",
                                                     "digital 1 5 1", "analog 1 2 321"}) {
    auto project = root / "project";
    std::filesystem::create_directories(project);
    const char* key = "SOFTWARE\\Quorvix\\RY_IO";
    Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
    Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                        "rysvre2e" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library", RYIO_LIB);
    testkit::MapSerialPort("COM1", bus.DevicePath());
    for (const std::string& line : lines)
        ASSERT_EQ(bus.Command(line), "ok") << line;
}

// Quorvix as a service on one RYSVR device "Bus" of the connection, group "Kessel".
bool StartRoad(testkit::QuorvixProcess& q, const std::string& connection,
               const std::string& items) {
    using testkit::QuorvixProcess;
    q.UseFreePort();
    if (!q.Register({RYSVR_EXE}))
        return false;
    q.ServiceFile(q.WriteWorkbook(
        "Bus.opc", QuorvixProcess::WorkbookDevice("Bus", rybus::kRYDentrolabServerClsid, connection,
                                                  "Kessel", items)));
    return q.StartService();
}

TEST(RYSVR, RegistersOnRequestOnlyAndNeverTheStationClass) {
    testkit::TempRoot root;
    // The whole rest of the line is the switch: this one starts the server, which writes nothing.
    {
        Program started({"/RegServer", "/Embedding"});
        EXPECT_EQ(started.Wait(2s), -2);
        EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kServerClsid));
    }
    // A word that is no switch of the server is refused at once, and writes nothing either.
    EXPECT_EQ(Program({"/RegServer", "/x"}).Wait(30s), 2);
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kServerClsid));
    ASSERT_EQ(Program({"-regserver"}).Wait(30s), 0);
    const std::string server = std::string("CLSID\\") + kServerClsid;
    const std::string busRoot = std::string("CLSID\\") + kRootClsid;
    const struct {
        std::string key, value, data;
    } keys[] = {
        {std::string("Tarvo\\") + kServerClsid, "", "RY - Server"},
        {std::string("AppID\\") + kAppId, "", "RYSVR"},
        {"AppID\\RYSVR.EXE", "AppID", kAppId},
        {"RYSVR.RYDentrolabServer.1", "", "RYDentrolabServer Class"},
        {"RYSVR.RYDentrolabServer.1\\CLSID", "", kServerClsid},
        {"RYSVR.RYDentrolabServer", "", "RYDentrolabServer Class"},
        {"RYSVR.RYDentrolabServer\\CurVer", "", "RYSVR.RYDentrolabServer.1"},
        {server, "", "RYDentrolabServer Class"},
        {server, "AppID", kAppId},
        {server + "\\ProgID", "", "RYSVR.RYDentrolabServer.1"},
        {server + "\\VersionIndependentProgID", "", "RYSVR.RYDentrolabServer"},
        {server + "\\TypeLib", "", kLibId},
        {"RYSVR.RYBusRoot.1", "", "RYBusRoot Class"},
        {"RYSVR.RYBusRoot\\CurVer", "", "RYSVR.RYBusRoot.1"},
        {busRoot, "", "RYBusRoot Class"},
        {busRoot + "\\ProgID", "", "RYSVR.RYBusRoot.1"},
        {std::string("TypeLib\\") + kLibId + "\\1.0", "", "RYSVR 1.0 Typbibliothek"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, k.key, k.value), k.data) << k.key;
    EXPECT_TRUE(Registry::KeyExists(Hive::ClassesRoot, server + "\\Programmable"));
    CLSID id{};
    ASSERT_TRUE(GUIDFromString(kServerClsid, id));
    EXPECT_EQ(LocalServerPath(id), std::string(RYSVR_EXE));
    // Only the server class is a driver; the station class is never registered.
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kRootClsid));
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("CLSID\\") + kUstClsid));
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, "RYSVR.RYUst"));

    EXPECT_EQ(Program({"/UNREGSERVER"}).Wait(30s), 0);
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kServerClsid));
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, server));
}

// The debug switch holds the server while its box is open: with a display the box waits for
// its user; without one it is only logged, and the server ends 5 s after letting it go.
TEST(RYSVR, TheDebugSwitchHoldsTheServerWhileItsBoxIsOpen) {
    testkit::TempRoot root;
    testkit::DisplayEnvironment screen(true), none(false);
    {
        const auto started = Clock::now();
        Program logged({"-txdebugmode"}, none.get());
        EXPECT_EQ(logged.Wait(60s), 0);
        EXPECT_GE(Clock::now() - started, 4s);
    }
    Program shown({"/TxDebugMode"}, screen.get());
    EXPECT_EQ(shown.Wait(8s), -2);  // still there, well past its idle time
}

TEST(RYSVR, ServesByClassIdAndEndsFiveSecondsAfterItsLastObject) {
    testkit::TempRoot root;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(root.path(), bus);
    ASSERT_EQ(Program({"-RegServer"}).Wait(30s), 0);
    Program program({"-Embedding"});
    auto object = testkit::Connect(rybus::kRYDentrolabServerClsid);
    ASSERT_TRUE(object);
    std::int32_t code = 0;
    ASSERT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 6);
    Bstr text("ust01.dpa 2,w");
    XItemInfo info{9, 9, 9};
    VARIANT_BOOL ok = VARIANT_FALSE;
    ASSERT_EQ(object->Request(text.InOut(), &info, &ok), S_OK);
    EXPECT_EQ(ok, VARIANT_TRUE);
    EXPECT_EQ(text.Utf8(), "Ust1.DpA 2, w");
    EXPECT_EQ(info.access, 3);
    EXPECT_EQ(info.type, 7);

    Bstr connection("com1,busA"), device("Kessel");
    ASSERT_EQ(object->Open(connection.get(), device.get(), &ok), S_OK);
    Bstr address("Ust1.DpA 2, r");
    XItemRef ref{};
    ASSERT_EQ(object->AddItem(address.get(), &ref), S_OK);
    EXPECT_EQ(ref.handle, 0);  // no worker before Start
    ASSERT_EQ(object->Start(&ok), S_OK);
    ASSERT_EQ(ok, VARIANT_TRUE);
    ASSERT_EQ(object->AddItem(address.get(), &ref), S_OK);
    ASSERT_NE(ref.handle, 0);
    EXPECT_EQ(ref.access, 1);
    EXPECT_EQ(ref.type, 7);
    XItemValue value{};
    EXPECT_TRUE(testkit::WaitFor([&] {
        bus.Command("adata 1");
        return testkit::ReadValue(object.get(), ref.handle, value, 10s) && value.status == 0 &&
               value.value.i16 == 321;
    }));

    // Timed from before the release: its answer may come late on a loaded machine, well after
    // the server's idle wait began.
    const auto released = Clock::now();
    object.Reset();
    EXPECT_EQ(program.Wait(60s), 0);
    EXPECT_GE(Clock::now() - released, 4s);
}

// Quorvix serves an RY bus through RYSVR from a station that sends no data of its own: its
// points read good only once a poll has brought the station's values, a block the A-bus does
// not carry is refused without making them bad, and written values go out on the bus.
TEST(RYSVRRoad, QuorvixReadsAndWritesThePointsOfAPolledStation) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(q.Root(), bus,
           {"interface Kessel 1", "astation 1 TELO 2.0", "digital 1 5 1", "analog 1 2 321",
            "analog 1 3 1717", "analog 1 7 77"});
    using testkit::QuorvixProcess;
    ASSERT_TRUE(StartRoad(q, "com1,busA",
                          QuorvixProcess::WorkbookItem("Flow", "Ust1.DpA 2, r", 7) +
                              QuorvixProcess::WorkbookItem("Return", "Ust1.DpA 3, r", 7) +
                              QuorvixProcess::WorkbookItem("Pump", "Ust1.DpD 5, rw", 4) +
                              QuorvixProcess::WorkbookItem("Low", "Ust1.DpA 7, rw", 7) +
                              QuorvixProcess::WorkbookItem("Switch", "Ust1.SZ201", 18)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    // Good only with the station's own values, never with a 0 read before them.
    const std::map<std::string, std::string> station = {{"Bus.Kessel.Flow", "321"},
                                                        {"Bus.Kessel.Return", "1717"},
                                                        {"Bus.Kessel.Pump", "true"},
                                                        {"Bus.Kessel.Low", "77"}};
    std::vector<std::string> names;
    for (const auto& [name, value] : station)
        names.push_back(name);
    std::set<std::string> good;
    std::string wrong;
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            for (const road::ItemValue& v : client.Read(names)) {
                if (!v.Good())
                    continue;
                good.insert(v.name);
                if (v.value != station.at(v.name))
                    wrong += " " + v.name + "=" + v.Text();
            }
            return good.size() == station.size();
        },
        60s));
    EXPECT_EQ(wrong, "");

    // The A-bus carries no time switch: the block shows why, its station's points stay good.
    road::ItemValue refused;
    EXPECT_TRUE(client.AwaitItem(
        "Bus.Kessel.Switch",
        [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; }, 30s, &refused))
        << refused.Text();
    for (int round = 0; round < 5; ++round)
        for (const road::ItemValue& v : client.Read(names))
            EXPECT_TRUE(v.Good()) << v.name << " " << v.Text();

    // An analog point below 38 (its address byte wraps) lands under its own number and reads
    // back; point 5 switched off goes out as "D01W" with the point byte 0x76 (5 + 113), value 0.
    std::string error;
    EXPECT_TRUE(client.Write("Bus.Kessel.Low", "xsd:short", "4321", &error)) << error;
    EXPECT_TRUE(testkit::WaitFor([&] { return bus.Command("analog 1 7") == "4321"; }))
        << bus.Command("analog 1 7");
    road::ItemValue low;
    EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Low", "4321", 30s, &low)) << low.Text();
    bus.Command("received");
    EXPECT_TRUE(client.Write("Bus.Kessel.Pump", "xsd:boolean", "false", &error)) << error;
    std::string received;
    EXPECT_TRUE(testkit::WaitFor([&] {
        received += bus.Command("received");
        return received.find("4430315737363030") != std::string::npos;
    })) << received;
    EXPECT_EQ(bus.Command("digital 1 5"), "0");
    // Read again and again from the station, both keep their new values.
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Low", "4321", 10s, &low)) << low.Text();
        EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Pump", "false", 10s, &low)) << low.Text();
    }

    // The station stops answering its polls: its points go bad, not good and stale; once it
    // answers again they are good with the values it has then.
    ASSERT_EQ(bus.Command("mode 1 mute"), "ok");
    std::string still;
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            still.clear();
            for (const road::ItemValue& v : client.Read(names))
                if (v.quality != "badDeviceFailure")
                    still += " " + v.name + "=" + v.Text();
            return still.empty();
        },
        60s))
        << still;
    ASSERT_EQ(bus.Command("analog 1 2 322"), "ok");
    ASSERT_EQ(bus.Command("mode 1 normal"), "ok");
    const std::map<std::string, std::string> back = {{"Bus.Kessel.Flow", "322"},
                                                     {"Bus.Kessel.Return", "1717"},
                                                     {"Bus.Kessel.Pump", "false"},
                                                     {"Bus.Kessel.Low", "4321"}};
    for (const auto& [name, value] : back) {
        road::ItemValue again;
        EXPECT_TRUE(client.AwaitValue(name, value, 60s, &again)) << name << " " << again.Text();
    }
    EXPECT_EQ(q.StopService(), 0);
}

// A B-bus station that does not exist: its points never read good, while those of the station
// beside it do; nor does a point the library does not read (201 to 224, its time switches);
// each is answered with its failure, not left waiting. The station beside it,
// sending nothing of its own, stops answering its polls: its point goes bad, and is good again
// with its new value once it answers.
TEST(RYSVRRoad, APointOfAMissingBBusStationNeverReadsGood) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(
        q.Root(), bus,
        {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512", "digital 12 205 1"});
    using testkit::QuorvixProcess;
    ASSERT_TRUE(StartRoad(q, "com1,busB",
                          QuorvixProcess::WorkbookItem("Here", "Ust12.DpA 3005, r", 7) +
                              QuorvixProcess::WorkbookItem("Unread", "Ust12.DpD 205, r", 4) +
                              QuorvixProcess::WorkbookItem("Gone", "Ust40.DpA 3005, r", 7) +
                              QuorvixProcess::WorkbookItem("GoneBit", "Ust40.DpD 382, r", 4)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::vector<std::string> names = {"Bus.Kessel.Here", "Bus.Kessel.Unread",
                                            "Bus.Kessel.Gone", "Bus.Kessel.GoneBit"};
    int hereGood = 0;
    std::string wrong;
    // Here good only with the value its station has.
    auto readAll = [&](const std::string& here) {
        for (const road::ItemValue& v : client.Read(names)) {
            if (!v.Good())
                continue;
            if (v.name == "Bus.Kessel.Here" && v.value == here)
                ++hereGood;
            else
                wrong += " " + v.name + "=" + v.Text();
        }
    };
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            readAll("512");
            // The station beside it answers again and again meanwhile.
            return hereGood >= 20;
        },
        60s));
    // Nor do they wait for ever: each is answered with its failure.
    for (const char* name : {"Bus.Kessel.Unread", "Bus.Kessel.Gone", "Bus.Kessel.GoneBit"}) {
        road::ItemValue failed;
        EXPECT_TRUE(client.AwaitItem(
            name, [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; }, 60s,
            &failed))
            << name << " " << failed.Text();
    }

    ASSERT_EQ(bus.Command("mode 12 mute"), "ok");
    hereGood = 0;
    road::ItemValue gone;
    EXPECT_TRUE(client.AwaitItem(
        "Bus.Kessel.Here", [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; },
        60s, &gone))
        << gone.Text();
    ASSERT_EQ(bus.Command("analog 12 395 513"), "ok");
    ASSERT_EQ(bus.Command("mode 12 normal"), "ok");
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            readAll("513");
            return hereGood >= 5;
        },
        60s));
    EXPECT_EQ(wrong.substr(0, 300), "");
    EXPECT_EQ(q.StopService(), 0);
}

// Twenty writes to a time program and to points of its station while the program is read
// every 200 ms: each lands in the station (none lost, none sent with an older value).
TEST(RYSVRRoad, WritesLandWhileTheirStationsProgramIsReadAgainAndAgain) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(q.Root(), bus,
           {"interface Kessel 1", "astation 1 TELO 2.0", "analog 1 20 1", "digital 1 6 0",
            "program 1 1 1 " + std::string(168, '0')});
    using testkit::QuorvixProcess;
    ASSERT_TRUE(StartRoad(q, "com1,busA",
                          QuorvixProcess::WorkbookItemWith("Program", "Ust1.WU1", 18, 0, 200) +
                              QuorvixProcess::WorkbookItem("Set", "Ust1.DpA 20, rw", 7) +
                              QuorvixProcess::WorkbookItem("Lamp", "Ust1.DpD 6, rw", 4)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue first;
    ASSERT_TRUE(client.AwaitItem(
        "Bus.Kessel.Program", [](const road::ItemValue& v) { return v.Good(); }, 60s, &first))
        << first.Text();

    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        std::string item, type, value, where, expect;
        if (i % 3 == 0) {
            // Hours and minutes, as a weekly program holds them.
            std::vector<std::uint16_t> words(42);
            std::string text;
            for (int k = 0; k < 42; ++k) {
                words[k] = static_cast<std::uint16_t>(((i + k) % 24) << 8 | (i * 7 + k) % 60);
                text += (k ? "," : "") + std::to_string(words[k]);
            }
            std::vector<std::uint8_t> bytes(84);
            rybus::EncodeBlock(rybus::BlockKind::WU, words.data(), bytes.data());
            for (std::uint8_t b : bytes) {
                char h[3];
                std::snprintf(h, sizeof h, "%02X", b == '/' ? 0 : b);
                expect += h;
            }
            item = "Program", type = "ArrayOfUnsignedShort", value = text, where = "program 1 1 1";
        } else if (i % 3 == 1) {
            item = "Set", type = "xsd:short", value = std::to_string(1000 + i);
            where = "analog 1 20", expect = value;
        } else {
            item = "Lamp", type = "xsd:boolean", value = i % 2 ? "true" : "false";
            where = "digital 1 6", expect = i % 2 ? "1" : "0";
        }
        std::string error;
        ASSERT_TRUE(client.AwaitWrite("Bus.Kessel." + item, type, value, 30s, &error)) << error;
        std::string held;
        const bool landed =
            testkit::WaitFor([&] { return (held = bus.Command(where)) == expect; }, 30s);
        if (!landed) {
            // Not in the station: then the item says why.
            road::ItemValue now;
            client.AwaitItem(
                "Bus.Kessel." + item, [](const road::ItemValue&) { return true; }, 5s, &now);
            ADD_FAILURE() << item << " " << value << " did not land: the station holds " << held
                          << ", the item reads " << now.Text();
        }
    }
    EXPECT_EQ(q.StopService(), 0);
}

// A write to a station that has stopped answering is kept: it goes out once the station
// answers again, and meanwhile, or after, the item never reads good with the value the
// station held before. A write refused instead shows its failure on the item.
TEST(RYSVRRoad, AWriteToAStationSilentForTwelveSecondsLandsOnceItAnswers) {
    const struct Case {
        const char* connection;
        std::vector<std::string> setup;
        const char* station;
        const char* item;
        int type;
        const char* where;  // the simulator's command that shows the point
        const char* xsd;
        const char* old;
        const char* written;
        const char* held;  // what the station holds once it took the write
    } cases[] = {
        {"com1,busA",
         {"interface Kessel 1", "astation 1 TELO 2.0", "analog 1 7 3072"},
         "1",
         "Ust1.DpA 7, rw",
         7,
         "analog 1 7",
         "xsd:short",
         "3072",
         "3164",
         "3164"},
        {"com1,busA",
         {"interface Kessel 1", "astation 1 TELO 2.0", "digital 1 5 1"},
         "1",
         "Ust1.DpD 5, rw",
         4,
         "digital 1 5",
         "xsd:boolean",
         "true",
         "false",
         "0"},
        {"com1,busB",
         {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 70 701"},
         "12",
         "Ust12.DpA 70, rw",
         7,
         "analog 12 70",
         "xsd:short",
         "701",
         "777",
         "777"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.item);
        testkit::QuorvixProcess q;
        sim::RyBusProcess bus;
        ASSERT_TRUE(bus.Start());
        UseBus(q.Root(), bus, k.setup);
        ASSERT_TRUE(StartRoad(q, k.connection,
                              testkit::QuorvixProcess::WorkbookItem("Set", k.item, k.type)))
            << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        const std::string name = "Bus.Kessel.Set";
        road::ItemValue last;
        ASSERT_TRUE(client.AwaitValue(name, k.old, 60s, &last)) << last.Text();

        const std::string mode = std::string("mode ") + k.station;
        ASSERT_EQ(bus.Command(mode + " mute"), "ok");
        const auto muted = Clock::now();
        EXPECT_TRUE(client.AwaitItem(
            name, [](const road::ItemValue& v) { return !v.Good(); }, 60s, &last))
            << last.Text();
        std::string error;
        const bool taken = client.Write(name, k.xsd, k.written, &error);
        std::this_thread::sleep_until(muted + 12s);
        EXPECT_EQ(bus.Command(k.where), k.setup.back().substr(k.setup.back().rfind(' ') + 1));
        ASSERT_EQ(bus.Command(mode + " normal"), "ok");

        std::string wrong;
        const auto watch = [&] {
            for (const road::ItemValue& v : client.Read({name}))
                if (v.Good() && v.value != k.written)
                    wrong += " " + v.Text();
        };
        if (taken) {
            EXPECT_TRUE(testkit::WaitFor(
                [&] {
                    watch();
                    return bus.Command(k.where) == k.held;
                },
                60s))
                << k.where << " holds " << bus.Command(k.where);
            EXPECT_TRUE(client.AwaitValue(name, k.written, 30s, &last)) << last.Text();
            for (int i = 0; i < 20; ++i)
                watch();
        } else {
            // Refused: the item says so until a later write is done.
            for (int i = 0; i < 20; ++i)
                watch();
            EXPECT_TRUE(client.AwaitItem(
                name, [](const road::ItemValue& v) { return !v.Good(); }, 10s, &last))
                << error << " " << last.Text();
        }
        EXPECT_EQ(wrong.substr(0, 300), "") << (taken ? "written" : error);
        EXPECT_EQ(q.StopService(), 0);
    }
}

// A station falls silent while it holds new values: its points go bad within about the same
// time whether or not its time programs are read again and again, on either bus. The station
// beside it is read all the while: its point stays good and follows its value, and STATUS stays
// true, also well past the silence period (10 s) while the silent station's programs are read.
TEST(RYSVRRoad, ASilentStationsPointsGoBadAsSoonWhileItsProgramsAreRead) {
    using testkit::QuorvixProcess;
    const struct Case {
        const char* bus;
        const char* connection;
        std::vector<std::string> setup;
        std::string station;
        // Two points: address text, value, the simulator's point, its new value.
        std::array<std::array<std::string, 4>, 2> points;
        std::vector<std::string> blocks;
        // The station beside it: its number, its point's address text and simulator's point.
        std::array<std::string, 3> other;
    } cases[] = {
        // Weekly programs, a dates program and a special-times program.
        {"A-bus",
         "com1,busA",
         {"interface Kessel 1", "astation 1 TELO 2.0", "analog 1 2 321", "analog 1 3 1717",
          "program 1 1 1 " + std::string(168, '0'), "program 1 1 2 " + std::string(168, '0'),
          "program 1 2 1 " + std::string(96, '0'), "program 1 3 1 " + std::string(320, '0'),
          "astation 2 TELO 2.0", "analog 2 7 3000"},
         "1",
         {{{"DpA 2, r", "321", "2", "322"}, {"DpA 3, r", "1717", "3", "1718"}}},
         {"WU1", "WU2", "DK1", "SK1"},
         {"2", "DpA 7, r", "7"}},
        // Time switches.
        {"B-bus",
         "com1,busB",
         {"interface Kessel 2", "bstation 12 TELO0B05 33", "textblocks 12", "analog 12 395 512",
          "analog 12 70 701", "program 12 4 1 " + std::string(528, '0'),
          "program 12 4 2 " + std::string(528, '0'), "program 12 4 3 " + std::string(528, '0'),
          "program 12 4 4 " + std::string(528, '0'), "bstation 13 TELO0B05 33",
          "analog 13 70 3000"},
         "12",
         {{{"DpA 3005, r", "512", "395", "513"}, {"DpA 70, r", "701", "70", "702"}}},
         {"SZ1", "SZ2", "SZ3", "SZ4"},
         {"13", "DpA 70, r", "70"}},
    };
    for (const Case& k : cases) {
        std::chrono::milliseconds took[2]{};
        for (int withPrograms = 0; withPrograms < 2; ++withPrograms) {
            SCOPED_TRACE(std::string(k.bus) + (withPrograms ? " with programs" : " without"));
            QuorvixProcess q;
            sim::RyBusProcess bus;
            ASSERT_TRUE(bus.Start());
            UseBus(q.Root(), bus, k.setup);
            const std::string ust = "Ust" + k.station + ".";
            std::string items;
            std::vector<std::string> names;
            for (size_t i = 0; i < k.points.size(); ++i) {
                names.push_back("Bus.Kessel.P" + std::to_string(i));
                items +=
                    QuorvixProcess::WorkbookItem("P" + std::to_string(i), ust + k.points[i][0], 7);
            }
            if (withPrograms) {
                for (const std::string& block : k.blocks)
                    items += QuorvixProcess::WorkbookItemWith(block, ust + block, 18, 0, 200);
            }
            items +=
                QuorvixProcess::WorkbookItem("Other", "Ust" + k.other[0] + "." + k.other[1], 7);
            ASSERT_TRUE(StartRoad(q, k.connection, items)) << q.ErrFile() << q.Log();
            road::Client client(q.Port());
            road::ItemValue last;
            for (size_t i = 0; i < k.points.size(); ++i)
                ASSERT_TRUE(client.AwaitValue(names[i], k.points[i][1], 60s, &last))
                    << names[i] << " " << last.Text();
            if (withPrograms) {
                for (const std::string& block : k.blocks)
                    ASSERT_TRUE(client.AwaitItem(
                        "Bus.Kessel." + block, [](const road::ItemValue& v) { return v.Good(); },
                        60s, &last))
                        << block << " " << last.Text();
            }
            ASSERT_TRUE(client.AwaitValue("Bus.Kessel.Other", "3000", 60s, &last)) << last.Text();
            ASSERT_TRUE(client.AwaitValue("Bus.STATUS", "true", 30s, &last)) << last.Text();

            ASSERT_EQ(bus.Command("mode " + k.station + " mute"), "ok");
            for (const auto& point : k.points)
                ASSERT_EQ(bus.Command("analog " + k.station + " " + point[2] + " " + point[3]),
                          "ok");
            const auto muted = Clock::now();
            // The station beside it takes a new value every 2 s.
            int other = 3000;
            auto nextOther = muted;
            const auto watch = muted + (withPrograms ? 15s : 0s);
            std::string still, otherBad;
            bool silenceSeen = false;
            std::vector<std::string> all = names;
            all.insert(all.end(), {"Bus.Kessel.Other", "Bus.STATUS"});
            EXPECT_TRUE(testkit::WaitFor(
                [&] {
                    if (Clock::now() >= nextOther) {
                        EXPECT_EQ(bus.Command("analog " + k.other[0] + " " + k.other[2] + " " +
                                              std::to_string(++other)),
                                  "ok");
                        nextOther += 2s;
                    }
                    still.clear();
                    for (const road::ItemValue& v : client.Read(all)) {
                        if (v.name == "Bus.STATUS" || v.name == "Bus.Kessel.Other") {
                            if (!v.Good() || v.value == "false")
                                otherBad += " " + v.name + "=" + v.Text();
                        } else if (v.Good()) {
                            still += " " + v.name + "=" + v.Text();
                        }
                    }
                    if (still.empty() && !silenceSeen) {
                        silenceSeen = true;
                        took[withPrograms] = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::now() - muted);
                    }
                    return silenceSeen && Clock::now() >= watch;
                },
                90s))
                << still;
            EXPECT_EQ(otherBad.substr(0, 300), "");
            // It follows its station: the value it took last is read.
            EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Other", std::to_string(other), 15s, &last))
                << last.Text();
            EXPECT_EQ(q.StopService(), 0);
        }
        std::printf(
            "%s: silence seen on the points after %lld ms without programs, %lld ms "
            "with them\n",
            k.bus, static_cast<long long>(took[0].count()),
            static_cast<long long>(took[1].count()));
        EXPECT_LE(took[1], took[0] + 10s) << k.bus;
    }
}

// One B-bus station sends its data every second, another does not exist: the first's points
// are good only with the values the station holds (a point of its mirrored area, which its
// data telegrams carry, and a point of its own group read by the bus), never with a 0 before
// or between them; the missing station's point never reads good.
TEST(RYSVRRoad, ABBusPointIsGoodOnlyWithItsStationsValueWhileItsDataComesEverySecond) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(q.Root(), bus,
           {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512", "analog 12 5 7"});
    using testkit::QuorvixProcess;
    ASSERT_TRUE(StartRoad(q, "com1,busB",
                          QuorvixProcess::WorkbookItem("Here", "Ust12.DpA 3005, r", 7) +
                              QuorvixProcess::WorkbookItem("Own", "Ust12.DpA 5, r", 7) +
                              QuorvixProcess::WorkbookItem("Gone", "Ust40.DpA 3005, r", 7)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::vector<std::string> names = {"Bus.Kessel.Here", "Bus.Kessel.Own", "Bus.Kessel.Gone"};
    // The values each point may read good with, the last being the one to wait for.
    std::map<std::string, std::vector<std::string>> held = {{"Bus.Kessel.Here", {"512"}},
                                                            {"Bus.Kessel.Own", {"7"}}};
    std::map<std::string, int> good;
    std::string wrong;
    auto lastData = Clock::now();
    int sent = 0;
    auto watch = [&](int telegrams) {
        good.clear();
        const int until = sent + telegrams;
        return testkit::WaitFor(
            [&] {
                if (Clock::now() - lastData >= 1s) {
                    EXPECT_EQ(bus.Command("bdata 12 0"), "ok");
                    lastData = Clock::now();
                    ++sent;
                }
                for (const road::ItemValue& v : client.Read(names)) {
                    if (!v.Good())
                        continue;
                    const auto& values = held[v.name];
                    if (std::find(values.begin(), values.end(), v.value) == values.end())
                        wrong += " " + v.name + "=" + v.Text();
                    else if (v.value == values.back())
                        ++good[v.name];
                }
                return sent >= until && good["Bus.Kessel.Here"] >= 5 && good["Bus.Kessel.Own"] >= 5;
            },
            60s);
    };
    EXPECT_TRUE(watch(5));
    // A new value comes with the next data telegram; the old one is the station's till then.
    ASSERT_EQ(bus.Command("analog 12 395 513"), "ok");
    held["Bus.Kessel.Here"] = {"512", "513"};
    EXPECT_TRUE(watch(1));
    held["Bus.Kessel.Here"] = {"513"};
    EXPECT_TRUE(watch(3));
    for (const char* name : {"Bus.Kessel.Gone"}) {
        road::ItemValue failed;
        EXPECT_TRUE(client.AwaitItem(
            name, [](const road::ItemValue& v) { return v.quality == "badDeviceFailure"; }, 30s,
            &failed))
            << name << " " << failed.Text();
    }
    EXPECT_EQ(wrong.substr(0, 300), "");
    EXPECT_EQ(q.StopService(), 0);
}

// A point that its B-bus station sends on its own (its mirrored area, carried by its data
// telegrams) reads good while they come. Such a telegram answers no request: once the value it
// brought is older than 3 s the point is asked of its station, so when the telegrams stop, a
// value the station took meanwhile is read all the same; once the station falls silent too, the
// point goes bad.
TEST(RYSVRRoad, APointItsStationStoppedSendingIsAskedOfItUntilItFallsSilent) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(q.Root(), bus, {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 395 512"});
    ASSERT_TRUE(StartRoad(q, "com1,busB",
                          testkit::QuorvixProcess::WorkbookItem("Here", "Ust12.DpA 3005, r", 7)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    auto lastData = Clock::now();
    int good = 0, sent = 0;
    EXPECT_TRUE(testkit::WaitFor(
        [&] {
            if (Clock::now() - lastData >= 1s) {
                EXPECT_EQ(bus.Command("bdata 12 0"), "ok");
                lastData = Clock::now();
                ++sent;
            }
            const road::ItemValue v = client.Read({"Bus.Kessel.Here"}).at(0);
            good += v.Good() && v.value == "512";
            return good >= 20 && sent >= 3;
        },
        60s));
    // No telegram brings it: the station is asked.
    ASSERT_EQ(bus.Command("analog 12 395 513"), "ok");
    road::ItemValue here;
    ASSERT_TRUE(client.AwaitValue("Bus.Kessel.Here", "513", 30s, &here)) << here.Text();
    ASSERT_EQ(bus.Command("mode 12 mute"), "ok");
    const auto muted = Clock::now();
    EXPECT_TRUE(client.AwaitItem(
        "Bus.Kessel.Here", [](const road::ItemValue& v) { return !v.Good(); }, 60s, &here))
        << here.Text();
    std::printf(
        "a point its station stopped sending went bad %lld ms after the station fell "
        "silent\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - muted).count()));
    EXPECT_EQ(q.StopService(), 0);
}

// One station on either bus, its analog point holding 100, read and written as "Set".
struct OneStation {
    const char* connection;
    std::vector<std::string> setup;
    const char* item;
    const char* where;  // the simulator's command that shows the point
    const char* station;
};
const OneStation kOneStation[] = {
    {"com1,busA",
     {"interface Kessel 1", "astation 1 TELO 2.0", "analog 1 20 100"},
     "Ust1.DpA 20, rw",
     "analog 1 20",
     "1"},
    {"com1,busB",
     {"interface Kessel 2", "bstation 12 TELO0B05 33", "analog 12 70 100"},
     "Ust12.DpA 70, rw",
     "analog 12 70",
     "12"},
};

// Quorvix on the station's bus: its point reads 100 and the device runs (the station answered).
class RYSVROneStation : public ::testing::TestWithParam<OneStation> {
protected:
    void SetUp() override {
        const OneStation& k = GetParam();
        ASSERT_TRUE(bus.Start());
        UseBus(q.Root(), bus, k.setup);
        ASSERT_TRUE(
            StartRoad(q, k.connection, testkit::QuorvixProcess::WorkbookItem("Set", k.item, 7)))
            << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
        road::ItemValue last;
        ASSERT_TRUE(client->AwaitValue("Bus.Kessel.Set", "100", 60s, &last)) << last.Text();
        ASSERT_TRUE(client->AwaitValue("Bus.STATUS", "true", 30s, &last)) << last.Text();
    }

    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    std::unique_ptr<road::Client> client;
};

// Writes to a point while it is read again and again, on either bus: a read shows the written
// value good only once its station holds it (before, the value it held), never while the
// station still has the old one.
TEST_P(RYSVROneStation, AWrittenValueReadsGoodOnlyOnceItsStationHasIt) {
    const OneStation& k = GetParam();
    const std::string name = "Bus.Kessel.Set";
    std::string early, wrong;
    int reads = 0;
    std::string held = "100";
    for (int i = 1; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const std::string value = std::to_string(100 + i);
        std::string error;
        ASSERT_TRUE(client->Write(name, "xsd:short", value, &error)) << error;
        // Until the item reads the new value: each good read is a value the station held,
        // and the new one only once the station (asked after the read) has it.
        EXPECT_TRUE(testkit::WaitFor(
            [&] {
                const road::ItemValue v = client->Read({name}).at(0);
                const std::string now = bus.Command(k.where);
                ++reads;
                if (!v.Good())
                    return false;
                if (v.value == value && now != value)
                    early += " " + value + " (station " + now + ")";
                else if (v.value != value && v.value != held)
                    wrong += " " + v.Text();
                return v.value == value;
            },
            30s));
        held = value;
    }
    std::printf("%s: %d reads during 8 writes\n", k.connection, reads);
    EXPECT_EQ(early.substr(0, 300), "");
    EXPECT_EQ(wrong.substr(0, 300), "");
    EXPECT_EQ(q.StopService(), 0);
}

// A write to a station that has stopped answering waits until the station is heard again:
// it is not sent (and sent again) meanwhile, holding up the line for the station beside it,
// whose point stays good; once the station answers, the last value lands.
TEST(RYSVRRoad, AWriteToASilentStationWaitsForItAndHoldsUpNoOther) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(q.Root(), bus,
           {"interface Kessel 1", "astation 1 TELO-M 2.0", "analog 1 70 321", "astation 2 TELO 2.0",
            "analog 2 7 3072"});
    using testkit::QuorvixProcess;
    ASSERT_TRUE(StartRoad(q, "com1,busA",
                          QuorvixProcess::WorkbookItem("Flow", "Ust1.DpA 70, r", 7) +
                              QuorvixProcess::WorkbookItem("Set", "Ust2.DpA 7, rw", 7)))
        << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Bus.Kessel.Flow", "321", 60s, &last)) << last.Text();
    ASSERT_TRUE(client.AwaitValue("Bus.Kessel.Set", "3072", 60s, &last)) << last.Text();

    ASSERT_EQ(bus.Command("mode 2 mute"), "ok");
    EXPECT_TRUE(client.AwaitItem(
        "Bus.Kessel.Set", [](const road::ItemValue& v) { return !v.Good(); }, 60s, &last))
        << last.Text();
    bus.Command("received");
    std::string received;
    Clock::duration slowest{};
    // Three writes while it is silent; the station beside it is read meanwhile.
    for (int i = 1; i <= 3; ++i) {
        std::string error;
        EXPECT_TRUE(
            client.AwaitWrite("Bus.Kessel.Set", "xsd:short", std::to_string(3100 + i), 30s, &error))
            << error;
        // Its point is asked for at each read.
        ASSERT_EQ(bus.Command("analog 1 70 " + std::to_string(321 + i)), "ok");
        const auto changed = Clock::now();
        EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Flow", std::to_string(321 + i), 30s, &last))
            << last.Text();
        slowest = std::max(slowest, Clock::now() - changed);
        received += bus.Command("received");
    }
    std::printf("the station beside it: a new value read after %lld ms at most\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count()));
    // No analog write ("A04W") went out to it.
    EXPECT_EQ(received.find("41303457"), std::string::npos) << received.substr(0, 300);
    EXPECT_EQ(bus.Command("analog 2 7"), "3072");

    ASSERT_EQ(bus.Command("mode 2 normal"), "ok");
    EXPECT_TRUE(testkit::WaitFor([&] { return bus.Command("analog 2 7") == "3103"; }, 60s))
        << bus.Command("analog 2 7");
    EXPECT_TRUE(client.AwaitValue("Bus.Kessel.Set", "3103", 60s, &last)) << last.Text();
    // Each write was taken and waited: none is told failed for the point's reads meanwhile.
    EXPECT_EQ(q.Log().find("Write of item 'Set' failed"), std::string::npos) << q.Log();
    EXPECT_EQ(q.StopService(), 0);
}

// The only station falls silent while a client keeps writing to it: a write that RY_IO only
// queued is no answer, so STATUS leaves true once the silence has lasted its period (10 s)
// past the last good read.
TEST_P(RYSVROneStation, StatusFallsWhenTheOnlyStationIsSilentThoughAClientKeepsWriting) {
    const OneStation& k = GetParam();
    ASSERT_EQ(bus.Command(std::string("mode ") + k.station + " mute"), "ok");
    const auto silent = Clock::now();
    // Its point reads fail about 5 s into the silence; STATUS leaves true the silence period
    // (10 s) after the last good read; a margin for a loaded machine.
    const auto due = silent + 20s;
    int late = 0, running = 0, writes = 0;
    Clock::duration lastTrue{}, pointBad{};
    for (int i = 0; Clock::now() < silent + 27s; ++i) {
        std::string error;
        writes +=
            client->Write("Bus.Kessel.Set", "xsd:short", std::to_string(200 + i % 50), &error);
        const auto got = client->Read({"Bus.STATUS", "Bus.Kessel.Set"});
        const bool on = got.at(0).Good() && got.at(0).value == "true";
        if (on)
            lastTrue = Clock::now() - silent;
        if (!got.at(1).Good() && pointBad == Clock::duration{})
            pointBad = Clock::now() - silent;
        if (Clock::now() > due) {
            ++late;
            running += on;
        }
        std::this_thread::sleep_for(100ms);
    }
    const auto ms = [](Clock::duration d) {
        return static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    std::printf(
        "%s: %d writes taken, STATUS true in %d of %d reads past the silence period; "
        "last true %lld ms, the point bad from %lld ms into the silence\n",
        k.connection, writes, running, late, ms(lastTrue), ms(pointBad));
    EXPECT_GT(late, 0);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(q.StopService(), 0);
}

INSTANTIATE_TEST_SUITE_P(Buses, RYSVROneStation, ::testing::ValuesIn(kOneStation),
                         [](const auto& info) { return info.index == 0 ? "BusA" : "BusB"; });

// STATUS follows the bus: false (or bad) while nothing answers on it, on either bus, while
// its point is answered with its failure. (Once a station answered, it is true: see the test
// of written values.)
TEST(RYSVRRoad, StatusIsNotTrueWhileNothingAnswersOnTheBus) {
    const struct Case {
        const char* connection;
        const char* item;
    } cases[] = {{"com1,busA", "Ust1.DpA 2, r"}, {"com1,busB", "Ust12.DpA 70, r"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.connection);
        testkit::QuorvixProcess q;
        sim::RyBusProcess bus;
        ASSERT_TRUE(bus.Start());
        UseBus(q.Root(), bus, {});
        ASSERT_TRUE(
            StartRoad(q, k.connection, testkit::QuorvixProcess::WorkbookItem("P", k.item, 7)))
            << q.ErrFile() << q.Log();
        road::Client client(q.Port());
        std::string wrong;
        road::ItemValue point;
        int after = 0;
        EXPECT_TRUE(testkit::WaitFor(
            [&] {
                for (const road::ItemValue& v : client.Read({"Bus.STATUS", "Bus.Kessel.P"})) {
                    if (v.name == "Bus.Kessel.P")
                        point = v;
                    else if (v.Good() && v.value == "true")
                        wrong += " " + v.Text();
                }
                // A few reads more once the point is answered with its failure.
                after += point.quality == "badDeviceFailure";
                return after >= 20;
            },
            60s))
            << point.Text();
        EXPECT_EQ(wrong.substr(0, 200), "");
        EXPECT_EQ(q.StopService(), 0);
    }
}

}  // namespace
