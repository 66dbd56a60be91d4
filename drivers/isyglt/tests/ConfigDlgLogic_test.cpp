// The ISYGLT settings dialog's logic: what a connection text shows and the text OK gives back.

#include "drivers/isyglt/ConfigDlgLogic.h"

#include <gtest/gtest.h>

namespace isyglt {
namespace {

// Follows a connection text through the settings dialog's logic: ReadIsygltConnection splits it
// into an IsygltDlgFields, CheckIsygltFields names the first field that may not be written, and
// ComposeIsygltConnection joins the fields into a text again. LoadIsygltDefaults resets everything
// but the port. The tests are tables whose rows pair a text or a set of fields with the expected
// result. Numbers stay text inside the fields, so a value the dialog does not accept survives
// reading and is caught by the check, which has to come before composing.
TEST(IsygltDlgLogic, ReadsTheFieldsOfAText) {
    const struct {
        const char* text;
        int port;  // the list entry shown
        // Index of the baud choice: 0 is 9600, 1 is 19200, 2 is 38400. A rate that is not offered,
        // such as 4711, gives -1, while a text without a baud field gives the default 1.
        int baud;
        const char* pause;
        bool observer;
        const char *ack, *value;
    } cases[] = {
        {"", 0, 1, "20", true, "500", "2000"},
        {"COM3:", 3, 1, "20", true, "500", "2000"},
        {"COM2,4711", 2, -1, "20", true, "500", "2000"},
        {"COM2,9600", 2, 0, "20", true, "500", "2000"},
        {"com1,19200,5,0,800,9000", 1, 1, "5", false, "800", "9000"},
        {"COM12:,38400,7,2", 12, 2, "7", true, "500", "2000"},
        {"COM16", 16, 1, "20", true, "500", "2000"},
        {"COM17", 0, 1, "20", true, "500", "2000"},
        {"keine", 0, 1, "20", true, "500", "2000"},
        {"LPT1,9600", 0, 0, "20", true, "500", "2000"},
        {"COM4,19200,,-1,", 4, 1, "20", false, "500", "2000"},
        {"COM4, 9600 , 30 ,1, 700 ", 4, 0, "30", true, "700", "2000"},
        // An empty baud field before others is none; one that ends the text adds no field.
        {"COM2,,20", 2, -1, "20", true, "500", "2000"},
        {"COM2,", 2, 1, "20", true, "500", "2000"},
    };
    for (const auto& k : cases) {
        IsygltDlgFields f = ReadIsygltConnection(k.text);
        // The port is compared by its list entry, not its spelling: "com1" and "COM12:" find
        // entries 1 and 12, while COM17 and LPT1 are not in the list and fall back to entry 0.
        EXPECT_EQ(IsygltPortEntry(f.port), k.port) << k.text;
        EXPECT_EQ(f.baudIndex, k.baud) << k.text;
        EXPECT_EQ(f.pause, k.pause) << k.text;
        EXPECT_EQ(f.observer, k.observer) << k.text;
        EXPECT_EQ(f.ackTimeout, k.ack) << k.text;
        EXPECT_EQ(f.valueTimeout, k.value) << k.text;
    }
    // Entry 0 means no port, so "COMn:" sits at index n and the result of IsygltPortEntry can
    // index this list directly. The 17 entries are that one plus COM1 to COM16.
    const auto& entries = IsygltPortEntries();
    ASSERT_EQ(entries.size(), 17u);
    EXPECT_EQ(entries.front(), "keine");
    EXPECT_EQ(entries[1], "COM1:");
    EXPECT_EQ(entries.back(), "COM16:");
}

// Fields are told apart by position alone, so defaults can be dropped only from the end. With an
// acknowledgement time-out of 800, the default baud rate, pause and observer switch must still be
// written to keep 800 in fifth place, while the value time-out of 2000 after it is left out.
TEST(IsygltDlgLogic, WritesEveryFieldBeforeTheLastOneOffItsDefault) {
    auto fields = [](int baud, int pause, bool observer, int ack, int value) {
        IsygltDlgFields f;
        f.port = "COM3:";
        f.baudIndex = baud;
        f.pause = std::to_string(pause);
        f.observer = observer;
        f.ackTimeout = std::to_string(ack);
        f.valueTimeout = std::to_string(value);
        return f;
    };
    const struct {
        IsygltDlgFields fields;
        const char* text;
    } cases[] = {
        {fields(1, 20, true, 500, 2000), "COM3:"},
        {fields(1, 20, true, 800, 2000), "COM3:,19200,20,1,800"},
        {fields(2, 20, true, 500, 2000), "COM3:,38400"},
        {fields(0, 20, true, 500, 2000), "COM3:,9600"},
        {fields(1, 21, true, 500, 2000), "COM3:,19200,21"},
        {fields(1, 20, false, 500, 2000), "COM3:,19200,20,0"},
        {fields(1, 20, true, 500, 1), "COM3:,19200,20,1,500,1"},
        {fields(0, 1000, false, 5000, 10000), "COM3:,9600,1000,0,5000,10000"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(ComposeIsygltConnection(k.fields), k.text);
        // What OK writes reads back the same.
        IsygltDlgFields back = ReadIsygltConnection(k.text);
        // Composing again also covers the fields left out: "COM3:,38400" must read back with pause
        // 20, observer on, 500 and 2000, or they would appear in the second text.
        EXPECT_EQ(ComposeIsygltConnection(back), k.text);
    }
    // Only the port is set; the result must be the bare entry, without a comma or further fields.
    IsygltDlgFields none;
    none.port = "keine";
    EXPECT_EQ(ComposeIsygltConnection(none), "keine");
}

TEST(IsygltDlgLogic, DefaultsKeepThePortAndRangesAreChecked) {
    // Each field after the port is off its default, so one that LoadIsygltDefaults missed would
    // show up in the composed text. The port keeps its spelling, here without the colon that the
    // list entry has.
    IsygltDlgFields f = ReadIsygltConnection("COM5,9600,3,0,10,20");
    LoadIsygltDefaults(f);
    EXPECT_EQ(ComposeIsygltConnection(f), "COM5");

    const struct {
        const char *pause, *ack, *value;
        IsygltDlgProblem problem;
    } cases[] = {
        {"1", "1", "1", IsygltDlgProblem::None},
        {"1000", "5000", "10000", IsygltDlgProblem::None},
        {" 20 ", "500", "2000", IsygltDlgProblem::None},
        {"0", "500", "2000", IsygltDlgProblem::Pause},
        {"1001", "0", "0", IsygltDlgProblem::Pause},
        {"", "500", "2000", IsygltDlgProblem::Pause},
        {"20", "0", "2000", IsygltDlgProblem::AckTimeout},
        {"20", "5001", "2000", IsygltDlgProblem::AckTimeout},
        {"20", "5x", "2000", IsygltDlgProblem::AckTimeout},
        {"20", "500", "0", IsygltDlgProblem::ValueTimeout},
        {"20", "500", "10001", IsygltDlgProblem::ValueTimeout},
        {"20", "500", "99999999999", IsygltDlgProblem::ValueTimeout},
    };
    // Both ends of each range are accepted and the next value outside is refused; "5x" shows that
    // trailing characters are not ignored, and 99999999999, too big for 32 bits, must not wrap
    // into the range. With several bad fields the first is reported: "1001", "0", "0" gives Pause.
    for (const auto& k : cases) {
        IsygltDlgFields g;
        g.pause = k.pause;
        g.ackTimeout = k.ack;
        g.valueTimeout = k.value;
        EXPECT_EQ(CheckIsygltFields(g), k.problem) << k.pause << " " << k.ack << " " << k.value;
    }
    // Baud rate and pause are both wrong here, which pins the baud rate as the field checked
    // first.
    IsygltDlgFields noBaud;
    noBaud.baudIndex = -1;
    noBaud.pause = "0";
    EXPECT_EQ(CheckIsygltFields(noBaud), IsygltDlgProblem::Baud);
    EXPECT_EQ(IsygltRangeMessage(IsygltDlgProblem::AckTimeout),
              "Geben Sie eine ganze Zahl zwischen 1 und 5000 ein.");
}

// The numbers and the baud rate show as the stored text holds them, so the engineer sees what is
// stored; OK writes them only when the dialog offers them, never a value brought into range.
TEST(IsygltDlgLogic, ShowsTheStoredNumbersAsTheyStandAndOkRefusesOnesItDoesNotOffer) {
    using P = IsygltDlgProblem;
    const std::string pauseRange = "Geben Sie eine ganze Zahl zwischen 1 und 1000 ein.";
    const std::string ackRange = "Geben Sie eine ganze Zahl zwischen 1 und 5000 ein.";
    const std::string valueRange = "Geben Sie eine ganze Zahl zwischen 1 und 10000 ein.";
    // The baud rate is a choice from a list, so its message names the three rates instead of a
    // range.
    const std::string baudChoice = "Wählen Sie eine Baudrate: 9.600, 19.200 oder 38.400 Baud.";
    const struct {
        const char* text;
        P field;            // the field shown, and refused when nothing is written
        const char* shown;  // a number field's edit
        int baud;
        const char* written;  // null: OK refuses `field` with `message`
        const std::string* message;
    } cases[] = {
        {"COM3,19200,0", P::Pause, "0", 1, nullptr, &pauseRange},
        {"COM3,19200,1", P::Pause, "1", 1, "COM3:,19200,1", nullptr},
        {"COM3,19200,1000", P::Pause, "1000", 1, "COM3:,19200,1000", nullptr},
        {"COM3,19200,1001", P::Pause, "1001", 1, nullptr, &pauseRange},
        {"COM3,19200,2000", P::Pause, "2000", 1, nullptr, &pauseRange},
        {"COM3,19200,-5", P::Pause, "-5", 1, nullptr, &pauseRange},
        {"COM3,19200,abc", P::Pause, "abc", 1, nullptr, &pauseRange},
        {"COM3,19200, 30 ", P::Pause, "30", 1, "COM3:,19200,30", nullptr},
        // An empty or missing pause is the default.
        {"COM3,19200,,0", P::Pause, "20", 1, "COM3:,19200,20,0", nullptr},
        {"COM3,19200", P::Pause, "20", 1, "COM3:", nullptr},
        {"COM3,19200,20,1,5000", P::AckTimeout, "5000", 1, "COM3:,19200,20,1,5000", nullptr},
        {"COM3,19200,20,1,5001", P::AckTimeout, "5001", 1, nullptr, &ackRange},
        {"COM3,19200,20,1,20000", P::AckTimeout, "20000", 1, nullptr, &ackRange},
        {"COM3,19200,20,1,500,10000", P::ValueTimeout, "10000", 1, "COM3:,19200,20,1,500,10000",
         nullptr},
        {"COM3,19200,20,1,500,10001", P::ValueTimeout, "10001", 1, nullptr, &valueRange},
        {"COM3,4800", P::Baud, nullptr, -1, nullptr, &baudChoice},
        {"COM3,19200", P::Baud, nullptr, 1, "COM3:", nullptr},
        {"COM3,9600", P::Baud, nullptr, 0, "COM3:,9600", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        IsygltDlgFields f = ReadIsygltConnection(c.text);
        // The port as the list shows it.
        f.port = IsygltPortEntries()[IsygltPortEntry(f.port)];
        if (c.shown) {
            // Picks the edit that belongs to the row's field. Baud rows have a null `shown` and
            // skip this, since their state is the index compared below.
            EXPECT_EQ(c.field == P::AckTimeout     ? f.ackTimeout
                      : c.field == P::ValueTimeout ? f.valueTimeout
                                                   : f.pause,
                      c.shown);
        }
        EXPECT_EQ(f.baudIndex, c.baud);
        if (c.written) {
            EXPECT_EQ(CheckIsygltFields(f), P::None);
            // The colon in "COM3:" comes from the list entry put into f.port above; the texts read
            // have none. An empty pause followed by another field comes back written out: ",,0"
            // becomes ",20,0".
            EXPECT_EQ(ComposeIsygltConnection(f), c.written);
        } else {
            // The refused number is still in the fields as it was read, so 2000 is reported as a
            // bad pause and not turned into 1000.
            EXPECT_EQ(CheckIsygltFields(f), c.field);
            EXPECT_EQ(IsygltRangeMessage(c.field), *c.message);
        }
    }
}

}  // namespace
}  // namespace isyglt
