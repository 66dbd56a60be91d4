// Loading libraries from absolute paths only, and symbol lookups that fail cleanly.

#include "platform/os/SharedLibrary.h"

#include <gtest/gtest.h>

namespace {

TEST(SharedLibrary, LoadsOnlyFromAbsolutePathsAndFindsSymbols) {
    std::string error;
    EXPECT_EQ(platform::LoadSharedLibrary("libc.so.6", &error), nullptr);
    EXPECT_NE(error.find("not absolute"), std::string::npos);
    error.clear();
    EXPECT_EQ(platform::LoadSharedLibrary("/nonexistent/libnothing.so", &error), nullptr);
    EXPECT_FALSE(error.empty());

    void* tapi = platform::LoadSharedLibrary(TAPI32_PATH, &error);
    ASSERT_NE(tapi, nullptr) << error;
    EXPECT_EQ(platform::LoadSharedLibrary(TAPI32_PATH), tapi);  // loaded once, the same handle
    EXPECT_NE(platform::FindSymbol(tapi, "lineGetMessage"), nullptr);
    error.clear();
    EXPECT_EQ(platform::FindSymbol(tapi, "lineSetTollListA", &error), nullptr);
    EXPECT_FALSE(error.empty());
    // The library keeps the platform it carries to itself.
    EXPECT_EQ(platform::FindSymbol(tapi, "_ZN8platform8TickCountEv"), nullptr);
}

}  // namespace
