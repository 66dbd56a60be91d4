// The ISYGLT settings dialog's logic: what a connection text shows and the text OK gives back.

#include "drivers/isyglt/ConfigDlgLogic.h"

#include <gtest/gtest.h>

namespace isyglt {
namespace {

TEST(IsygltDlgLogic, ReadsTheFieldsOfAText) {
    const struct {
        const char* text;
        int port;  // the list entry shown
        int baud;
        std::uint32_t pause;
        bool observer;
        std::uint32_t ack, value;
    } cases[] = {
        {"", 0, 1, 20, true, 500, 2000},
        {"COM3:", 3, 1, 20, true, 500, 2000},
        {"COM2,4711", 2, 2, 20, true, 500, 2000},
        {"COM2,9600", 2, 0, 20, true, 500, 2000},
        {"com1,19200,5,0,800,9000", 1, 1, 5, false, 800, 9000},
        {"COM12:,38400,7,2", 12, 2, 7, true, 500, 2000},
        {"COM16", 16, 1, 20, true, 500, 2000},
        {"COM17", 0, 1, 20, true, 500, 2000},
        {"keine", 0, 1, 20, true, 500, 2000},
        {"LPT1,9600", 0, 0, 20, true, 500, 2000},
        {"COM4,19200,,-1,", 4, 1, 0, false, 500, 2000},
    };
    for (const auto& k : cases) {
        IsygltDlgFields f = ReadIsygltConnection(k.text);
        EXPECT_EQ(IsygltPortEntry(f.port), k.port) << k.text;
        EXPECT_EQ(f.baudIndex, k.baud) << k.text;
        EXPECT_EQ(f.pause, k.pause) << k.text;
        EXPECT_EQ(f.observer, k.observer) << k.text;
        EXPECT_EQ(f.ackTimeout, k.ack) << k.text;
        EXPECT_EQ(f.valueTimeout, k.value) << k.text;
    }
    const auto& entries = IsygltPortEntries();
    ASSERT_EQ(entries.size(), 17u);
    EXPECT_EQ(entries.front(), "keine");
    EXPECT_EQ(entries[1], "COM1:");
    EXPECT_EQ(entries.back(), "COM16:");
}

TEST(IsygltDlgLogic, WritesEveryFieldBeforeTheLastOneOffItsDefault) {
    auto fields = [](int baud, std::uint32_t pause, bool observer, std::uint32_t ack,
                     std::uint32_t value) {
        IsygltDlgFields f;
        f.port = "COM3:";
        f.baudIndex = baud;
        f.pause = pause;
        f.observer = observer;
        f.ackTimeout = ack;
        f.valueTimeout = value;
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
        EXPECT_EQ(ComposeIsygltConnection(back), k.text);
    }
    IsygltDlgFields none;
    none.port = "keine";
    EXPECT_EQ(ComposeIsygltConnection(none), "keine");
}

TEST(IsygltDlgLogic, DefaultsKeepThePortAndRangesAreChecked) {
    IsygltDlgFields f = ReadIsygltConnection("COM5,9600,3,0,10,20");
    LoadIsygltDefaults(f);
    EXPECT_EQ(ComposeIsygltConnection(f), "COM5");

    const struct {
        std::uint32_t pause, ack, value;
        IsygltDlgProblem problem;
    } cases[] = {
        {1, 1, 1, IsygltDlgProblem::None},
        {1000, 5000, 10000, IsygltDlgProblem::None},
        {0, 500, 2000, IsygltDlgProblem::Pause},
        {1001, 0, 0, IsygltDlgProblem::Pause},
        {20, 0, 2000, IsygltDlgProblem::AckTimeout},
        {20, 5001, 2000, IsygltDlgProblem::AckTimeout},
        {20, 500, 0, IsygltDlgProblem::ValueTimeout},
        {20, 500, 10001, IsygltDlgProblem::ValueTimeout},
    };
    for (const auto& k : cases) {
        IsygltDlgFields g;
        g.pause = k.pause;
        g.ackTimeout = k.ack;
        g.valueTimeout = k.value;
        EXPECT_EQ(CheckIsygltFields(g), k.problem) << k.pause << " " << k.ack << " " << k.value;
    }
    EXPECT_EQ(IsygltRangeMessage(IsygltDlgProblem::AckTimeout),
              "Geben Sie eine ganze Zahl zwischen 1 und 5000 ein.");
}

}  // namespace
}  // namespace isyglt
