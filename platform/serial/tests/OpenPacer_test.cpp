/*
 * Checks the pacing of repeated open attempts as a table of steps on a driven tick. Each step
 * reports a failure or a success to the pacer or lets time pass, and Due() is compared after each;
 * the log callback counts lines, which are compared at the end of the row.
 */
#include "platform/serial/OpenPacer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/FakeTick.h"

using namespace platform;

namespace {

// Steps: 'f' a failed attempt, 's' a successful one, a number: milliseconds passing.
// After each step the pacer's Due() is compared with the expected flag.
TEST(OpenPacer, RetriesEvery5SecondsAndLogsOncePerStreak) {
    struct Step {
        char what;
        std::uint32_t ms;
        bool due;
    };
    struct Case {
        const char* name;
        std::uint32_t start;
        std::vector<Step> steps;
        int lines;
    } cases[] = {
        {"the first attempt is due at once", 100, {{'-', 0, true}}, 0},
        {"no attempt before 5 s", 100, {{'f', 0, false}, {'t', 4999, false}, {'t', 1, true}}, 1},
        {"a streak of failures logs one line",
         100,
         {{'f', 0, false}, {'t', 5000, true}, {'f', 0, false}, {'t', 7000, true}, {'f', 0, false}},
         1},
        {"success ends the streak; the next failure logs again",
         100,
         {{'f', 0, false}, {'t', 5000, true}, {'s', 0, true}, {'f', 0, false}, {'t', 5000, true}},
         2},
        {"the tick wraps during the pause",
         0xFFFFF000u,
         {{'f', 0, false}, {'t', 4095, false}, {'t', 905, true}},
         1},
    };
    // In the wrap row the tick starts 4096 below the wrap: 4095 ms later it is at its highest
    // value, and 905 more pass zero and complete the 5000.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeTick tick(c.start);
        int lines = 0;
        OpenPacer pacer([&](std::string_view reason) {
            ++lines;
            EXPECT_EQ(reason, "cannot open /dev/ttyS0");
        });
        // Any letter but f and s only moves the tick, so '-' with 0 ms tests the state before any
        // attempt.
        for (auto& s : c.steps) {
            if (s.what == 'f')
                pacer.Failed("cannot open /dev/ttyS0");
            else if (s.what == 's')
                pacer.Succeeded();
            else
                tick.Advance(s.ms);
            EXPECT_EQ(pacer.Due(), s.due) << s.what << " " << s.ms;
        }
        EXPECT_EQ(lines, c.lines);
    }
}

}  // namespace
