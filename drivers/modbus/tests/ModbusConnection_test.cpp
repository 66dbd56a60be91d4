// The Modbus connection text: defaults, limits, list lookups, the written form and the worker
// key.

#include "drivers/modbus/ModbusConnection.h"

#include <gtest/gtest.h>

#include "driverkit/DeviceSettings.h"

namespace modbus {
namespace {

// Checks how a Modbus connection text, up to 20 fields parted by commas, is read, refused, written
// and compared. ParseModbusConnection is lenient: it fills missing fields with defaults and pulls
// many numbers into their limits, while ModbusConnectionProblem returns a message for a text that
// does not read as written, or an empty string when it is taken. FormatModbusConnection goes the
// other way and writes all 20 fields, so parsing and formatting together form a round trip. The
// last tests take the settings further, to the line they name, to the worker key and to the claim
// on a port.
TEST(ModbusConnection, EmptyTextGivesTheDefaultsAndWritesThemBack) {
    // The empty text is refused by ModbusConnectionProblem below, yet the parser still returns
    // usable settings for it, so the two functions must not be swapped.
    const ModbusSettings s = ParseModbusConnection("");
    EXPECT_EQ(s.slave, 0);
    EXPECT_EQ(s.protocol, 0);
    EXPECT_EQ(s.mode, kModeOffline);
    EXPECT_EQ(s.modemLine, "");
    EXPECT_EQ(s.port, "");
    EXPECT_EQ(s.baud, 9600);
    EXPECT_EQ(s.dataBits, 8);
    // Parity, stop bits and flow hold the index of a list entry, while baud and data bits hold the
    // number itself. Parity 2 and flow 2 are both "Keine", and stop bits 0 is the entry "1", as
    // the written text further down shows.
    EXPECT_EQ(s.parity, 2);
    EXPECT_EQ(s.stopBits, 0);
    EXPECT_EQ(s.flow, 2);
    EXPECT_EQ(s.ip, "127.0.0.1");
    EXPECT_EQ(s.tcpPort, 502u);
    EXPECT_EQ(s.pauseMs, 25u);
    EXPECT_EQ(s.timeoutS, 10u);
    EXPECT_EQ(s.pduModel, 1);
    EXPECT_EQ(s.singleCoils, 1);
    EXPECT_EQ(s.decimal, 1);
    EXPECT_EQ(s.singleRegisters, 0);
    EXPECT_EQ(s.swapped, 0);
    EXPECT_EQ(s.blockSize, 64u);
    EXPECT_EQ(FormatModbusConnection(s),
              "0,RTU,OFFLINE,,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64");
}

// Read leniently, a text would still run: "tcp/ip" as OFFLINE, "abc" as slave 0. The check
// names the first field that does not read as written, and only such texts.
TEST(ModbusConnection, ATextThatDoesNotReadAsWrittenIsNamed) {
    struct Case {
        const char* text;
        const char* problem;  // empty: taken
    };
    // The message must match word for word. A missing field at the end is fine, but one that is
    // present and empty is read: "1,RTU,OFFLINE" is taken, while with four more commas the empty
    // field 6 is "no number". The text with 21 fields has an empty field 6 as well, so the count
    // is judged before the fields. Limits depend on the mode: slave 0 passes over TCP/IP and fails
    // on COM, where 1 to 247 holds, but pause, time-out and block size are checked even when
    // OFFLINE.
    const Case cases[] = {
        {"1,RTU,OFFLINE", ""},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,10.0.0.9,502,25,10,1,1,1,0,0,64", ""},
        {" 7 ,ASCII,COM,,COM1:,19200", ""},
        {"", "the connection text is empty"},
        {"garbage", "field 1 (slave number) 'garbage' is no number"},
        {"1x,RTU,OFFLINE", "field 1 (slave number) '1x' is no number"},
        {"1,rtu,OFFLINE", "field 2 (protocol) 'rtu' is none of RTU, ASCII"},
        {"1,RTU,TCPIP", "field 3 (operating mode) 'TCPIP' is none of OFFLINE, MODEM, COM, TCP/IP"},
        {"1,RTU,tcp/ip",
         "field 3 (operating mode) 'tcp/ip' is none of OFFLINE, MODEM, COM, TCP/IP"},
        {"1,RTU,COM,,COM1:,9600,8,None",
         "field 8 (parity) 'None' is none of Gerade, Ungerade, "
         "Keine, Markierung, Leerzeichen"},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,10.0.0.9,5o2",
         "field 12 (TCP port) '5o2' is no number"},
        {"1,RTU,OFFLINE,,,,,,,,,,,,,,,,,,",
         "the connection text has 21 fields; a Modbus text has at "
         "most 20"},
        {"1,RTU,OFFLINE,,,,", "field 6 (baud rate) '' is no number"},
        // Numbers that cannot work are refused, never clamped into their range.
        {"300,RTU,TCP/IP", "field 1 (slave number) '300' is outside 0 to 255"},
        {"-1,RTU,OFFLINE", "field 1 (slave number) '-1' is outside 0 to 255"},
        {"0,RTU,TCP/IP", ""},
        {"0,RTU,COM,,COM1:", "field 1 (slave number) '0' is outside 1 to 247"},
        {"248,RTU,COM,,COM1:", "field 1 (slave number) '248' is outside 1 to 247"},
        {"1,RTU,COM",
         "field 5 (serial port) is empty; COM mode needs a port (COM1: or a device "
         "path)"},
        {"1,RTU,COM,,COM1:,-3", "field 6 (baud rate) '-3' is no baud rate"},
        {"1,RTU,COM,,COM1:,9600,4", "field 7 (data bits) '4' is outside 5 to 8"},
        // A serial port sends one or two stop bits; a modem call's port is set by the call.
        {"1,RTU,COM,,COM1:,9600,8,Keine,1.5",
         "field 9 (stop bits) '1.5' cannot be set on a serial port; 1 or 2"},
        {"1,RTU,MODEM,,,9600,8,Keine,1.5", ""},
        {"1,RTU,OFFLINE,,,9600,4,Keine,1.5", ""},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,10.0.0.9,70000",
         "field 12 (TCP port) '70000' is outside 1 to 65535"},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,10.0.0.9,0",
         "field 12 (TCP port) '0' is outside 1 to 65535"},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,,502",
         "field 11 (IP address) is empty; TCP/IP mode needs the slave's address"},
        // A field the mode does not use is not its concern.
        {"1,RTU,COM,,COM1:,9600,8,Keine,1,Keine,,70000", ""},
        {"1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,,502,0",
         "field 13 (pause between jobs) '0' is outside 1 to 10000"},
        {"1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,,502,25,45",
         "field 14 (reply time-out) '45' is outside 1 to 30"},
        {"1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,,502,25,10,1,1,1,0,0,0",
         "field 20 (maximum block size) '0' is no block size of 1 or more"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ModbusConnectionProblem(c.text), c.problem) << c.text;
}

