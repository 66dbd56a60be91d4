// The real TarvoISYGLT: its registration, and a bus served end to end through Quorvix and
// XML-DA, the COM port mapped to the bus simulator's pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "drivers/isyglt/IsygltProgram.h"
#include "platform/activation/Activation.h"
#include "platform/com/Guid.h"
#include "platform/registry/Registry.h"
#include "sim/isyglt/IsygltBus.h"
#include "testkit/Paths.h"
#include "testkit/PtyPair.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr const char* kClsid = "{104C4200-3C7D-4230-A71F-80F3D4BEBBCC}";
constexpr const char* kAppId = "{D5CA5FA2-4152-420B-9251-51F29FAA05A2}";
constexpr const char* kLibId = "{BD606E9E-1E86-4FB4-80ED-CCA1B57BE8D9}";

class Program : public testkit::TarvoProcess {
public:
    explicit Program(std::vector<std::string> args) : TarvoProcess(TARVO_ISYGLT, std::move(args)) {}
};

TEST(TarvoIsyglt, RegServerWritesTheDisplayNameAndTheClassAndEnds) {
    testkit::TempRoot root;
    ASSERT_EQ(Program({"-RegServer"}).Wait(30s), 0);
    const std::string clsid = std::string("CLSID\\") + kClsid;
    const struct {
        std::string key, value, data;
    } keys[] = {
        {std::string("Tarvo\\") + kClsid, "", "ISYGLT® by Ridazizod GmbH"},
        {clsid, "", "ISYGLT Class"},
        {clsid + "\\ProgID", "", "TarvoISYGLT.ISYGLT.1"},
        {clsid + "\\VersionIndependentProgID", "", "TarvoISYGLT.ISYGLT"},
        {clsid, "AppID", kAppId},
        {"TarvoISYGLT.ISYGLT.1", "", "ISYGLT Class"},
        {"TarvoISYGLT.ISYGLT.1\\CLSID", "", kClsid},
        {"TarvoISYGLT.ISYGLT", "", "ISYGLT Class"},
        {"TarvoISYGLT.ISYGLT\\CurVer", "", "TarvoISYGLT.ISYGLT.1"},
        {std::string("AppID\\") + kAppId, "", "TarvoISYGLT"},
        {"AppID\\TarvoISYGLT.EXE", "AppID", kAppId},
        {std::string("TypeLib\\") + kLibId + "\\1.0", "", "TarvoISYGLT 1.0 Type Library"},
    };
    for (const auto& k : keys)
        EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, k.key, k.value), k.data) << k.key;
    CLSID id{};
    ASSERT_TRUE(GUIDFromString(kClsid, id));
    EXPECT_EQ(LocalServerPath(id), std::string(TARVO_ISYGLT));

    EXPECT_EQ(Program({"/UnregServer"}).Wait(30s), 0);
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, std::string("Tarvo\\") + kClsid));
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, "TarvoISYGLT.ISYGLT"));
}

// `Quorvix --check` names the field of a time-out that could never be met.
TEST(TarvoIsyglt, CheckNamesATimeOutOutsideItsRange) {
    testkit::QuorvixProcess q;
    ASSERT_TRUE(q.Register({TARVO_ISYGLT}));
    const struct {
        const char *device, *text, *reason;
    } cases[] = {
        {"Ack", "COM5:,19200,20,1,0", "field 5 (acknowledgement time-out) '0' is below 1"},
        {"Value", "COM6:,19200,20,1,500,0", "field 6 (value time-out) '0' is below 1"},
    };
    std::string devices;
    for (const auto& c : cases)
        devices += testkit::QuorvixProcess::WorkbookDevice(
            c.device, isyglt::kISYGLTClsid, c.text, "Room",
            testkit::QuorvixProcess::WorkbookItem("Input", "E3", 6));
    const std::string book = q.WriteWorkbook("Bus.opc", devices);
    std::string err;
    EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
    for (const auto& c : cases)
        EXPECT_NE(err.find(std::string("device '") + c.device + "': the connection text '" +
                           c.text + "' is refused by the device's server: " + c.reason),
                  std::string::npos)
            << c.device << " in:\n"
            << err;
}

