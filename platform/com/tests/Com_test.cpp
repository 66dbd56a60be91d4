/*
 * Checks the COM-style helpers against fixed values: GUID text, BSTR strings, task memory, OLE
 * dates and reference-counted objects. Text and date conversions are run in both directions, and
 * several checks put a marker in an output first, to see what a failing call does to it. The tests
 * stand alone; g_destroyed, the one counter at file level, is reset by the test that reads it. The
 * memory test also frees blocks that another thread allocated.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"
#include "platform/time/OleDate.h"

using namespace platform;

TEST(Guid, RegistryFormRoundTrips) {
    const GUID g{0xF6EDB8E0, 0xF662, 0x4104, {0x84, 0x4C, 0xC8, 0xA9, 0x1C, 0x11, 0xCF, 0x5B}};
    EXPECT_EQ(StringFromGUID(g), "{F6EDB8E0-F662-4104-844C-C8A91C11CF5B}");
    GUID back;
    ASSERT_TRUE(GUIDFromString("{f6edb8e0-f662-4104-844c-c8a91c11cf5b}", back));
    EXPECT_EQ(back, g);
    EXPECT_EQ(GuidFileName(g), "f6edb8e0-f662-4104-844c-c8a91c11cf5b");
}

TEST(Guid, RejectsAnythingButTheRegistryForm) {
    for (const char* bad :
         {"", "{}", "F6EDB8E0-F662-4104-844C-C8A91C11CF5B", "{F6EDB8E0-F662-4104-844C-C8A91C11CF5B",
          "{F6EDB8E0-F662-4104-844C-C8A91C11CF5G}", "{F6EDB8E0+F662-4104-844C-C8A91C11CF5B}",
          "{F6EDB8E0-F662-4104-844C-C8A91C11CF5B}x", "{../../../etc/passwd-0000-0000-000000000}"}) {
        // Starts as a non-null GUID, so the comparison with GUID_NULL proves that a failed parse
        // clears its output.
        GUID g{1, 2, 3, {4}};
        EXPECT_FALSE(GUIDFromString(bad, g)) << bad;
        EXPECT_EQ(g, GUID_NULL) << bad;
        CLSID c;
        EXPECT_EQ(CLSIDFromString(bad, &c), CO_E_CLASSSTRING) << bad;
    }
}

TEST(Bstr, LengthPrefixAndNullIsEmpty) {
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(Utf8FromBstr(nullptr), "");
    // The explicit length carries the zero in the middle; counting up to a terminator would stop
    // at 2. Five UTF-16 units make 10 bytes, and the terminator at b[5] is not counted.
    BSTR b = SysAllocStringLen(u"ab\0cd", 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(b[5], 0);
    EXPECT_EQ(Utf8FromBstr(b), std::string("ab\0cd", 5));  // embedded zeros survive
    // Takes the address of b because the string may move; afterwards only the pointer now in b may
    // be used or freed.
    ASSERT_TRUE(SysReAllocStringLen(&b, u"xyz", 3));
    EXPECT_EQ(Utf8FromBstr(b), "xyz");
    SysFreeString(b);
    BSTR zeros = SysAllocStringLen(nullptr, 3);
    EXPECT_EQ(zeros[0], 0);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    SysFreeString(zeros);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, Utf8Conversions) {
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"Grüße €", "Grüße €"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP: a surrogate pair
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                                     // invalid byte
        {"\xC3", "\xEF\xBF\xBD"},                                  // cut sequence at the end
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // cut three-byte sequence
        {"\xF4\x90\x80\x80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // > U+10FFFF
        {"\xE2\x82\xAC\xC3", "\xE2\x82\xAC\xEF\xBF\xBD"},
    };
    // Each case goes from UTF-8 to UTF-16 and back. Bad input is replaced byte by byte, not
    // sequence by sequence: the cut E2 82 gives two U+FFFD, and F4 90 80 80 gives four before the
    // x.
    for (const auto& c : cases) {
        Bstr b(c.in);
        EXPECT_EQ(b.Utf8(), c.out) << c.in;
    }
    EXPECT_EQ(Utf16FromUtf8("\xF0\x9F\x98\x80").size(), 2u);
    EXPECT_EQ(Utf8FromUtf16(u"\xD800x"), "\xEF\xBF\xBDx");                  // lone surrogate
    EXPECT_EQ(Utf8FromUtf16(u"\xDC00\xD800"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // pair the wrong way
    EXPECT_EQ(Utf8FromUtf16(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}

TEST(TaskMem, ZeroLengthBlockIsABlock) {
    void* p = CoTaskMemAlloc(0);
    EXPECT_NE(p, nullptr);
    CoTaskMemFree(p);
    CoTaskMemFree(nullptr);
}

// Freed blocks come back for later requests, also blocks another thread made (a caller frees
// what a server's thread handed out): every block holds what was asked for, and no block is
// handed out twice while it lives.
TEST(TaskMem, BlocksComeBackWholeAndOnlyOnce) {
    struct Live {
        std::uint8_t* p;
        std::size_t size;
        std::uint8_t mark;
    };
    std::vector<Live> live;
    std::uint8_t mark = 0;
    // An ASSERT in here leaves only the lambda, not the test. The mark wraps after 255, so blocks
    // can share one; the address comparison further down does not depend on it.
    auto make = [&](std::size_t size) {
        auto* p = static_cast<std::uint8_t*>(CoTaskMemAlloc(size));
        ASSERT_NE(p, nullptr);
        ASSERT_GE(::malloc_usable_size(p), size);
        std::memset(p, ++mark, size);
        live.push_back({p, size, mark});
    };
    // Checks each block's bytes, then frees it if its index is a multiple of step and keeps it
    // otherwise. A write by another block's owner shows up here as a foreign mark.
    auto freeEvery = [&](std::size_t step) {
        std::vector<Live> kept;
        for (std::size_t i = 0; i < live.size(); ++i) {
            const Live& b = live[i];
            for (std::size_t k = 0; k < b.size; ++k)
                ASSERT_EQ(b.p[k], b.mark) << "block of " << b.size << " overwritten";
            if (i % step == 0)
                CoTaskMemFree(b.p);
            else
                kept.push_back(b);
        }
        live = kept;
    };
    // Sizes around every class edge, and past the small ones up to a block of records.
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n <= 200; ++n)
        sizes.push_back(n);
    for (std::size_t n : {1000u, 4000u, 8191u, 16384u, 16385u, 40000u})
        sizes.push_back(n);
    // The join lets the main thread use live without a lock, and leaves it to free blocks whose
    // allocating thread has ended.
    std::thread([&] {
        for (int round = 0; round < 3; ++round)
            for (std::size_t n : sizes)
                make(n);
    }).join();
    // The thread left 621 blocks, three for each of 207 sizes. Step 2 frees 311 of them and step 3
    // frees 173 of the 517 then live, so new requests come between kept blocks; step 1 frees all.
    for (std::size_t step : {2u, 3u, 1u}) {
        freeEvery(step);
        // Asked for in the other order, so a block of one size meets requests of others.
        for (auto n = sizes.rbegin(); n != sizes.rend(); ++n)
            make(*n);
        std::vector<std::uint8_t*> seen;
        for (const Live& b : live)
            seen.push_back(b.p);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
    }
    freeEvery(1);
}

// A block freed twice ends the program, as malloc ends it, rather than being handed out twice.
TEST(TaskMemDeathTest, ABlockFreedTwiceEndsTheProgram) {
    for (std::size_t size : {30u, 4000u})
        EXPECT_DEATH(
            {
                void* p = CoTaskMemAlloc(size);
                CoTaskMemFree(p);
                CoTaskMemFree(p);
            },
            "freed twice|double.free")
            << size;
}

TEST(Bstr, FromBytesAsAFrameCarriesThem) {
    const char bytes[] = {'a', 0, 'b', 0};
    // The length is in bytes here, not in units as for SysAllocStringLen: four bytes make two
    // units, low byte first, so 'a', 0 reads as u'a'.
    BSTR b = SysAllocStringByteLen(bytes, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 2u);
    EXPECT_EQ(b[2], 0);
    EXPECT_EQ(Utf8FromBstr(b), "ab");
    SysFreeString(b);
    BSTR zeros = SysAllocStringByteLen(nullptr, 6);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 3u);
    EXPECT_EQ(zeros[0] | zeros[1] | zeros[2] | zeros[3], 0);
    SysFreeString(zeros);
}

TEST(OleDate, KnownDates) {
    struct Case {
        SystemTime st;
        double date;
    } cases[] = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0.0},       {{1899, 12, 31, 0, 0, 0, 0}, 1.0},
        {{1900, 1, 1, 12, 0, 0, 0}, 2.5},        {{1899, 12, 29, 6, 0, 0, 0}, -1.25},
        {{1899, 12, 30, 6, 0, 0, 0}, 0.25},      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0},
        {{2000, 2, 29, 18, 0, 0, 0}, 36585.75},  {{100, 1, 1, 0, 0, 0, 0}, -657434.0},
        {{9999, 12, 31, 0, 0, 0, 0}, 2958465.0},
    };
    // A date counts days from 1899-12-30, and its fraction is the time of day forward from
    // midnight even when the date is negative: -1.25 is day -1 plus 6 hours, 1899-12-29 06:00, not
    // 1899-12-28 18:00. The way back starts from c.date, not d, so the two directions are checked
    // independently.
    for (const auto& c : cases) {
        DATE d = -99;
        ASSERT_TRUE(SystemTimeToOleDate(c.st, d));
        EXPECT_DOUBLE_EQ(d, c.date) << c.st.year << "-" << c.st.month << "-" << c.st.day;
        SystemTime back;
        ASSERT_TRUE(OleDateToSystemTime(c.date, back));
        EXPECT_EQ(back, c.st) << c.date;
    }
}

TEST(OleDate, RejectsOutOfRange) {
    DATE d;
    EXPECT_FALSE(SystemTimeToOleDate({2001, 2, 29}, d));
    EXPECT_FALSE(SystemTimeToOleDate({99, 1, 1}, d));
    EXPECT_FALSE(SystemTimeToOleDate({2000, 13, 1}, d));
    EXPECT_FALSE(SystemTimeToOleDate({2000, 1, 1, 24}, d));
    SystemTime st;
    EXPECT_FALSE(OleDateToSystemTime(1e9, st));
    EXPECT_FALSE(OleDateToSystemTime(std::nan(""), st));
}

TEST(OleDate, UnixMillisecondsRoundTrip) {
    // The last value lies six hours before 1899-12-30, at 18:00 on the 29th, where dates turn
    // negative. The 123 ms in the third must survive being a fraction of a day.
    for (std::int64_t ms :
         {0LL, 1LL, 1734000000123LL, -2209161600000LL /* 1899-12-30 */, -2209183200000LL}) {
        EXPECT_EQ(UnixMsFromOleDate(OleDateFromUnixMs(ms)), ms) << ms;
    }
    EXPECT_DOUBLE_EQ(OleDateFromUnixMs(0), 25569.0);
    EXPECT_GT(OleDateNowUtc(), 45000.0);
}

