// The workbook file with its communication server installed: the reader lets the server check
// the addresses, and keeps what it refuses.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "platform/activation/Activation.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/Var.h"
#include "server/tests/FakeTarvoServer.h"
#include "server/tests/TreeFixture.h"
#include "testkit/Paths.h"

using namespace quorvix;

namespace {

constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";

class WorkbookServerTest : public treetest::TreeTest {};

}  // namespace

TEST_F(WorkbookServerTest, AnInstalledServerChecksTheAddressesAndARefusedOneIsKept) {
    ASSERT_TRUE(platform::RegisterLocalServer(test::CLSID_FakeTarvo, FAKE_TARVO_SERVER));
    WriteFile(File("FakeTarvo.script"), "refuse 8:BAD,rw\n");
    const std::string clsid = platform::StringFromCLSID(test::CLSID_FakeTarvo);
    const std::string device = "   <Device Name=\"Plc\" ExpandTree=\"0\" CLSID=\"" + clsid +
                               "\" Connection=\"COM1,9600,OFFLINE\">\r\n";
    const std::string text =
        std::string(kHead) + "<QuorvixWorkbook>\r\n" + device +
        "      <Item Name=\"Bad\" Comment=\"\" Address=\"8:BAD,rw\" DataType=\"7\" "
        "Conversion=\"2\" Readrate=\"250\" Format=\"0\"/>\r\n"
        "      <Item Name=\"Good\" Comment=\"\" Address=\"8:T1,rw\" DataType=\"8\" "
        "Conversion=\"1\" Readrate=\"250\" Format=\"0\"/>\r\n"
        "   </Device>\r\n</QuorvixWorkbook>\r\n";
    {
        treetest::TreeDocument book;
        WriteFile(File("fake.opc"), text);
        ASSERT_TRUE(book.data.LoadWorkbook(File("fake.opc").string()));
        CDevice* plc = book.data.FindDeviceByName("Plc");
        ASSERT_NE(plc, nullptr);
        EXPECT_FALSE(plc->IsServerMissing());
        EXPECT_TRUE(plc->HasConfigObject());
        EXPECT_EQ(plc->GetTitle(), "Plc");  // the title shows the device's name
        // The refused address stays as it was stored, with its type.
        CVar* bad = book.data.FindItemByPath("Plc.Bad");
        ASSERT_NE(bad, nullptr);
        EXPECT_EQ(bad->GetAddress(), "8:BAD,rw");
        EXPECT_EQ(bad->GetDataType(), 7);
        CVar* good = book.data.FindItemByPath("Plc.Good");
        ASSERT_NE(good, nullptr);
        EXPECT_EQ(good->GetAccess(), 2);
        ASSERT_TRUE(book.data.SaveWorkbook(File("fake-out.opc").string()));
        EXPECT_EQ(ReadFile(File("fake-out.opc")), text);
    }
    // The configuration object went with the document; the server ends on its own, or here.
    std::istringstream pid(ReadFile(File("FakeTarvo.pid")));
    int id = 0;
    if (pid >> id && id > 0) {
        ::kill(id, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (::kill(id, 0) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
