// The rule a refused item address breaks, in every family's own words: named by
// `Quorvix --check` with the item's line and given to the clients as the item's error by the
// service. Among them the ends of the areas: an item must end inside its area, not only begin
// there, and one that ends on the area's last byte is taken. The real Quorvix with the real
// communication servers.

#include <gtest/gtest.h>

#include <string>

#include "drivers/siemens/SiemensClasses.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/com/Guid.h"
#include "testkit/Files.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"

namespace {

struct Family {
    std::string device, clsid, connection;
};

// The class ids as the example workbooks name them (no header of theirs is linked here).
const Family kFamilies[] = {
    {"Plc1", platform::StringFromCLSID(siemens::kClasses[siemens::kS7H1].clsid),
     "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE"},
    {"S5", platform::StringFromCLSID(siemens::kClasses[siemens::kS5TCPIP].clsid),
     "127.0.0.1,1,,,,,10,25,OFFLINE"},
    {"Coupler", platform::StringFromCLSID(wago::kEthernetFPCClsid), "127.0.0.1,1000,10,OFFLINE"},
    {"Bus", "{104C4200-3C7D-4230-A71F-80F3D4BEBBCC}", "COM5:,19200,5"},
    {"Emd", "{50202F14-9E19-408A-8613-F30EFB46FEAB}", "COM1,10"},
    {"Soft", "{8B2ED8C5-3D7E-4A81-9454-3F15045DAED5}", ""},
    {"Tank", "{ED2539C4-8980-4CEA-8E02-C4E3EC01EEB2}", "@TANK@"},
    {"Pcd", "{EC5ACAC5-BA2E-4280-9EE2-5402FAC7B943}",
     "0,0,0,0,0,0,0,0,0,0,0,0,0,0,,,0,0,0,0,0,,0,0,,0,,0,0,0,0,0,0,0,25,OFFLINE"},
    {"Vis", "{CFB7F16D-946F-46E4-A76F-5FDB6050CB5A}", "127.0.0.1,1,,5"},
    // Port 2 opens no bus: nothing here reaches a line.
    {"Ry", "{CCFC16A8-FBB3-48F2-B3A8-9238BBA2B40D}", "com2,busA"},
};

struct Rule {
    std::string device, item, address;  // the address as the workbook writes it (XML)
    std::string written;                // as the engineer reads it
    std::string reason;                 // empty: the address is taken
};

const Rule kRules[] = {
    // The ends of the areas.
    {"Plc1", "DbEnd", "DB1.DBD65534", "DB1.DBD65534",
     "it runs past the end of its area, whose last byte is 65535"},
    {"Plc1", "DbLast", "DB1.DBD65532", "", ""},
    {"Plc1", "ArrayEnd", "MW65530[10]", "MW65530[10]",
     "it runs past the end of its area, whose last byte is 65535"},
    {"S5", "WordEnd", "DB1.DD65535", "DB1.DD65535",
     "it runs past the end of its area, whose last word is 65535"},
    {"Coupler", "RegEnd", "%RW8191-2", "%RW8191-2",
     "%RW8191-2 runs past the coupler's registers, whose last is %RW8191"},
    {"Coupler", "RegLast", "%RW8190-2", "", ""},
    {"Coupler", "DoubleEnd", "%RD8191", "%RD8191",
     "%RD8191 runs past the coupler's registers, whose last is %RW8191"},
    {"Coupler", "Across", "%IW250-10", "%IW250-10",
     "%IW250-10 crosses from %IW255 to %IW256, which lie apart in the coupler"},
    {"Coupler", "BytesEnd", "%IX2040-2", "%IX2040-2",
     "the 2 bytes from %IX2040 run past the coupler's digital inputs (its last byte is 255)"},
    {"Emd", "MarkerEnd", "%MW16340-10", "%MW16340-10",
     "the 10 elements from %MW16340 end past the last, %MW16347"},
    {"Emd", "MarkerLast", "%MW16338-10", "", ""},
    {"Soft", "BlockEnd", "DB1,DD65535", "DB1,DD65535",
     "it runs past the end of its area, whose last word is 65535"},
    {"Ry", "Range", "Ust1.DpD 0-100, r", "Ust1.DpD 0-100, r",
     "the digital points 0 to 99 are 100; one item holds 1 to 32"},
    // The rules of the families that named none.
    {"Bus", "ReadOnly", "AE7.2,rw", "AE7.2,rw", "AE is read only: it takes no ,rw or ,w"},
    {"Bus", "Page", "AE7.2", "", ""},
    {"Bus", "Bit", "M3.9", "M3.9", "bit 9 is outside 1 to 8 (an item's bits count from 1)"},
    {"Bus", "Flag0", "M0,w", "M0,w", "M0 cannot be written: M is written from M1 to M255"},
    {"Bus", "NoPage", "AE7", "AE7", "an AE address names its page after a '.' (AE7.1 to AE7.8)"},
    {"Emd", "NoArea", "W0,rw", "W0,rw", "it begins with no marker area (%MB, %MW, %MD)"},
    {"Emd", "ByteBit", "%MB1.8", "%MB1.8", "bit 8 is past the element's last bit 7"},
    {"Tank", "Siemens", "MW10", "MW10", "it begins with no area of the data file (VAL, STR, L)"},
    {"Tank", "Line", "L3,rw", "L3,rw", "a line of a text file is read only: L takes no ,rw or ,w"},
    {"Pcd", "Medium", "Q5", "Q5", "it begins with no medium of the PCD (R, C, T, X, DB, I, O, F)"},
    {"Vis", "Frame", "a&lt;/b", "a</b",
     "the name holds '<_...' or '</', which mark the server's frames"},
};

class AddressRules : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(q.Register({TARVO_SIEMENS, TARVO_WAGO, TARVO_ISYGLT, TARVO_EPIS, TARVO_BRASK,
                                TARVO_DROVEX, TARVO_SAIA, TARVO_VISTREL, RYSVR_PROGRAM}));
        // The bus's port is no device here: its items fail, the refused ones with their rule.
        ASSERT_TRUE(testkit::MapSerialPort("COM5", "/dev/quorvix-no-such-port"));
        std::string devices;
        for (const Family& f : kFamilies) {
            std::string connection = f.connection;
            if (connection == "@TANK@")
                connection = (q.Root() / "tank.dat").string();
            devices += "   <Device Name=\"" + f.device + "\" CLSID=\"" + f.clsid +
                       "\" Connection=\"" + connection + "\">\n";
            for (const Rule& r : kRules)
                if (r.device == f.device)
                    devices += testkit::QuorvixProcess::WorkbookItem(r.item, r.address, 0);
            devices += "   </Device>\n";
        }
        book = q.WriteWorkbook("Rules.opc", devices);
    }

    testkit::QuorvixProcess q;
    std::string book;
};