// Dates from peers may be NaN, infinite or far outside years 100..9999.
TEST(OleDate, UnixMillisecondsOfBadDates) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        DATE date;
        bool valid;
    } cases[] = {{std::nan(""), false}, {inf, false},       {-inf, false},      {1e300, false},
                 {-1e300, false},       {2958466.0, false}, {-657435.0, false}, {2958465.5, true},
                 {-657434.0, true},     {25569.5, true}};
    // The limits are whole days: 2958465 is 9999-12-31, so noon on it is valid and 2958466 is not;
    // -657434 is the first day of year 100.
    for (const auto& c : cases) {
        std::int64_t ms = 42;
        EXPECT_EQ(UnixMsFromOleDate(c.date, ms), c.valid) << c.date;
        EXPECT_EQ(IsValidOleDate(c.date), c.valid) << c.date;
        if (c.valid)
            EXPECT_EQ(ms, UnixMsFromOleDate(c.date)) << c.date;
        else
            EXPECT_EQ(ms, 42) << c.date;
    }
    // The form without a success flag still has to return something: 0 for NaN, and the same value
    // for infinity as for 1e300.
    EXPECT_EQ(UnixMsFromOleDate(std::nan("")), 0);
    EXPECT_EQ(UnixMsFromOleDate(inf), UnixMsFromOleDate(1e300));
    EXPECT_GT(UnixMsFromOleDate(inf), 0);
    EXPECT_LT(UnixMsFromOleDate(-inf), 0);
}

namespace {
struct ITest : IUnknown {
    virtual int Value() = 0;
};
constexpr IID IID_ITest{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
int g_destroyed = 0;
struct TestObject : UnknownImpl<ITest, IID_ITest> {
    int Value() override { return 7; }
    ~TestObject() override { ++g_destroyed; }
};
}  // namespace

TEST(Unknown, ReferenceCountingAndQueryInterface) {
    g_destroyed = 0;
    // Adopt takes over the reference the new object starts with. An extra one would keep the
    // object alive after both Resets, and g_destroyed would stay 0.
    ComPtr<ITest> obj = ComPtr<ITest>::Adopt(new TestObject);
    ComPtr<ITest> again;
    ASSERT_EQ(obj->QueryInterface(IID_ITest, again.PutVoid()), S_OK);
    EXPECT_EQ(again->Value(), 7);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(obj->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The reference from QueryInterface alone must now keep the object alive; the second Reset
    // destroys it.
    obj.Reset();
    EXPECT_EQ(g_destroyed, 0);
    again.Reset();
    EXPECT_EQ(g_destroyed, 1);
}
