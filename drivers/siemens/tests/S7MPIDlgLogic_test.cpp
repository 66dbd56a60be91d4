// The S7 MPI settings dialog's logic: the controls a connection text starts, the adjustments
// of the rate to the PLC type, the checks and the four forms of the text OK writes.

#include "drivers/siemens/S7MPIDlgLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace siemens;

namespace {

// Each row runs one connection text through a fresh logic object, compares what the constructor
// put in the controls, then presses OK with nothing edited. An empty `ok` marks a row that OK must
// refuse.
TEST(S7MPIDlgLogic, StartsFromTheTextAndWritesIt) {
    struct Case {
        std::string text;
        int type;
        std::string port;
        int baud;  // entry, 0 based
        std::string partner, own, interval;
        bool offline;
        std::string ok;
    } cases[] = {
        // A device on the PLC needs a port: OK refuses it as the server would.
        {"", 0, "<none>", 2, "2", "0", "25", false, ""},
        {"<none>,38400,2,0,25,0,OFFLINE", 0, "<none>", 2, "2", "0", "25", true,
         "<none>,38400,2,0,25,0,OFFLINE"},
        {"COM2:,19200,2,0", 0, "COM2:", 1, "2", "0", "25", false, "COM2:,19200,2,0"},
        {"COM1:,38400,5,1,40", 0, "COM1:", 2, "5", "1", "40", false, "COM1:,38400,5,1,40"},
        {"COM1:,115200,5,1,25,0,offline", 0, "COM1:", 4, "5", "1", "25", true,
         "COM1:,115200,5,1,25,0,OFFLINE"},
        // Any other rate stands for 57600; MPI at 9600 moves to 57600.
        {"COM1:,4800,2,0", 0, "COM1:", 3, "2", "0", "25", false, "COM1:,57600,2,0"},
        {"COM1:,9600,2,0", 0, "COM1:", 3, "2", "0", "25", false, "COM1:,57600,2,0"},
        // The sixth entry: 187500, also for a stored 187000.
        {"COM1:,187000,2,0", 0, "COM1:", 5, "2", "0", "25", false, "COM1:,187500,2,0"},
        {"COM1:,187500,2,0", 0, "COM1:", 5, "2", "0", "25", false, "COM1:,187500,2,0"},
        // PPI writes the interval and type always; above 19200 it moves to 19200.
        {"COM3:,9600,2,0,25,1", 1, "COM3:", 0, "2", "0", "25", false, "COM3:,9600,2,0,25,1"},
        {"COM3:,38400,2,0,25,1", 1, "COM3:", 1, "2", "0", "25", false, "COM3:,19200,2,0,25,1"},
        {"COM3:,19200,2,0,25,7", 1, "COM3:", 1, "2", "0", "25", false, "COM3:,19200,2,0,25,1"},
        {"COM9:,19200,2,0,30,1,OFFLINE", 1, "COM9:", 1, "2", "0", "30", true,
         "COM9:,19200,2,0,30,1,OFFLINE"},
        // A port the list does not know is kept.
        {"COM20:,19200,2,0", 0, "COM20:", 1, "2", "0", "25", false, "COM20:,19200,2,0"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        CS7MPIDlgLogic logic(k.text);
        const auto& v = logic.Values();
        // Type 7 in a text comes out as 1, so the row ending in 25,7 is written back ending in
        // 25,1.
        EXPECT_EQ(v.plcType, k.type);
        EXPECT_EQ(v.port, k.port);
        // Checked before Ok runs, so the move of the rate has to happen while the text is read:
        // COM3:,38400,2,0,25,1 already shows entry 1 (19200) here, not entry 2.
        EXPECT_EQ(v.baud, k.baud);
        EXPECT_EQ(v.partner, k.partner);
        EXPECT_EQ(v.own, k.own);
        EXPECT_EQ(v.interval, k.interval);
        EXPECT_EQ(v.offline, k.offline);
        // The list ends at COM16: unless the text names a port outside it, which is then appended
        // as the last choice.
        EXPECT_EQ(logic.PortChoices().back(), k.port == "COM20:" ? "COM20:" : "COM16:");
        std::string text;
        S7MPIDlgProblem problem;
        EXPECT_EQ(logic.Ok(text, problem), !k.ok.empty());
        // Only the row with the empty text gets here, so the port control and the exact message
        // can be fixed values.
        if (k.ok.empty()) {
            EXPECT_EQ(problem.control, S7MPIDlgControl::kPort);
            EXPECT_EQ(problem.message,
                      "field 1 (serial port) '<none>' names no COM port: only a simulated device "
                      "(OFFLINE) runs without one");
            continue;
        }
        // MPI on the PLC drops an interval of 25 but keeps 40; OFFLINE or PPI forces interval and
        // type out, since they stand before or at the end of the text.
        EXPECT_EQ(text, k.ok);
    }
}

// Here the controls are changed after the start, as a user would do, and OK alone has to adjust
// the rate or name the faulty control.
TEST(S7MPIDlgLogic, ChangedValuesAndTheirChecks) {
    struct Case {
        const char* what;
        int type, baud;
        std::string partner, own, interval;
        S7MPIDlgControl problem;
        std::string ok;
    } cases[] = {
        {"MPI chosen at 9600", 0, 0, "2", "0", "25", S7MPIDlgControl::kNone, "COM1:,57600,2,0"},
        {"PPI chosen at 115200", 1, 4, "2", "0", "25", S7MPIDlgControl::kNone,
         "COM1:,19200,2,0,25,1"},
        {"highest addresses", 0, 2, "127", "127", "1000", S7MPIDlgControl::kNone,
         "COM1:,38400,127,127,1000"},
        {"partner 128", 0, 2, "128", "0", "25", S7MPIDlgControl::kPartner, ""},
        {"own -1", 0, 2, "2", "-1", "25", S7MPIDlgControl::kOwn, ""},
        {"own not a number", 0, 2, "2", "x", "25", S7MPIDlgControl::kOwn, ""},
        {"interval 0", 0, 2, "2", "0", "0", S7MPIDlgControl::kInterval, ""},
        {"interval 1001", 0, 2, "2", "0", "1001", S7MPIDlgControl::kInterval, ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        // A new object for each row keeps one row's edits out of the next. COM1: and the online
        // state come from this text, as no row sets them.
        CS7MPIDlgLogic logic("COM1:,38400,2,0");
        auto& v = logic.Values();
        v.plcType = k.type;
        // Type and rate are stored as plain entries, so a pair that does not fit stays until Ok:
        // type 1 with entry 4 (115200) must come out as 19200.
        v.baud = k.baud;
        v.partner = k.partner;
        v.own = k.own;
        v.interval = k.interval;
        // A marker value that shows whether a refused Ok leaves the caller's text alone.
        std::string text = "unchanged";
        S7MPIDlgProblem problem;
        bool good = k.problem == S7MPIDlgControl::kNone;
        EXPECT_EQ(logic.Ok(text, problem), good);
        EXPECT_EQ(problem.control, k.problem);
        EXPECT_EQ(text, good ? k.ok : "unchanged");
        // For refused rows only the presence of a message is checked, not its wording.
        EXPECT_EQ(problem.message.empty(), good);
    }
    EXPECT_EQ(CS7MPIDlgLogic::Caption(false), "Settings - Siemens S7 MPI");
    EXPECT_EQ(CS7MPIDlgLogic::Caption(true), "Settings - S7 MPI - PPI Lite");
    // The position is the `plcType` value: 0 is S7 300 / S7 400, 1 is S7 200.
    EXPECT_EQ(CS7MPIDlgLogic::PlcTypeChoices(),
              (std::vector<std::string>{"S7 300 / S7 400", "S7 200"}));
    // The position is the `baud` entry, so reordering would change the meaning of the numbers in
    // both tables above. The last label reads 187.000 while the text written for it says 187500.
    EXPECT_EQ(CS7MPIDlgLogic::BaudChoices(),
              (std::vector<std::string>{"9.600 Baud", "19.200 Baud", "38.400 Baud", "57.600 Baud",
                                        "115.200 Baud", "187.000 Baud"}));
}

}  // namespace