// Quorvix as a service with one ISYGLT device "Bus" on COM5, which names the bus's terminal:
// "Bus.Room.Input" (E3) and "Bus.Room.Flags" (MW10, writable).
void StartOnBus(testkit::QuorvixProcess& q, const std::string& terminal) {
    ASSERT_TRUE(
        Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\Serial", "COM5", terminal));
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_ISYGLT}));
    auto item = testkit::QuorvixProcess::WorkbookItem;
    std::string device = testkit::QuorvixProcess::WorkbookDevice(
        "Bus", isyglt::kISYGLTClsid, "COM5:,19200,5", "Room",
        item("Input", "E3", 6) + item("Flags", "MW10,rw", 8));
    q.ServiceFile(q.WriteWorkbook("Bus.opc", device));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
}

// The same on a simulated bus whose input E3 holds 0x5A (90) and MW10 0x1234 (4660).
void StartOnBus(testkit::QuorvixProcess& q, const std::string& terminal, sim::IsygltBus& bus) {
    bus.SetByte(0x0603, 0x5A);
    bus.SetByte(10, 0x12);
    bus.SetByte(11, 0x34);
    StartOnBus(q, terminal);
}

// Quorvix serves an ISYGLT bus through TarvoISYGLT: bus values reach an XML-DA client, and a
// value the client writes lands on the bus.
TEST(IsygltRoad, QuorvixReadsAndWritesBusValues) {
    testkit::QuorvixProcess q;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    sim::IsygltBus bus(pty.master());
    ASSERT_NO_FATAL_FAILURE(StartOnBus(q, pty.DevicePath(), bus));
    road::Client client(q.Port());

    auto reads = [&](const char* id, const char* value) {
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitValue(id, value, 60s, &last)) << id << " reads " << last.Text();
    };
    reads("Bus.Room.Input", "90");
    reads("Bus.Room.Flags", "4660");

    std::string error;
    EXPECT_TRUE(client.Write("Bus.Room.Flags", "xsd:unsignedShort", "43981", &error)) << error;
    EXPECT_TRUE(
        testkit::WaitFor([&] { return bus.Byte(10) == 0xAB && bus.Byte(11) == 0xCD; }, 60s));
    reads("Bus.Room.Flags", "43981");
    EXPECT_EQ(q.StopService(), 0);
}

// The bus misbehaves under Quorvix: it falls silent, then its terminal goes and comes back
// under the same path (an adapter unplugged and plugged in again). STATUS follows the device,
// a write to a failing device is refused at once, and the bus that came back is served again
// within the 5 s retry, with one line on standard error for the lost port.
TEST(IsygltRoad, StatusFollowsTheBusAndAPortThatCameBackIsServedAgain) {
    testkit::QuorvixProcess q;
    const std::filesystem::path path = q.Root() / "ttyBus";
    auto pty = std::make_unique<testkit::PtyPair>();
    ASSERT_TRUE(pty->ok());
    std::filesystem::create_symlink(pty->DevicePath(), path);
    auto bus = std::make_unique<sim::IsygltBus>(pty->master());
    bus->SetByte(0x0603, 0x5A);
    ASSERT_NO_FATAL_FAILURE(StartOnBus(q, path.string()));
    road::Client client(q.Port());

    // A running device's STATUS reads true; a failing one's false, or bad without a value.
    const auto status = [&](bool running) {
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitItem(
            "Bus.STATUS",
            [&](const road::ItemValue& v) {
                return running ? v.Good() && v.value == "true" : !v.Good() || v.value == "false";
            },
            60s, &last))
            << "STATUS reads " << last.Text();
    };
    const auto refused = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        EXPECT_FALSE(client.Write("Bus.Room.Flags", "xsd:unsignedShort", "4660", &error));
        EXPECT_EQ(error, "E_FAIL");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    };
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("Bus.Room.Input", "90", 60s, &last)) << last.Text();
    status(true);

    // A bus that falls silent.
    bus->SetSilent(true);
    status(false);
    refused();
    bus->SetSilent(false);
    status(true);

    // The terminal goes: its path leads nowhere until a new one takes it.
    bus.reset();
    pty.reset();
    std::filesystem::remove(path);
    status(false);
    refused();
    EXPECT_TRUE(client.AwaitItem(
        "Bus.Room.Input", [](const road::ItemValue& v) { return !v.Good(); }, 60s));

    pty = std::make_unique<testkit::PtyPair>();
    ASSERT_TRUE(pty->ok());
    bus = std::make_unique<sim::IsygltBus>(pty->master());
    bus->SetByte(0x0603, 0x77);
    std::filesystem::create_symlink(pty->DevicePath(), path);
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.AwaitValue("Bus.Room.Input", "119", 60s, &last)) << last.Text();
    // Tried again every 5 s: served within that and a margin for a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - back, 15s);
    status(true);
    std::string error;
    EXPECT_TRUE(client.AwaitWrite("Bus.Room.Flags", "xsd:unsignedShort", "43981", 30s, &error))
        << error;
    EXPECT_TRUE(
        testkit::WaitFor([&] { return bus->Byte(10) == 0xAB && bus->Byte(11) == 0xCD; }, 60s));
    EXPECT_EQ(q.StopService(), 0);
    const std::string err = q.ErrFile();
    size_t lost = 0;
    for (size_t at = 0; (at = err.find("COM5 failed while open", at)) != std::string::npos; ++at)
        ++lost;
    EXPECT_EQ(lost, 1u) << err;
}

