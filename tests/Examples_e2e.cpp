// Every example workbook of examples/ is clean for `Quorvix --check` and serves its items: the
// real Quorvix and communication server on the project's simulators and test peers (snap7's S7
// server, pymodbus's slave, the coupler stand-in) or the server's own simulation.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/wago/EthernetFPCWorker.h"
#include "platform/registry/Registry.h"
#include "sim/modbus/ModbusSlaveProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

namespace {

using namespace std::chrono_literals;
using Framing = sim::ModbusSlaveProcess::Framing;

// The peers an example runs against, kept for the test's length.
struct Peers {
    sim::S7TestServerProcess s7;
    sim::ModbusSlaveProcess modbus;
};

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
         return {};
     },
     {{"Coupler.Words.Register", "4660"}, {"Coupler.Words.Flag", ""}}},
    {"saia.opc", TARVO_SAIA, nullptr, {{"Pcd.Media.Register", "0"}, {"Pcd.Media.Flag", ""}}},
    {"drovex.opc",
     TARVO_DROVEX,
     [](Peers&, testkit::QuorvixProcess& q, std::string& text, bool&) -> std::string {
         Replace(text, "/var/tmp/quorvix-example-tank.dat", (q.Root() / "Tank.dat").string());
         return {};
     },
     {{"Tank.Values.Level", "0"}, {"Tank.Values.Note", ""}}},
};

// The file's name for test listings, not the object's bytes.
void PrintTo(const Example& example, std::ostream* out) {
    *out << example.file;
}

class Examples : public ::testing::TestWithParam<Example> {};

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
    Peers peers;
    bool failed = false;
    if (example.prepare)
        if (std::string skip = example.prepare(peers, q, text, failed); !skip.empty())
            GTEST_SKIP() << skip;
    ASSERT_FALSE(failed) << "the peer did not start: " << peers.s7.Error() << peers.modbus.Error();
    const std::string path = (q.Root() / example.file).string();
    std::ofstream(path) << text;

    std::string err;
    EXPECT_EQ(q.Run({"--check", path}, &err), 0) << err;
    EXPECT_NE(err.find("0 entries refused or corrected"), std::string::npos) << err;

    q.ServiceFile(path);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    EXPECT_EQ(q.ErrFile(), "") << "a clean workbook names nothing";
    road::Client client(q.Port());
    for (const auto& [item, value] : example.reads) {
        road::ItemValue last;
        EXPECT_TRUE(client.AwaitItem(
            item,
            [&](const road::ItemValue& v) {
                return v.Good() && (value.empty() || v.value == value);
            },
            30s, &last))
            << item << " " << last.Text();
    }
    EXPECT_EQ(q.StopService(), 0);
}

INSTANTIATE_TEST_SUITE_P(Workbooks, Examples, ::testing::ValuesIn(kExamples),
                         [](const ::testing::TestParamInfo<Example>& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             for (char& c : name)
                                 if (c == '-')
                                     c = '_';
                             return name;
                         });

}  // namespace
