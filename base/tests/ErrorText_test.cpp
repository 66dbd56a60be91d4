#include "base/ErrorText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/os/ErrorCode.h"

using namespace xbase;

namespace {
std::string Format(uint32_t code, bool asHresult = true) {
    std::string text = "left over";
    FormatErrorCode(text, code, asHresult);
    return text;
}
}  // namespace

TEST(ErrorText, KnownCodesGiveTheirMessageOnOneLine) {
    EXPECT_EQ(Format(5), "Access is denied.");
    EXPECT_EQ(Format(0x80070005u), "Access is denied.");
    EXPECT_EQ(Format(0x80040154u), "The class is not registered.");
    // A text with a line break inside comes back as one line with single blanks.
    EXPECT_EQ(Format(0x80010006u),
              "The connection was ended or is in a bad state and cannot be used any more.");
}

TEST(ErrorText, AnErrnoThroughThePlatformMapping) {
    EXPECT_EQ(Format(platform::Win32FromErrno(ENOENT)), "The file was not found.");
    EXPECT_EQ(Format(platform::HresultFromWin32(platform::Win32FromErrno(ETIMEDOUT))),
              "The connection attempt failed because the remote host did not answer in time.");
}

TEST(ErrorText, CodesWithoutTextGiveTheDiagnostic) {
    struct Case {
        uint32_t code;
        bool asHresult;
        const char* text;
    } cases[] = {
        // Interface-specific codes have no symbolic name.
        {0x80040200u, true, "HRESULT = 80040200 \r\nFACILITY = FACILITY_ITF\n"},
        {0x800A0258u, true, "HRESULT = 800a0258 \r\nFACILITY = FACILITY_CONTROL\n"},
        // Below those ranges the code is merely unknown.
        {0x800401A0u, true, "HRESULT = 800401a0 \r\nFACILITY = FACILITY_ITF\nUnknown or new error"},
        {0x800A0100u, true,
         "HRESULT = 800a0100 \r\nFACILITY = FACILITY_CONTROL\nUnknown or new error"},
        // A FACILITY_WIN32 code whose low word has no name.
        {0x8007FFFEu, true,
         "HRESULT = 8007fffe \r\nFACILITY = FACILITY_WIN32\nUnknown or new error"},
        // Facilities 5, 6 and from 13 on have no name.
        {0x80050001u, true,
         "HRESULT = 80050001 \r\nFACILITY = Unknown or new FACILITY code\nUnknown or new error"},
        {0x800D0001u, true,
         "HRESULT = 800d0001 \r\nFACILITY = Unknown or new FACILITY code\nUnknown or new error"},
        // The Win32 layout shows the low word in decimal.
        {0x8007FFFEu, false, "ERROR = 65534 \r\nUnknown or new error"},
        {0x80040200u, false, "ERROR = 512 \r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.code, c.asHresult), c.text) << std::hex << c.code;
}
