// TarvoSAIA as Quorvix meets it: the real program registered and started by activation, and
// Quorvix reading and writing PCD values over XML-DA through it and the stand-in S-Comm library.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/XParser.h"
#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SaiaProgram.h"
#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"

using namespace platform;
using namespace saia;
using namespace std::chrono_literals;

namespace {

const std::string kClsid = "{EC5ACAC5-BA2E-4280-9EE2-5402FAC7B943}";

TEST(TarvoSAIA, RegServerWritesTheDriverKeyAndTheClass) {
    testkit::TempRoot root;
    EXPECT_EQ(StringFromCLSID(kClsidSCOMM), kClsid);
    EXPECT_EQ(testkit::TarvoProcess(TARVO_SAIA, {"-RegServer"}).Wait(), 0);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "Tarvo\\" + kClsid, ""), "SAIA S-Comm");
    EXPECT_EQ(LocalServerPath(kClsidSCOMM), std::string(TARVO_SAIA));
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TarvoSAIA.SCOMM\\CurVer", ""),
              "TarvoSAIA.SCOMM.1");
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TarvoSAIA.SCOMM.1\\CLSID", ""), kClsid);
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "TarvoSAIA.SCOMM.1", ""), "SCOMM Class");
    EXPECT_EQ(Registry::GetString(Hive::ClassesRoot, "AppID\\TarvoSAIA.EXE", "AppID"),
              "{42C88914-C543-4F5A-8C95-73AA770812DE}");

    EXPECT_EQ(testkit::TarvoProcess(TARVO_SAIA, {"-UnregServer"}).Wait(), 0);
    EXPECT_FALSE(Registry::KeyExists(Hive::ClassesRoot, "Tarvo\\" + kClsid));
    EXPECT_FALSE(LocalServerPath(kClsidSCOMM));
}

TEST(TarvoSAIA, TheClassAnswersByClassId) {
    testkit::TempRoot root;
    ASSERT_EQ(testkit::TarvoProcess(TARVO_SAIA, {"-RegServer"}).Wait(), 0);
    auto object = testkit::Create(kClsidSCOMM);
    ASSERT_TRUE(object);
    Bstr name;
    ASSERT_EQ(object->GetTypeName(name.Put()), S_OK);
    EXPECT_EQ(name.Utf8(), "SAIA S-Comm");
    std::int32_t code = 0;
    ASSERT_EQ(object->GetProtocolCode(&code), S_OK);
    EXPECT_EQ(code, 18);
    Bstr items;
    ASSERT_EQ(object->GetSpecialItems(items.Put()), S_OK);
    EXPECT_EQ(items.Utf8(),
              "PLC-Status\nPLC-Info\nSetMode (0=Offline, 1=Online)\nLogWriteJobs (0=NO, 1=YES)\n"
              "LogReadJobs (0=NO, 1=YES)\nLogCommunication (0=NO, 1=YES)\n"
              "LogLowLevelAPI (0=NO, 1=YES)");
}

