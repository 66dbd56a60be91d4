// Every example workbook of examples/ is clean for `Quorvix --check` and serves its items: the
// real Quorvix and communication server on the project's simulators and test peers (snap7's S7
// server, pymodbus's slave, the coupler stand-in, the ISYGLT and RY bus simulators, the soft PLC
// runtime's stand-in, the Vistrel network server, the EPIS control's stand-in) or the server's
// own simulation.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/brask/QuillexWorker.h"
#include "drivers/epis/EpisControlAbi.h"
#include "drivers/rybus/RYIoLibrary.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "platform/registry/Registry.h"
#include "sim/isyglt/IsygltBus.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "sim/rybus/RyBusProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "sim/softplc/SoftPlcProcess.h"
#include "sim/vistrel/VistrelSimProcess.h"
#include "testkit/Paths.h"
#include "testkit/PtyPair.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"

namespace {

using namespace std::chrono_literals;
using Framing = sim::ModbusSlaveProcess::Framing;
using platform::Hive;
using platform::Registry;

// The peers an example runs against, kept for the test's length.
struct Peers {
    sim::S7TestServerProcess s7;
    sim::ModbusSlaveProcess modbus;
    // Must stay declared above isyglt: members are destroyed in reverse order, so the bus built on
    // this pair's master ends while the pair still exists.
    testkit::PtyPair pty;
    std::unique_ptr<sim::IsygltBus> isyglt;  // on the pair's master, ended before it
    sim::SoftPlcProcess softPlc;
    sim::VistrelSimProcess vistrel;
    sim::RyBusProcess ry;
};

// Names of the runtimes' shared objects that no other test run meets.
std::string NamePrefix() {
    // The process id keeps test programs running at the same time apart. Within one process each
    // call gives the same text, so a caller may ask again instead of keeping the result.
    return "quorvixexample" + std::to_string(::getpid()) + "-";
}

// One row of the table below and the parameter of one test. The prepare member may be null when
// the example needs no peer. It reports a missing prerequisite through its returned text (a skip)
// and a setup that went wrong through failed (a test failure).
struct Example {
    const char* file;
    const char* server;  // the program to register
    // Starts the peer and gives the workbook text what the test's peer needs (its port, a
    // data file in the test's root); an empty reason to go on, else why the test skips.
    std::function<std::string(Peers&, testkit::QuorvixProcess&, std::string& text, bool& failed)>
        prepare;
    // Items and the value each reads ("" for any good value).
    std::vector<std::pair<std::string, std::string>> reads;
};

// Replaces the first occurrence only, and leaves the text as it is, without any report, when from
// is not found. The callers' search texts must therefore match the example workbooks letter for
// letter; after an edit there, the test would run with the workbook's own port or path.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    if (const auto at = text.find(from); at != std::string::npos)
        text.replace(at, from.size(), to);
}

