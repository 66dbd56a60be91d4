// The logic of the Modbus settings dialog: the start from a connection text, the enabling per
// mode, the ranges at OK and the text written.

#include "drivers/modbus/ModbusDlgLogic.h"

#include <gtest/gtest.h>

namespace modbus {
namespace {

using C = ModbusDlgControl;

std::string Shown(C list, int index) {
    return CModbusDlgLogic::Entries(list).at(static_cast<size_t>(index));
}

TEST(ModbusDlgLogic, AnEmptyTextOpensWithTheDefaults) {
    CModbusDlgLogic dlg("");
    const ModbusDlgValues& v = dlg.Values();
    EXPECT_EQ(v.slave, "0");
    EXPECT_EQ(Shown(C::kProtocol, v.protocol), "Modbus RTU");
    EXPECT_EQ(Shown(C::kCoilWrite, v.coilWrite), "05 (0x05) Write Single Coil");
    EXPECT_EQ(Shown(C::kRegisterWrite, v.registerWrite), "16 (0x10) Write Multiple Registers");
    EXPECT_EQ(Shown(C::kAddressModel, v.addressModel), "Modbus PDU Model - mit 0 beginnend");
    EXPECT_EQ(Shown(C::kAddressEntry, v.addressEntry), "dezimal (0 - 32767)");
    EXPECT_EQ(Shown(C::kWordOrder, v.wordOrder), "normal (LOWORD = %RW0, HIWORD = %RW1)");
    EXPECT_EQ(v.blockSize, "64");
    EXPECT_EQ(v.timeout, "10");
    EXPECT_EQ(v.pause, "25");
    EXPECT_EQ(v.mode, kModeOffline);
    EXPECT_EQ(v.modemLine, "<kein>");
    EXPECT_EQ(Shown(C::kBaud, v.baud), "9600");
    EXPECT_EQ(Shown(C::kDataBits, v.dataBits), "8");
    EXPECT_EQ(Shown(C::kParity, v.parity), "Keine");
    EXPECT_EQ(Shown(C::kStopBits, v.stopBits), "1");
    EXPECT_EQ(Shown(C::kFlow, v.flow), "Keine");
    EXPECT_EQ(v.ip, (std::array<int, 4>{127, 0, 0, 1}));
    EXPECT_EQ(v.tcpPort, "502");
    EXPECT_EQ(CModbusDlgLogic::Entries(C::kPort).front(), "COM1:");
    EXPECT_EQ(CModbusDlgLogic::Entries(C::kPort).back(), "COM32:");
    EXPECT_EQ(CModbusDlgLogic::Caption(), "Anschluß für Modbus (TCP/IP, Modem, seriell)");

    std::string text;
    ModbusDlgProblem problem;
    ASSERT_TRUE(dlg.Ok(text, problem));
    EXPECT_EQ(text, "0,RTU,OFFLINE,,,9600,8,Keine,1,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64");
}

TEST(ModbusDlgLogic, EachModeEnablesItsOwnControls) {
    const C serial[] = {C::kPort, C::kBaud, C::kDataBits, C::kParity, C::kStopBits, C::kFlow};
    const C always[] = {C::kSlave,        C::kProtocol,     C::kCoilWrite, C::kRegisterWrite,
                        C::kAddressModel, C::kAddressEntry, C::kWordOrder, C::kBlockSize,
                        C::kTimeout,      C::kPause};
    CModbusDlgLogic dlg("");
    for (int mode : {kModeOffline, kModeModem, kModeCom, kModeTcp}) {
        SCOPED_TRACE(mode);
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

TEST(ModbusDlgLogic, OkRefusesValuesOutsideTheRanges) {
    struct Case {
        std::string ModbusDlgValues::*field;
        const char* text;
        C control;
        const char* message;  // empty: accepted
    };
    const Case cases[] = {
        {&ModbusDlgValues::timeout, "0", C::kTimeout, "Enter a whole number from 1 to 30."},
        {&ModbusDlgValues::timeout, "31", C::kTimeout, "Enter a whole number from 1 to 30."},
        {&ModbusDlgValues::timeout, "30", C::kNone, ""},
        {&ModbusDlgValues::slave, "256", C::kSlave, "Enter a whole number from 0 to 255."},
        {&ModbusDlgValues::slave, "-1", C::kSlave, "Enter a whole number from 0 to 255."},
        {&ModbusDlgValues::slave, "12a", C::kSlave, "Enter a whole number from 0 to 255."},
        {&ModbusDlgValues::slave, " 255 ", C::kNone, ""},
        {&ModbusDlgValues::pause, "0", C::kPause, "Enter a whole number from 1 to 10000."},
        {&ModbusDlgValues::pause, "10000", C::kNone, ""},
        {&ModbusDlgValues::tcpPort, "65536", C::kTcpPort, "Enter a whole number from 0 to 65535."},
        {&ModbusDlgValues::tcpPort, "0", C::kNone, ""},
        {&ModbusDlgValues::blockSize, "1000", C::kBlockSize, "Enter a whole number from 1 to 999."},
        {&ModbusDlgValues::blockSize, "", C::kBlockSize, "Enter a whole number from 1 to 999."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CModbusDlgLogic dlg("");
        dlg.Values().*c.field = c.text;
        std::string text = "unchanged";
        ModbusDlgProblem problem;
        EXPECT_EQ(dlg.Ok(text, problem), c.control == C::kNone);
        EXPECT_EQ(problem.control, c.control);
        EXPECT_EQ(problem.message, c.message);
        if (c.control != C::kNone) {
            EXPECT_EQ(text, "unchanged");
        }
    }
}

TEST(ModbusDlgLogic, OkWritesTheChoices) {
    struct Case {
        const char* start;
        void (*edit)(ModbusDlgValues&);
        const char* want;
    };
    const Case cases[] = {
        {"", [](ModbusDlgValues& v) { v.stopBits = 1; },
         "0,RTU,OFFLINE,,,9600,8,Keine,1.5,Keine,127.0.0.1,502,25,10,1,1,1,0,0,64"},
        {"",
         [](ModbusDlgValues& v) {
             v.mode = kModeCom;
             v.port = "COM3:";
             v.baud = 13;  // 19200
             v.dataBits = 3;
             v.parity = 0;
             v.flow = 1;
             v.protocol = 1;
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

// ASCII over TCP/IP is said when chosen: the server refuses such a device at its start.
TEST(ModbusDlgLogic, AsciiOverTcpIsSaid) {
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
    EXPECT_NE(dlg.Note().find("ASCII"), std::string::npos);
}

TEST(ModbusDlgLogic, TheModemListStartsWithKeinAndSelectsTheStoredLineByPrefix) {
    const std::vector<std::string> entries =
        CModbusDlgLogic::ModemEntries({"zyxel Modem", "Fake modem", "ELSA 56k"});
    EXPECT_EQ(entries,
              (std::vector<std::string>{"<kein>", "ELSA 56k", "Fake modem", "zyxel Modem"}));
    EXPECT_EQ(CModbusDlgLogic::ModemEntries({}), std::vector<std::string>{"<kein>"});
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
    CModbusDlgLogic empty("1,RTU,MODEM");
    EXPECT_EQ(CModbusDlgLogic::ModemEntryIndex(entries, empty.Values().modemLine), 0);
}

}  // namespace
}  // namespace modbus