// The lenient reader gives a value for texts the check refuses: slave 300 is an error there and
// becomes 255 here. Changing one of the two does not change what the other has to do.
TEST(ModbusConnection, FieldsAreReadWithTheirLimits) {
    struct Case {
        const char* text;
        const char* field;
        long long want;
    };
    // Fields by position; a missing field keeps its default.
    const std::string head = "1,RTU,COM,,COM1:,9600,8,Keine,1,Keine,127.0.0.1,";
    // The 23-digit slave number fits no 64-bit integer and must still end at the upper limit, 255,
    // not wrap round to some other value. List texts are matched with their case, so "ascii" falls
    // to entry 0 (RTU) and "tcp/ip" to OFFLINE. The baud rate is not tied to its list: 1234567 is
    // no entry and is kept as it is.
    const Case cases[] = {
        {"255", "slave", 255},
        {"300", "slave", 255},
        {"-4", "slave", 0},
        {"99999999999999999999999", "slave", 255},
        {"abc", "slave", 0},
        {"7 ", "slave", 7},
        {"1,ASCII", "protocol", 1},
        {"1,ascii", "protocol", 0},
        {"1,RTU,TCP/IP", "mode", kModeTcp},
        {"1,RTU,MODEM", "mode", kModeModem},
        {"1,RTU,tcp/ip", "mode", kModeOffline},
        {"1,RTU,COM,,COM1:,19200", "baud", 19200},
        {"1,RTU,COM,,COM1:,1234567", "baud", 1234567},
        {"1,RTU,COM,,COM1:,9600,7", "dataBits", 7},
        {"1,RTU,COM,,COM1:,9600,8,Ungerade", "parity", 1},
        // An unknown text is entry 0 (even), not the default (none).
        {"1,RTU,COM,,COM1:,9600,8,None", "parity", 0},
        {"1,RTU,COM,,COM1:,9600,8,Keine,1.5", "stopBits", 1},
        {"1,RTU,COM,,COM1:,9600,8,Keine,2", "stopBits", 2},
        {"1,RTU,COM,,COM1:,9600,8,Keine,1,Hardware", "flow", 1},
        {"1,RTU,COM,,COM1:,9600,8,Keine,1,Xon / Xoff", "flow", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ModbusSettings s = ParseModbusConnection(c.text);
        const std::string f = c.field;
        // The name in the row picks the member to compare. A name not matched here falls through
        // to the flow control, so a row for another field needs a branch of its own.
        const long long got = f == "slave"      ? s.slave
                              : f == "protocol" ? s.protocol
                              : f == "mode"     ? s.mode
                              : f == "baud"     ? s.baud
                              : f == "dataBits" ? s.dataBits
                              : f == "parity"   ? s.parity
                              : f == "stopBits" ? s.stopBits
                                                : s.flow;
        EXPECT_EQ(got, c.want) << f;
    }

    // The members stand in the order of fields 12 to 20, so each row repeats its text as numbers,
    // with the defaults filled in where the text ends early.
    struct Tail {
        const char* fields;  // from field 12 on
        unsigned port;
        unsigned long pause, timeout;
        int pdu, coils, decimal, registers, swapped;
        unsigned block;
    };
    // The row "70000,0,0" shows both ends of the limits: the port comes down to 65535, pause and
    // time-out come up to 1, and the six fields left out keep their defaults. A port of -1 reads
    // as 0. The five switches become 1 for a value other than 0, even for -1, which a clamp to 0
    // and 1 would turn into 0. The block size has no such limits here: 0 and 999 both come
    // through.
    const Tail tails[] = {
        {"502,25,10,1,1,1,0,0,64", 502, 25, 10, 1, 1, 1, 0, 0, 64},
        {"70000,0,0", 65535, 1, 1, 1, 1, 1, 0, 0, 64},
        {"65535,10000,30", 65535, 10000, 30, 1, 1, 1, 0, 0, 64},
        {"1,20000,45", 1, 10000, 30, 1, 1, 1, 0, 0, 64},
        {"-1,-5,-5", 0, 1, 1, 1, 1, 1, 0, 0, 64},
        {"502,25,10,0,0,0,1,1,125", 502, 25, 10, 0, 0, 0, 1, 1, 125},
        {"502,25,10,7,-1,2,9,3,999", 502, 25, 10, 1, 1, 1, 1, 1, 999},
        {"502,25,10,1,1,1,0,0,0", 502, 25, 10, 1, 1, 1, 0, 0, 0},
    };
    for (const Tail& t : tails) {
        SCOPED_TRACE(t.fields);
        // The head holds exactly 11 fields and ends in a comma, so the first number of the tail
        // lands in field 12.
        const ModbusSettings s = ParseModbusConnection(head + t.fields);
        EXPECT_EQ(s.tcpPort, t.port);
        EXPECT_EQ(s.pauseMs, t.pause);
        EXPECT_EQ(s.timeoutS, t.timeout);
        EXPECT_EQ(s.pduModel, t.pdu);
        EXPECT_EQ(s.singleCoils, t.coils);
        EXPECT_EQ(s.decimal, t.decimal);
        EXPECT_EQ(s.singleRegisters, t.registers);
        EXPECT_EQ(s.swapped, t.swapped);
        EXPECT_EQ(s.blockSize, t.block);
    }
}

// Only a text with all 20 fields, values inside their limits and list entries spelled as in the
// lists can come back letter for letter. A shorter one would return filled up with defaults.
TEST(ModbusConnection, WrittenTextReadsBackTheSame) {
    // The rows also carry values their mode does not use, such as a modem line and a host name
    // under COM, or TCP port 0 under MODEM. They must survive the round trip, so the writer may
    // not blank fields by mode.
    const char* texts[] = {
        "17,ASCII,COM,Modem A,COM3:,19200,7,Ungerade,1.5,Hardware,plc.local,1502,100,3,0,0,0,1,1,"
        "120",
        "1,RTU,TCP/IP,,,9600,8,Keine,2,Xon / Xoff,10.0.0.9,502,1,30,1,1,1,0,0,64",
        "255,RTU,MODEM,Line 2,,75,4,Leerzeichen,1,Keine,127.0.0.1,0,10000,1,1,0,1,0,1,1",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(FormatModbusConnection(ParseModbusConnection(text)), text);
    }
    // A comma in a text field would move every field behind it.
    ModbusSettings s;
    s.modemLine = "Modem, USB";
    s.ip = "a,b";
    // The writer drops the comma and keeps the rest, so "Modem, USB" comes back with just its
    // blank, and "a,b" as "ab".
    const ModbusSettings back = ParseModbusConnection(FormatModbusConnection(s));
    EXPECT_EQ(back.modemLine, "Modem USB");
    EXPECT_EQ(back.ip, "ab");
    // The last field shows that nothing moved. With two stray commas, position 20 would hold what
    // belongs in field 18, a 0, instead of 64.
    EXPECT_EQ(back.blockSize, 64u);
}

// The order of the entries matters as much as their text, because the parser stores positions: if
// "Keine" left position 2 of the parity list, the default parity 2 would mean something else.
TEST(ModbusConnection, ListsHoldThePartsEntries) {
    EXPECT_STREQ(ModbusListString(kProtocolList), "RTU\nASCII");
    EXPECT_STREQ(ModbusListString(kModeList), "OFFLINE\nMODEM\nCOM\nTCP/IP");
    EXPECT_STREQ(ModbusListString(kBaudList),
                 "75\n110\n134\n150\n300\n600\n1200\n1800\n2400\n4800\n7200\n9600\n14400\n"
                 "19200\n38400\n57600\n64800\n115200\n128000\n256000");
    EXPECT_STREQ(ModbusListString(kDataBitsList), "4\n5\n6\n7\n8");
    EXPECT_STREQ(ModbusListString(kParityList), "Gerade\nUngerade\nKeine\nMarkierung\nLeerzeichen");
    EXPECT_STREQ(ModbusListString(kStopBitsList), "1\n1.5\n2");
    EXPECT_STREQ(ModbusListString(kFlowList), "Xon / Xoff\nHardware\nKeine");
    // An id without a list gives an empty string and not a null pointer; EXPECT_STREQ tells the
    // two apart.
    EXPECT_STREQ(ModbusListString(5005), "");
    EXPECT_EQ(ModbusListEntries(kBaudList).size(), 20u);
}

TEST(ModbusConnection, TheLineFollowsTheMode) {
    struct Case {
        const char* text;
        const char* line;
    };
    const Case cases[] = {
        {"", "OFFLINE"},
        // The dialog fills every field: only the mode's own one counts.
        {"1,RTU,OFFLINE,Line,COM1:,9600,8,Keine,1,Keine,127.0.0.1", "OFFLINE"},
        {"1,RTU,COM,Line,COM1:,9600,8,Keine,1,Keine,127.0.0.1", "COM COM1:"},
        {"1,RTU,TCP/IP,,COM1:,9600,8,Keine,1,Keine,10.0.0.1,502", "TCP/IP 10.0.0.1:502"},
        {"1,RTU,TCP/IP,,COM1:,9600,8,Keine,1,Keine,10.0.0.1,503", "TCP/IP 10.0.0.1:503"},
        {"1,RTU,MODEM,Line 1,COM1:", "MODEM Line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ModbusLine(ParseModbusConnection(c.text)), c.line);
    }
}

// Devices share a worker only where it runs as each one's text says: every shared field alike
// (the slave number and address entry are each device's own); a serial port or modem line is
// held by the first device's line, and a device that says otherwise there is refused.
TEST(ModbusConnection, DevicesShareAWorkerOnlyWhereTheirTextsAgree) {
    // Both heads end after field 14, and the rows add fields 15 to 20. The slave number is a
    // single digit, so substr(1) cuts it off and the row can put another in its place.
    const std::string tcp = "1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,10.0.0.1,502,25,10,";
    const std::string com = "1,RTU,COM,,COM1:,9600,8,Keine,1,Keine,,502,25,10,";
    struct Case {
        std::string a, b;
        bool shared;        // one worker key
        const char* clash;  // serial lines: what the refusal of b names, empty when none
    };
    // The first pair differs in fields 1 and 17 only, the two that belong to each device, and
    // shares a key. A change in field 15 or 19 parts the keys. Over TCP/IP that just means two
    // workers, while on one serial port the second device is refused. "COM1" clashes with "COM1:",
    // so the closing colon does not make another port. The pair with blanks shares although one
    // text has an empty IP address and the other the default, so COM leaves that field out of the
    // key.
    const Case cases[] = {
        {tcp + "1,1,1,0,0,64", "7" + tcp.substr(1) + "1,1,0,0,0,64", true, ""},
        {tcp + "1,1,1,0,0,64", tcp + "0,1,1,0,0,64", false, ""},
        {tcp + "1,1,1,0,0,64", tcp + "1,1,1,0,1,64", false, ""},
        {"1,RTU,OFFLINE", "2,RTU,OFFLINE", true, ""},
        {"1,RTU,OFFLINE", "1,RTU,OFFLINE,,,9600,8,Keine,1,Keine,,502,25,10,0", false, ""},
        {com + "1,1,1,0,0,64", "2" + com.substr(1) + "1,1,0,0,0,64", true, ""},
        // A blank after a comma is read as Siemens reads it.
        {com + "1,1,1,0,0,64", "2, RTU, COM, , COM1:, 9600, 8, Keine, 1", true, ""},
        {com + "1,1,1,0,0,64", "1,RTU,COM,,COM1:,19200", false,
         "field 6 (baud rate) 9600 where this one says field 6 (baud rate) 19200"},
        {com + "1,1,1,0,0,64", com + "0,1,1,0,0,64", false,
         "field 15 (address model) 1 where this one says field 15 (address model) 0"},
        {com + "1,1,1,0,0,64", "1,ASCII,COM,,COM1", false,
         "field 2 (protocol) RTU where this one says field 2 (protocol) ASCII"},
        {com + "1,1,1,0,0,64", "1,RTU,COM,,COM2:,19200", false, ""},
        {"1,RTU,MODEM,Line 1", "2,RTU,MODEM,Line 1,,9600,8,Keine,1,Keine,,502,25,9", false,
         "field 14 (reply time-out) 10 where this one says field 14 (reply time-out) 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " | " + c.b);
        std::string problem;
        const auto a = ReadModbusText(c.a, problem);
        // The result is dereferenced below, so a text that was not read has to end the test here.
        ASSERT_TRUE(a) << problem;
        const auto b = ReadModbusText(c.b, problem);
        ASSERT_TRUE(b) << problem;
        EXPECT_EQ(a->WorkerKey() == b->WorkerKey(), c.shared);
        // The addresses of a and b stand for the two holders, and the same addresses give the
        // claims back further down. The first claim must succeed, or the answer for b would say
        // nothing about the pair.
        ASSERT_EQ(driverkit::ClaimPort(&a, a->Claim()), "");
        const std::string refused = driverkit::ClaimPort(&b, b->Claim());
        // An empty clash means b must get its claim too, be it on a line of its own, over TCP/IP
        // or with equal settings. Otherwise only the part with both values is looked for, so the
        // rest of the refusal may be worded freely.
        if (*c.clash)
            EXPECT_NE(refused.find(c.clash), std::string::npos) << refused;
        else
            EXPECT_EQ(refused, "");
        // Claims outlive the loop's variables, and several rows use COM1:, so a claim left behind
        // could refuse the first device of a later row.
        driverkit::ReleasePort(&a);
        driverkit::ReleasePort(&b);
    }
}

}  // namespace
}  // namespace modbus
