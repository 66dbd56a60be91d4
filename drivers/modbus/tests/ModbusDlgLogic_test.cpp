// The logic of the Modbus settings dialog: the start from a connection text, the enabling per
// mode, the ranges at OK and the text written.

#include "drivers/modbus/ModbusDlgLogic.h"

#include <gtest/gtest.h>

namespace modbus {
namespace {

using C = ModbusDlgControl;

// Drives the settings dialog's logic without a window. A CModbusDlgLogic is opened on a connection
// text, a test changes its fields through the reference that Values() returns, and Ok() then
// either writes a new text or names the control to correct and the reason. IsEnabled() and Note()
// answer from the same values at any time before that, and static functions supply the list
// entries. List choices are held as positions, so this helper turns one into the entry the user
// would see; at() throws on a position outside the list, so a wrong index fails the test.
std::string Shown(C list, int index) {
    return CModbusDlgLogic::Entries(list).at(static_cast<size_t>(index));
}

TEST(ModbusDlgLogic, AnEmptyTextOpensWithTheDefaults) {
    CModbusDlgLogic dlg("");
    // Number fields are held as text, since a user can type anything into them, and are judged
    // only at OK. Choices are held as positions in their lists.
    const ModbusDlgValues& v = dlg.Values();
    EXPECT_EQ(v.slave, "0");
    EXPECT_EQ(Shown(C::kProtocol, v.protocol), "Modbus RTU");
    // Coils start with the single write and registers with the multiple one, which matches the 1
    // in field 16 and the 0 in field 18 of the text written below.
    EXPECT_EQ(Shown(C::kCoilWrite, v.coilWrite), "05 (0x05) Write Single Coil");
    EXPECT_EQ(Shown(C::kRegisterWrite, v.registerWrite), "16 (0x10) Write Multiple Registers");
    EXPECT_EQ(Shown(C::kAddressModel, v.addressModel), "Modbus PDU Model - mit 0 beginnend");
    EXPECT_EQ(Shown(C::kAddressEntry, v.addressEntry), "dezimal (0 - 32767)");
    EXPECT_EQ(Shown(C::kWordOrder, v.wordOrder), "normal (LOWORD = %RW0, HIWORD = %RW1)");
    EXPECT_EQ(v.blockSize, "64");
    EXPECT_EQ(v.timeout, "10");
    EXPECT_EQ(v.pause, "25");
    EXPECT_EQ(v.mode, kModeOffline);
    // An empty modem line is shown as "<kein>" but goes back into the text as an empty field, as
    // the text at the end of this test shows.
    EXPECT_EQ(v.modemLine, "<kein>");
    EXPECT_EQ(Shown(C::kBaud, v.baud), "9600");
    EXPECT_EQ(Shown(C::kDataBits, v.dataBits), "8");
    EXPECT_EQ(Shown(C::kParity, v.parity), "Keine");
    EXPECT_EQ(Shown(C::kStopBits, v.stopBits), "1");
    EXPECT_EQ(Shown(C::kFlow, v.flow), "Keine");
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(v.ip, (std::array<int, 4>{127, 0, 0, 1}));
    EXPECT_EQ(v.tcpPort, "502");
    EXPECT_EQ(CModbusDlgLogic::Entries(C::kPort).front(), "COM1:");
    EXPECT_EQ(CModbusDlgLogic::Entries(C::kPort).back(), "COM32:");
    EXPECT_EQ(CModbusDlgLogic::Caption(), "Anschluß für Modbus (TCP/IP, Modem, seriell)");

    std::string text;
    ModbusDlgProblem problem;
    // Nothing was edited, so OK has to write the plain defaults with all 20 fields, the same text
    // the formatter gives for an empty connection text.
    ASSERT_TRUE(dlg.Ok(text, problem));
    EXPECT_EQ(text, "0,RTU,OFFLINE,,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64");
}

TEST(ModbusDlgLogic, EachModeEnablesItsOwnControls) {
    // These follow COM alone. A modem call also uses a serial port, yet under MODEM they stay
    // disabled and only the modem line opens.
    const C serial[] = {C::kPort, C::kBaud, C::kDataBits, C::kParity, C::kStopBits, C::kFlow};
    const C always[] = {C::kSlave,        C::kProtocol,     C::kCoilWrite, C::kRegisterWrite,
                        C::kAddressModel, C::kAddressEntry, C::kWordOrder, C::kBlockSize,
                        C::kTimeout,      C::kPause};
    CModbusDlgLogic dlg("");
    for (int mode : {kModeOffline, kModeModem, kModeCom, kModeTcp}) {
        SCOPED_TRACE(mode);
        // The mode is changed in the values and nothing else is called, so IsEnabled has to work
        // from the current mode and not from the one the dialog opened with.
        dlg.Values().mode = mode;
        EXPECT_EQ(dlg.IsEnabled(C::kModemLine), mode == kModeModem);
        for (C c : serial)
            EXPECT_EQ(dlg.IsEnabled(c), mode == kModeCom) << static_cast<int>(c);
        EXPECT_EQ(dlg.IsEnabled(C::kIp), mode == kModeTcp);
        EXPECT_EQ(dlg.IsEnabled(C::kTcpPort), mode == kModeTcp);
        for (C c : always)
            EXPECT_TRUE(dlg.IsEnabled(c)) << static_cast<int>(c);
    }
}

TEST(ModbusDlgLogic, OkWritesTheChoices) {
    struct Case {
        const char* start;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert to it.
        void (*edit)(ModbusDlgValues&);
        const char* want;
    };
    // The expected text is always the full one with 20 fields, however short the start was, so a
    // row also shows that fields the edit did not touch keep their values or defaults.
    const Case cases[] = {
        {"", [](ModbusDlgValues& v) { v.stopBits = 1; },
         "0,RTU,OFFLINE,,,9600,8,Keine,1.5,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64"},
        {"",
         [](ModbusDlgValues& v) {
             v.mode = kModeCom;
             v.port = "COM3:";
             v.baud = 13;  // 19200
             // Position 3 in the list 4, 5, 6, 7, 8 is 7 data bits. In the same way parity 0 is
             // written as "Gerade" and flow 1 as "Hardware".
             v.dataBits = 3;
             v.parity = 0;
             v.flow = 1;
             v.protocol = 1;
             // Position and written switch run opposite ways for four of these lists: coil write
             // 1, address model 1 and address entry 1 each give a 0, and register write 0 gives a
             // 1. Word order is the exception, with position 1 written as 1. That makes the
             // "0,0,0,1,1" in fields 15 to 19.
             v.coilWrite = 1;
             v.registerWrite = 0;
             v.addressModel = 1;
             v.addressEntry = 1;
             v.wordOrder = 1;
             v.slave = "17";
         },
         "17,ASCII,COM,,COM3:,19200,7,Gerade,1,Hardware,127.0.0.1,502,25,10,0,0,0,1,1,64"},
        // A host name is kept while the address shown for it stays...
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,plc.local,1502", [](ModbusDlgValues&) {},
         "1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,plc.local,1502,25,10,1,1,1,0,0,64"},
        // ...and replaced when the user enters an address.
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,plc.local,1502",
         [](ModbusDlgValues& v) {
             // The dialog holds an address as four numbers and so cannot show "plc.local".
             // Changing these numbers is what tells it to drop the name.
             v.ip = {10, 1, 2, 3};
         },
         "1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,10.1.2.3,1502,25,10,1,1,1,0,0,64"},
        {"1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,192.168.0.7", [](ModbusDlgValues&) {},
         "1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,192.168.0.7,502,25,10,1,1,1,0,0,64"},
        // A baud rate not in the list shows (and is written as) the list's first entry.
        {"1,RTU,COM,,COM1:,12345", [](ModbusDlgValues&) {},
         "1,RTU,COM,,COM1:,75,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64"},
        // The modem line "<kein>" is none.
        {"1,RTU,MODEM,Line 2", [](ModbusDlgValues& v) { v.modemLine = "<kein>"; },
         "1,RTU,MODEM,,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64"},
        {"1,RTU,MODEM,Line 2", [](ModbusDlgValues&) {},
         "1,RTU,MODEM,Line 2,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        CModbusDlgLogic dlg(c.start);
        c.edit(dlg.Values());
        std::string text;
        ModbusDlgProblem problem;
        ASSERT_TRUE(dlg.Ok(text, problem)) << problem.message;
        EXPECT_EQ(text, c.want);
    }
    CModbusDlgLogic host("1,RTU,TCP/IP,,,9600,8,Keine,1,Keine,plc.local");
    EXPECT_EQ(host.Values().ip, (std::array<int, 4>{127, 0, 0, 1}));
}

// OK refuses a value outside its control's range, and what the server would refuse with the
// server's reason, naming the control to correct; a field the chosen mode does not use is not
// its concern.
TEST(ModbusDlgLogic, OkRefusesWhatCannotWork) {
    using V = ModbusDlgValues;
    // Both starts stop early, so the remaining fields have their defaults and each row's edit is
    // the only thing that can be refused.
    const char* const serial = "1,RTU,COM,,COM2:";
    const char* const tcp = "1,RTU,TCP/IP";
    // Two checks are at work. The control's own range holds in each mode and answers "Enter a
    // whole number...", so TCP port 65536 is refused even when OFFLINE. The check by mode comes on
    // top and answers with the field's name: TCP port 0 is inside the control's range and passes
    // OFFLINE, but is refused over TCP/IP. Slave 248 likewise passes 0 to 255 and fails the 1 to
    // 247 of a serial port.
    const struct Case {
        const char* what;
        const char* start;  // the connection text the dialog opens with
        void (*edit)(V&);
        C control;  // kNone: accepted
        const char* message;
    } cases[] = {
        {"time-out 0", "", [](V& v) { v.timeout = "0"; }, C::kTimeout,
         "Enter a whole number from 1 to 30."},
        {"time-out 31", "", [](V& v) { v.timeout = "31"; }, C::kTimeout,
         "Enter a whole number from 1 to 30."},
        {"time-out 30", "", [](V& v) { v.timeout = "30"; }, C::kNone, ""},
        {"slave 256", "", [](V& v) { v.slave = "256"; }, C::kSlave,
         "Enter a whole number from 0 to 255."},
        {"slave -1", "", [](V& v) { v.slave = "-1"; }, C::kSlave,
         "Enter a whole number from 0 to 255."},
        {"slave 12a", "", [](V& v) { v.slave = "12a"; }, C::kSlave,
         "Enter a whole number from 0 to 255."},
        {"slave 255 offline", "", [](V& v) { v.slave = " 255 "; }, C::kNone, ""},
        {"pause 0", "", [](V& v) { v.pause = "0"; }, C::kPause,
         "Enter a whole number from 1 to 10000."},
        {"pause 10000", "", [](V& v) { v.pause = "10000"; }, C::kNone, ""},
        {"TCP port 65536", "", [](V& v) { v.tcpPort = "65536"; }, C::kTcpPort,
         "Enter a whole number from 0 to 65535."},
        {"TCP port 0 offline", "", [](V& v) { v.tcpPort = "0"; }, C::kNone, ""},
        {"block size 1000", "", [](V& v) { v.blockSize = "1000"; }, C::kBlockSize,
         "Enter a whole number from 1 to 999."},
        {"no block size", "", [](V& v) { v.blockSize = ""; }, C::kBlockSize,
         "Enter a whole number from 1 to 999."},
        // What the server refuses.
        {"slave 0 on a serial port", serial, [](V& v) { v.slave = "0"; }, C::kSlave,
         "field 1 (slave number) '0' is outside 1 to 247"},
        {"slave 248 on a serial port", serial, [](V& v) { v.slave = "248"; }, C::kSlave,
         "field 1 (slave number) '248' is outside 1 to 247"},
        {"slave 255 on a modem line", "1,RTU,MODEM", [](V& v) { v.slave = "255"; }, C::kSlave,
         "field 1 (slave number) '255' is outside 1 to 247"},
        {"slave 247 on a serial port", serial, [](V& v) { v.slave = "247"; }, C::kNone, ""},
        {"slave 0 over TCP/IP", tcp, [](V& v) { v.slave = "0"; }, C::kNone, ""},
        {"4 data bits on a serial port", serial, [](V& v) { v.dataBits = 0; }, C::kDataBits,
         "field 7 (data bits) '4' is outside 5 to 8"},
        {"1.5 stop bits on a serial port", serial, [](V& v) { v.stopBits = 1; }, C::kStopBits,
         "field 9 (stop bits) '1.5' cannot be set on a serial port; 1 or 2"},
        {"4 data bits and 1.5 stop bits offline", "",
         [](V& v) {
             // The same two choices are refused one at a time on a serial port in the rows above;
             // here no port is opened with them, so both pass together.
             v.dataBits = 0;
             v.stopBits = 1;
         },
         C::kNone, ""},
        {"a serial port without a port", serial, [](V& v) { v.port = ""; }, C::kPort,
         "field 5 (serial port) is empty; COM mode needs a port (COM1: or a device path)"},
        {"TCP port 0 over TCP/IP", tcp, [](V& v) { v.tcpPort = "0"; }, C::kTcpPort,
         "field 12 (TCP port) '0' is outside 1 to 65535"},
        {"Modbus ASCII over TCP/IP", tcp, [](V& v) { v.protocol = 1; }, C::kProtocol,
         "field 2 (protocol) 'ASCII': ASCII framing cannot run over TCP/IP"},
        {"Modbus ASCII on a serial port", serial, [](V& v) { v.protocol = 1; }, C::kNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CModbusDlgLogic dlg(c.start);
        c.edit(dlg.Values());
        // The marker shows whether Ok wrote to the text: a refusal must leave the caller's text as
        // it was.
        std::string text = "unchanged";
        ModbusDlgProblem problem;
        // The return value, the control and the message must agree: true goes with kNone and an
        // empty message, false with a named control.
        EXPECT_EQ(dlg.Ok(text, problem), c.control == C::kNone);
        EXPECT_EQ(problem.control, c.control);
        EXPECT_EQ(problem.message, c.message);
        if (c.control != C::kNone) {
            EXPECT_EQ(text, "unchanged");
        } else {
            // What the dialog accepts must also pass the check on the whole text, which ties the
            // two sets of rules together. A limit loosened only in the dialog would show here.
            EXPECT_EQ(ModbusConnectionProblem(text), "") << text;
        }
    }
}

// The entries of the serial lists the serial port cannot take are named with the server's
// reason; the dialog does not offer them.
TEST(ModbusDlgLogic, SerialEntriesThePortCannotTakeAreNamed) {
    for (C list : {C::kBaud, C::kDataBits, C::kParity, C::kStopBits, C::kFlow}) {
        const std::vector<std::string> entries = CModbusDlgLogic::Entries(list);
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(entries[i]);
            // EntryProblem takes no mode: it answers for a serial port whatever the dialog is set
            // to, in the same words Ok uses to refuse that choice under COM.
            const std::string why = CModbusDlgLogic::EntryProblem(list, static_cast<int>(i));
            // The two entries are picked by their text and not by position, so the test also holds
            // if the lists are reordered. Each other entry of the five lists must give no reason.
            if (list == C::kDataBits && entries[i] == "4")
                EXPECT_EQ(why, "field 7 (data bits) '4' is outside 5 to 8");
            else if (list == C::kStopBits && entries[i] == "1.5")
                EXPECT_EQ(why, "field 9 (stop bits) '1.5' cannot be set on a serial port; 1 or 2");
            else
                EXPECT_EQ(why, "");
        }
    }
    // A control without a serial list has nothing to name, and neither has position 9 in the data
    // bits list, which ends at 4. Both give an empty text instead of an error.
    EXPECT_EQ(CModbusDlgLogic::EntryProblem(C::kSlave, 0), "");
    EXPECT_EQ(CModbusDlgLogic::EntryProblem(C::kDataBits, 9), "");
}

// ASCII over TCP/IP is said when chosen: the server refuses such a device at its start.
TEST(ModbusDlgLogic, AsciiOverTcpIsSaid) {
    // One dialog serves all the rows, so the note has to follow the current mode and protocol and
    // must vanish again when the pair is fine.
    CModbusDlgLogic dlg("");
    const struct {
        int mode, protocol;
        bool said;
    } cases[] = {{kModeTcp, 1, true},
                 {kModeTcp, 0, false},
                 {kModeCom, 1, false},
                 {kModeModem, 1, false},
                 {kModeOffline, 1, false}};
    for (const auto& c : cases) {
        dlg.Values().mode = c.mode;
        dlg.Values().protocol = c.protocol;
        EXPECT_EQ(!dlg.Note().empty(), c.said) << c.mode << " " << c.protocol;
    }
    dlg.Values().mode = kModeTcp;
    dlg.Values().protocol = 1;
    // Only the word is looked for, which leaves the note's wording free.
    EXPECT_NE(dlg.Note().find("ASCII"), std::string::npos);
}

TEST(ModbusDlgLogic, TheModemListStartsWithKeinAndSelectsTheStoredLineByPrefix) {
    // The names go in unsorted and come out in order, with "<kein>" put in front, so a position
    // here says nothing about the order in which the modems were supplied.
    const std::vector<std::string> entries =
        CModbusDlgLogic::ModemEntries({"zyxel Modem", "Fake modem", "ELSA 56k"});
    EXPECT_EQ(entries,
              (std::vector<std::string>{"<kein>", "ELSA 56k", "Fake modem", "zyxel Modem"}));
    // With no modem present the list still has its one entry, so there is something to select for
    // an empty field.
    EXPECT_EQ(CModbusDlgLogic::ModemEntries({}), std::vector<std::string>{"<kein>"});
    // The prefix works one way only: the stored "Fake" finds "Fake modem", but the stored "Fake
    // modem 2" is longer than that entry and finds nothing. The -1 is no position and must not be
    // used to index the list.
    struct Case {
        const char* stored;
        int index;
    } cases[] = {
        {"<kein>", 0},         // an empty field shows as "<kein>"
        {"Fake modem", 2},     // the name itself
        {"fake MODEM", 2},     // case is not minded
        {"Fake", 2},           // a prefix selects the first entry it begins
        {"Fake modem 2", -1},  // not there now: none
    };
    for (const Case& c : cases)
        EXPECT_EQ(CModbusDlgLogic::ModemEntryIndex(entries, c.stored), c.index) << c.stored;
    // Joins the two halves: the value a dialog gives for an empty modem field must be one the list
    // can find, at position 0.
    CModbusDlgLogic empty("1,RTU,MODEM");
    EXPECT_EQ(CModbusDlgLogic::ModemEntryIndex(entries, empty.Values().modemLine), 0);
}

}  // namespace
}  // namespace modbus
