// Mistakes in a workbook named entry by entry: `Quorvix --check`, a hidden start (standard
// error and the log) and the clients, who find a refused item with its reason. The real Quorvix
// with the real TarvoSiemens on its simulated PLC.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/modbus/Modbus.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/com/Guid.h"
#include "testkit/Files.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"
#include "testkit/SerialPorts.h"

namespace {

using namespace std::chrono_literals;
using testkit::LineOf;

// A well-formed CLSID that no test here registers a server for, so a device that bears it has no
// communication server.
const char* const kGhostClsid = "{00000000-1111-2222-3333-444444444444}";

// The class id comes from the driver's own class table, so the workbooks follow the table when it
// changes.
std::string SiemensClsid() {
    return platform::StringFromCLSID(siemens::kClasses[siemens::kS7H1].clsid);
}

// A device whose connection text is right and has OFFLINE in its eighth field, the mode, so that
// it is simulated and needs no PLC. The arguments go into the XML as they are: a quote, '&' or '<'
// in one of them would spoil the workbook. The body is made of whole lines, as Item returns them.
std::string Device(const std::string& name, const std::string& clsid, const std::string& body) {
    return "   <Device Name=\"" + name + "\" CLSID=\"" + clsid +
           "\" Connection=\"127.0.0.1,0,2,5000,5000,10000,25,OFFLINE\">\n" + body +
           "   </Device>\n";
}

// Like Device, with a connection text of the caller's choice. An empty one still writes the
// attribute, as Connection="".
std::string DeviceWith(const std::string& name, const std::string& clsid,
                       const std::string& connection, const std::string& body) {
    return "   <Device Name=\"" + name + "\" CLSID=\"" + clsid + "\" Connection=\"" + connection +
           "\">\n" + body + "   </Device>\n";
}

// Each item takes one line of its own, which lets a test find an entry's line number by its quoted
// name. The data type is a text and not a number, so that a wrong one such as "banana" can be
// written.
std::string Item(const std::string& name, const std::string& address, const std::string& dataType) {
    return "      <Item Name=\"" + name + "\" Comment=\"\" Address=\"" + address +
           "\" DataType=\"" + dataType + "\" Conversion=\"0\" Readrate=\"100\" Format=\"0\"/>\n";
}

// Registers the Siemens server and writes a workbook with one good item and three mistakes of
// different kinds: an address the server refuses, a data type that is no number and a device whose
// class has no server.
class WorkbookProblems : public ::testing::Test {
protected:
    void SetUp() override {
        q.UseFreePort();
        ASSERT_TRUE(q.Register({std::string(TARVO_SIEMENS)}));
        const std::string clsid = SiemensClsid();
        // Bad stays refused, while Fruit is corrected and serves. Ghost counts as one mistake, its
        // item X adds none: --check reports 3 entries. The entries' names are looked up in quotes
        // to find their lines, so each must stay unique in the file.
        faulty = q.WriteWorkbook(
            "Faulty.opc", Device("Plc1", clsid,
                                 Item("Good", "MW6,INT,rw", "7") + Item("Bad", "XYZ99", "7") +
                                     Item("Fruit", "MW8,rw", "banana")) +
                              Device("Ghost", kGhostClsid, Item("X", "MW0,rw", "8")));
    }