const Example kExamples[] = {
    {"siemens-offline.opc",
     TARVO_SIEMENS,
     nullptr,
     {{"Press.Values.Int", "0"}, {"Press.Values.Words", "0,0,0,0"}, {"Press.Values.Bit", ""}}},
    {"siemens-s7.opc",
     TARVO_SIEMENS,
     [](Peers& p, testkit::QuorvixProcess&, std::string&, bool& failed) -> std::string {
         if (!sim::S7TestServerProcess::Available())
             return "the S7 test server is not built (no snap7 source)";
         // The chain runs left to right and stops at the first failure, so the port is read only
         // after a successful start; port 0 is asked for, and Port() tells which one to store.
         // Values are laid down high byte first: FB 2E is 0xFB2E, 64302 unsigned and -1234 as a
         // signed 16-bit word, and FD E8 is 65000, the last of the four words.
         failed =
             !p.s7.Start({"--address", "127.0.0.1", "--port", "0", "--mk", "64", "--db", "1:64"}) ||
             !p.s7.Set("MK", 0, 6, {0xFB, 0x2E}) ||
             !p.s7.Set("DB", 1, 4, {0, 1, 0, 2, 0, 3, 0xFD, 0xE8}) ||
             !platform::Registry::SetDword(platform::Hive::LocalMachine,
                                           "SOFTWARE\\Quorvix\\TarvoSiemens\\S7", "Port",
                                           static_cast<std::uint32_t>(p.s7.Port()));
         return {};
     },
     {{"Press.Values.Int", "-1234"}, {"Press.Values.Words", "1,2,3,65000"}}},
    {"modbus.opc",
     TARVO_MODBUS,
     [](Peers& p, testkit::QuorvixProcess&, std::string& text, bool& failed) -> std::string {
         if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
             return why;
         failed = !p.modbus.Start(Framing::Tcp) || !p.modbus.Set("hr", 10, {1450}) ||
                  !p.modbus.Set("co", 0, {1});
         // Done after the start, since the port is known only then. The commas and the address in
         // the search text keep a 5020 elsewhere in the workbook from being changed.
         Replace(text, ",127.0.0.1,5020,", ",127.0.0.1," + std::to_string(p.modbus.Port()) + ",");
         return {};
     },
     {{"Pump.Values.Speed", "1450"}, {"Pump.Values.Running", ""}}},
    {"wago.opc",
     TARVO_WAGO,
     [](Peers& p, testkit::QuorvixProcess&, std::string&, bool& failed) -> std::string {
         if (std::string why; !sim::ModbusSlaveProcess::Available(Framing::Tcp, &why))
             return why;
         // A coupler's size registers: 4 analog output words, 2 analog input words, 16
         // digital outputs and 8 digital inputs.
         failed =
             !p.modbus.Start(Framing::Tcp, 0x3100) ||
             !p.modbus.Set("hr", 0x1022, {64, 32, 16, 8}) || !p.modbus.Set("hr", 4100, {4660}) ||
             !platform::Registry::SetDword(
                 platform::Hive::LocalMachine, wago::CEthernetFPCWorker::kPortKey,
                 wago::CEthernetFPCWorker::kPortValue, static_cast<std::uint32_t>(p.modbus.Port()));
         // The text stays untouched here: this server is given the peer's port through the
         // registry value set above.
         return {};
     },
     {{"Coupler.Words.Register", "4660"}, {"Coupler.Words.Flag", ""}}},
    {"saia.opc", TARVO_SAIA, nullptr, {{"Pcd.Media.Register", "0"}, {"Pcd.Media.Flag", ""}}},
    {"drovex.opc",
     TARVO_DROVEX,
     [](Peers&, testkit::QuorvixProcess& q, std::string& text, bool&) -> std::string {
         // Points the workbook at a data file in this test's own root, so the run neither reads
         // nor changes the fixed path named in the example.
         Replace(text, "/var/tmp/quorvix-example-tank.dat", (q.Root() / "Tank.dat").string());
         return {};
     },
     {{"Tank.Values.Level", "0"}, {"Tank.Values.Note", ""}}},
    {"isyglt.opc",
     TARVO_ISYGLT,
     [](Peers& p, testkit::QuorvixProcess&, std::string&, bool& failed) -> std::string {
         failed = !p.pty.ok() || !testkit::MapSerialPort("COM5", p.pty.DevicePath());
         // Leaves before a bus is built on a pair that is not usable. The empty reason means no
         // skip, so the caller goes on to its check of failed and the test fails.
         if (failed)
             return {};
         p.isyglt = std::make_unique<sim::IsygltBus>(p.pty.master());
         // 0x5A is 90, the value expected of Bus.Room.Input.
         p.isyglt->SetByte(0x0603, 0x5A);  // input byte 3
         // 0x12 followed by 0x34 makes 0x1234, which is 4660 as Bus.Room.Flags reads it.
         p.isyglt->SetByte(10, 0x12);      // flag word 10, high byte first
         p.isyglt->SetByte(11, 0x34);
         return {};
     },
     {{"Bus.Room.Input", "90"}, {"Bus.Room.Flags", "4660"}}},
    {"brask.opc",
     TARVO_BRASK,
     [](Peers& p, testkit::QuorvixProcess&, std::string&, bool& failed) -> std::string {
         const std::string prefix = NamePrefix();
         // The same prefix goes into the registry and to the peer, so both sides name the same
         // shared objects. The bytes differ in order by area: 01 02 in the flags reads as 0x0102,
         // 258, while 34 12 in the data word reads as 0x1234, 4660.
         failed = !Registry::SetString(Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux",
                                       "NamePrefix", prefix) ||
                  !Registry::SetString(Hive::LocalMachine, brask::kSettingsKey,
                                       brask::kLibraryValue, DORNA32_LIBRARY) ||
                  !p.softPlc.Start({"--prefix", prefix}) ||
                  p.softPlc.Command("set M 0 10 0102") != "ok" ||
                  p.softPlc.Command("set D 5 0 3412") != "ok";  // data words low byte first
         return {};
     },
     {{"Soft.Plc.Flags", "258"}, {"Soft.Plc.Word", "4660"}, {"Soft.Plc.Bit", ""}}},
    {"vistrel.opc",
     TARVO_VISTREL,
     [](Peers& p, testkit::QuorvixProcess&, std::string& text, bool& failed) -> std::string {
         failed = !p.vistrel.Start() || !p.vistrel.Set("Level", "42.5") ||
                  !p.vistrel.Set("Setpoint", "40");
         Replace(text, "127.0.0.1,2200,", "127.0.0.1," + std::to_string(p.vistrel.Port()) + ",");
         return {};
     },
     {{"Vis.Plant.Level", "42.5"}, {"Vis.Plant.Setpoint", "40"}}},
    {"epis.opc",
     TARVO_EPIS,
     [](Peers&, testkit::QuorvixProcess&, std::string&, bool& failed) -> std::string {
         failed =
             !Registry::SetString(Hive::ClassesRoot, epis::kControlClassKey, "", EPIS_STAND_IN);
         return {};
     },
     {{"Emd.Memory.Word", ""}, {"Emd.Memory.Bit", ""}, {"Emd.Memory.Double", ""}}},
    {"rybus.opc",
     RYSVR_EXE,
     [](Peers& p, testkit::QuorvixProcess& q, std::string&, bool& failed) -> std::string {
         const auto project = q.Root() / "project";
         std::filesystem::create_directories(project);
         const char* key = "SOFTWARE\\Quorvix\\RY_IO";
         failed =
             !Registry::SetString(Hive::LocalMachine, key, "ProjectFolder", project.string()) ||
             !Registry::SetString(Hive::LocalMachine, key, "NamePrefix", NamePrefix()) ||
             !Registry::SetString(Hive::LocalMachine, rybus::kRysvrSettingsKey, "Library",
                                  RYIO_LIB) ||
             !p.ry.Start() || !testkit::MapSerialPort("COM1", p.ry.DevicePath());
         // The peer takes its setup line by line, and once anything has failed, the start
         // included, no further command is sent. The 321 of the last line is what Bus.Kessel.Flow
         // is expected to read.
         for (const char* line :
              {"interface Kessel 1", "astation 1 TELO 2.0", "digital 1 5 1", "analog 1 2 321"})
             failed = failed || p.ry.Command(line) != "ok";
         return {};
     },
     {{"Bus.Kessel.Flow", "321"}, {"Bus.Kessel.Pump", "true"}}},
};

