// S7 PLCs over a serial line end to end: an XML-DA client, Quorvix, IXTarvo, TarvoSiemens and
// its two MPI classes, one device through an MPI PC adapter on "COM1" and one over PPI on
// "COM2" (the Lite class, which probes the cable first). Both lines end at the serial stand-in,
// which hands every S7 request to snap7's server. Values written over XML-DA land in the PLC's
// memory and read back; values set in the PLC reach the client. With no PLC at all, the STATUS
// of the Siemens classes whose open only takes a port or prepares a connection stays false.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "sim/s7serial/S7SerialSimProcess.h"
#include "sim/s7server/S7TestServerProcess.h"
#include "testkit/LossyLine.h"
#include "testkit/Paths.h"
#include "testkit/PtyPair.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"
#include "testkit/ValueAges.h"
#include "testkit/WaitFor.h"

using namespace std::chrono_literals;
using testkit::QuorvixProcess;
using testkit::WaitFor;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto Item = &QuorvixProcess::WorkbookItem;

std::string Device(const char* name, siemens::SiemensClassIndex index, const char* connection) {
    return QuorvixProcess::WorkbookDevice(
        name, siemens::kClasses[index].clsid, connection, "Plc",
        Item("Word", "DB1.DBW6,rw", 8) + Item("Flags", "MW10,rw", 8) + Item("Out", "AW4,rw", 8));
}

class S7MpiRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!sim::S7TestServerProcess::Available())
            GTEST_SKIP() << "no snap7";
        ASSERT_TRUE(server.Start({"--address", "127.0.0.35", "--port", "0", "--db", "1:256", "--mk",
                                  "64", "--pa", "64", "--pe", "64"}))
            << server.Error();
        std::string behind = server.Address() + ":" + std::to_string(server.Port());
        ASSERT_TRUE(mpi.Start("mpi", behind)) << mpi.Error();
        ASSERT_TRUE(ppi.Start("ppi", behind)) << ppi.Error();
        q.UseFreePort();
        ASSERT_TRUE(testkit::MapSerialPort("COM1", mpi.DevicePath()));
        ASSERT_TRUE(testkit::MapSerialPort("COM2", ppi.DevicePath()));
        ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
        q.ServiceFile(q.WriteWorkbook(
            "S7MPI.opc", Device("Press", siemens::kS7MPI, "COM1:,19200,2,0") +
                             Device("Mixer", siemens::kS7MPILite, "COM2:,9600,2,0,25,1")));
        ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
        client = std::make_unique<road::Client>(q.Port());
    }

    sim::S7TestServerProcess server;
    sim::S7SerialSimProcess mpi, ppi;
    QuorvixProcess q;
    std::unique_ptr<road::Client> client;
};

