/*
 * Checks the translation of errno values to Windows error codes, from those to HRESULTs, and from
 * either form to message text. The lookup tables behind the names are sampled as well.
 */
#include "platform/os/ErrorCode.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace platform;

// Socket errors map to the Winsock range from 10000 up, and EDOM yields 31, the general failure
// code.
TEST(ErrorCode, ErrnoMapsToWindowsCodes) {
    struct Case {
        int err;
        uint32_t code;
    } cases[] = {
        {0, 0},
        {ENOENT, 2},
        {EACCES, 5},
        {EEXIST, 80},
        {EINVAL, 87},
        {ENOSPC, 112},
        {ETIMEDOUT, 10060},
        {ECONNREFUSED, 10061},
        {ECONNRESET, 10054},
        {EWOULDBLOCK, 10035},
        {EHOSTUNREACH, 10065},
        {EDOM, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win32FromErrno(c.err), c.code) << c.err;
    errno = ENOENT;
    // LastError takes the current errno and maps it, so nothing that may change errno can stand
    // between the two lines.
    EXPECT_EQ(LastError(), 2u);
}

// A nonzero code is put under 0x80070000: 1722 is 0x6BA and gives 0x800706BA. Zero stays success,
// and a value that already is a failure HRESULT passes unchanged.
TEST(ErrorCode, HresultFromWin32) {
    EXPECT_EQ(HresultFromWin32(0), 0u);
    EXPECT_EQ(HresultFromWin32(5), 0x80070005u);
    EXPECT_EQ(HresultFromWin32(1722), 0x800706BAu);
    EXPECT_EQ(HresultFromWin32(0x80004005u), 0x80004005u);
}

TEST(ErrorCode, SystemMessagesOfWin32CodesAndHresults) {
    EXPECT_EQ(SystemMessage(5), "Access is denied.\r\n");
    EXPECT_EQ(SystemMessage(0x80070005u), "Access is denied.\r\n");
    // A small number is a Win32 code: 1 is ERROR_INVALID_FUNCTION, not S_FALSE.
    EXPECT_EQ(SystemMessage(1), "The function is not valid.\r\n");
    EXPECT_FALSE(SystemMessage(0x800706BAu).empty());
    EXPECT_FALSE(SystemMessage(10060).empty());
    // A code without a text gives an empty string, even when its upper half marks it as a wrapped
    // Win32 code.
    EXPECT_EQ(SystemMessage(0x80040200u), "");
    EXPECT_EQ(SystemMessage(0x8007FFFEu), "");
}

TEST(ErrorCode, TablesHoldUniqueCodes) {
    // Each name is found under its own code: a typo in the table would shadow another entry.
    for (uint32_t c : {0x80004005u, 0x80040154u, 0x800401F7u, 0x80010108u, 0x80080005u})
        ASSERT_NE(FindHresultEntry(c), nullptr) << std::hex << c;
    EXPECT_STREQ(FindHresultEntry(0x80040154u)->name, "REGDB_E_CLASSNOTREG");
    EXPECT_STREQ(FindWin32Entry(1722)->name, "RPC_S_SERVER_UNAVAILABLE");
    EXPECT_STREQ(FindWin32Entry(240)->name, "ERROR_VC_DISCONNECTED");
    EXPECT_STREQ(FindWin32Entry(10060)->name, "WSAETIMEDOUT");
}
