// What libdorna32 does without a runtime: the KG float format, byte swaps, its type, how it
// is loaded, and that a missing runtime fails every call at once.

#include "libs/dorna/Dorna32.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "libs/dorna/DornaMux.h"
#include "platform/registry/Registry.h"
#include "testkit/TempRoot.h"

namespace {

TEST(KgFloat, ConvertsTheWayTheFormatDefinesIt) {
    struct Case {
        float value;
        std::uint32_t kg;
        bool decodesBack;  // MC5ToFloat(kg) gives value again
    };
    const Case cases[] = {
        {1.0f, 0x01400000, true},
        {-1.0f, 0x01C00000, true},
        {0.5f, 0x00400000, true},
        {10.0f, 0x04500000, true},
        {0.0f, 0x80000000, true},
        {-0.0f, 0x80000000, false},  // -0 comes back as +0
        {std::numeric_limits<float>::quiet_NaN(), 0x80000000, false},
        {-3.0f, 0x02A00000, true},
        {0.15625f, 0xFE500000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint32_t kg = 0;
        FloatToMC5(c.value, &kg);
        EXPECT_EQ(kg, c.kg);
        EXPECT_EQ(IEEEtoMC5(c.value), c.kg);
        if (c.decodesBack) {
            float back = -99.0f;
            MC5ToFloat(c.kg, &back);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(c.value));
            EXPECT_EQ(MC5toIEEE(c.kg), c.value);
        }
    }

    // Words the bit recipe gets wrong decode by what they mean.
    struct Word {
        std::uint32_t kg;
        float value;
    };
    const Word words[] = {
        {0x00000000, 0.0f},
        {0x80000000, 0.0f},  // zero either way
        {0x00800000, -1.0f},
        {0x01800000, -2.0f},                   // mantissa exactly -1
        {0x80400000, std::ldexp(1.0f, -129)},  // exponent -128
        {0x80C00000, -std::ldexp(1.0f, -129)},
        {0x00200000, 0.25f},                                  // not normalised
        {0x7F7FFFFF, std::ldexp(float(0x7FFFFF), 127 - 23)},  // the largest
    };
    for (const Word& w : words) {
        SCOPED_TRACE(w.kg);
        EXPECT_EQ(MC5toIEEE(w.kg), w.value);
        EXPECT_FALSE(std::signbit(MC5toIEEE(w.kg)) && w.value == 0.0f);
    }

    // A round trip keeps the value but the lowest fraction bit.
    for (float value : {3.14159274f, -2.71828175f, 1234567.0f, -1.0e-20f, 6.02e23f}) {
        SCOPED_TRACE(value);
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(MC5toIEEE(IEEEtoMC5(value))), bits & ~1u);
    }
    FloatToMC5(1.0f, nullptr);  // a null out-pointer is left alone
    MC5ToFloat(0, nullptr);
}

TEST(KgFloat, ValuesBeyondTheFormatSaturateAndSubnormalsKeepTheirValue) {
    // From 2^127 on the exponent does not fit: the largest magnitude of the sign, never a
    // wrapped tiny number. Subnormal floats, which have no implicit one, keep their value.
    const float max = std::numeric_limits<float>::max();
    const float inf = std::numeric_limits<float>::infinity();
    const float twoTo127 = std::ldexp(1.0f, 127);
    struct Case {
        float value;
        std::uint32_t kg;
    };
    const Case cases[] = {
        {3e38f, 0x7F7FFFFF},
        {twoTo127, 0x7F7FFFFF},
        {max, 0x7F7FFFFF},
        {inf, 0x7F7FFFFF},
        {-3e38f, 0x7F800001},
        {-max, 0x7F800001},
        {-inf, 0x7F800001},
        // Just below 2^127 still fits.
        {std::nextafter(twoTo127, 0.0f), 0x7F7FFFFF},
        {std::ldexp(1.0f, -126), 0x83400000},  // the smallest normal float
        {std::ldexp(1.0f, -127), 0x82400000},
        {std::ldexp(1.0f, -128), 0x81400000},
        {std::ldexp(1.0f, -129), 0x80400000},  // exponent -128
        {std::ldexp(1.0f, -149), 0x80000004},  // the smallest: mantissa shifted down
        {-std::ldexp(1.0f, -149), 0x80FFFFFC},
        {std::ldexp(3.0f, -140), 0x80001800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        std::uint32_t kg = 0;
        FloatToMC5(c.value, &kg);
        EXPECT_EQ(kg, c.kg) << std::hex << kg;
        EXPECT_EQ(IEEEtoMC5(c.value), c.kg);
    }
    // What a saturated word reads back as: the largest magnitude, with its sign.
    const float largest = MC5toIEEE(IEEEtoMC5(3e38f));
    EXPECT_GT(largest, 1.7e38f);
    EXPECT_EQ(MC5toIEEE(IEEEtoMC5(-inf)), -largest);
    // Subnormals come back whole.
    for (float value : {std::ldexp(1.0f, -149), std::ldexp(3.0f, -140), -1e-40f, 1e-39f}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(MC5toIEEE(IEEEtoMC5(value)), value);
    }
}

TEST(Dorna32, SwapsBytesAndNamesItsType) {
    EXPECT_EQ(ChangeShortLOHI(0x1234), 0x3412);
    EXPECT_EQ(ChangeShortLOHI(0x00FF), 0xFF00);
    EXPECT_EQ(ChangeLongLOHI(0x12345678u), 0x78563412u);
    EXPECT_EQ(ChangeLongLOHI(0xFF000001u), 0x010000FFu);
    EXPECT_EQ(DLLtyp(), 5);
}

TEST(Dorna32, LoadsItsMuxFromBesideItselfOnly) {
    testkit::TempRoot root;
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        bool withMux;
        bool buildFolderInPath;  // LD_LIBRARY_PATH names the build folder
        int exit;
    };
    const Case cases[] = {
        {"both in one folder", true, false, 0},
        {"the build folder in the search path", true, true, 0},
        {"no mux beside it", false, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path folder = root.path() / (std::string("lib") + std::to_string(&c - cases));
        fs::create_directories(folder);
        fs::copy_file(DORNA32_PATH, folder / "libdorna32.so");
        if (c.withMux)
            fs::copy_file(DORNAMUX_PATH, folder / "libdornamux.so");
        std::string command =
            std::string(c.buildFolderInPath
                            ? "LD_LIBRARY_PATH='" + fs::path(DORNAMUX_PATH).parent_path().string() +
                                  "' "
                            : "env -u LD_LIBRARY_PATH ") +
            "'" + DORNA_LOAD + "' '" + folder.string() + "' >/dev/null 2>&1";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit);
    }
}

TEST(DornaMux, WithoutARuntimeFailsAtOnceAndCloseAlwaysAnswersOne) {
    testkit::TempRoot root;
    platform::Registry::SetString(platform::Hive::LocalMachine, "SOFTWARE\\Quorvix\\dornamux",
                                  "NamePrefix", "dornaunit-none-");
    EXPECT_EQ(Vexa7Close(), 1);
    const auto start = std::chrono::steady_clock::now();
    std::int32_t status = -1;
    rdVals("M", 0, 0, 1, &status, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Vexa7Close(), 1);
    // Well below the five seconds a waiting exchange would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

}  // namespace