TEST(TarvoSAIA, QuorvixReadsAndWritesPcdValuesOverXmlDa) {
    testkit::QuorvixProcess q;
    q.UseFreePort();
    // The stand-in library in the server's folder setting.
    Registry::SetString(Hive::LocalMachine, kSettingsKey, kLibraryValue, SCOMM_STAND_IN);
    ASSERT_TRUE(q.RegisterTarvo(kClsidSCOMM, TARVO_SAIA, "SAIA S-Comm"));
    // Integers of the device's own conversion, read every 10 ms.
    auto item = [](const char* name, const char* address) {
        return testkit::QuorvixProcess::WorkbookItemWith(name, address, 3, 0, 10);
    };
    q.ServiceFile(q.WriteWorkbook(
        "Saia.opc",
        testkit::QuorvixProcess::WorkbookDevice("Pcd", kClsidSCOMM, "1,2,3", "G",
                                                item("R10", "R10,rw") + item("F3", "F3,rw")) +
            testkit::QuorvixProcess::WorkbookDevice("Sim", kClsidSCOMM,
                                                    std::string(35, ',') + "OFFLINE", "G",
                                                    item("DB4", "DB4[10],rw"))));
    ASSERT_TRUE(q.StartService()) << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("Pcd.G.R10", "0", 60s, &last)) << last.Text() << q.Log();
    struct Case {
        const char* item;
        const char* value;
        const char* expected;
    };
    const Case cases[] = {
        {"Pcd.G.R10", "4711", "4711"},
        {"Pcd.G.F3", "1", "true"},
        {"Sim.G.DB4", "815", "815"},  // echoed by the simulated PCD
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(client.Write(c.item, "xsd:int", c.value, &error)) << c.item << ": " << error;
        EXPECT_TRUE(client.AwaitValue(c.item, c.expected, 60s, &last))
            << c.item << ": " << last.Text();
    }
    EXPECT_EQ(q.StopService(), 0);
}

// Devices whose texts name one channel record, one on the PCD and one OFFLINE, in both orders
// of the workbook: each runs as its own text says (the stand-in serves one channel at a time, so
// the PCD is read back through its own device).
TEST(TarvoSAIA, DevicesOfOneRecordRunAsTheirOwnTextSaysInBothOrders) {
    const std::string record = "1,2,3";
    for (const bool pcdFirst : {true, false}) {
        SCOPED_TRACE(pcdFirst ? "the PCD's device first" : "the OFFLINE device first");
        testkit::QuorvixProcess q;
        q.UseFreePort();
        Registry::SetString(Hive::LocalMachine, kSettingsKey, kLibraryValue, SCOMM_STAND_IN);
        ASSERT_TRUE(q.RegisterTarvo(kClsidSCOMM, TARVO_SAIA, "SAIA S-Comm"));
        auto device = [](const char* name, const std::string& text) {
            return testkit::QuorvixProcess::WorkbookDevice(
                name, kClsidSCOMM, text, "G",
                testkit::QuorvixProcess::WorkbookItemWith("R10", "R10,rw", 10, 0, 10));
        };
        // 36 fields: the record's three, then the mode.
        const std::string pcd = device("Pcd", record);
        const std::string twin = device("Twin", record + std::string(32, ',') + ",OFFLINE");
        const std::string book = q.WriteWorkbook("Saia.opc", pcdFirst ? pcd + twin : twin + pcd);
        std::string err;
        EXPECT_EQ(q.Run({"--check", book}, &err), 0) << err;
        q.ServiceFile(book);
        ASSERT_TRUE(q.StartService()) << q.Log();
        road::Client client(q.Port());
        road::ItemValue last;
        std::string error;
        // Right after the start the device may not run yet, and a write is refused until it does.
        ASSERT_TRUE(client.AwaitWrite("Pcd.G.R10", "xsd:int", "4711", 60s, &error)) << error;
        EXPECT_TRUE(client.AwaitValue("Pcd.G.R10", "4711", 60s, &last)) << last.Text();
        EXPECT_TRUE(client.AwaitValue("Twin.G.R10", "0", 60s, &last)) << last.Text();
        ASSERT_TRUE(client.Write("Twin.G.R10", "xsd:int", "999", &error)) << error;
        EXPECT_TRUE(client.AwaitValue("Twin.G.R10", "999", 60s, &last)) << last.Text();
        ASSERT_TRUE(client.Write("Pcd.G.R10", "xsd:int", "5", &error)) << error;
        EXPECT_TRUE(client.AwaitValue("Pcd.G.R10", "5", 60s, &last)) << last.Text();
        EXPECT_TRUE(client.AwaitValue("Twin.G.R10", "999", 60s, &last)) << last.Text();
        EXPECT_EQ(q.StopService(), 0);
    }
}

}  // namespace
