// Request numbers: each request its own, and only its reply answers it.

#include "platform/net/RequestNumber.h"

#include <gtest/gtest.h>

using platform::RequestNumber;

TEST(RequestNumber, EachRequestItsOwnNumberAndOnlyItsReplyAnswers) {
    RequestNumber numbers;
    // Zero is an ordinary number, as the wrap below shows, so a fresh counter must still tell
    // "nothing asked" from "number 0 asked".
    EXPECT_FALSE(numbers.Answers(0)) << "no request asked yet";
    uint16_t first = numbers.Next();
    EXPECT_TRUE(numbers.Answers(first));
    uint16_t second = numbers.Next();
    EXPECT_NE(first, second);
    EXPECT_FALSE(numbers.Answers(first)) << "a late reply to the earlier request";
    EXPECT_TRUE(numbers.Answers(second));
}

TEST(RequestNumber, WrapsAfterTheLastNumber) {
    RequestNumber numbers(0xFFFF);
    // The start value itself is handed out first; the 16-bit count then wraps from 65535 to 0.
    EXPECT_EQ(numbers.Next(), 0xFFFF);
    EXPECT_EQ(numbers.Next(), 0);
    EXPECT_TRUE(numbers.Answers(0));
    EXPECT_FALSE(numbers.Answers(0xFFFF));
}
