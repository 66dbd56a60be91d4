// The S7 TCP/IP settings dialog without widgets: start from a text, enabling, exclusive
// simulation boxes, default buttons, and the text OK writes or the control it refuses.
#include "drivers/siemens/S7H1DlgLogic.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace siemens;
using Box = CS7H1DlgLogic::SimulationBox;

namespace {

// Seven fields: the address, then rack, slot, three timeouts and the interval at the values a bare
// address gives. It has no trailing comma, so a test that appends the mode word must add its own.
constexpr const char* kHead = "10.1.2.3,0,2,5000,5000,10000,25";

// Uses EXPECT_TRUE because gtest's ASSERT macros can't be used in a function that returns a value.
// If Ok refuses, the text stays empty, so the caller's comparison fails as well and the refusal
// message is printed.
std::string OkText(CS7H1DlgLogic& dlg) {
    std::string text;
    S7H1DlgProblem problem;
    EXPECT_TRUE(dlg.Ok(text, problem)) << problem.message;
    return text;
}

TEST(S7H1DlgLogic, StartsFromTheText) {
    CS7H1DlgLogic plain("192.168.0.1");
    const S7H1DlgValues& v = plain.Values();
    // The values are held as strings, the way edit fields hold them, so numbers are compared as
    // text here.
    EXPECT_EQ(v.ip, "192.168.0.1");
    EXPECT_EQ(v.rack, "0");
    EXPECT_EQ(v.slot, "2");
    EXPECT_EQ(v.receiveTimeout, "5000");
    EXPECT_EQ(v.sendTimeout, "5000");
    EXPECT_EQ(v.connectTimeout, "10000");
    EXPECT_EQ(v.interval, "25");
    EXPECT_EQ(v.readBlock, "111");
    EXPECT_EQ(v.writeBlock, "111");
    EXPECT_EQ(v.connectionMode, 0);
    EXPECT_FALSE(v.offline || v.random || v.inputMapping || v.mask);
    // The mask fields carry their defaults even while the mask box is clear.
    EXPECT_EQ(v.maskBlock, "101");
    EXPECT_EQ(v.maskSize, "2048");

    // An empty text leaves the address empty, while a partial one is filled up with zeros: 10.2
    // becomes 10.2.0.0.
    EXPECT_EQ(CS7H1DlgLogic("").Values().ip, "");
    EXPECT_EQ(CS7H1DlgLogic("10.2").Values().ip, "10.2.0.0");

    // All 17 fields are given and each differs from its default, so a field that was skipped or
    // left at its default shows up. The mode word is in mixed case on purpose.
    CS7H1DlgLogic full(
        "10.0.0.5,1,3,100,200,300,40,online_Simulation,64,32,3,00A1B2C3,7,12,1,13,14");
    const S7H1DlgValues& f = full.Values();
    EXPECT_EQ(f.rack, "1");
    EXPECT_EQ(f.slot, "3");
    EXPECT_EQ(f.receiveTimeout, "100");
    EXPECT_EQ(f.sendTimeout, "200");
    EXPECT_EQ(f.connectTimeout, "300");
    EXPECT_EQ(f.interval, "40");
    EXPECT_TRUE(f.inputMapping);
    EXPECT_FALSE(f.offline || f.random);
    EXPECT_EQ(f.readBlock, "64");
    EXPECT_EQ(f.writeBlock, "32");
    EXPECT_EQ(f.connectionMode, 3);
    // The eight hex digits are split into two halves of four with their leading zeros kept:
    // 00A1B2C3 gives 00A1 and B2C3.
    EXPECT_EQ(f.subnetHigh, "00A1");
    EXPECT_EQ(f.subnetLow, "B2C3");
    EXPECT_EQ(f.destMpi, "7");
    EXPECT_EQ(f.inputBlock, "12");
    EXPECT_TRUE(f.mask);
    EXPECT_EQ(f.maskBlock, "13");
    EXPECT_EQ(f.maskSize, "14");
}

// The word is matched without regard to case. ONLINE and an unknown word both leave all three
// boxes clear, so an unknown word does not stop the dialog from starting.
TEST(S7H1DlgLogic, ModeWordSetsExactlyOneSimulationBox) {
    struct Case {
        const char* word;
        bool offline, random, mapping;
    };
    for (const Case& c : std::vector<Case>{{"OFFLINE", true, false, false},
                                           {"offline", true, false, false},
                                           {"Random", false, true, false},
                                           {"ONLINE_SIMULATION", false, false, true},
                                           {"ONLINE", false, false, false},
                                           {"something", false, false, false}}) {
        CS7H1DlgLogic dlg(std::string(kHead) + "," + c.word);
        EXPECT_EQ(dlg.Values().offline, c.offline) << c.word;
        EXPECT_EQ(dlg.Values().random, c.random) << c.word;
        EXPECT_EQ(dlg.Values().inputMapping, c.mapping) << c.word;
    }
    // Field 14: any number but 0 checks the mask box.
    EXPECT_FALSE(
        CS7H1DlgLogic(std::string(kHead) + ",ONLINE_SIMULATION,111,111,0,0,0,100,0").Values().mask);
    // Fields count from 0: kHead holds 0 to 6, the mode word is 7, the two blocks 8 and 9, so the
    // final 2 is field 14.
    EXPECT_TRUE(
        CS7H1DlgLogic(std::string(kHead) + ",ONLINE_SIMULATION,111,111,0,0,0,100,2").Values().mask);
    // A connection mode outside the list shows the first entry.
    EXPECT_EQ(CS7H1DlgLogic(std::string(kHead) + ",ONLINE,111,111,9").Values().connectionMode, 0);
}

TEST(S7H1DlgLogic, OkWritesTheShortestText) {
    struct Case {
        const char* what;
        std::function<void(CS7H1DlgLogic&)> edit;
        // A std::string rather than a pointer, because many expected texts are built as h + "..."
        // and a pointer into such a temporary would dangle.
        std::string text;
    };
    const std::string h = kHead;
    std::vector<Case> cases = {
        {"defaults", [](auto&) {}, "10.1.2.3"},
        {"rack", [](auto& d) { d.Values().rack = "1"; }, "10.1.2.3,1"},
        {"slot", [](auto& d) { d.Values().slot = "3"; }, "10.1.2.3,0,3"},
        {"receive", [](auto& d) { d.Values().receiveTimeout = "1000"; }, "10.1.2.3,0,2,1000"},
        {"send", [](auto& d) { d.Values().sendTimeout = "1000"; }, "10.1.2.3,0,2,5000,1000"},
        {"connect", [](auto& d) { d.Values().connectTimeout = "300000"; },
         "10.1.2.3,0,2,5000,5000,300000"},
        {"interval", [](auto& d) { d.Values().interval = "50"; },
         "10.1.2.3,0,2,5000,5000,10000,50"},
        {"offline", [](auto& d) { d.SetSimulation(Box::kOffline, true); }, h + ",OFFLINE"},
        {"random", [](auto& d) { d.SetSimulation(Box::kRandom, true); }, h + ",RANDOM"},
        {"read block", [](auto& d) { d.Values().readBlock = "64"; }, h + ",ONLINE,64"},
        {"write block offline",
         [](auto& d) {
             // The mode word stands before the blocks, so it appears as OFFLINE, and the unchanged
             // read block 111 has to be written to reach the 32.
             d.Values().writeBlock = "32";
             d.SetSimulation(Box::kOffline, true);
         },
         h + ",OFFLINE,111,32"},
        {"connection mode", [](auto& d) { d.Values().connectionMode = 2; },
         h + ",ONLINE,111,111,2"},
        {"subnet",
         [](auto& d) {
             // Mode 3 enables the subnet fields. The halves are joined and written in upper case:
             // 00a1 and B2C3 become 00A1B2C3.
             d.Values().connectionMode = 3;
             d.Values().subnetHigh = "00a1";
             d.Values().subnetLow = "B2C3";
         },
         h + ",ONLINE,111,111,3,00A1B2C3"},
        {"destination MPI random",
         [](auto& d) {
             // The subnet id was not set, so eight zeros hold its place in front of the MPI
             // address 5.
             d.Values().connectionMode = 4;
             d.Values().destMpi = "5";
             d.SetSimulation(Box::kRandom, true);
         },
         h + ",RANDOM,111,111,4,00000000,5"},
        {"input mapping", [](auto& d) { d.SetSimulation(Box::kInputMapping, true); },
         h + ",ONLINE_SIMULATION,111,111,0,00000000,0,100"},
        {"input mapping with mask",
         [](auto& d) {
             // With the mask on, three more fields follow the input block: 1, the mask block and
             // the mask size. The untouched mask block 101 is written out, and 16384 is the
             // largest size accepted, since 16385 is refused below.
             d.SetSimulation(Box::kInputMapping, true);
             d.Values().inputBlock = "7";
             d.Values().mask = true;
             d.Values().maskSize = "16384";
         },
         h + ",ONLINE_SIMULATION,111,111,0,00000000,0,7,1,101,16384"},
        {"mask without input mapping counts not", [](auto& d) { d.Values().mask = true; },
         "10.1.2.3"},
        {"blank ip", [](auto& d) { d.Values().ip = " "; }, "0.0.0.0"},
        {"default times button",
         [](auto& d) {
             // The button must put back both values, 25 and 10000; one left at 1 would lengthen
             // the text.
             d.Values().interval = "1";
             d.Values().connectTimeout = "1";
             d.LoadDefaultTimes();
         },
         "10.1.2.3"},
        {"default blocks button",
         [](auto& d) {
             // Both blocks return to 111, so neither they nor the mode word in front of them is
             // written.
             d.Values().readBlock = "1";
             d.Values().writeBlock = "2";
             d.LoadDefaultBlocks();
         },
         "10.1.2.3"},
    };
    for (auto& c : cases) {
        // A new dialog for each case, started from the address alone, so only that case's edit can
        // show in the text.
        CS7H1DlgLogic dlg("10.1.2.3");
        c.edit(dlg);
        EXPECT_EQ(OkText(dlg), c.text) << c.what;
        // What OK writes starts the dialog again as it was left.
        CS7H1DlgLogic again(c.text);
        // The second dialog starts from the expected text, not from what the first one wrote, so
        // this check stands even when the one above fails.
        EXPECT_EQ(OkText(again), c.text) << c.what;
    }
}

// Ok checks only the controls that are enabled. For a disabled one it writes the value from the
// start text, whatever the control holds by then.
TEST(S7H1DlgLogic, DisabledControlsKeepWhatTheDialogStartedWith) {
    // Subnet id of a text with mode 0 is neither read nor lost.
    CS7H1DlgLogic subnet(std::string(kHead) + ",ONLINE,111,111,0,0000FFFF");
    // Not hex, so it would be refused in mode 3 or 4. In mode 0 the field is disabled, and
    // 0000FFFF from the start text comes back.
    subnet.Values().subnetHigh = "junk";
    EXPECT_EQ(OkText(subnet), std::string(kHead) + ",ONLINE,111,111,0,0000FFFF");
    // Rack and slot are disabled for S7-200: not checked, kept.
    CS7H1DlgLogic s7200("10.1.2.3,9,40,5000,5000,10000,25,ONLINE,111,111,2");
    // With rack and slot enabled, 8 and 32 are already refused; mode 2 lets 9 and 40 pass through.
    EXPECT_EQ(OkText(s7200), "10.1.2.3,9,40,5000,5000,10000,25,ONLINE,111,111,2");
    // Mask fields without the mask box.
    CS7H1DlgLogic mask("10.1.2.3");
    mask.SetSimulation(Box::kInputMapping, true);
    // Far above the limit of 16384, but with the mask box clear it is not checked, and the text
    // ends at the input block.
    mask.Values().maskSize = "99999";
    EXPECT_EQ(OkText(mask), std::string(kHead) + ",ONLINE_SIMULATION,111,111,0,00000000,0,100");
}

// Each case spoils one value of an otherwise valid dialog, so the control named in the problem
// must be the one edited. Fields that are disabled at the start need their mode or box set first,
// or Ok would not look at them.
TEST(S7H1DlgLogic, OkRefusesValuesOutsideTheirRange) {
    struct Case {
        const char* what;
        std::function<void(S7H1DlgValues&)> edit;
        S7H1DlgControl control;
    };
    using C = S7H1DlgControl;
    // Many numbers lie just outside their range, such as 60001 for a timeout. The 20-digit
    // interval is too large even for 64 bits and must be refused, not wrapped into range.
    std::vector<Case> cases = {
        {"rack 8", [](auto& v) { v.rack = "8"; }, C::kRack},
        {"rack -1", [](auto& v) { v.rack = "-1"; }, C::kRack},
        {"rack text", [](auto& v) { v.rack = "1a"; }, C::kRack},
        {"slot 32", [](auto& v) { v.slot = "32"; }, C::kSlot},
        {"slot empty", [](auto& v) { v.slot = ""; }, C::kSlot},
        {"receive 0", [](auto& v) { v.receiveTimeout = "0"; }, C::kReceiveTimeout},
        {"receive 60001", [](auto& v) { v.receiveTimeout = "60001"; }, C::kReceiveTimeout},
        {"send 60001", [](auto& v) { v.sendTimeout = "60001"; }, C::kSendTimeout},
        {"connect 300001", [](auto& v) { v.connectTimeout = "300001"; }, C::kConnectTimeout},
        {"interval 0", [](auto& v) { v.interval = "0"; }, C::kInterval},
        {"interval 1001", [](auto& v) { v.interval = "1001"; }, C::kInterval},
        {"interval huge", [](auto& v) { v.interval = "99999999999999999999"; }, C::kInterval},
        {"read block 0", [](auto& v) { v.readBlock = "0"; }, C::kReadBlock},
        {"write block 32768", [](auto& v) { v.writeBlock = "32768"; }, C::kWriteBlock},
        {"ip three parts", [](auto& v) { v.ip = "1.2.3"; }, C::kIp},
        {"ip five parts", [](auto& v) { v.ip = "1.2.3.4.5"; }, C::kIp},
        {"ip 256", [](auto& v) { v.ip = "256.1.1.1"; }, C::kIp},
        {"ip empty part", [](auto& v) { v.ip = "1..2.3"; }, C::kIp},
        {"ip sign", [](auto& v) { v.ip = "1.-2.3.4"; }, C::kIp},
        {"subnet high five digits",
         [](auto& v) {
             // All five digits are valid hex, so it is the length that fails: a half holds at most
             // four.
             v.connectionMode = 3;
             v.subnetHigh = "12345";
         },
         C::kSubnetHigh},
        {"subnet low not hex",
         [](auto& v) {
             // The high half keeps its valid start value, so the refusal has to name the low one.
             v.connectionMode = 4;
             v.subnetLow = "XYZ";
         },
         C::kSubnetLow},
        {"subnet low empty",
         [](auto& v) {
             // An empty half is refused, not read as zero, unlike a blank address, which OK writes
             // as 0.0.0.0.
             v.connectionMode = 3;
             v.subnetLow = "";
         },
         C::kSubnetLow},
        {"destination MPI 256",
         [](auto& v) {
             // One more than a byte can hold. The subnet halves stay valid, so they don't cause
             // the refusal.
             v.connectionMode = 3;
             v.destMpi = "256";
         },
         C::kDestMpi},
        {"input block 65536",
         [](auto& v) {
             // One more than 16 bits can hold. The box is set directly, which is enough here
             // because the other two start clear.
             v.inputMapping = true;
             v.inputBlock = "65536";
         },
         C::kInputBlock},
        {"mask block -1",
         [](auto& v) {
             // Both boxes are needed: with the mask alone, the mask fields are disabled and -1
             // would go unnoticed.
             v.inputMapping = v.mask = true;
             v.maskBlock = "-1";
         },
         C::kMaskBlock},
        {"mask size 16385",
         [](auto& v) {
             v.inputMapping = v.mask = true;
             v.maskSize = "16385";
         },
         C::kMaskSize},
    };
    for (auto& c : cases) {
        CS7H1DlgLogic dlg("10.1.2.3");
        c.edit(dlg.Values());
        // A marker value, to show that a refusal leaves the caller's text as it was, neither
        // cleared nor half written.
        std::string text = "unchanged";
        S7H1DlgProblem problem;
        EXPECT_FALSE(dlg.Ok(text, problem)) << c.what;
        EXPECT_EQ(problem.control, c.control) << c.what;
        EXPECT_FALSE(problem.message.empty()) << c.what;
        EXPECT_EQ(text, "unchanged") << c.what;
    }
}

// Rack and slot are enabled in modes 0 and 1, subnet and MPI in 3 and 4, and mode 2 has neither.
// The input block follows the mapping box, while the mask fields need both boxes, as the rows for
// modes 1 and 3 show with one box each.
TEST(S7H1DlgLogic, EnablingFollowsModeAndBoxes) {
    struct Case {
        int mode;
        bool mapping, mask;
        bool rackSlot, subnetMpi, inputBlock, maskFields;
    };
    for (const Case& c : std::vector<Case>{{0, false, false, true, false, false, false},
                                           {1, false, true, true, false, false, false},
                                           {2, false, false, false, false, false, false},
                                           {3, true, false, false, true, true, false},
                                           {4, true, true, false, true, true, true}}) {
        CS7H1DlgLogic dlg("1.2.3.4");
        dlg.Values().connectionMode = c.mode;
        dlg.Values().inputMapping = c.mapping;
        dlg.Values().mask = c.mask;
        S7H1DlgEnabling e = dlg.Enabling();
        EXPECT_EQ(e.rackSlot, c.rackSlot) << c.mode;
        EXPECT_EQ(e.subnetMpi, c.subnetMpi) << c.mode;
        EXPECT_EQ(e.inputBlock, c.inputBlock) << c.mode;
        EXPECT_EQ(e.maskFields, c.maskFields) << c.mode;
    }
}

TEST(S7H1DlgLogic, SimulationBoxesAreExclusive) {
    CS7H1DlgLogic dlg("1.2.3.4");
    // Must be a reference: a copy would keep the start state and miss what SetSimulation changes.
    auto& v = dlg.Values();
    dlg.SetSimulation(Box::kOffline, true);
    EXPECT_TRUE(v.offline);
    dlg.SetSimulation(Box::kRandom, true);
    EXPECT_FALSE(v.offline);
    EXPECT_TRUE(v.random);
    dlg.SetSimulation(Box::kInputMapping, true);
    EXPECT_FALSE(v.offline || v.random);
    EXPECT_TRUE(v.inputMapping);
    // Clearing a box does not bring back the one checked before it; all three end up clear, which
    // is plain online.
    dlg.SetSimulation(Box::kInputMapping, false);
    EXPECT_FALSE(v.offline || v.random || v.inputMapping);
}

TEST(S7H1DlgLogic, CaptionAndModeTexts) {
    EXPECT_EQ(CS7H1DlgLogic("").Caption(), "Settings -  S7 TCP/IP");
    EXPECT_EQ(CS7H1DlgLogic("", true).Caption(), "Settings - S7-Lan (Lite)");
    // The text is a C string, so STREQ is needed to compare characters; EXPECT_EQ would compare
    // pointers.
    EXPECT_STREQ(CS7H1DlgLogic::ConnectionModeText(0),
                 "HMI/OP connection to PLC in rack of the CP");
    EXPECT_STREQ(CS7H1DlgLogic::ConnectionModeText(4), "PG connection thrue subnet");
    // One past the last mode gives an empty string, not null, which STREQ would tell apart.
    EXPECT_STREQ(CS7H1DlgLogic::ConnectionModeText(5), "");
}

}  // namespace
