// TarvoSAIA as Quorvix meets it: the real program registered and started by activation, and
// Quorvix reading and writing PCD values over XML-DA through it and the stand-in S-Comm library.

#include <gtest/gtest.h>

#include <string>

#include "base/XParser.h"
#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SaiaProgram.h"
#include "platform/activation/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/registry/Registry.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/TarvoProcess.h"
#include "testkit/TempRoot.h"
#include "testkit/WaitFor.h"
#include "testkit/XmlDaClient.h"

using namespace platform;
using namespace saia;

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

std::string ReadValue(std::uint16_t port, const std::string& item) {
    auto r =
        testkit::PostSoap(port, testkit::Envelope(std::string("<Read xmlns=\"") + testkit::kDaNs +
                                                  "\"><ItemList><Items "
                                                  "ItemName=\"" +
                                                  item + "\"/></ItemList></Read>"));
    const std::string& body = r.body;
    const size_t at = body.find("<Value");
    if (at == std::string::npos || body.find("ResultID") != std::string::npos)
        return std::string();
    const size_t from = body.find('>', at);
    const size_t to = body.find("</Value>", from);
    return from == std::string::npos || to == std::string::npos
               ? std::string()
               : body.substr(from + 1, to - from - 1);
}

bool WriteValue(std::uint16_t port, const std::string& item, int value) {
    auto r = testkit::PostSoap(
        port, testkit::Envelope(std::string("<Write xmlns=\"") + testkit::kDaNs +
                                "\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                                "ReturnValuesOnReply=\"false\"><ItemList><Items ItemName=\"" +
                                item + "\"><Value xsi:type=\"xsd:int\">" + std::to_string(value) +
                                "</Value></Items></ItemList></Write>"));
    return r.status == 200 && r.body.find("ResultID") == std::string::npos;
}

TEST(TarvoSAIA, QuorvixReadsAndWritesPcdValuesOverXmlDa) {
    testkit::QuorvixProcess q;
    q.UseFreePort();
    // The stand-in library in the server's folder setting.
    Registry::SetString(Hive::LocalMachine, kSettingsKey, kLibraryValue, SCOMM_STAND_IN);
    ASSERT_TRUE(q.RegisterTarvo(kClsidSCOMM, TARVO_SAIA, "SAIA S-Comm"));
    const std::string item = "\" DataType=\"3\" Conversion=\"0\" Readrate=\"10\" Format=\"0\"/>\n";
    q.ServiceFile(q.WriteWorkbook(
        "Saia.opc", "<Device Name=\"Pcd\" CLSID=\"" + kClsid +
                        "\" Connection=\"1,2,3\">\n<Group Name=\"G\">\n"
                        "<Item Name=\"R10\" Address=\"R10,rw" +
                        item + "<Item Name=\"F3\" Address=\"F3,rw" + item +
                        "</Group>\n</Device>\n"
                        "<Device Name=\"Sim\" CLSID=\"" +
                        kClsid + "\" Connection=\"" + std::string(35, ',') +
                        "OFFLINE\">\n<Group Name=\"G\">\n<Item Name=\"DB4\" Address=\"DB4[10],rw" +
                        item + "</Group>\n</Device>\n"));
    ASSERT_TRUE(q.StartService()) << q.Log();
    const std::uint16_t port = q.Port();
    EXPECT_TRUE(testkit::WaitFor([&] { return ReadValue(port, "Pcd.G.R10") == "0"; }))
        << ReadValue(port, "Pcd.G.R10") << q.Log();
    struct Case {
        const char* item;
        int value;
        const char* expected;
    };
    const Case cases[] = {
        {"Pcd.G.R10", 4711, "4711"},
        {"Pcd.G.F3", 1, "true"},
        {"Sim.G.DB4", 815, "815"},  // echoed by the simulated PCD
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(WriteValue(port, c.item, c.value)) << c.item;
        EXPECT_TRUE(testkit::WaitFor([&] { return ReadValue(port, c.item) == c.expected; }))
            << c.item << ": " << ReadValue(port, c.item);
    }
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
