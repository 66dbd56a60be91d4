// The settings of the registry store that the communication servers read, held against their
// rules: `Quorvix --check` names each one that cannot be used, each name no program reads and
// each name given twice, with its hive file and line; a server whose port setting cannot be
// used refuses its devices with that setting named, never running them on the default port.
// The real Quorvix, TarvoSiemens and TarvoWAGO.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "drivers/siemens/SiemensClasses.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/com/Guid.h"
#include "testkit/Paths.h"
#include "testkit/QuorvixProcess.h"
#include "testkit/RoadClient.h"

namespace {

using namespace std::chrono_literals;
using testkit::QuorvixProcess;

// These paths serve twice in a case: as the key header written into the hive and as the text
// between the brackets of the expected message. Changing one here changes both sides together.
const std::string kS7 = "SOFTWARE\\Quorvix\\TarvoSiemens\\S7";
const std::string kS5 = "SOFTWARE\\Quorvix\\TarvoSiemens\\S5";
const std::string kWago = "SOFTWARE\\Quorvix\\TarvoWAGO\\ModbusTcp";
const std::string kXmlDa = "SOFTWARE\\Quorvix\\Quorvix\\XmlDa";

// Appends a key and its lines to the machine hive; the number of its first line.
int AppendToHive(const QuorvixProcess& q, const std::string& key, const std::string& lines) {
    // The same path is built again in HiveFile, whose text opens every expected message, so the
    // two must stay in step.
    const auto hive = q.Root() / "registry" / "machine.reg";
    // Read before the append, because the line number returned below is counted from what the hive
    // held until now.
    const std::string before = QuorvixProcess::ReadFile(hive);
    // The stream is a temporary: it closes at the end of this statement, so the text is on disk
    // before a Quorvix is started to read it. The closing newline lets a further append begin on a
    // line of its own.
    std::ofstream(hive, std::ios::app) << "[" << key << "]\n" << lines << "\n";
    return static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
}

// The hive's path as text, in the form that Quorvix must print in front of ": line N: ".
std::string HiveFile(const QuorvixProcess& q) {
    return (q.Root() / "registry" / "machine.reg").string();
}

// Each case puts one faulty entry into a hive and expects one message about it. The numbers after
// dword: are hexadecimal, so dword:00010000 is 65536, one past the highest port, and
// dword:00000066 is 102. Where the key itself is unknown, the message names the header's line and
// not that of the value below it.
TEST(HiveSettings, CheckNamesEverySettingOfTheSuiteThatCannotBeUsed) {
    struct Case {
        std::string key, lines;
        int named;         // the line named, counted from the key's line (0)
        std::string says;  // after "<hive file>: line N: "
    } cases[] = {
        {kS7, "\"Port\"=\"102\"", 1,
         "\"Port\" in [" + kS7 +
             "] is the text \"102\", not a DWORD (102 is written dword:00000066)"},
        {kS7, "\"Port\"=dword:0", 1,
         "\"Port\" in [" + kS7 + "] is 0, outside its range 1 to 65535"},
        {kS7, "\"Port\"=dword:00010000", 1,
         "\"Port\" in [" + kS7 + "] is 65536, outside its range 1 to 65535"},
        {kS7, "\"Port\"=hex:66,00", 1,
         "\"Port\" in [" + kS7 + "] is binary (hex:66,00), not a DWORD"},
        {kS5, "\"Port\"=dword:0", 1,
         "\"Port\" in [" + kS5 + "] is 0, outside its range 1 to 65535"},
        {kWago, "\"Port\"=\"502\"", 1,
         "\"Port\" in [" + kWago + "] is the text \"502\", not a DWORD"},
        {"SOFTWARE\\Quorvix\\TarvoSiemens\\H1", "\"Library\"=dword:1", 1,
         "\"Library\" in [SOFTWARE\\Quorvix\\TarvoSiemens\\H1] is the DWORD 1 (dword:00000001), "
         "not "
         "a text"},
        {"SOFTWARE\\Quorvix\\Serial", "\"COM3\"=\"ttyS2\"", 1,
         "\"COM3\" in [SOFTWARE\\Quorvix\\Serial] is \"ttyS2\": a device path that is not "
         "absolute"},
        {"SOFTWARE\\Quorvix\\Telephony", "\"DialTimeout\"=dword:0", 1,
         "\"DialTimeout\" in [SOFTWARE\\Quorvix\\Telephony] is 0, outside its range 1 to 86400"},
        {"SOFTWARE\\Quorvix\\Telephony\\Lines\\1", "\"Port\"=dword:1", 1,
         "\"Port\" in [SOFTWARE\\Quorvix\\Telephony\\Lines\\1] is the DWORD 1"},
        {"SOFTWARE\\Quorvix\\RYSVR", "\"Library\"=\"libRY_IO.so\"", 1,
         "\"Library\" in [SOFTWARE\\Quorvix\\RYSVR] is \"libRY_IO.so\": a path that is not "
         "absolute"},
        // Names no program reads.
        {kS7, "\"Prot\"=dword:00000066", 1,
         "\"Prot\" in [" + kS7 + "] is the name of no setting (this key holds \"Port\")"},
        {kXmlDa, "\"ListenAdress\"=\"0.0.0.0\"", 1,
         "\"ListenAdress\" in [" + kXmlDa +
             "] is the name of no setting (this key holds \"Port\", "
             "\"ListenAddress\","},
        {"SOFTWARE\\Quorvix\\Quorvix\\Xml-Da", "\"Port\"=dword:00001f9a", 0,
         "[SOFTWARE\\Quorvix\\Quorvix\\Xml-Da] is the key of no setting (beside it: \"XmlDa\", "
         "\"Settings\", \"Service\")"},
        {"SOFTWARE\\Quorvix\\TarvoSiemen\\S7", "\"Port\"=dword:00000066", 0,
         "[SOFTWARE\\Quorvix\\TarvoSiemen] is the key of no setting"},
        // A name given twice: which one holds is not clear.
        {kS7, "\"Port\"=dword:00000066\n\"Port\"=dword:00000067", 2,
         "\"Port\" in [" + kS7 +
             "] is given twice (also at line @1): which one holds is not clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        // A new process object for each case: the count of one refused setting below would not
        // hold if the lines of earlier cases were still in the hive.
        QuorvixProcess q;
        // The workbook has no devices, so the faulty setting alone decides the outcome of the
        // check.
        const std::string book = q.WriteWorkbook("Empty.opc", "");
        const int first = AppendToHive(q, c.key, c.lines);
        std::string says = c.says;
        if (const auto at = says.find("@1"); at != std::string::npos)
            says.replace(at, 2, std::to_string(first + 1));
        const std::string expected =
            HiveFile(q) + ": line " + std::to_string(first + c.named) + ": " + says;
        std::string err;
        EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
        EXPECT_NE(err.find(expected), std::string::npos) << expected << "\nin:\n" << err;
        // A name given twice counts as one refused setting, and so does an unknown key together
        // with the value in it.
        EXPECT_NE(err.find("1 setting refused"), std::string::npos) << err;
    }
}

// Devices of the classes on RFC 1006 and of the WAGO coupler, simulated (so that only the
// setting decides), beside one of a class without a port setting.
TEST(HiveSettings, AServerRefusesItsDevicesOnAPortSettingItCannotUse) {
    QuorvixProcess q;
    q.UseFreePort();
    ASSERT_TRUE(q.Register({TARVO_SIEMENS, TARVO_WAGO}));
    // An empty key marks the device whose class has no port setting: nothing is written to the
    // hive for it, and it has to keep working beside the refused ones.
    struct Device {
        std::string name, clsid, connection, address, key, line, says;
    } devices[] = {
        {"S7", platform::StringFromCLSID(siemens::kClasses[siemens::kS7H1].clsid),
         "127.0.0.1,0,2,5000,5000,10000,25,OFFLINE", "MW0", kS7, "\"Port\"=\"102\"",
         "\"Port\" in [" + kS7 +
             "] is the text \"102\", not a DWORD (102 is written dword:00000066)"},
        {"S5", platform::StringFromCLSID(siemens::kClasses[siemens::kS5TCPIP].clsid),
         "127.0.0.1,1,,,,,10,25,OFFLINE", "MW0", kS5, "\"Port\"=dword:0",
         "\"Port\" in [" + kS5 + "] is 0, outside its range 1 to 65535"},
        {"Coupler", platform::StringFromCLSID(wago::kEthernetFPCClsid), "127.0.0.1,1000,10,OFFLINE",
         "%RW4096", kWago, "\"Port\"=dword:00010000",
         "\"Port\" in [" + kWago + "] is 65536, outside its range 1 to 65535"},
        {"Lan", platform::StringFromCLSID(siemens::kClasses[siemens::kS5Lan].clsid),
         "127.0.0.1,2002,10,10,25,OFFLINE", "MW0", "", "", ""},
    };
    std::string body;
    // Every device gets one item named X, which the client later addresses as the device's name
    // followed by ".X".
    for (const Device& d : devices)
        body += "   <Device Name=\"" + d.name + "\" CLSID=\"" + d.clsid + "\" Connection=\"" +
                d.connection + "\">\n" + QuorvixProcess::WorkbookItem("X", d.address, 8) +
                "   </Device>\n";
    const std::string book = q.WriteWorkbook("Ports.opc", body);
    // Runs parallel to devices by index. An entry left empty means that the device must not be
    // refused, and both loops below branch on that.
    std::string reasons[std::size(devices)];
    for (std::size_t i = 0; i < std::size(devices); ++i)
        if (!devices[i].key.empty())
            reasons[i] = HiveFile(q) + ": line " +
                         std::to_string(AppendToHive(q, devices[i].key, devices[i].line) + 1) +
                         ": " + devices[i].says;

    std::string err;
    // The status is 1 although one of the four devices is usable.
    EXPECT_EQ(q.Run({"--check", book}, &err), 1) << err;
    for (std::size_t i = 0; i < std::size(devices); ++i) {
        const Device& d = devices[i];
        SCOPED_TRACE(d.name);
        const std::string refused = "device '" + d.name + "': the connection text '" +
                                    d.connection + "' is refused by the device's server: ";
        // For the device without a port setting, only the absence of its refusal is checked, since
        // the output is full of the other devices' messages.
        if (reasons[i].empty()) {
            EXPECT_EQ(err.find(refused), std::string::npos) << err;
            continue;
        }
        // The reason is looked for twice: at the end of a line, and directly behind the refusal of
        // the device that depends on it.
        EXPECT_NE(err.find(reasons[i] + "\n"), std::string::npos) << "the setting:\n" << err;
        EXPECT_NE(err.find(refused + reasons[i]), std::string::npos) << "its device:\n" << err;
    }

    q.ServiceFile(book);
    // The same workbook and hive that failed the check still let the service start: a port setting
    // that cannot be used costs its own devices, not the whole service.
    ASSERT_TRUE(q.StartService()) << q.ErrFile() << q.Log();
    road::Client client(q.Port());
    for (std::size_t i = 0; i < std::size(devices); ++i) {
        const Device& d = devices[i];
        SCOPED_TRACE(d.name);
        road::ItemValue last;
        if (reasons[i].empty()) {
            // The simulated item may take a moment to deliver its first value, so this waits up to
            // 30 seconds for 0; last holds what to print if it never comes.
            EXPECT_TRUE(client.AwaitValue(d.name + ".X", "0", 30s, &last)) << last.Text();
            continue;
        }
        const auto read = client.Read({d.name + ".X"});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_FALSE(read[0].Good()) << read[0].Text();
        // Compared as a whole, not searched: the client must get the same hive file, line and
        // reason that the check printed, closed by a full stop.
        EXPECT_EQ(read[0].errorText, "The server of device '" + d.name +
                                         "' refuses its connection text '" + d.connection +
                                         "': " + reasons[i] + ".");
    }
    EXPECT_EQ(q.StopService(), 0);
}

}  // namespace