    testkit::QuorvixProcess q;
    // The path of the workbook with the mistakes; --check begins each expected line with it.
    std::string faulty;
};

// Each mistake with its line and reason, and the exit code; a clean workbook and one that is
// no XML beside it.
TEST_F(WorkbookProblems, CheckNamesEachEntryWithItsLine) {
    // The counterpart without a mistake: --check still prints its summary, with 0 entries, and
    // exits with 0.
    const std::string clean = q.WriteWorkbook(
        "Clean.opc", Device("Plc1", SiemensClsid(), Item("Good", "MW6,INT,rw", "7")));
    const std::string broken = (q.Root() / "Broken.opc").string();
    std::ofstream(broken) << "<QuorvixWorkbook>\n  <Device Name=\"A\" CLSID=\"x\">\n"
                             "  </Devise>\n</QuorvixWorkbook>\n";
    // The line numbers are looked up in the written file, so the expected texts hold when entries
    // are added or moved.
    auto line = [&](const std::string& text) { return std::to_string(LineOf(faulty, text)); };
    // One run of --check: the workbook, the exit code and the texts that standard error must
    // contain, in whatever order. The exit code is 1 both for single refused entries and for a
    // file that does not load; only the texts tell them apart.
    struct Case {
        std::string path;
        int exit;
        std::vector<std::string> lines;
    } cases[] = {
        {clean, 0, {clean + ": 0 entries refused or corrected"}},
        {faulty,
         1,
         {faulty + ": line " + line("\"Bad\"") +
              ": device 'Plc1', item 'Bad': the address 'XYZ99' is refused by the device's "
              "server: it begins with no area name (M, E, A, DB, T, Z, ...): the item is kept and "
              "fails",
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
    // Without a workbook the command line itself is wrong, which has an exit code of its own, 2.
    std::string err;
    EXPECT_EQ(q.Run({"--check"}, &err), 2) << err;
}

// Mistakes in entries do not keep the service from starting. The same reason must reach three
// places: standard error, the log and the client that reads the item.
TEST_F(WorkbookProblems, AHiddenStartNamesThemAndClientsSeeTheRefusedItemsWithTheirReason) {
    // The workbook must be set before StartService.
    q.ServiceFile(faulty);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    // The text leaves out the path and stops at "is refused", so it matches wherever standard
    // error and the log have this part in common.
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
    // Two ways to fail: Bad has a server that refuses its address, X has no server at all. The
    // client gets a full sentence for each, worded differently from the line --check prints.
    struct Case {
        std::string item, reason;
    } cases[] = {
        {"Plc1.Bad",
         "The server of device 'Plc1' refuses the address 'XYZ99': it begins with no "
         "area name (M, E, A, DB, T, Z, ...)."},
        {"Ghost.X", "Device 'Ghost' has no communication server on this computer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        auto read = client.Read({c.item});
        // Fatal, because the next lines use read[0].
        ASSERT_EQ(read.size(), 1u);
        // Compares the code without its namespace prefix: "x:E_FAIL" gives "E_FAIL". Without a
        // colon, npos + 1 wraps to 0 and the whole text is compared.
        EXPECT_EQ(read[0].resultId.substr(read[0].resultId.find(':') + 1), "E_FAIL");
        EXPECT_EQ(read[0].errorText, c.reason);
        std::string error;
        // A write to a refused item must fail too and give a reason; its wording is left open
        // here.
        EXPECT_FALSE(client.Write(c.item, "xsd:short", "5", &error));
        EXPECT_FALSE(error.empty());
    }
    // The corrected item and the good one read from the simulated PLC.
    EXPECT_TRUE(client.AwaitValue("Plc1.Fruit", "0", 30s)) << "corrected, it serves";
    EXPECT_TRUE(client.AwaitValue("Plc1.Good", "0", 30s));
    EXPECT_EQ(q.StopService(), 0);
}

// A device without a Name, with an empty one or without a CLSID is refused and named with its
// line, by --check and by the service, which serves the rest of the workbook.
TEST_F(WorkbookProblems, ADeviceWithoutANameOrClassIsRefusedAloneAndTheRestServes) {
    const std::string clsid = SiemensClsid();
    // Device and DeviceWith write both Name and CLSID, so the devices that lack one of them are
    // spelled out by hand. Plc1 comes last: it must serve although three refused devices stand
    // before it.
    const std::string book = q.WriteWorkbook(
        "Names.opc", "   <Device CLSID=\"" + clsid +
                         "\" Connection=\"127.0.0.1,0,2,5000,5000,10000,25,OFFLINE\">\n" +
                         Item("Anon", "MW2,rw", "8") + "   </Device>\n" +
                         DeviceWith("", clsid, "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE",
                                    Item("Empty", "MW4,rw", "8")) +
                         "   <Device Name=\"NoClass\">\n" + Item("Lost", "MW6,rw", "8") +
                         "   </Device>\n" + Device("Plc1", clsid, Item("Good", "MW6,INT,rw", "7")));
    auto line = [&](const std::string& text) { return std::to_string(LineOf(book, text)); };
    // "<Device CLSID" finds the device without a Name, because in the other devices Name is the
    // first attribute.
    const std::vector<std::string> expected = {
        book + ": line " + line("<Device CLSID") +
            ": a Device without a Name: refused with its groups and items",
        book + ": line " + line("Name=\"\"") +
            ": a Device with an empty Name: refused with its groups and items",
        book + ": line " + line("\"NoClass\"") +
            ": device 'NoClass': the device has no CLSID: refused with its groups and items",
    };
    std::string err;
    EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
    for (const std::string& e : expected)
        EXPECT_NE(err.find(e), std::string::npos) << e << "\nin:\n" << err;
    // The exit code 1 would also fit a workbook that does not load; this makes sure that only the
    // entries were refused.
    EXPECT_EQ(err.find("does not load"), std::string::npos) << err;

    q.ServiceFile(book);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    // Drops the path and the ": " after it, so the comparison starts at "line".
    for (const std::string& e : expected)
        EXPECT_NE(q.ErrFile().find(e.substr(book.size() + 2)), std::string::npos) << q.ErrFile();
    road::Client client(q.Port());
    road::ItemValue last;
    EXPECT_TRUE(client.AwaitValue("Plc1.Good", "0", 30s, &last)) << last.Text();
    // Unlike a refused item, which stays in the namespace, a refused device is missing from it:
    // the root lists Plc1 alone.
    std::vector<std::string> devices;
    for (const auto& e : client.Browse(""))
        devices.push_back(e.itemName);
    EXPECT_EQ(devices, std::vector<std::string>{"Plc1"});
    EXPECT_EQ(q.StopService(), 0);
}

// Connection texts that do not parse, of each family: refused and named, never served as
// simulation. Only the text that says OFFLINE simulates.
struct RefusedText {
    // The start of the device's name also chooses its class, see ClsidOf. The reason is the bare
    // middle part; --check and the service each put their own sentence around it.
    std::string device, connection, reason;
};

// Adds a second workbook with one device for each refused connection text, the devices that hold
// the serial lines and a simulated one that must keep working.
class RefusedConnections : public WorkbookProblems {
protected:
    void SetUp() override {
        WorkbookProblems::SetUp();
        ASSERT_TRUE(q.Register({std::string(TARVO_MODBUS)}));
        // The devices that open a serial port first: one on it that says otherwise is refused.
        ASSERT_TRUE(testkit::MapSerialPort("COM7", "/dev/quorvix-no-such-port"));
        // ModbusLineFirst has its line at 9600 baud and RkLineFirst has COM7 at 19200.
        // ModbusLineOther with 19200 and RkLineOther with 9600 follow in the table and disagree
        // with them. Placed after those two, the first devices would be the ones refused.
        std::string devices =
            DeviceWith("ModbusLineFirst", ModbusClsid(),
                       "1,RTU,COM,,/dev/quorvix-no-such-port,9600", Item("X", "%RW10,rw", "8")) +
            DeviceWith("RkLineFirst", ClsidOf("Rk"), "COM7:,19200,1", Item("X", "MW6,rw", "8"));
        // Each device gets an address in its own family's form, so that the connection text is the
        // only thing wrong with it.
        for (const RefusedText& c : kCases)
            devices += DeviceWith(c.device, ClsidOf(c.device), c.connection,
                                  Item("X", c.device[0] == 'M' ? "%RW10,rw" : "MW6,rw", "8"));
        // The control: a short text, but one that says OFFLINE in the mode field.
        devices += DeviceWith("ModbusSimulated", ModbusClsid(), "1,RTU,OFFLINE",
                              Item("X", "%RW10,rw", "8"));
        book = q.WriteWorkbook("Texts.opc", devices);
    }

    static std::string ModbusClsid() { return platform::StringFromCLSID(modbus::kModbusClassId); }
    // Chooses the class by the start of the name; rfind with position 0 matches only there.
    // "PpiRate" gives the MPI class, "RkLineOther" the RK512 one, "S5Short" the S5 one, and an 'M'
    // Modbus. Other names, such as "S7Rack", get the S7 class, so a new case needs a name with the
    // right start.
    static std::string ClsidOf(const std::string& device) {
        if (device.rfind("Ppi", 0) == 0)
            return platform::StringFromCLSID(siemens::kClasses[siemens::kS7MPI].clsid);
        if (device.rfind("Rk", 0) == 0)
            return platform::StringFromCLSID(siemens::kClasses[siemens::kRK512_3964R].clsid);
        if (device.rfind("S5", 0) == 0)
            return platform::StringFromCLSID(siemens::kClasses[siemens::kS5TCPIP].clsid);
        return device[0] == 'M' ? ModbusClsid() : SiemensClsid();
    }

    // Fields count from 1 and empty ones count too: in ModbusPort the 70000 is field 12 although
    // fields 4 and 5 are empty. S7Long has 18 fields, just one over the limit. In S7ShortOffline
    // the mode word comes sixth, where the connect time-out belongs. The two line cases at the end
    // depend on the devices SetUp puts before them.
    static inline const RefusedText kCases[] = {
        {"ModbusGarbage", "garbage", "field 1 (slave number) 'garbage' is no number"},
        {"ModbusMode", "1,RTU,TCPIP,,,9600,8,Keine,1,Keine,127.0.0.1,502",
         "field 3 (operating mode) 'TCPIP' is none of OFFLINE, MODEM, COM, TCP/IP"},
        {"ModbusEmpty", "", "the connection text is empty"},
        {"S7Empty", "", "the text is empty"},
        {"S7Long", "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE,111,111,0,0,0,100,0,101,2048,9",
         "the text has 18 fields; an S7 TCP/IP text has at most 17"},
        {"S7Mode", "127.0.0.1,0,2,5000,5000,10000,25,OFLINE",
         "field 8 (mode) 'OFLINE' is none of ONLINE, OFFLINE, RANDOM, ONLINE_SIMULATION"},
        {"PpiRate", "COM1:,38400,2,0,25,1",
         "field 2 (baud rate) 38400 is neither 9600 nor 19200, the PPI rates"},
        {"S7ShortOffline", "127.0.0.1,0,2,5000,5000,OFFLINE",
         "field 6 (connect time-out) 'OFFLINE' is a mode word out of place: the mode is field 8, "
         "after the interval"},
        {"S7Rack", "127.0.0.1,8,2", "field 2 (rack) '8' is outside 0 to 7"},
        {"S7Timeout", "127.0.0.1,0,2,0", "field 4 (receive time-out) '0' is outside 1 to 60000"},
        {"S5Short", "127.0.0.1,1,OFFLINE",
         "field 3 (own TSAP) 'OFFLINE' is a mode word out of place: the mode is field 9, after "
         "the interval"},
        {"ModbusSlave", "300,RTU,TCP/IP,,,9600,8,Keine,1,Keine,127.0.0.1,502",
         "field 1 (slave number) '300' is outside 0 to 255"},
        {"ModbusPort", "1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,127.0.0.1,70000",
         "field 12 (TCP port) '70000' is outside 1 to 65535"},
        {"RkLineOther", "COM7:,9600,2",
         "COM7 is driven by another device's line, the class RK512_3964R at 19200 baud, where "
         "this text says the class RK512_3964R at 9600 baud; the devices of one port must agree "
         "on it"},
        {"ModbusLineOther", "2,RTU,COM,,/dev/quorvix-no-such-port,19200",
         "serial port /dev/quorvix-no-such-port is driven by another device's settings: field 6 "
         "(baud rate) 19200 where the device that has the line says 9600; the devices of one "
         "line must agree on every field but the slave number and the address entry"},
    };
    // The path of this fixture's workbook; the one from the base class is written as well and
    // stays apart from it.
    std::string book;
};

TEST_F(RefusedConnections, CheckNamesEachWithItsLineAndReason) {
    std::string err;
    EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
    for (const RefusedText& c : kCases) {
        SCOPED_TRACE(c.device);
        // The whole line is compared, with the connection text as written, even when it is empty.
        const std::string expected =
            book + ": line " + std::to_string(LineOf(book, "\"" + c.device + "\"")) + ": device '" +
            c.device + "': the connection text '" + c.connection +
            "' is refused by the device's server: " + c.reason +
            ": the device is kept, it and its items fail";
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
    }
    EXPECT_EQ(err.find("ModbusSimulated"), std::string::npos) << err;
    // A check touches nothing: no line of it in the log a running service writes.
    EXPECT_EQ(q.Log().find(book), std::string::npos) << q.Log();
    // The count must equal the table's size. That shows that the devices holding the lines are
    // accepted and that the items of a refused device are not counted beside it.
    EXPECT_NE(err.find(book + ": " + std::to_string(std::size(kCases)) + " entries refused"),
              std::string::npos)
        << err;
}

// A refused address is named with the rule it breaks, by --check and to the clients.
TEST_F(RefusedConnections, ARefusedAddressSaysWhichRuleItBreaks) {
    // The limits at work: %RW65535-2 would need 65535 and 65536, and %RW65530-10 would run to
    // 65539. For the coupler, bit 3 of byte 1 is 1 * 8 + 3 = 11, hence the %QX11 in the reason.
    struct Case {
        std::string device, item, address, reason;
    } cases[] = {
        {"Plc1", "Bit", "MW4.16", "bit 16 is past the element's last bit 15"},
        {"Plc1", "Bits", "DB1.DBX2", "a bit address needs its bit number (.0 to .7)"},
        {"ModbusSimulated", "Far", "%RW70000", "address 70000 is outside %RW's 0 to 65535"},
        {"ModbusSimulated", "Suffix", "%RW4,q", "',q' is no access suffix (,r ,rw ,w ,w+)"},
        {"ModbusSimulated", "Coil", "%QX1.3,rw",
         "%QX numbers the coils one by one and takes no '.'"},
        {"ModbusSimulated", "Tail", "%RW65535-2",
         "the 2 elements from address 65535 end past %RW's last address 65535"},
        {"ModbusSimulated", "Tail10", "%RW65530-10",
         "the 10 elements from address 65530 end past %RW's last address 65535"},
        {"Coupler", "Low", "%RW0", "%RW0 is outside the coupler's registers, %RW4096 to %RW8191"},
        {"Coupler", "Dotted", "%QX1.3,rw",
         "%QX numbers the digital outputs one by one and takes no '.': bit 3 of byte 1 is %QX11"},
    };
    // The fixture registers only the Siemens and Modbus servers. Without this one the Coupler
    // would fail for its missing server and its addresses would not be checked.
    ASSERT_TRUE(q.Register({std::string(TARVO_WAGO)}));
    // The connection texts are all valid and OFFLINE, so what is refused here is refused for its
    // address.
    const std::string addresses = q.WriteWorkbook(
        "Addresses.opc",
        Device("Plc1", SiemensClsid(), Item("Bit", "MW4.16", "4") + Item("Bits", "DB1.DBX2", "4")) +
            DeviceWith("ModbusSimulated", ModbusClsid(), "1,RTU,OFFLINE",
                       Item("Far", "%RW70000", "8") + Item("Suffix", "%RW4,q", "8") +
                           Item("Coil", "%QX1.3,rw", "4") + Item("Tail", "%RW65535-2", "18") +
                           Item("Tail10", "%RW65530-10", "18")) +
            DeviceWith("Coupler", platform::StringFromCLSID(wago::kEthernetFPCClsid),
                       "127.0.0.1,1000,10,OFFLINE",
                       Item("Low", "%RW0", "8") + Item("Dotted", "%QX1.3,rw", "4")));
    std::string err;
    EXPECT_EQ(q.Run({"--check", addresses}, &err), 1) << err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const std::string expected =
            addresses + ": line " + std::to_string(LineOf(addresses, "\"" + c.item + "\"")) +
            ": device '" + c.device + "', item '" + c.item + "': the address '" + c.address +
            "' is refused by the device's server: " + c.reason + ": the item is kept and fails";
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
    }
}

// The service starts in spite of the refused devices. Each of them answers with the reason for its
// connection text, on its item and on its STATUS, while the simulated device serves.
TEST_F(RefusedConnections, TheServiceFailsTheDeviceAndItsItemsWithTheReason) {
    q.ServiceFile(book);
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    road::ItemValue last;
    // The text that says OFFLINE simulates.
    EXPECT_TRUE(client.AwaitValue("ModbusSimulated.STATUS", "true", 30s, &last)) << last.Text();
    EXPECT_TRUE(client.AwaitValue("ModbusSimulated.X", "0", 30s, &last)) << last.Text();
    // Taken once, before the reads and writes below, so the count covers only what was logged up
    // to here.
    const std::string log = q.Log();
    for (const RefusedText& c : kCases) {
        SCOPED_TRACE(c.device);
        const std::string text = "The server of device '" + c.device +
                                 "' refuses its connection text '" + c.connection +
                                 "': " + c.reason + ".";
        // STATUS is not in the workbook; it is read like an item of the device and must carry the
        // same reason as X.
        for (const std::string item : {".X", ".STATUS"}) {
            auto read = client.Read({c.device + item});
            ASSERT_EQ(read.size(), 1u);
            EXPECT_FALSE(read[0].Good()) << read[0].Text();
            EXPECT_EQ(read[0].errorText, text);
        }
        std::string error;
        EXPECT_FALSE(client.Write(c.device + ".X", "xsd:unsignedShort", "5", &error));
        // Logged once at the start.
        std::size_t lines = 0;
        // Counts the occurrences by searching on from one character after the last hit. One is
        // right although the device has both X and STATUS to fail: the reason belongs to the
        // device.
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << log;
    }
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
