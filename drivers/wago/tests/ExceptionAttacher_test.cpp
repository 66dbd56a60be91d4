/*
 * Checks how crash signals become exception codes and texts, how a report's memory sizes and times
 * are formatted, and how a module's version data is read. The signal test feeds the code from
 * ExceptionCodeOf straight into GetExceptionDescription, so both steps are checked as one chain.
 * The version tests follow the order the reader needs: version data is registered under a module
 * path, a CModuleVersion opens that path, queries follow, and Close ends them.
 */
#include "drivers/wago/ExceptionAttacher.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <string>

#include "driverkit/TheApp.h"
#include "drivers/wago/ModuleVersion.h"
#include "drivers/wago/WagoProgram.h"
#include "platform/resources/VersionInfo.h"

namespace wago {
namespace {

TEST(ExceptionAttacher, SignalsMapOntoExceptionTexts) {
    struct Case {
        int signal;
        int code;
        bool guard;
        uint32_t expected;
        const char* text;
    };
    // The third field is the guard flag, which turns a SIGSEGV into a stack overflow instead of an
    // access violation. SIGABRT has no counterpart here: it gives code 0, which reads as the
    // unknown text.
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, 0xC0000005, "an Access Violation"},
        {SIGSEGV, SEGV_ACCERR, true, 0xC00000FD, "a Stack Overflow"},
        {SIGILL, ILL_ILLOPC, false, 0xC000001D, "an Illegal Instruction"},
        {SIGILL, ILL_PRVOPC, false, 0xC0000096, "a Privileged Instruction"},
        {SIGFPE, FPE_INTDIV, false, 0xC0000094, "an Integer Divide by Zero"},
        {SIGFPE, FPE_INTOVF, false, 0xC0000095, "an Integer Overflow"},
        {SIGFPE, FPE_FLTDIV, false, 0xC000008E, "a Float Divide by Zero"},
        {SIGFPE, FPE_FLTOVF, false, 0xC0000091, "a Float Overflow"},
        {SIGFPE, FPE_FLTUND, false, 0xC0000093, "a Float Underflow"},
        {SIGFPE, FPE_FLTRES, false, 0xC000008F, "a Float Inexact Result"},
        {SIGFPE, FPE_FLTINV, false, 0xC0000090, "a Float Invalid Operation"},
        {SIGFPE, FPE_FLTSUB, false, 0xC000008C, "a Array Bounds Exceeded"},
        {SIGBUS, BUS_ADRALN, false, 0x80000002, "a Datatype Misalignment"},
        {SIGBUS, BUS_OBJERR, false, 0xC0000006, "an In Page Error"},
        {SIGABRT, SI_TKILL, false, 0, "an Unknown exception type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t code = ExceptionCodeOf(c.signal, c.code, c.guard);
        EXPECT_EQ(code, c.expected);
        EXPECT_STREQ(GetExceptionDescription(code), c.text);
    }
    // These codes are looked up directly, as no signal in the table above yields them. The last
    // one shows that an unrecognised nonzero code gets the same text as 0.
    EXPECT_STREQ(GetExceptionDescription(0x40010005), "a Control-C");
    EXPECT_STREQ(GetExceptionDescription(0xC0000142), "a DLL Initialization Failed");
    EXPECT_STREQ(GetExceptionDescription(kCppExceptionCode), "a C++ Exception");
    EXPECT_STREQ(GetExceptionDescription(0xC0000001), "an Unknown exception type");
}

TEST(ExceptionAttacher, MemoryInMBytesRoundsUp) {
    EXPECT_EQ(RoundedMBytes(0), 0u);
    EXPECT_EQ(RoundedMBytes(1), 1u);
    EXPECT_EQ(RoundedMBytes(1 << 20), 1u);
    // One byte past a full megabyte counts as another whole one. The next value is 4096 bytes
    // short of 2^47, so it rounds up to 2^27 megabytes, which also needs 64-bit input.
    EXPECT_EQ(RoundedMBytes((1 << 20) + 1), 2u);
    EXPECT_EQ(RoundedMBytes(0x7FFFFFFFF000ull), 134217728u);
}

TEST(ExceptionAttacher, ReportTimeIsLocalWithEvenSeconds) {
    struct Case {
        std::time_t utc;
        long offset;
        const char* text;
    };
    // The offset is in seconds and is added before the seconds are cut down to an even number.
    // 23:59:59 plus 1 therefore reaches midnight of the next day, while with offset 0 it becomes
    // 23:59:58.
    const Case cases[] = {
        {1091624707, 3600, "8/4/2004 14:05:06"},  // 2004-08-04 13:05:07 UTC
        {1709251199, 1, "3/1/2024 00:00:00"},     // the day after a leap day
        {1709251199, 0, "2/29/2024 23:59:58"},
        {1704067200, -3600, "12/31/2023 23:00:00"},  // back over a new year
    };
    for (const Case& c : cases) {
        char text[32];
        FormatReportTime(text, c.utc, c.offset);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(ModuleVersion, ReadsTheProgramsVersionData) {
    const platform::VersionInfo& info = WagoProgram().version;
    ASSERT_TRUE(CModuleVersion::Register("/opt/quorvix/TarvoWAGO", info));
    CModuleVersion v;
    v.Open("/opt/quorvix/TarvoWAGO");
    // Filled with ones so that the zero expected in third place must really have been written.
    uint16_t file[4] = {1, 1, 1, 1};
    uint16_t product[4] = {1, 1, 1, 1};
    EXPECT_TRUE(v.GetFileVersion(file));
    EXPECT_TRUE(v.GetProductVersion(product));
    EXPECT_EQ((std::vector<uint16_t>(file, file + 4)), (std::vector<uint16_t>{10, 8, 0, 56}));
    EXPECT_EQ((std::vector<uint16_t>(product, product + 4)), (std::vector<uint16_t>{10, 8, 0, 56}));

    char buffer[199];
    EXPECT_TRUE(v.GetProductName(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "TarvoWAGO");
    EXPECT_TRUE(v.GetFileDescription(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "TarvoWAGO Communication Server");
    // A buffer of 10 takes 8 characters of a longer text.
    char small[10];
    EXPECT_TRUE(v.GetFileDescription(small, sizeof small));
    EXPECT_STREQ(small, "TarvoWAG");
    // Success with an empty text is a valid outcome, so callers can't take true to mean there is
    // something to show.
    EXPECT_TRUE(v.GetCompanyName(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(v.GetProductName(nullptr, 10));

    // QueryString is passed no size, so the array must hold kMaxText characters and the
    // terminator.
    char text[CModuleVersion::kMaxText + 1];
    EXPECT_TRUE(v.QueryString("LegalCopyright", text));
    EXPECT_STREQ(text, "Copyright (C) Quorvix");
    EXPECT_FALSE(v.QueryString("Comments", text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(v.QueryString(nullptr, text));
    v.Close();
    EXPECT_FALSE(v.QueryString("ProductName", text));
}

TEST(ModuleVersion, OtherModulesGiveEmptyTextsAndZeros) {
    CModuleVersion v;
    v.Open("/usr/lib/x86_64-linux-gnu/libc.so.6");
    EXPECT_FALSE(v.Read());
    uint16_t parts[4] = {7, 7, 7, 7};
    // Without version data the getters still return true and overwrite the old contents with zeros
    // or an empty text; only Read and QueryString report the lack.
    EXPECT_TRUE(v.GetFileVersion(parts));
    EXPECT_EQ((std::vector<uint16_t>(parts, parts + 4)), (std::vector<uint16_t>{0, 0, 0, 0}));
    char buffer[199] = "left over";
    EXPECT_TRUE(v.GetProductName(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    char text[CModuleVersion::kMaxText + 1];
    EXPECT_FALSE(v.QueryString("ProductName", text));
}

}  // namespace
}  // namespace wago
