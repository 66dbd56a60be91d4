/*
 * Builds workbook XML by joining strings, writes it to disk and stores the settings a service
 * start needs. The demo text comes from item tables: each row gives an item's address and type
 * codes, and also a schema type and a sample value that are not written to the workbook. Small
 * helpers open a device element and leave it open; the two text builders add groups and items,
 * close the elements and end with the common tail. The load text uses the same helpers but
 * computes its names and addresses instead of taking them from tables.
 */
#include "demo/DemoWorkbook.h"

#include <cstdio>

#include "drivers/drovex/Drovex.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SaiaProgram.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/DataRoot.h"
#include "platform/com/Guid.h"
#include "platform/os/TextFile.h"
#include "platform/registry/Registry.h"
#include "server/ProgramFiles.h"
#include "server/ServerMain.h"

namespace demo {

namespace {

// Device connections of the S7 TCP/IP class; the last field keeps them in simulation, the
// first gives each device a worker (and a simulated PLC) of its own.
std::string Connection(int index) {
    return "192.168.0." + std::to_string(10 + index) + ",0,2,5000,5000,10000,25,OFFLINE";
}

std::string DeviceClassId() {
    return platform::StringFromCLSID(siemens::kClasses[siemens::kS7H1].clsid);
}

// Returns only the opening tag; the caller has to add the groups and the closing tag.
std::string DeviceStart(const std::string& name, int index) {
    return "   <Device Name=\"" + name + "\" ExpandTree=\"1\" CLSID=\"" + DeviceClassId() +
           "\" Connection=\"" + Connection(index) + "\">\n";
}

// The name and address go into the attributes unescaped, so they must not hold quotes, ampersands
// or angle brackets.
std::string ItemLine(const char* name, const std::string& address, int dataType, int conversion,
                     int readRate) {
    return "         <Item Name=\"" + std::string(name) + "\" Comment=\"\" Address=\"" + address +
           "\" DataType=\"" + std::to_string(dataType) + "\" Conversion=\"" +
           std::to_string(conversion) + "\" Readrate=\"" + std::to_string(readRate) +
           "\" Format=\"0\"/>\n";
}

// The Modbus device: slave 1 in simulation, function 16 for registers.
std::string PumpStart() {
    // The connection is a list read by position, so an empty field must keep its comma or the
    // later ones shift.
    return std::string("   <Device Name=\"") + kDemoPump + "\" ExpandTree=\"1\" CLSID=\"" +
           platform::StringFromCLSID(modbus::kModbusClassId) +
           "\" Connection=\"1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,"
           "64\">\n";
}

// The data-file device: a binary data file below the data root, created on the first start.
std::string TankStart() {
    // The path is resolved when the text is built, so the data root must be settled before
    // DemoWorkbookText is called.
    return std::string("   <Device Name=\"") + kDemoTank + "\" ExpandTree=\"1\" CLSID=\"" +
           platform::StringFromCLSID(drovex::kDrovexClsid) + "\" Connection=\"" +
           (platform::DataRoot() / kDemoTankFile).string() + "\">\n";
}

// The SAIA device in simulation, its text as the settings dialog writes it. The pause is
// written out: its worker sleeps that long between jobs, so an idle demo keeps the core free.
constexpr std::uint32_t kDemoPcdPauseMs = 25;

// The driver's own formatter writes the text from a default channel record, so the field order is
// not repeated here.
std::string PcdConnection() {
    std::string text;
    saia::CSCOMMWorker::FormatConnectionString(saia::CSCOMMWorker::SCommChannelRecord{},
                                               kDemoPcdPauseMs, true, text);
    return text;
}

std::string PcdStart() {
    return std::string("   <Device Name=\"") + kDemoPcd + "\" ExpandTree=\"1\" CLSID=\"" +
           platform::StringFromCLSID(saia::kClsidSCOMM) + "\" Connection=\"" + PcdConnection() +
           "\">\n";
}

const char* const kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\n<QuorvixWorkbook>\n";
const char* const kTail = "</QuorvixWorkbook>\n";

}  // namespace

// Rows of one group must stay together, because DemoWorkbookText opens a new group element at each
// change of group. When adding a row, count the bytes it takes: DB1.DBW4[4] is four words and
// fills bytes 4 to 11, so the next array starts at 12; DB1.DBD36[4] fills 36 to 51, so the bits
// start at 52.
const std::vector<DemoItem>& DemoItems() {
    // Flags for scalars, data block 1 for arrays; no two items share a byte.
    static const std::vector<DemoItem> items = {
        {"Scalars", "Bool", "M0.0,rw", 4, 0, "xsd:boolean", "true"},
        {"Scalars", "Byte", "MB1,rw", 6, 1, "xsd:unsignedByte", "200"},
        {"Scalars", "Char", "MB2,CHAR,rw", 5, 2, "xsd:byte", "-100"},
        {"Scalars", "Word", "MW4,rw", 8, 1, "xsd:unsignedShort", "60000"},
        {"Scalars", "Int", "MW6,INT,rw", 7, 2, "xsd:short", "-1234"},
        {"Scalars", "DWord", "MD8,rw", 10, 1, "xsd:unsignedInt", "4000000000"},
        {"Scalars", "DInt", "MD12,INT,rw", 9, 2, "xsd:int", "-123456"},
        {"Scalars", "Real", "MD16,REAL,rw", 3, 4, "xsd:float", "2.5"},
        {"Scalars", "Text", "MB20[8],rw", 16, 0, "xsd:string", "Quorvix"},
        {"Arrays", "Bytes", "DB1.DBB0[4],rw", 16, 1, "xsd:base64Binary", "AQID+g=="},
        {"Arrays", "Words", "DB1.DBW4[4],rw", 18, 1, "ArrayOfUnsignedShort", "1,2,3,65000"},
        {"Arrays", "Ints", "DB1.DBW12[4],rw", 18, 2, "ArrayOfShort", "-1,2,-3,4"},
        {"Arrays", "DWords", "DB1.DBD20[4],rw", 20, 1, "ArrayOfUnsignedInt", "1,2,3,4000000000"},
        {"Arrays", "DInts", "DB1.DBD36[4],rw", 20, 2, "ArrayOfInt", "-1,2,-3,100000"},
        {"Arrays", "Bits", "DB1.DBX52.0[8],rw", 22, 0, "ArrayOfBoolean",
         "true,false,true,true,false,false,true,false"},
    };
    return items;
}

// DemoWorkbookText puts these rows into a fixed group "Values" and does not look at their group
// field, so a row with another group name would still land there. The same holds for the tank, PCD
// and coupler tables with their own fixed groups.
const std::vector<DemoItem>& DemoPumpItems() {
    static const std::vector<DemoItem> items = {
        {"Values", "Speed", "%RW0,RW", 8, 1, "xsd:unsignedShort", "1450"},
        {"Values", "Hours", "%RD2,RW", 10, 1, "xsd:unsignedInt", "123456"},
        {"Values", "Running", "%QX0,RW", 4, 0, "xsd:boolean", "true"},
        {"Values", "Pressure", "%IW0", 8, 1, "xsd:unsignedShort", ""},
    };
    return items;
}

// The type code has to fit the address: the VAL rows use 1 for a double, the STR row 2 for a
// string.
const std::vector<DemoItem>& DemoTankItems() {
    static const std::vector<DemoItem> items = {
        {"Values", "Level", "VAL0,rw", 1, 0, "xsd:double", "2.75"},
        {"Values", "Flow", "VAL1,rw", 1, 0, "xsd:double", "-17.5"},
        {"Values", "Temperature", "VAL2", 1, 0, "xsd:double", ""},
        {"Values", "Note", "STR0,rw", 2, 0, "xsd:string", "Tank voll"},
    };
    return items;
}

// DB4[10] is typed as a single unsigned number, unlike the bracketed DB1 addresses of DemoItems,
// which stand for arrays.
const std::vector<DemoItem>& DemoPcdItems() {
    static const std::vector<DemoItem> items = {
        {"Media", "Register", "R10,rw", 10, 1, "xsd:unsignedInt", "4000000000"},
        {"Media", "Flag", "F3,rw", 4, 0, "xsd:boolean", "true"},
        {"Media", "Output", "O7,rw", 4, 0, "xsd:boolean", "true"},
        {"Media", "DataBlock", "DB4[10],rw", 10, 1, "xsd:unsignedInt", "815"},
    };
    return items;
}

// The first two values have unequal bytes: 4660 is 0x1234 and 513 is 0x0201, so swapped bytes
// would show as 13330 and 258.
const std::vector<DemoItem>& DemoCouplerItems() {
    static const std::vector<DemoItem> items = {
        {"Words", "Flag", "%MW10,rw", 8, 1, "xsd:unsignedShort", "4660"},
        {"Words", "Register", "%RW4100,rw", 8, 1, "xsd:unsignedShort", "513"},
        {"Words", "Output", "%QW0,rw", 8, 1, "xsd:unsignedShort", "60000"},
    };
    return items;
}

// The position decides the connection: Press gets .11, Furnace .12 and Conveyor .13, so reordering
// the names moves their addresses.
const std::vector<std::string>& DemoDevices() {
    static const std::vector<std::string> devices = {"Press", "Furnace", "Conveyor"};
    return devices;
}

// Each of the three S7 devices gets all 15 rows of DemoItems; the pump, PCD, coupler and tank add
// 4, 4, 3 and 4, which makes 60 items in all.
std::string DemoWorkbookText() {
    std::string text = kHead;
    int index = 1;
    for (const std::string& device : DemoDevices()) {
        text += DeviceStart(device, index++);
        // Must start empty for each device. Carried over, it would still hold "Arrays" at the next
        // device, and a closing group tag would be written before any group was opened.
        std::string group;
        for (const DemoItem& item : DemoItems()) {
            if (group != item.group) {
                if (!group.empty())
                    text += "      </Group>\n";
                group = item.group;
                text += "      <Group Name=\"" + group + "\" ExpandTree=\"1\">\n";
            }
            text +=
                ItemLine(item.name, item.address, item.dataType, item.conversion, kDemoReadRate);
        }
        // The loop closes a group only when another follows, so the last one is closed here; this
        // needs at least one item in the table.
        text += "      </Group>\n   </Device>\n";
    }
    text += PumpStart() + "      <Group Name=\"Values\" ExpandTree=\"1\">\n";
    for (const DemoItem& item : DemoPumpItems())
        text += ItemLine(item.name, item.address, item.dataType, item.conversion, kDemoReadRate);
    text += "      </Group>\n   </Device>\n";
    text += PcdStart() + "      <Group Name=\"Media\" ExpandTree=\"1\">\n";
    for (const DemoItem& item : DemoPcdItems())
        text += ItemLine(item.name, item.address, item.dataType, item.conversion, kDemoReadRate);
    text += "      </Group>\n   </Device>\n";
    // The coupler's worker simulates its process image: no coupler is reached.
    text += std::string("   <Device Name=\"") + kDemoCoupler + "\" ExpandTree=\"1\" CLSID=\"" +
            platform::StringFromCLSID(wago::kEthernetFPCClsid) +
            "\" Connection=\"127.0.0.1,2000,10,OFFLINE\">\n";
    text += "      <Group Name=\"Words\" ExpandTree=\"1\">\n";
    for (const DemoItem& item : DemoCouplerItems())
        text += ItemLine(item.name, item.address, item.dataType, item.conversion, kDemoReadRate);
    text += "      </Group>\n   </Device>\n";
    text += TankStart() + "      <Group Name=\"Values\" ExpandTree=\"1\">\n";
    for (const DemoItem& item : DemoTankItems())
        text += ItemLine(item.name, item.address, item.dataType, item.conversion, kDemoReadRate);
    text += "      </Group>\n   </Device>\n";
    return text + kTail;
}

// Fills each device with single words, numbered from 0. Item 1234 becomes W01234 at DB2.DBW468:
// 1234 / 1000 adds 1 to the block number, and the remaining 234 words take two bytes each. The
// last word of a full block is at DBW1998.
std::string LoadWorkbookText(int devices, int itemsPerDevice, int readRate) {
    // 1000 words per data block keeps every address inside a block's range.
    constexpr int kWordsPerBlock = 1000;
    std::string text = kHead;
    // An estimate of 140 characters per item that spares repeated reallocation; a longer text
    // still grows. The cast comes first so that the product is not computed in int.
    text.reserve(static_cast<std::size_t>(devices) * itemsPerDevice * 140 + 1024);
    for (int d = 1; d <= devices; ++d) {
        text += DeviceStart("Plc" + std::to_string(d), d);
        text += "      <Group Name=\"Words\" ExpandTree=\"0\">\n";
        for (int i = 0; i < itemsPerDevice; ++i) {
            char name[16];
            // Five padded digits keep the names in numeric order when sorted as text, up to
            // W99999. Even the largest int fits the 16 characters.
            std::snprintf(name, sizeof name, "W%05d", i);
            std::string address = "DB" + std::to_string(1 + i / kWordsPerBlock) + ".DBW" +
                                  std::to_string(2 * (i % kWordsPerBlock)) + ",rw";
            text += ItemLine(name, address, 8, 1, readRate);
        }
        text += "      </Group>\n   </Device>\n";
    }
    return text + kTail;
}

// The error text is set only on failure and is left untouched on success.
bool WriteWorkbook(const std::filesystem::path& path, const std::string& text, std::string& error) {
    std::uint32_t code = 0;
    if (platform::WriteTextFile(path, text, code))
        return true;
    error = "cannot write " + path.string() + " (error " + std::to_string(code) + ")";
    return false;
}

// Stores the workbook path first, then the port and the listen address. Nothing is rolled back: if
// a registry write fails, the service file already names the new workbook. The workbook itself is
// not opened or checked here.
bool PrepareService(const std::filesystem::path& workbook, const std::string& address,
                    std::uint16_t port, std::string& error) {
    std::uint32_t code = 0;
    // A relative path is resolved against this process's current directory, since a service may
    // run in a different one.
    if (!quorvix::WriteServiceFile(std::filesystem::absolute(workbook).string(), code)) {
        error = "cannot write ServiceFile.txt (error " + std::to_string(code) + ")";
        return false;
    }
    using platform::Hive;
    using platform::Registry;
    // Stops at the first write that fails, so LastError is read before another registry call is
    // made.
    if (!Registry::SetDword(Hive::LocalMachine, quorvix::kXmlDaKey, "Port", port) ||
        !Registry::SetString(Hive::LocalMachine, quorvix::kXmlDaKey, "ListenAddress", address)) {
        error = "cannot write the XML-DA settings: " + Registry::LastError();
        return false;
    }
    return true;
}

}  // namespace demo
