// The connection dialog's logic: what its fields start with and what OK writes or refuses.

#include "drivers/vistrel/VistrelDlgLogic.h"

#include <gtest/gtest.h>

namespace vistrel {
namespace {

TEST(VistrelDlgLogic, StartsFromTheParsedText) {
    CVistrelDlgLogic logic("scada1,2300,plant,20");
    EXPECT_EQ(logic.Values().server, "SCADA1");
    EXPECT_EQ(logic.Values().port, "2300");
    EXPECT_EQ(logic.Values().application, "PLANT");
    EXPECT_EQ(logic.Values().pause, "20");
    CVistrelDlgLogic empty("");
    EXPECT_EQ(empty.Values().server, "127.0.0.1");
    EXPECT_EQ(empty.Values().port, "2200");
    EXPECT_EQ(empty.Values().pause, "25");
}

// The port and the pause show as the text holds them, so the engineer sees what is stored; OK
// then writes them only when in range, and never a value brought into range in their place.
TEST(VistrelDlgLogic, ShowsTheStoredNumbersAsTheyStandAndOkRefusesOnesOutOfRange) {
    const struct {
        const char* text;
        const char* shown;
        const char* written;  // null: OK refuses the field with `message`
        const char* message;
        VistrelDlgControl field = VistrelDlgControl::kPause;
    } cases[] = {
        {"host,0,app,25", "0", nullptr, "Please enter an integer between 1 and 65535.",
         VistrelDlgControl::kPort},
        {"host,65535,app,25", "65535", "HOST,65535,APP,25", nullptr, VistrelDlgControl::kPort},
        {"host,70000,app,25", "70000", nullptr, "Please enter an integer between 1 and 65535.",
         VistrelDlgControl::kPort},
        {"host,,app,25", "2200", "HOST,2200,APP,25", nullptr, VistrelDlgControl::kPort},
        {"host,2200,app,0", "0", nullptr, "Please enter an integer between 1 and 10000."},
        {"host,2200,app,1", "1", "HOST,2200,APP,1", nullptr},
        {"host,2200,app,10000", "10000", "HOST,2200,APP,10000", nullptr},
        {"host,2200,app,10001", "10001", nullptr, "Please enter an integer between 1 and 10000."},
        {"host,2200,app,99999999999", "99999999999", nullptr, "Please enter a positive integer."},
        {"host,2200,app,25ms", "25ms", nullptr, "Please enter a positive integer."},
        {"host,2200,app, 30 ", "30", "HOST,2200,APP,30", nullptr},
        // An empty or missing pause is the default.
        {"host,2200,app,", "25", "HOST,2200,APP,25", nullptr},
        {"host,2200,app", "25", "HOST,2200,APP,25", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CVistrelDlgLogic logic(c.text);
        EXPECT_EQ(c.field == VistrelDlgControl::kPort ? logic.Values().port : logic.Values().pause,
                  c.shown);
        std::string text;
        VistrelDlgProblem problem;
        EXPECT_EQ(logic.Ok(text, problem), c.written != nullptr);
        if (c.written) {
            EXPECT_EQ(text, c.written);
            EXPECT_EQ(problem.control, VistrelDlgControl::kNone);
        } else {
            EXPECT_EQ(problem.control, c.field);
            EXPECT_EQ(problem.message, c.message);
        }
    }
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
