// Mistakes in a workbook named entry by entry: `Quorvix --check`, a hidden start (standard
// error and the log) and the clients, who find a refused item with its reason. The real Quorvix
// with the real TarvoSiemens on its simulated PLC.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/siemens/SiemensClasses.h"
#include "platform/com/Guid.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

namespace {

using namespace std::chrono_literals;

const char* const kGhostClsid = "{00000000-1111-2222-3333-444444444444}";

std::string SiemensClsid() {
    return platform::StringFromCLSID(siemens::kClasses[siemens::kS7H1].clsid);
}

std::string Device(const std::string& name, const std::string& clsid, const std::string& body) {
    return "   <Device Name=\"" + name + "\" CLSID=\"" + clsid +
           "\" Connection=\"127.0.0.1,0,2,5000,5000,10000,25,OFFLINE\">\n" + body +
           "   </Device>\n";
}

std::string Item(const std::string& name, const std::string& address, const std::string& dataType) {
    return "      <Item Name=\"" + name + "\" Comment=\"\" Address=\"" + address +
           "\" DataType=\"" + dataType + "\" Conversion=\"0\" Readrate=\"100\" Format=\"0\"/>\n";
}

// The line of the file on which `text` stands (1-based), 0 when it does not.
int LineOf(const std::string& path, const std::string& text) {
    std::ifstream in(path);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n)
        if (line.find(text) != std::string::npos)
            return n;
    return 0;
}

class WorkbookProblems : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(q.Register({std::string(TARVO_SIEMENS)}));
        const std::string clsid = SiemensClsid();
        faulty = q.WriteWorkbook(
            "Faulty.opc", Device("Plc1", clsid,
                                 Item("Good", "MW6,INT,rw", "7") + Item("Bad", "XYZ99", "7") +
                                     Item("Fruit", "MW8,rw", "banana")) +
                              Device("Ghost", kGhostClsid, Item("X", "MW0,rw", "8")));
    }

    testkit::QuorvixProcess q;
    std::string faulty;
};

// Each mistake with its line and reason, and the exit code; a clean workbook and one that is
// no XML beside it.
TEST_F(WorkbookProblems, CheckNamesEachEntryWithItsLine) {
    const std::string clean = q.WriteWorkbook(
        "Clean.opc", Device("Plc1", SiemensClsid(), Item("Good", "MW6,INT,rw", "7")));
    const std::string broken = (q.Root() / "Broken.opc").string();
    std::ofstream(broken) << "<QuorvixWorkbook>\n  <Device Name=\"A\" CLSID=\"x\">\n"
                             "  </Devise>\n</QuorvixWorkbook>\n";
    auto line = [&](const std::string& text) { return std::to_string(LineOf(faulty, text)); };
    struct Case {
        std::string path;
        int exit;
        std::vector<std::string> lines;
    } cases[] = {
        {clean, 0, {clean + ": 0 entries refused or corrected"}},
        {faulty,
         1,
         {faulty + ": line " + line("\"Bad\"") +
              ": device 'Plc1', item 'Bad': the address 'XYZ99' is refused by the device's server",
          faulty + ": line " + line("\"Fruit\"") +
              ": device 'Plc1', item 'Fruit': DataType 'banana' is no number",
          faulty + ": line " + line("\"Ghost\"") +
              ": device 'Ghost': no communication server is registered for its CLSID " +
              kGhostClsid,
          faulty + ": 3 entries refused or corrected"}},
        {broken,
         1,
         {broken + ": line 3, column 11: Expecting end tag 'Device'",
          broken + ": the workbook does not load"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string err;
        EXPECT_EQ(q.Run({"--check", c.path}, &err), c.exit) << err;
        for (const std::string& expected : c.lines)
            EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
    }
    std::string err;
    EXPECT_EQ(q.Run({"--check"}, &err), 2) << err;
}

TEST_F(WorkbookProblems, AHiddenStartNamesThemAndClientsSeeTheRefusedItemsWithTheirReason) {
    q.ServiceFile(faulty);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    const std::string bad = "line " + std::to_string(LineOf(faulty, "\"Bad\"")) +
                            ": device 'Plc1', item 'Bad': the address 'XYZ99' is refused";
    EXPECT_NE(q.ErrFile().find(bad), std::string::npos) << q.ErrFile();
    EXPECT_NE(q.Log().find(bad), std::string::npos) << q.Log();
    EXPECT_NE(q.ErrFile().find("DataType 'banana' is no number"), std::string::npos) << q.ErrFile();

    road::Client client(q.Port());
    bool listed = false;
    for (const auto& e : client.Browse("Plc1"))
        listed = listed || e.itemName == "Plc1.Bad";
    EXPECT_TRUE(listed) << "a refused item stays in the namespace";
    struct Case {
        std::string item, reason;
    } cases[] = {
        {"Plc1.Bad", "The server of device 'Plc1' refuses the address 'XYZ99'."},
        {"Ghost.X", "Device 'Ghost' has no communication server on this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        auto read = client.Read({c.item});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].resultId.substr(read[0].resultId.find(':') + 1), "E_FAIL");
        EXPECT_EQ(read[0].errorText, c.reason);
        std::string error;
        EXPECT_FALSE(client.Write(c.item, "xsd:short", "5", &error));
        EXPECT_FALSE(error.empty());
    }
    // The corrected item and the good one read from the simulated PLC.
    EXPECT_TRUE(client.AwaitValue("Plc1.Fruit", "0", 30s)) << "corrected, it serves";
    EXPECT_TRUE(client.AwaitValue("Plc1.Good", "0", 30s));
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
