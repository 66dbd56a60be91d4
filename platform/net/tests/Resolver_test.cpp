#include "platform/net/Resolver.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Resolver, NamesAndDottedAddresses) {
    struct Case {
        const char* host;
        const char* address;  // null: the lookup fails
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},        {"127.0.0.9", "127.0.0.9"},
        {"localhost", "127.0.0.1"},        {"", nullptr},
        {"no-such-host.invalid", nullptr},
    };
    for (const auto& c : cases) {
        std::string error;
        auto got = ResolveIPv4(c.host, &error);
        if (c.address) {
            // Fatal, since the next line reads *got, which needs a value.
            ASSERT_TRUE(got.has_value()) << c.host << ": " << error;
            EXPECT_EQ(*got, c.address) << c.host;
        } else {
            EXPECT_FALSE(got.has_value()) << c.host;
            EXPECT_FALSE(error.empty()) << c.host;
        }
    }
}

}  // namespace
}  // namespace platform
