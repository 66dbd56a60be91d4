// The connection dialog's logic: what its fields start with and what OK writes or refuses.

#include "drivers/vistrel/VistrelDlgLogic.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(VistrelDlgLogic, StartsFromTheParsedText) {
    CVistrelDlgLogic logic("scada1,2300,plant,0");
    EXPECT_EQ(logic.Values().server, "SCADA1");
    EXPECT_EQ(logic.Values().port, "2300");
    EXPECT_EQ(logic.Values().application, "PLANT");
    EXPECT_EQ(logic.Values().pause, "1");
    CVistrelDlgLogic empty("");
    EXPECT_EQ(empty.Values().server, "127.0.0.1");
    EXPECT_EQ(empty.Values().port, "2200");
    EXPECT_EQ(empty.Values().pause, "25");
}

TEST(VistrelDlgLogic, OkWritesFourFieldsOrRefusesANonNumber) {
    struct Case {
        const char* port;
        const char* pause;
        bool ok;
        VistrelDlgControl fault;
        const char* text;
    } cases[] = {
        {"2200", "25", true, VistrelDlgControl::kNone, "HOST,2200,APP,25"},
        {" 80 ", "10000", true, VistrelDlgControl::kNone, "HOST,80,APP,10000"},
        {"", "25", false, VistrelDlgControl::kPort, ""},
        {"22x", "25", false, VistrelDlgControl::kPort, ""},
        {"-1", "25", false, VistrelDlgControl::kPort, ""},
        {"2200", "abc", false, VistrelDlgControl::kPause, ""},
        {"99999999999", "25", false, VistrelDlgControl::kPort, ""},
        // What the server refuses is refused at OK.
        {"0", "25", false, VistrelDlgControl::kPort,
         "Please enter an integer between 1 and 65535."},
        {"65536", "25", false, VistrelDlgControl::kPort,
         "Please enter an integer between 1 and 65535."},
        {"2200", "0", false, VistrelDlgControl::kPause,
         "Please enter an integer between 1 and 10000."},
        {"2200", "10001", false, VistrelDlgControl::kPause,
         "Please enter an integer between 1 and 10000."},
        {"65535", "1", true, VistrelDlgControl::kNone, "HOST,65535,APP,1"},
    };
    for (const Case& c : cases) {
        CVistrelDlgLogic logic("host,1,app,1");
        logic.Values().port = c.port;
        logic.Values().pause = c.pause;
        std::string text;
        VistrelDlgProblem problem;
        EXPECT_EQ(logic.Ok(text, problem), c.ok) << c.port << " " << c.pause;
        EXPECT_EQ(problem.control, c.fault) << c.port << " " << c.pause;
        // `text` is what OK writes, or the message of a refused field (by default the number
        // message).
        if (c.ok)
            EXPECT_EQ(text, c.text);
        else
            EXPECT_EQ(problem.message, *c.text ? c.text : "Please enter a positive integer.");
    }
}

}  // namespace
}  // namespace vistrel