TEST_F(S7MpiRoad, WrittenValuesLandInThePlcAndReadBack) {
    // Both devices reach the one PLC: each writes its own items.
    struct Case {
        const char* id;
        const char* value;
        const char* area;
        int byte;
        Bytes bytes;
    } cases[] = {
        {"Press.Plc.Word", "4112", "DB", 6, {0x10, 0x10}},
        {"Press.Plc.Flags", "43981", "MK", 10, {0xAB, 0xCD}},
        {"Press.Plc.Out", "258", "PA", 4, {0x01, 0x02}},
        {"Mixer.Plc.Word", "4112", "DB", 6, {0x10, 0x10}},
        {"Mixer.Plc.Flags", "4660", "MK", 10, {0x12, 0x34}},
        {"Mixer.Plc.Out", "772", "PA", 4, {0x03, 0x04}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::string error;
        // The first write waits until the device runs.
        ASSERT_TRUE(client->AwaitWrite(c.id, "xsd:unsignedShort", c.value, 60s, &error))
            << error << "\n"
            << q.Log();
        road::ItemValue last;
        EXPECT_TRUE(client->AwaitValue(c.id, c.value, 60s, &last)) << "reads " << last.Text();
        EXPECT_TRUE(WaitFor(
            [&] {
                return server.Get(c.area, c.area == std::string("DB") ? 1 : 0, c.byte, 2) ==
                       c.bytes;
            },
            60s));
    }
    // A value set in the PLC reaches the clients of both devices.
    ASSERT_TRUE(server.Set("DB", 1, 6, {0x00, 0x2A}));
    for (const char* id : {"Press.Plc.Word", "Mixer.Plc.Word"}) {
        EXPECT_TRUE(client->AwaitValue(id, "42", 60s)) << id;
    }
}

// STATUS follows its device: with no PLC answering, it is never true, whether the class's
// open takes only a port (a line nobody answers, or none at all) or only prepares a connection
// that the first request opens.
TEST(SiemensStatus, IsNotTrueWhileNoPlcAnswers) {
    testkit::PtyPair silentLine;
    ASSERT_TRUE(silentLine.ok()) << silentLine.Error();
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(testkit::MapSerialPort("COM3", silentLine.DevicePath()));
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    // A port held bound but not listening: a connect to it is refused.
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string closed = std::to_string(ntohs(address.sin_port));
    struct Case {
        const char* name;
        siemens::SiemensClassIndex index;
        std::string connection;
        const char* word;
    } cases[] = {
        {"PpiLite", siemens::kS7MPILite, "COM3:,9600,2,0,25,1", "DB1.DBW6,rw"},
        {"MpiNone", siemens::kS7MPI, "<none>,19200,2,0", "DB1.DBW6,rw"},
        {"LanLite", siemens::kS5Lan, "127.0.0.1," + closed + ",1,1", "DB1.DW3,rw"},
        {"H1OverTcp", siemens::kS5TCPIP, "0.0.0.0,0,,,,,1", "DB1.DW3,rw"},
        {"As511None", siemens::kAS511, "<none>", "DB1.DW3,rw"},
        {"Rk512None", siemens::kRK512_3964R, "<none>,19200", "DB1.DW3,rw"},
    };
    std::string workbook;
    std::vector<std::string> ids;
    for (const Case& c : cases) {
        workbook += QuorvixProcess::WorkbookDevice(c.name, siemens::kClasses[c.index].clsid,
                                                   c.connection, "Plc", Item("Word", c.word, 8));
        ids.push_back(std::string(c.name) + ".STATUS");
        ids.push_back(std::string(c.name) + ".Plc.Word");
    }
    q.ServiceFile(q.WriteWorkbook("NoPlc.opc", workbook));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    int reads = 0, wrong = 0;
    std::string first;
    std::set<std::string> names;
    for (const auto end = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < end;) {
        for (const road::ItemValue& v : client.Read(ids)) {
            ++reads;
            const bool status = v.name.find(".STATUS") != std::string::npos;
            if ((status ? v.Good() && v.value == "true" : v.Good()) && ++wrong == 1)
                first = v.name + " reads " + v.Text() + " at read " + std::to_string(reads);
            if (status ? v.Good() && v.value == "true" : v.Good())
                names.insert(v.name);
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(reads, 0);
    std::string all;
    for (const std::string& n : names)
        all += n + " ";
    EXPECT_EQ(wrong, 0) << first << "; all: " << all;
    ::close(held);
}

// The MPI line through a lossy relay: 0.2 % of the bytes each way lost and 0.2 % held 2.1 s, none
// changed. The PLC's word changes every 250 ms and a client writes the flags every 2 s. No good
// read carries a word replaced longer ago than the read rate plus the line's time-out (with a
// margin for Quorvix's own pass), a written value reads good only once the PLC holds it, and the
// items read again once the line is clean. Lighter noise than the other serial lines get: any
// block lost or late sets the adapter and the connection up again, some 300 bytes that must all
// come through (a held byte outlasts every character time), once every 5 s; at 1 % that rarely
// happens within a minute.
TEST(S7MpiLossy, NoGoodReadIsPastItsBoundNorAWriteShownBeforeThePlcHasIt) {
    if (!sim::S7TestServerProcess::Available())
        GTEST_SKIP() << "no snap7";
    constexpr int kRateMs = 500;
    constexpr auto kBound = std::chrono::milliseconds(kRateMs) + 5000ms + 1500ms;
    sim::S7TestServerProcess server;
    ASSERT_TRUE(
        server.Start({"--address", "127.0.0.36", "--port", "0", "--db", "1:256", "--mk", "64"}))
        << server.Error();
    sim::S7SerialSimProcess mpi;
    ASSERT_TRUE(mpi.Start("mpi", server.Address() + ":" + std::to_string(server.Port())))
        << mpi.Error();
    testkit::LossyLine line(mpi.DevicePath(), {0.2, 0.2, 2100ms, 99});
    ASSERT_TRUE(line.ok());
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(testkit::MapSerialPort("COM1", line.DevicePath()));
    ASSERT_TRUE(q.Register({TARVO_SIEMENS}));
    q.ServiceFile(q.WriteWorkbook(
        "Lossy.opc",
        QuorvixProcess::WorkbookDevice(
            "Press", siemens::kClasses[siemens::kS7MPI].clsid, "COM1:,19200,2,0", "Plc",
            QuorvixProcess::WorkbookItemWith("Word", "DB1.DBW6", 8, 0, kRateMs) +
                QuorvixProcess::WorkbookItemWith("Flags", "MW10,rw", 8, 0, kRateMs))));
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    const std::string word = "Press.Plc.Word", flags = "Press.Plc.Flags";

    testkit::ValueAges ages;
    int next = 1;
    auto change = [&] {
        const int v = next++;
        ASSERT_TRUE(server.Set("DB", 1, 6,
                               {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}));
        ages.Set(word, v);
    };
    change();
    ASSERT_TRUE(client.AwaitValue(word, "1", 60s)) << q.Log();

    int good = 0, old = 0, written = 0, goodFlags = 0, early = 0;
    std::string first;
    auto nextWrite = std::chrono::steady_clock::now();
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < end;) {
        change();
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        for (const std::string& m : ages.Read(client, kBound, good, old))
            if (first.empty())
                first = m;
        if (std::chrono::steady_clock::now() >= nextWrite) {
            // Written values count up from 1; nothing else changes the flags.
            client.Write(flags, "xsd:unsignedShort", std::to_string(++written));
            nextWrite = std::chrono::steady_clock::now() + 2s;
        }
        const auto got = client.Read({flags});
        if (got.size() == 1 && got[0].Good() && got[0].value != "0") {
            ++goodFlags;
            // Read after the item: a value the PLC has not yet was shown before it landed.
            const auto held = server.Get("MK", 0, 10, 2);
            ASSERT_TRUE(held && held->size() == 2);
            if (std::stoi(got[0].value) > ((*held)[0] << 8 | (*held)[1]) && ++early == 1 &&
                first.empty())
                first = flags + " read good with " + got[0].value + " before the PLC held it";
        }
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GT(good, 0);
    EXPECT_GT(goodFlags, 0);
    EXPECT_GT(line.Lost(), 0);
    EXPECT_EQ(old, 0) << first;
    EXPECT_EQ(early, 0) << first;
    // Once the line is clean the item reads the PLC's word again.
    line.SetNoise({});
    EXPECT_TRUE(ages.AllHeld(client, 60s)) << q.Log();
    std::printf("[ lossy    ] MPI: %d good reads, %d bytes lost, %d held\n", good, line.Lost(),
                line.Held());
}

}  // namespace
