/*
 * Checks the conversions between PLC number formats and C++ numbers: BCD, the S5 float and
 * rounding to 64-bit integers. BCD and S5 are tested in both directions against literal hex words,
 * so that the same mistake made both ways cannot cancel out. Numbers out of range end in two ways:
 * BCD and rounding clamp to a limit, while the S5 float gives no value at all.
 */
#include "server/PlcNumbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvix;

TEST(Bcd, DigitsBothWays) {
    EXPECT_EQ(BcdWordToNumber(0x1234), 1234u);
    EXPECT_EQ(BcdWordToNumber(0x9999), 9999u);
    EXPECT_EQ(BcdWordToNumber(0x1A2F), 1929u);  // digits above 9 count as 9
    EXPECT_EQ(BcdToNumber(0x12345678, 8), 12345678u);
    EXPECT_EQ(BcdToNumber(0xA5, 2), 95u);

    // The digit count sets the ceiling: 150 in two digits becomes 0x99, and 10000 in four becomes
    // 0x9999. Negative numbers become 0, as the format has no sign here.
    struct Case {
        std::int64_t number;
        int digits;
        std::uint32_t bcd;
    } cases[] = {
        {12, 4, 0x0012},
        {9998, 4, 0x9998},
        {9999, 4, 0x9999},
        {10000, 4, 0x9999},
        {0, 4, 0},
        {-7, 4, 0},
        {99, 2, 0x99},
        {150, 2, 0x99},
        {12345678, 8, 0x12345678},
        {99999999, 8, 0x99999999},
        {123456789, 8, 0x99999999},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NumberToBcd(c.number, c.digits), c.bcd) << c.number;
}

TEST(S5Float, KnownWords) {
    // The top byte is a signed exponent, the lower 24 bits a two's complement fraction of 2^23.
    // For 100.0, 0x640000 / 0x800000 is 0.78125, and times 2^7 that is 100.
    struct Case {
        double value;
        std::uint32_t word;
    } cases[] = {
        {1.0, 0x01400000},    {-1.0, 0x01C00000}, {0.5, 0x00400000}, {100.0, 0x07640000},
        {-100.0, 0x079C0000}, {0.75, 0x00600000}, {3.0, 0x02600000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DoubleToS5Float(c.value), c.word) << c.value;
        EXPECT_DOUBLE_EQ(S5FloatToDouble(c.word), c.value) << std::hex << c.word;
    }
}

TEST(S5Float, EdgeValues) {
    EXPECT_EQ(DoubleToS5Float(0.0), 0u);
    EXPECT_EQ(DoubleToS5Float(1e-40), 0u);  // below an IEEE single's normal range: 0
    EXPECT_DOUBLE_EQ(S5FloatToDouble(0), 0.0);
    // A fraction of all ones rounds up into the next exponent.
    EXPECT_EQ(DoubleToS5Float(1.99999988079071044921875), 0x02400000u);
    // The mantissa -1.0 is -2 to the exponent, not 0.
    EXPECT_DOUBLE_EQ(S5FloatToDouble(0x03800000), -8.0);
    EXPECT_DOUBLE_EQ(S5FloatToDouble(0xFF400000), 0.25);  // exponent -1
    // Numbers the format cannot hold give nothing.
    EXPECT_FALSE(DoubleToS5Float(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(DoubleToS5Float(std::nan("")));
    // 3e38 is about 0.88 * 2^128, one above the largest exponent a signed byte holds; 1e38 is
    // about 0.59 * 2^127 and still fits.
    EXPECT_FALSE(DoubleToS5Float(3e38));  // exponent 128
    EXPECT_TRUE(DoubleToS5Float(1e38));
}

TEST(Rounding, HalfAwayFromZero) {
    EXPECT_EQ(RoundedNumber(2.5), 3);
    EXPECT_EQ(RoundedNumber(-2.5), -3);
    EXPECT_EQ(RoundedNumber(2.49), 2);
    EXPECT_EQ(RoundedNumber(-0.4), 0);
    EXPECT_EQ(RoundedNumber(std::nan("")), 0);
    // Numbers beyond 64 bits stop at the type's limits, since converting them with a plain cast
    // would be undefined behaviour.
    EXPECT_EQ(RoundedNumber(1e300), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(RoundedNumber(-1e300), std::numeric_limits<std::int64_t>::min());
}