// The SET BIT and SET BYTE(S) orders the bus received that write the bus address.
size_t WritesOf(sim::IsygltBus& bus, unsigned address) {
    size_t n = 0;
    for (const std::vector<std::uint8_t>& o : bus.Orders()) {
        bool names =
            o.size() > 12 && o[10] == 1 && static_cast<unsigned>(o[11] << 8 | o[12]) == address;
        for (size_t i = 0; o.size() > 11 && o[10] == 5 && i < o[11] && 14 + 3 * i < o.size(); ++i)
            names = names || static_cast<unsigned>(o[12 + 3 * i] << 8 | o[13 + 3 * i]) == address;
        n += names ? 1 : 0;
    }
    return n;
}

// A write the bus never acknowledges (a module that no longer answers) may have reached it: it
// goes out once and fails on its item, never the value the bus still holds as good, and is not
// sent again, also once the module answers; the device and the item beside it stay good all
// along, and a later write lands.
TEST(IsygltRoad, AWriteTheBusNeverAcknowledgesGoesOutOnceAndShowsItsFailureOnItsItem) {
    testkit::QuorvixProcess q;
    testkit::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    sim::IsygltBus bus(pty.master());
    ASSERT_NO_FATAL_FAILURE(StartOnBus(q, pty.DevicePath(), bus));
    road::Client client(q.Port());
    road::ItemValue last;
    ASSERT_TRUE(client.AwaitValue("Bus.Room.Input", "90", 60s, &last)) << last.Text();
    ASSERT_TRUE(client.AwaitValue("Bus.Room.Flags", "4660", 60s, &last)) << last.Text();

    bus.SetDeadAddress(10);
    std::string error;
    ASSERT_TRUE(client.AwaitWrite("Bus.Room.Flags", "xsd:unsignedShort", "43981", 30s, &error))
        << error;
    std::string wrong;
    const std::vector<std::string> names = {"Bus.Room.Input", "Bus.Room.Flags", "Bus.STATUS"};
    // Reads all three; true when Flags shows a failure.
    const auto watch = [&] {
        bool failed = false;
        for (const road::ItemValue& v : client.Read(names)) {
            if (v.name == "Bus.Room.Flags")
                failed = !v.Good();
            else if (!v.Good() || v.value != (v.name == "Bus.STATUS" ? "true" : "90"))
                wrong += " " + v.name + "=" + v.Text();
        }
        return failed;
    };
    EXPECT_TRUE(testkit::WaitFor(watch, 30s));
    EXPECT_TRUE(testkit::WaitFor(
        [&] { return q.Log().find("Write of item 'Flags' failed") != std::string::npos; }, 30s))
        << q.Log();
    // The bus reads on; the failure stays on the item, and once the module answers the write
    // still does not go again.
    const auto readsOn = [&] {
        const size_t before = bus.Orders().size();
        EXPECT_TRUE(bus.WaitForOrders(before + 3));
    };
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(watch());
    readsOn();
    bus.SetDeadAddress(-1);
    readsOn();
    EXPECT_TRUE(watch());
    EXPECT_EQ(WritesOf(bus, 10), 1u);
    EXPECT_EQ(bus.Byte(10), 0x12);
    EXPECT_EQ(bus.Byte(11), 0x34);
    EXPECT_EQ(wrong.substr(0, 300), "");

    ASSERT_TRUE(client.AwaitWrite("Bus.Room.Flags", "xsd:unsignedShort", "4661", 30s, &error))
        << error;
    EXPECT_TRUE(client.AwaitValue("Bus.Room.Flags", "4661", 30s, &last)) << last.Text();
    EXPECT_EQ(bus.Byte(11), 0x35);
    EXPECT_EQ(WritesOf(bus, 10), 2u);
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
