/*
 * Checks how a connection text becomes a port and a bus type, and what stops the parse. A table
 * runs Parse over well-formed, partly unknown and overflowing texts, and a subclass then makes one
 * key fail to show which tokens took effect.
 */
#include "drivers/rybus/DeviceStringInfo.h"

#include <gtest/gtest.h>

namespace rybus {
namespace {

TEST(RYDeviceStringInfo, Texts) {
    struct Case {
        const char* text;
        int port, busType;
    } cases[] = {
        {"com1,busA", 1, 1},
        {"PORT=1;BUSTYPE=B", 1, 2},
        {"COM1;busb", 1, 2},
        {"PORT = 1 , BUSTYPE = b", 1, 2},
        {"com1;busC", 1, 3},
        {"busX", 1, 0},
        {"bus", 1, 0},
        {"", 1, 1},
        {"serial;;, ;=x;NAME=y", 1, 1},  // unknown tokens and keys
        {"busB;com3;busA", 3, 1},        // a later token overrides
        {"PORT=x", 0, 1},
        {"port=2", 2, 1},
        {"com99999999999999", 0x7FFFFFFF, 1},
    };
    for (const Case& c : cases) {
        // A new object for each case, so a token that sets nothing shows the defaults, port 1 and
        // bus type 1. An unknown bus letter is different: busX gives 0.
        CRYDeviceStringInfo info;
        EXPECT_GE(info.Parse(c.text), 0) << c.text;
        EXPECT_EQ(info.port, c.port) << c.text;
        EXPECT_EQ(info.busType, c.busType) << c.text;
    }
}

// A failed key ends the parse at once and the frame resets.
TEST(DeviceStringInfo, NegativeResultStopsAndResets) {
    struct Failing : CRYDeviceStringInfo {
        int resets = 0, clears = 0;
        void Reset() override { ++resets; }
        int Clear() override { return ++clears, 0; }
        int ParseKeyValue(int index, const std::string& key, const std::string& value) override {
            return key == "BAD" ? -5 : CRYDeviceStringInfo::ParseKeyValue(index, key, value);
        }
    } info;
    // com4 is applied before bad=1 returns -5, and busB is never reached, so port is 4 and busType
    // keeps 1. The override compares with "BAD" because it gets the key in upper case.
    EXPECT_EQ(info.Parse("com4;bad=1;busB"), -5);
    EXPECT_EQ(info.port, 4);
    EXPECT_EQ(info.busType, 1);
    EXPECT_EQ(info.resets, 2);
    EXPECT_EQ(info.clears, 1);
}

}  // namespace
}  // namespace rybus
