/*
 * Passes once the test program has been built and starts.
 */
#include <gtest/gtest.h>
TEST(BaseSmoke, Builds) { SUCCEED(); }