// The file's name for test listings, not the object's bytes.
void PrintTo(const Example& example, std::ostream* out) {
    *out << example.file;
}

class Examples : public ::testing::TestWithParam<Example> {};

// Each example passes through the same steps: prepare the peer and adapt the text, check the
// adapted workbook with --check, then serve that same file and read its items over the network.
TEST_P(Examples, AreCleanAndServeTheirItems) {
    const Example& example = GetParam();
    testkit::QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({example.server}));
    std::ifstream in(testkit::SourceDir() / "examples" / example.file);
    ASSERT_TRUE(in) << example.file;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    // Declared after q, so on an early return the peers end before q does. On the full path the
    // service is stopped while they still run.
    Peers peers;
    // Stays false for a prepare that has nothing to report, as with drovex.opc.
    bool failed = false;
    // A null prepare leaves an empty std::function, and calling that would throw. GTEST_SKIP
    // returns from the test, so nothing below runs without its peer.
    if (example.prepare)
        if (std::string skip = example.prepare(peers, q, text, failed); !skip.empty())
            GTEST_SKIP() << skip;
    ASSERT_FALSE(failed) << "the peer did not start: " << peers.s7.Error() << peers.modbus.Error()
                         << peers.vistrel.Error();
    const std::string path = (q.Root() / example.file).string();
    // The unnamed stream is closed at the end of this statement, so the whole text is in the file
    // before another process opens it.
    std::ofstream(path) << text;

    std::string err;
    // Both the exit code and the summary line are checked.
    EXPECT_EQ(q.Run({"--check", path}, &err), 0) << err;
    EXPECT_NE(err.find("0 entries refused or corrected"), std::string::npos) << err;

    q.ServiceFile(path);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    EXPECT_EQ(q.ErrFile(), "") << "a clean workbook names nothing";
    road::Client client(q.Port());
    for (const auto& read : example.reads) {
        const std::string& item = read.first;
        road::ItemValue last;
        // Values are compared as text, so 42.5 must arrive written just so. Each item has up to 30
        // seconds to turn good, and a miss does not keep the remaining items from being tried.
        EXPECT_TRUE(client.AwaitItem(
            item,
            [&read](const road::ItemValue& v) {
                return v.Good() && (read.second.empty() || v.value == read.second);
            },
            30s, &last))
            << item << " " << last.Text();
    }
    EXPECT_EQ(q.StopService(), 0);
}

INSTANTIATE_TEST_SUITE_P(Workbooks, Examples, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) {
                             std::string name = info.param.file;
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, and each must be unique: siemens-offline.opc is
                             // cut at the dot and becomes siemens_offline. Two files differing
                             // only in their extension, or in - against _, would clash.
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