TEST_F(AddressRules, CheckNamesTheRuleWithTheItemsLine) {
    std::string err;
    EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
    std::size_t refused = 0;
    for (const Rule& r : kRules) {
        SCOPED_TRACE(r.device + "." + r.item);
        const std::string at = book + ": line " +
                               std::to_string(testkit::LineOf(book, "Name=\"" + r.item + "\"")) +
                               ": device '" + r.device + "', item '" + r.item + "'";
        if (r.reason.empty()) {
            EXPECT_EQ(err.find(at), std::string::npos) << "taken, so not named:\n" << err;
            continue;
        }
        ++refused;
        const std::string expected = at + ": the address '" + r.written +
                                     "' is refused by the device's server: " + r.reason +
                                     ": the item is kept and fails";
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
    }
    EXPECT_NE(err.find(book + ": " + std::to_string(refused) + " entries refused"),
              std::string::npos)
        << err;
}

TEST_F(AddressRules, AClientReadsTheRuleAsTheItemsError) {
    q.ServiceFile(book);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    for (const Rule& r : kRules) {
        if (r.reason.empty())
            continue;
        SCOPED_TRACE(r.device + "." + r.item);
        const auto read = client.Read({r.device + "." + r.item});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].resultId.substr(read[0].resultId.find(':') + 1), "E_FAIL");
        EXPECT_EQ(read[0].errorText, "The server of device '" + r.device +
                                         "' refuses the address '" + r.written + "': " + r.reason +
                                         ".");
    }
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
