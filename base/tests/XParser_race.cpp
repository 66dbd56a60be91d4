// Parsers share nothing but the built-in entity table: several threads, each with its own
// parser, read and write at once.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/XParser.h"

using namespace xbase;

TEST(XParserRace, OneParserPerThread) {
    const std::string text =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e 'x'>]>"
        "<d a=\"&lt;&amp;\">&auml;&nbsp;&e;&#x20AC;<i n=1/></d>";
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            CXParser parser;
            for (int i = 0; i < 300; ++i) {
                std::string out;
                if (!parser.Parse(std::string_view(text)) || !parser.SaveToString(out) ||
                    out.find("&auml;&nbsp;x\u20AC") == std::string::npos) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
}
