// The S7 TCP/IP connection text: reading with defaults, and the shortest form written back.

#include "drivers/siemens/S7H1Settings.h"

#include <gtest/gtest.h>

using namespace siemens;
using Mode = S7H1Settings::Mode;

TEST(S7H1Settings, AnAddressAloneTakesEveryDefault) {
    S7H1Settings s;
    // Zero means success. ASSERT ends the test here, since the checks below mean nothing after a
    // failed parse.
    ASSERT_EQ(ParseS7H1Connection("192.168.0.10", s), 0);
    EXPECT_EQ(s.ip, "192.168.0.10");
    EXPECT_EQ(s.rack, 0);
    EXPECT_EQ(s.slot, 2);
    EXPECT_EQ(s.receiveTimeout, 5000u);
    EXPECT_EQ(s.sendTimeout, 5000u);
    EXPECT_EQ(s.connectTimeout, 10000u);
    EXPECT_EQ(s.interval, 25u);
    // Tells a text without a mode word from one that says ONLINE; the mode itself is kOnline
    // either way.
    EXPECT_FALSE(s.modeGiven);
    EXPECT_EQ(s.mode, Mode::kOnline);
    EXPECT_EQ(s.readBlock, 111);
    EXPECT_EQ(s.writeBlock, 111);
    EXPECT_EQ(s.inputBlock, 100u);
}

TEST(S7H1Settings, EmptyAndOverlongTextsAreRefused) {
    S7H1Settings s;
    EXPECT_EQ(ParseS7H1Connection("", s), kS7TextEmpty);
    // Exactly 17 fields, the most a text may have. It also shows that the settings can be reused
    // after a refused parse.
    EXPECT_EQ(ParseS7H1Connection("1.2.3.4,0,2,1,1,1,1,ONLINE,1,1,0,0,0,100,1,101,2048", s), 0);
    EXPECT_EQ(s.fieldCount, 17);
    // An eighteenth field makes the whole text fail; it is not silently ignored.
    EXPECT_EQ(ParseS7H1Connection("1.2.3.4,0,2,1,1,1,1,ONLINE,1,1,0,0,0,100,1,101,2048,9", s),
              kS7TextTooManyFields);
}

// Every field differs from its default, so one that is not read can't pass by chance.
TEST(S7H1Settings, EveryFieldIsRead) {
    S7H1Settings s;
    ASSERT_EQ(
        ParseS7H1Connection(
            "10.0.0.1,1,3,100,200,300,40,online_simulation,50,60,3,00A1B2C3,7,12,1,13,512", s),
        0);
    EXPECT_EQ(s.rack, 1);
    EXPECT_EQ(s.slot, 3);
    EXPECT_EQ(s.receiveTimeout, 100u);
    EXPECT_EQ(s.sendTimeout, 200u);
    EXPECT_EQ(s.connectTimeout, 300u);
    EXPECT_EQ(s.interval, 40u);
    EXPECT_EQ(s.mode, Mode::kOnlineSimulation);
    EXPECT_EQ(s.readBlock, 50);
    EXPECT_EQ(s.writeBlock, 60);
    EXPECT_EQ(s.connectionMode, 3);
    // The subnet field is read as hexadecimal, without a 0x prefix in the text.
    EXPECT_EQ(s.subnetId, 0x00A1B2C3u);
    EXPECT_EQ(s.destMpi, 7);
    EXPECT_EQ(s.inputBlock, 12u);
    EXPECT_TRUE(s.maskOn);
    EXPECT_EQ(s.maskBlock, 13u);
    EXPECT_EQ(s.maskSize, 512u);
}

// An unknown word is no error: the parse still returns 0 and the mode falls back to kOnline.
TEST(S7H1Settings, ModeWordsIgnoreCase) {
    const std::pair<const char*, Mode> cases[] = {
        {"OFFLINE", Mode::kOffline},
        {"Random", Mode::kRandom},
        {"ONLINE", Mode::kOnline},
        {"whatever", Mode::kOnline},
        {"Online_Simulation", Mode::kOnlineSimulation},
    };
    for (const auto& [word, mode] : cases) {
        S7H1Settings s;
        ASSERT_EQ(ParseS7H1Connection(std::string("1.2.3.4,0,2,5000,5000,10000,25,") + word, s), 0);
        EXPECT_EQ(s.mode, mode) << word;
    }
}

TEST(S7H1Settings, LibraryModes) {
    // Indexed by connection mode: 0 to 2 pass through, 3 becomes 10, 4 becomes 11, and 5 and 6
    // fall back to 0. The loop bound below must match the number of entries.
    const int expected[] = {0, 1, 2, 10, 11, 0, 0};
    for (int m = 0; m < 7; ++m)
        EXPECT_EQ(S7LibraryMode(m), expected[m]) << m;
    EXPECT_EQ(S7LibraryMode(-1), 0);
}

