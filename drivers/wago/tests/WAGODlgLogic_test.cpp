// The WAGO settings dialog's logic: what it shows for a connection text and what OK writes.

#include "drivers/wago/WAGODlgLogic.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace wago {
namespace {

using Address = std::array<std::uint32_t, 4>;
using Fields = std::array<std::string, 4>;

Fields Shown(const WagoDlgFields& f) {
    Fields out;
    for (std::size_t i = 0; i < 4; ++i)
        out[i] = std::to_string(f.address[i]);
    return out;
}

TEST(WagoDlgLogic, ShowsTheConnectionTextsFields) {
    const struct {
        const char* connection;
        Address address;
        const char* host;
        const char* timeout;
        const char* pause;
        bool simulation;
    } cases[] = {
        {"192.168.1.20,500,20,OFFLINE", {192, 168, 1, 20}, "", "500", "20", true},
        {"", {127, 0, 0, 1}, "", "2000", "10", false},
        // Each part modulo 256; leading digits count.
        {"10.0.300.7x,1,1", {10, 0, 44, 7}, "", "1", "1", false},
        // A host name, or a text of more or fewer parts, shows 127.0.0.1.
        {"plc.local,700,30,offline", {127, 0, 0, 1}, "plc.local", "700", "30", true},
        {"10.0.0.1.5", {127, 0, 0, 1}, "10.0.0.1.5", "2000", "10", false},
        // A number the server refuses is shown as the text has it, so the user corrects it.
        {"10.0.0.1,0,0", {10, 0, 0, 1}, "", "0", "0", false},
        {"10.0.0.1,200000,20000", {10, 0, 0, 1}, "", "200000", "20000", false},
        {"10.0.0.1,x,", {10, 0, 0, 1}, "", "2000", "10", false},
    };
    for (const auto& k : cases) {
        WagoDlgFields f = ReadWagoConnection(k.connection);
        EXPECT_EQ(f.address, k.address) << k.connection;
        EXPECT_EQ(f.host, k.host) << k.connection;
        EXPECT_EQ(f.timeout, k.timeout) << k.connection;
        EXPECT_EQ(f.pause, k.pause) << k.connection;
        EXPECT_EQ(f.simulation, k.simulation) << k.connection;
    }
}

TEST(WagoDlgLogic, OkWritesTheTextBack) {
    // Unchanged: the text comes back as it was.
    WagoDlgFields f = ReadWagoConnection("192.168.1.20,500,20,OFFLINE");
    std::string out;
    ASSERT_EQ(ComposeWagoConnection(f, Shown(f), false, out), WagoDlgProblem::None);
    EXPECT_EQ(out, "192.168.1.20,500,20,OFFLINE");

    // A host name stays unless the user changes the address.
    WagoDlgFields host = ReadWagoConnection("plc.local,700,30");
    ASSERT_EQ(ComposeWagoConnection(host, Shown(host), false, out), WagoDlgProblem::None);
    EXPECT_EQ(out, "plc.local,700,30");
    ASSERT_EQ(ComposeWagoConnection(host, {"10", "1", "2", "3"}, true, out), WagoDlgProblem::None);
    EXPECT_EQ(out, "10.1.2.3,700,30");

    // A blank field of the address control is written as 0; simulation off drops the field.
    f.simulation = false;
    ASSERT_EQ(ComposeWagoConnection(f, {"192", "", "1", " "}, true, out), WagoDlgProblem::None);
    EXPECT_EQ(out, "192.0.1.0,500,20");
}

TEST(WagoDlgLogic, TimeoutAndPauseOutsideTheirRangesAreRefused) {
    WagoDlgFields f = ReadWagoConnection("10.0.0.1,0,20");
    const struct {
        const char* timeout;
        const char* pause;
        WagoDlgProblem problem;
    } cases[] = {
        {"0", "20", WagoDlgProblem::Timeout},      {"100001", "20", WagoDlgProblem::Timeout},
        {"", "20", WagoDlgProblem::Timeout},       {"12a", "20", WagoDlgProblem::Timeout},
        {"-5", "20", WagoDlgProblem::Timeout},     {"1", "0", WagoDlgProblem::Pause},
        {"1", "10001", WagoDlgProblem::Pause},     {"1", "1", WagoDlgProblem::None},
        {"100000", "10000", WagoDlgProblem::None}, {" 250 ", "10", WagoDlgProblem::None},
    };
    for (const auto& k : cases) {
        f.timeout = k.timeout;
        f.pause = k.pause;
        std::string out = "before";
        EXPECT_EQ(ComposeWagoConnection(f, Shown(f), false, out), k.problem)
            << k.timeout << " " << k.pause;
        if (k.problem != WagoDlgProblem::None) {
            EXPECT_EQ(out, "before");
        }
    }
    EXPECT_EQ(WagoDlgRangeMessage(WagoDlgProblem::Timeout),
              "Geben Sie eine ganze Zahl zwischen 1 und 100000 ein.");
    EXPECT_EQ(WagoDlgRangeMessage(WagoDlgProblem::Pause),
              "Geben Sie eine ganze Zahl zwischen 1 und 10000 ein.");
}

// An address field above 255 names no byte: refused with its index, never written modulo 256.
TEST(WagoDlgLogic, AnAddressFieldAbove255IsRefused) {
    WagoDlgFields f = ReadWagoConnection("10.0.0.1,500,20");
    const struct {
        std::array<std::string, 4> fields;
        WagoDlgProblem problem;
        std::size_t field;
        const char* connection;
    } cases[] = {
        {{"300", "0", "0", "1"}, WagoDlgProblem::Address, 0, nullptr},
        {{"10", "0", "256", "1"}, WagoDlgProblem::Address, 2, nullptr},
        {{"10", "0", "0", "999"}, WagoDlgProblem::Address, 3, nullptr},
        {{"255", "255", "255", "255"}, WagoDlgProblem::None, 0, "255.255.255.255,500,20"},
        {{"0", "", "7", "1"}, WagoDlgProblem::None, 0, "0.0.7.1,500,20"},
    };
    for (const auto& k : cases) {
        std::string out = "before";
        std::size_t field = 9;
        EXPECT_EQ(ComposeWagoConnection(f, k.fields, true, out, &field), k.problem)
            << k.fields[0] << "." << k.fields[1] << "." << k.fields[2] << "." << k.fields[3];
        if (k.problem == WagoDlgProblem::None) {
            EXPECT_EQ(out, k.connection);
        } else {
            EXPECT_EQ(out, "before");
            EXPECT_EQ(field, k.field);
        }
    }
    EXPECT_EQ(WagoDlgRangeMessage(WagoDlgProblem::Address),
              "Geben Sie eine ganze Zahl zwischen 0 und 255 ein.");
}

}  // namespace
}  // namespace wago
