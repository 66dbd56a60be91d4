// Malformed input of every kind must end in a clear result: the parse either succeeds, or
// fails with at least one error that stops it. Never a crash (this runs under ASan+UBSan).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/XParser.h"
#include "base/tests/XParserFixture.h"

using namespace xbase;
using xbase::test::CollectingParser;

namespace {

// Parse still returns true after 108 (a bad entity, kept as text) and 201 (a stray end tag). With
// end tags strict, as CheckClearResult leaves them, any other code must come with a false result.
bool IsFatal(int code) {
    return code != 108 && code != 201;
}

// The parse result agrees with the reports, and a tree that parsed writes text that parses.
void CheckClearResult(CollectingParser& p, std::string_view input) {
    // Parse empties the reports first, so a parser shared by many inputs is judged only on this
    // one.
    const bool ok = p.Parse(input);
    bool fatal = false;
    for (const auto& r : p.reports) {
        fatal = fatal || IsFatal(r.code);
        EXPECT_GE(r.line, 1);
        // Lines count from 1, but column 0 is accepted: the position names the last character
        // read, and a line of which nothing has been read yet has none.
        EXPECT_GE(r.column, 0);
        EXPECT_FALSE(r.message.empty());
        EXPECT_LE(r.message.size(), 1024u);
    }
    // Holds in both directions: a false result without a stopping report fails just as a true
    // result with one.
    EXPECT_EQ(ok, !fatal);
    std::string written;
    // A parse can succeed and still leave no nodes, as with empty input; SaveToString refuses such
    // a tree, and the write-back check is then skipped.
    if (ok && p.parser.SaveToString(written)) {
        CollectingParser again;
        EXPECT_TRUE(again.Parse(written)) << written;
    }
}

std::string SampleDocument() {
    // The appended tail adds an entity declaration, a comment inside the DOCTYPE, unquoted and
    // single-quoted attributes, numeric references and a processing instruction inside an element,
    // so the prefixes and mutations reach those paths too.
    std::ifstream in(std::filesystem::path(QUORVIX_SOURCE_DIR) / "base/tests/data/workbook.xml",
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str() +
           "<!DOCTYPE x [<!ENTITY e \"v\"> <!-- c --> ]><x a=1 b='2'>&e;&#65;&#x42;&lt;"
           "<?pi x?></x>";
}

}  // namespace

TEST(XParserMalformed, Table) {
    const std::string deep(100000, '<');
    std::string deepOpen;
    // 100000 open tags go far past the nesting limit of 256, so the parse has to stop there and
    // not go on descending.
    for (int i = 0; i < 100000; ++i)
        deepOpen += "<a>";
    std::string manyAttributes = "<a";
    // Each value has 1000 bytes, so the single tag grows to about 2 MB while every value stays
    // well below the text limit.
    for (int i = 0; i < 2000; ++i)
        manyAttributes += " a" + std::to_string(i) + "=\"" + std::string(1000, 'v') + "\"";
    manyAttributes += "/>";

    // The table has no expected results; CheckClearResult only asks that result and reports agree.
    // Inputs holding a NUL need the std::string constructor with a length, since a plain literal
    // would end at the NUL.
    const std::string cases[] = {
        // truncated
        "<",
        "<a",
        "<a ",
        "<a x",
        "<a x=",
        "<a x=\"",
        "<a x='v",
        "<a>",
        "<a></",
        "<a></a",
        "<?",
        "<?x ?",
        "<!",
        "<!-",
        "<!--",
        "<!-- -",
        "<!-- --",
        "<![CDATA[",
        "<![CDATA[x]]",
        "<!DOCTYPE",
        "<!DOCTYPE [",
        "<!DOCTYPE [<!ENTITY",
        "<!DOCTYPE [<!ENTITY a \"",
        "<a>&",
        "<a>&amp",
        "<a>&#",
        "<a>&#x",
        "<a/",
        "</",
        "</a",
        // deep nesting
        deep,
        deepOpen,
        deepOpen + "<b/>",
        // bad entities
        "<a>&;</a>",
        "<a>&#xFFFFFFFFFFFFFFFF;</a>",
        "<a>&#-1;</a>",
        "<a>&#xD800;</a>",
        "<a>&" + std::string(5000, 'n') + ";</a>",
        "<a>&#" + std::string(5000, '9') + ";</a>",
        "<!DOCTYPE a [<!ENTITY>]><a/>",
        "<!DOCTYPE a [<!ENTITY x>]><a>&x;</a>",
        "<!DOCTYPE a [<!ENTITY x 'unclosed>]><a/>",
        "<!DOCTYPE a [<!ENTITY  x 'y'>]><a/>",
        "<!DOCTYPE a [ ] ] ><a/>",
        "<!DOCTYPE a [<!-- ' -->]><a/>",
        // stray bytes
        "\xFF\xFE<a/>",
        "\xEF\xBB\xBF<a/>",
        "<a>\x01\x02\x7F</a>",
        std::string("<a\0/>", 5),
        std::string("\0", 1),
        "<\xC3\xA4/>",
        "<a \xE2\x82\xAC=1/>",
        "<a>\xC3</a>",
        "<a x=\"\xFF\"/>",
        "\r\r\r<a/>\r",
        "<a>\r</a\r>",
        "<a b=1c=2/>",
        "< a/>",
        "<a / >",
        "<a//>",
        "<a =1/>",
        "<a x==1/>",
        "<a x=1 x=2/>",
        "<a x=--1/>",
        "<a x=+/>",
        "<a x=1.5/>",
        "</a></b>",
        "<a><b></a></b>",
        "<a>--></a>",
        "-->",
        "<a>]]></a>",
        "?>",
        "<?xml?><?xml?>",
        ">",
        "/>",
        "=",
        "\"",
        "'",
        "&",
        // huge attributes and many of them
        "<a x=\"" + std::string(CXParser::kMaxTextLength + 10, 'h') + "\"/>",
        "<a x=" + std::string(100000, '1') + "/>",
        "<" + std::string(100000, 'n') + "/>",
        "<a " + std::string(100000, 'n') + "=\"1\"/>",
        manyAttributes,
    };
    for (const std::string& input : cases) {
        // Some inputs are many megabytes long, so the trace shows the first 60 bytes only.
        SCOPED_TRACE(input.substr(0, 60));
        CollectingParser p;
        CheckClearResult(p, input);
    }
}

TEST(XParserMalformed, EveryPrefixOfADocument) {
    const std::string doc = SampleDocument();
    // One parser takes all the prefixes, from the empty one to the whole document, so state left
    // over from a failed parse would show in the next.
    CollectingParser p;
    for (std::size_t n = 0; n <= doc.size(); ++n) {
        SCOPED_TRACE(n);
        CheckClearResult(p, std::string_view(doc).substr(0, n));
    }
}

// Deterministic mutations of a document: flipped, inserted, deleted and repeated bytes.
TEST(XParserMalformed, Mutations) {
    const std::string doc = SampleDocument();
    static const char kSpecials[] = "<>/!?-=\"'&;[]#xX0123456789 \t\r\n\0\x80\xC3\xFF";
    // Taking one off sizeof drops just the closing NUL; the NUL in the middle of the list stays
    // among the bytes to insert.
    const std::string specials(kSpecials, sizeof kSpecials - 1);
    // The seed is fixed and the numbers are reduced with a plain remainder. The standard defines
    // the sequence of mt19937 but not the results of its distributions, so this gives the same
    // documents with every library.
    std::mt19937 random(20261214);
    CollectingParser p;
    for (int round = 0; round < 4000; ++round) {
        std::string s = doc;
        const int edits = 1 + static_cast<int>(random() % 8);
        // Erasing can empty the string; the loop then ends, as a remainder by size zero is
        // undefined.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const std::size_t at = random() % s.size();
            switch (random() % 5) {
                case 0:
                    s[at] = specials[random() % specials.size()];
                    break;
                case 1:
                    s.insert(at, 1, specials[random() % specials.size()]);
                    break;
                case 2:
                    s.erase(at, random() % 16);
                    break;
                case 3:
                    s.insert(at, s.substr(at, random() % 64));
                    break;
                default:
                    s[at] = static_cast<char>(random());
                    break;
            }
        }
        // The trace holds the whole mutated document, which is enough to repeat a failure by
        // itself.
        SCOPED_TRACE(s);
        CheckClearResult(p, s);
    }
}

TEST(XParserLimits, EntityReplacementsStayWithinAFewTimesTheInput) {
    const std::string big(10000, 'x');
    // Each reference sits in its own element, so no single text nears the text limit, which
    // reports the same code. Three references give 30000 bytes from an input of about 10000, some
    // three times its size; 6000 give 60 million from about 70000, over 800 times.
    auto document = [&](int references) {
        std::string text = "<!DOCTYPE a [<!ENTITY e \"" + big + "\">]><a>";
        for (int k = 0; k < references; ++k)
            text += "<b>&e;</b>";
        return text + "</a>";
    };
    struct Case {
        int references;
        bool parses;
    };
    for (const Case c : {Case{3, true}, Case{6000, false}}) {
        CollectingParser p;
        EXPECT_EQ(p.Parse(document(c.references)), c.parses) << c.references;
        bool limit = false;
        // The start of the message is compared as well, because other limits share this code.
        for (const auto& r : p.reports)
            limit = limit || (r.code == CXParser::kErrLimit &&
                              r.message.find("Entity replacements exceed") == 0);
        EXPECT_EQ(limit, !c.parses) << c.references;
    }
}