TEST(S7H1Settings, TheShortestTextIsWritten) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert.
        void (*change)(S7H1Settings&);
        const char* text;
    };
    // Each case changes as little as possible from the defaults, and the text must end at the last
    // field that is needed. Read block 50 thus brings in the timeouts, the interval and the word
    // ONLINE before it.
    const Case cases[] = {
        {"defaults", [](S7H1Settings&) {}, "1.2.3.4"},
        {"slot", [](S7H1Settings& s) { s.slot = 3; }, "1.2.3.4,0,3"},
        {"rack", [](S7H1Settings& s) { s.rack = 1; }, "1.2.3.4,1"},
        {"receive", [](S7H1Settings& s) { s.receiveTimeout = 100; }, "1.2.3.4,0,2,100"},
        {"send", [](S7H1Settings& s) { s.sendTimeout = 100; }, "1.2.3.4,0,2,5000,100"},
        {"connect", [](S7H1Settings& s) { s.connectTimeout = 100; }, "1.2.3.4,0,2,5000,5000,100"},
        {"interval", [](S7H1Settings& s) { s.interval = 50; }, "1.2.3.4,0,2,5000,5000,10000,50"},
        {"offline", [](S7H1Settings& s) { s.mode = Mode::kOffline; },
         "1.2.3.4,0,2,5000,5000,10000,25,OFFLINE"},
        {"random", [](S7H1Settings& s) { s.mode = Mode::kRandom; },
         "1.2.3.4,0,2,5000,5000,10000,25,RANDOM"},
        {"read block", [](S7H1Settings& s) { s.readBlock = 50; },
         "1.2.3.4,0,2,5000,5000,10000,25,ONLINE,50"},
        {"write block offline",
         [](S7H1Settings& s) {
             // The read block is unchanged, yet 111 is written because the write block can only be
             // found by its position.
             s.writeBlock = 60;
             s.mode = Mode::kOffline;
         },
         "1.2.3.4,0,2,5000,5000,10000,25,OFFLINE,111,60"},
        {"connection mode", [](S7H1Settings& s) { s.connectionMode = 1; },
         "1.2.3.4,0,2,5000,5000,10000,25,ONLINE,111,111,1"},
        {"subnet",
         [](S7H1Settings& s) {
             // Written as eight hex digits with leading zeros, so 0xA1B2C3 becomes 00A1B2C3.
             s.connectionMode = 3;
             s.subnetId = 0x00A1B2C3;
         },
         "1.2.3.4,0,2,5000,5000,10000,25,ONLINE,111,111,3,00A1B2C3"},
        {"mpi random",
         [](S7H1Settings& s) {
             // The connection mode stays 0 here: a destination MPI other than 0 is written
             // whatever the mode, with zeros in place of the subnet id.
             s.destMpi = 2;
             s.mode = Mode::kRandom;
         },
         "1.2.3.4,0,2,5000,5000,10000,25,RANDOM,111,111,0,00000000,2"},
        {"input mapping", [](S7H1Settings& s) { s.mode = Mode::kOnlineSimulation; },
         "1.2.3.4,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,00000000,0,100"},
        {"input mapping with mask",
         [](S7H1Settings& s) {
             // The mask adds its three fields, 1, 101 and 2048, although block and size are at
             // their defaults. Without it the text ends at the input block 100.
             s.mode = Mode::kOnlineSimulation;
             s.maskOn = true;
         },
         "1.2.3.4,0,2,5000,5000,10000,25,ONLINE_SIMULATION,111,111,0,00000000,0,100,1,101,2048"},
    };
    for (const auto& c : cases) {
        S7H1Settings s;
        // New settings already hold the defaults, so the address is all that has to be filled in
        // before the case makes its change.
        s.ip = "1.2.3.4";
        c.change(s);
        std::string text = FormatS7H1Connection(s);
        EXPECT_EQ(text, c.text) << c.name;
        // What is written reads back to the same settings.
        S7H1Settings back;
        ASSERT_EQ(ParseS7H1Connection(text, back), 0) << c.name;
        EXPECT_EQ(back.mode, s.mode) << c.name;
        // Comparing the texts covers all that the writer puts out, and leaves aside fieldCount,
        // which the parse fills in and this test never sets in s.
        EXPECT_EQ(FormatS7H1Connection(back), text) << c.name;
    }
}

TEST(S7H1Settings, AddressParts) {
    EXPECT_EQ(S7IpParts("192.168.1.20"), (std::array<int, 4>{192, 168, 1, 20}));
    EXPECT_EQ(S7IpParts("10.1"), (std::array<int, 4>{10, 1, 0, 0}));
    EXPECT_EQ(S7IpParts(""), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_EQ(S7IpText({127, 0, 0, 5}), "127.0.0.5");
}
