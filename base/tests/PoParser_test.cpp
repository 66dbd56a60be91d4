#include "base/PoParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace xbase;

namespace {

const char kCatalogue[] =
    "# German texts\r\n"
    "msgid  \"\"\r\n"
    "msgstr \"Project-Id-Version: Quorvix_DE\\n\"\r\n"
    "       \"Content-Type: text/plain; charset=utf8\\n\"\r\n"
    "       \"X-Note: msgid \\\"inside\\\" the header\\n\"\r\n"
    "\r\n"
    "msgid  \"Base::+ infinite\"\r\n"
    "msgstr \"+ unendlich\"\r\n"
    "\r\n"
    "# a comment between entries\r\n"
    "msgid  \"Var::first line\\n\"\r\n"
    "       \"second line\"\r\n"
    "#, c-format\r\n"
    "msgstr \"erste Zeile\\n\"\r\n"
    "       \"zweite Zeile\"\r\n"
    "\r\n"
    "msgid  \"Texts::Text: '%s'\"\r\n"
    "msgstr \"Text: \\\"%s\\\"\\tTab\\\\Pfad\\\\new\"\r\n"
    "\r\n"
    "msgid  \"Base::Untranslated\"\r\n"
    "msgstr \"\"\r\n";

}  // namespace

TEST(PoParser, ReadsEntriesSegmentsAndEscapes) {
    std::map<std::string, std::string> map;
    std::vector<std::string> keys;
    ASSERT_TRUE(ParsePo(kCatalogue, map, &keys, true));
    EXPECT_EQ(map.size(), 4u);  // the header (empty msgid) gives no entry
    EXPECT_EQ(map["Base::+ infinite"], "+ unendlich");
    // Two msgid segments: the key keeps the two characters backslash and n at the join.
    ASSERT_EQ(map.count("Var::first line\\nsecond line"), 1u);
    // Two msgstr segments: a real line feed at the join.
    EXPECT_EQ(map["Var::first line\\nsecond line"], "erste Zeile\nzweite Zeile");
    // Quote, tab, an escaped backslash, and an escaped backslash before an n (no line feed).
    EXPECT_EQ(map["Texts::Text: '%s'"], "Text: \"%s\"\tTab\\Pfad\\new");
    EXPECT_EQ(map["Base::Untranslated"], "");
    EXPECT_EQ(keys,
              (std::vector<std::string>{"Base::+ infinite", "Base::Untranslated",
                                        "Texts::Text: '%s'", "Var::first line\\nsecond line"}));
}

TEST(PoParser, ServerBuildKeepsTranslationsAsWritten) {
    std::map<std::string, std::string> map;
    ASSERT_TRUE(ParsePo(kCatalogue, map, nullptr, false));
    EXPECT_EQ(map["Var::first line\\nsecond line"], "erste Zeile\\nzweite Zeile");
    EXPECT_EQ(map["Texts::Text: '%s'"], "Text: \"%s\"\\tTab\\\\Pfad\\\\new");
}

TEST(PoParser, UnterminatedSegmentStopsTheParse) {
    std::map<std::string, std::string> map;
    std::vector<std::string> keys{"stale"};
    const char text[] =
        "msgid \"A::one\"\nmsgstr \"eins\"\n\n"
        "msgid \"A::two\"\nmsgstr \"zwei\"\n\n"
        "msgid \"A::three\"\nmsgstr \"drei\n";
    EXPECT_FALSE(ParsePo(text, map, &keys, true));
    EXPECT_TRUE(keys.empty());  // so this language adds nothing
    EXPECT_EQ(map["A::one"], "eins");
    EXPECT_EQ(map["A::two"], "zwei");
    // The text read so far of an unterminated msgstr is still stored.
    EXPECT_EQ(map["A::three"], "drei\n");

    EXPECT_FALSE(ParsePo("msgid \"A::open", map, &keys, true));
    EXPECT_TRUE(map.empty());
}

TEST(PoParser, EdgesOfTheText) {
    struct Case {
        const char* text;
        bool ok;
        size_t entries;
    } cases[] = {
        {"", true, 0},
        {"# only a comment without line end", true, 0},
        {"msgid \"A::x\"\nmsgstr \"y\"\n# last line is a comment", true, 1},
        {"msgid \"A::x\"", true, 0},                                // no msgstr
        {"msgid \"A::x\"\nmsgid \"A::y\"\nmsgstr \"z\"", true, 1},  // first has no msgstr
        {"msgid \"A::x\"\nmsgstr \"1\"\nmsgid \"A::x\"\nmsgstr \"2\"", true, 1},
        {"msgid\"A::x\"msgstr\"y\"", true, 1},         // no blanks at all
        {"msgid \"A::x\\", false, 0},                  // escape at the very end
        {"msgid \"A::x\"\nmsgstr \"y\\\"", false, 1},  // escaped closing quote
        {"msgid \"A::x\"\nmsgstr \"y\"\0msgid \"B::z\"\nmsgstr \"w\"", true, 1},  // NUL ends it
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> map;
        std::vector<std::string> keys;
        EXPECT_EQ(ParsePo(c.text, map, &keys, true), c.ok) << c.text;
        EXPECT_EQ(map.size(), c.entries) << c.text;
        EXPECT_EQ(keys.size(), c.ok ? c.entries : 0u) << c.text;
    }
    std::map<std::string, std::string> map;
    ParsePo("msgid \"A::x\"\nmsgstr \"1\"\nmsgid \"A::x\"\nmsgstr \"2\"", map, nullptr, true);
    EXPECT_EQ(map["A::x"], "2");  // a later msgstr replaces the earlier one
}

TEST(PoParser, UnescapeIsOnePass) {
    EXPECT_EQ(UnescapePo("a\\nb\\rc\\td\\\\e"), "a\nb\rc\td\\e");
    EXPECT_EQ(UnescapePo("C:\\\\new"), "C:\\new");
    EXPECT_EQ(UnescapePo("\\x and \\"), "\\x and \\");
}
