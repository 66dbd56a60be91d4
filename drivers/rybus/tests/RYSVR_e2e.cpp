// The real RYSVR: its registration on request only, its class by class id over real sockets,
// its end 5 s after the last object, and an RY bus served end to end through Quorvix and
// XML-DA, COM1 mapped to the bus simulator's pseudo-terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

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

// RY_IO's settings and COM1 on the simulator's line.
void UseBus(const std::filesystem::path& root, sim::RyBusProcess& bus) {
    auto project = root / "project";
    std::filesystem::create_directories(project);
    const char* key = "SOFTWARE\\Quorvix\\RY_IO";
    Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string());
    Registry::SetString(Hive::LocalMachine, key, "NamePrefix",
                        "rysvre2e" + std::to_string(::getpid()) + "-");
    Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library", RYIO_LIB);
    testkit::MapSerialPort("COM1", bus.DevicePath());
    for (const char* line :
         {"interface Kessel 1", "astation 1 TELO 2.0", "digital 1 5 1", "analog 1 2 321"})
        ASSERT_EQ(bus.Command(line), "ok") << line;
}

TEST(RYSVR, RegistersOnRequestOnlyAndNeverTheStationClass) {
    testkit::TempRoot root;
    // The whole rest of the line is the switch: this one starts the server, which writes nothing.
    {
        Program started({"/RegServer", "/x"});
        EXPECT_EQ(started.Wait(2s), -2);
        EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kServerClsid));
    }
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

    object.Reset();
    const auto released = Clock::now();
    EXPECT_EQ(program.Wait(60s), 0);
    EXPECT_GE(Clock::now() - released, 4s);
}

// Quorvix serves an RY bus through RYSVR: a station's values reach an XML-DA client, and a
// value the client writes goes out on the bus.
TEST(RYSVRRoad, QuorvixReadsAndWritesBusPoints) {
    testkit::QuorvixProcess q;
    sim::RyBusProcess bus;
    ASSERT_TRUE(bus.Start());
    UseBus(q.Root(), bus);
    ASSERT_EQ(bus.Command("analog 1 3 1717"), "ok");
    q.UseFreePort();
    ASSERT_TRUE(q.Register({RYSVR_EXE}));
    using testkit::QuorvixProcess;
    std::string device = QuorvixProcess::WorkbookDevice(
        "Bus", rybus::kRYDentrolabServerClsid, "com1,busA", "Kessel",
        QuorvixProcess::WorkbookItem("Flow", "Ust1.DpA 2, r", 7) +
            QuorvixProcess::WorkbookItem("Return", "Ust1.DpA 3, r", 7) +
            QuorvixProcess::WorkbookItem("Pump", "Ust1.DpD 5, rw", 4));
    q.ServiceFile(q.WriteWorkbook("Bus.opc", device));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());

    auto reads = [&](const char* id, const char* value) {
        road::ItemValue last;
        // The station sends its analog values when asked, so it is asked between the reads.
        auto done = [&](const road::ItemValue& v) {
            bus.Command("adata 1");
            return v.Good() && v.value == value;
        };
        EXPECT_TRUE(client.AwaitItem(id, done, 60s, &last)) << id << " reads " << last.Text();
    };
    reads("Bus.Kessel.Flow", "321");
    reads("Bus.Kessel.Return", "1717");

    // Point 5 switched off: the A-bus write "D01W" with the point byte 0x76 (5 + 113), value 0.
    bus.Command("received");
    std::string error;
    EXPECT_TRUE(client.Write("Bus.Kessel.Pump", "xsd:boolean", "false", &error)) << error;
    std::string received;
    EXPECT_TRUE(testkit::WaitFor([&] {
        received += bus.Command("received");
        return received.find("4430315737363030") != std::string::npos;
    })) << received;
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
