// The rules of dialogs 128 (S5 TCP/IP) and 134 (S5 LAN) without widgets: what they start
// with, what OK refuses, and the texts OK writes.

#include <gtest/gtest.h>

#include <functional>

#include "drivers/siemens/S5LanDlgLogic.h"
#include "drivers/siemens/S5TCPIPDlgLogic.h"
#include "testkit/TempRoot.h"

using namespace siemens;

namespace {

// A change to what the dialog starts with, and what OK then writes (null: refused) and names.
template <class Values, class Control>
struct OkCase {
    // Runs on the values of a freshly built dialog, so a field that the edit leaves alone keeps
    // the value the dialog started with.
    std::function<void(Values&)> edit;
    const char* text;
    // Compared for accepted cases too, where it must be kNone.
    Control control;
};

// Each case on a dialog started from "10.0.0.1".
template <class Logic, class Problem, class Case, std::size_t N>
void ExpectOk(const Case (&cases)[N]) {
    // The index is the only thing a failure message prints to identify the row, so the order of
    // the rows matters when reading a failed run.
    for (std::size_t i = 0; i < N; ++i) {
        const Case& c = cases[i];
        // Each row gets its own logic object. With a shared one, an edit from an earlier row would
        // still be in the values when the next row calls Ok.
        Logic logic("10.0.0.1");
        c.edit(logic.Values());
        std::string text;
        Problem problem;
        bool ok = logic.Ok(text, problem);
        EXPECT_EQ(ok, c.text != nullptr) << i;
        // A null text must not reach the comparison, since comparing a std::string with a null
        // char pointer is undefined.
        if (c.text) {
            EXPECT_EQ(text, c.text) << i;
        }
        EXPECT_EQ(problem.control, c.control) << i;
    }
}

TEST(S5TCPIPDlgLogic, StartsFromTheText) {
    testkit::TempRoot root;
    // The fields are the address, the module kind, four TSAPs, timeout, interval, ONLINE or
    // OFFLINE, and the swap flag, where 0 means off.
    CS5TCPIPDlgLogic logic("10.0.0.9,1,AB,CD,EF,GH,30,100,OFFLINE,0");
    const S5TCPIPDlgValues& v = logic.Values();
    EXPECT_EQ(v.ip, "10.0.0.9");
    EXPECT_EQ(v.moduleKind, 1);
    EXPECT_EQ(v.ownTsap, "AB");
    EXPECT_EQ(v.writePartnerTsap, "GH");
    EXPECT_EQ(v.timeout, "30");
    EXPECT_EQ(v.interval, "100");
    EXPECT_TRUE(v.offline);
    EXPECT_FALSE(v.swap);
    // An address of zeros leaves the control empty; an absent swap field checks the box.
    CS5TCPIPDlgLogic empty("0.0.0.0");
    EXPECT_EQ(empty.Values().ip, "");
    EXPECT_EQ(empty.Values().moduleKind, 0);
    EXPECT_TRUE(empty.Values().swap);
    EXPECT_EQ(CS5TCPIPDlgLogic::Caption(), "Settings - Siemens S5 H1 over TCP/IP");
    EXPECT_EQ(CS5TCPIPDlgLogic::PortText(), "[Port: 102]");
}

// The first six fields are written even when empty. The later ones are dropped from the end while
// they hold their defaults of 10, 25, ONLINE and swap on. A changed field needs the defaults
// before it to keep its position, so an interval of 50 gives "...,10,50".
TEST(S5TCPIPDlgLogic, OkWritesTheShortestTextOrNamesTheControl) {
    testkit::TempRoot root;
    using C = S5TCPIPDlgControl;
    using Case = OkCase<S5TCPIPDlgValues, C>;
    // The refused rows sit just outside the limits: an address part of 256, a TSAP of nine
    // characters, timeouts of 0 and 121, an interval of 1001. A comma in a TSAP is refused because
    // the comma separates the fields of the text.
    const Case cases[] = {
        {[](S5TCPIPDlgValues&) {}, "10.0.0.1,0,,,,", C::kNone},
        {[](S5TCPIPDlgValues& v) { v.timeout = "20"; }, "10.0.0.1,0,,,,,20", C::kNone},
        {[](S5TCPIPDlgValues& v) { v.interval = "50"; }, "10.0.0.1,0,,,,,10,50", C::kNone},
        {[](S5TCPIPDlgValues& v) { v.offline = true; }, "10.0.0.1,0,,,,,10,25,OFFLINE", C::kNone},
        {[](S5TCPIPDlgValues& v) { v.swap = false; }, "10.0.0.1,0,,,,,10,25,ONLINE,0", C::kNone},
        {[](S5TCPIPDlgValues& v) {
             // Both changes share one text: OFFLINE takes the place that ONLINE holds when only
             // the swap flag is off.
             v.swap = false;
             v.offline = true;
         },
         "10.0.0.1,0,,,,,10,25,OFFLINE,0", C::kNone},
        {[](S5TCPIPDlgValues& v) {
             // The blanks around the TSAP are trimmed before it is written, so " TCP-IP " becomes
             // "TCP-IP".
             v.moduleKind = 1;
             v.ownTsap = " TCP-IP ";
             v.partnerTsap = "PLC";
         },
         "10.0.0.1,1,TCP-IP,PLC,,", C::kNone},
        {[](S5TCPIPDlgValues& v) { v.ip = "10.0.0"; }, nullptr, C::kIp},
        {[](S5TCPIPDlgValues& v) { v.ip = "10.0.0.256"; }, nullptr, C::kIp},
        {[](S5TCPIPDlgValues& v) { v.ownTsap = "NINECHARS"; }, nullptr, C::kOwnTsap},
        {[](S5TCPIPDlgValues& v) { v.writePartnerTsap = "A,B"; }, nullptr, C::kWritePartnerTsap},
        {[](S5TCPIPDlgValues& v) { v.timeout = "0"; }, nullptr, C::kTimeout},
        {[](S5TCPIPDlgValues& v) { v.timeout = "121"; }, nullptr, C::kTimeout},
        {[](S5TCPIPDlgValues& v) { v.interval = "1001"; }, nullptr, C::kInterval},
        {[](S5TCPIPDlgValues& v) { v.interval = "2x"; }, nullptr, C::kInterval},
    };
    // The logic and problem types must be named because no argument carries them; the case type
    // and the row count are deduced from the array.
    ExpectOk<CS5TCPIPDlgLogic, S5TCPIPDlgProblem>(cases);
}

// Here only the address is required. The optional fields follow as port, timeout, connect timeout,
// interval, ONLINE or OFFLINE, and swap.
TEST(S5LanDlgLogic, StartsFromTheTextAndOkWritesTheShortestText) {
    CS5LanDlgLogic start("10.0.0.7,3000,20,30,40,OFFLINE,0");
    const S5LanDlgValues& v = start.Values();
    EXPECT_EQ(v.ip, "10.0.0.7");
    EXPECT_EQ(v.port, "3000");
    EXPECT_EQ(v.timeout, "20");
    EXPECT_EQ(v.connectTimeout, "30");
    EXPECT_EQ(v.interval, "40");
    EXPECT_TRUE(v.offline);
    EXPECT_FALSE(v.swap);
    EXPECT_EQ(CS5LanDlgLogic::Caption(), "Settings - S5-Lan (S5-LanLink)  Lite");

    using C = S5LanDlgControl;
    using Case = OkCase<S5LanDlgValues, C>;
    // The defaults are 2002, 10, 10, 25, ONLINE and swap on. A connect timeout of 5 therefore
    // writes "2002,10,5", and the untouched interval after it is dropped. An interval of 0 is
    // accepted, while a port or a connect timeout of 0 is refused.
    const Case cases[] = {
        {[](S5LanDlgValues&) {}, "10.0.0.1", C::kNone},
        {[](S5LanDlgValues& v) { v.port = "3000"; }, "10.0.0.1,3000", C::kNone},
        {[](S5LanDlgValues& v) { v.timeout = "20"; }, "10.0.0.1,2002,20", C::kNone},
        {[](S5LanDlgValues& v) { v.connectTimeout = "5"; }, "10.0.0.1,2002,10,5", C::kNone},
        {[](S5LanDlgValues& v) { v.interval = "0"; }, "10.0.0.1,2002,10,10,0", C::kNone},
        {[](S5LanDlgValues& v) { v.offline = true; }, "10.0.0.1,2002,10,10,25,OFFLINE", C::kNone},
        {[](S5LanDlgValues& v) { v.swap = false; }, "10.0.0.1,2002,10,10,25,ONLINE,0", C::kNone},
        {[](S5LanDlgValues& v) { v.ip = "a.b.c.d"; }, nullptr, C::kIp},
        {[](S5LanDlgValues& v) { v.port = "0"; }, nullptr, C::kPort},
        {[](S5LanDlgValues& v) { v.port = "65536"; }, nullptr, C::kPort},
        {[](S5LanDlgValues& v) { v.timeout = "121"; }, nullptr, C::kTimeout},
        {[](S5LanDlgValues& v) { v.connectTimeout = "0"; }, nullptr, C::kConnectTimeout},
        {[](S5LanDlgValues& v) { v.interval = "1001"; }, nullptr, C::kInterval},
    };
    ExpectOk<CS5LanDlgLogic, S5LanDlgProblem>(cases);
}

}  // namespace
