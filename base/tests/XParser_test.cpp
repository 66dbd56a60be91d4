/*
 * Checks what the parser makes of given text: the codes, messages and positions it reports, the
 * tree it builds and where its limits lie. Tables of inputs go through a CollectingParser, whose
 * Parse drops the reports of the run before; the tests then look at the result, the reports and
 * the nodes. Several tests feed one parser more than once to show that neither nodes nor entities
 * carry over. Messages and columns are compared literally, so a change of wording or of position
 * counting in the parser has to be made here too.
 */
#include "base/XParser.h"

#include <gtest/gtest.h>

#include <string>

#include "base/tests/XParserFixture.h"

using namespace xbase;
using xbase::test::CollectingParser;

namespace {

// The text of the only child of the first element.
std::string TextOf(CollectingParser& p) {
    // A missing element, or a text split into several nodes, gives a marker string that fails the
    // comparison, so no null pointer or wrong index is used.
    CXParserElement* e = p.First();
    if (!e || e->ChildCount() != 1)
        return "<no single child>";
    return e->ChildAt(0)->Name();
}

}  // namespace

// Every error code that input can cause, with its message and the position reported: the
// line and the column of the last character read (1-based, counted in characters).
TEST(XParserErrors, CodeMessageLineAndColumn) {
    // In the foo case the eighth character is the semicolon, where the bad entity is recognized,
    // hence column 8. The overlong name is refused as soon as its 1025th letter is read, and the
    // opening bracket makes that column 1026. The input with a NUL is given its length of 8, as a
    // literal alone would end at the NUL.
    struct Case {
        std::string input;
        // True for the codes that do not stop the parse, 108 and 201.
        bool result;
        int code;
        const char* message;
        int line;
        int column;
    } cases[] = {
        {"<a", false, 102, "Unexpected end of buffer while name.", 1, 2},
        {"<a x=\"1", false, 102, "Unexpected end of buffer while parsing string.", 1, 7},
        {"<a x='1", false, 102, "Unexpected end of buffer while parsing string.", 1, 7},
        {"<a x=12", false, 102, "Unexpected end of buffer while parsing integer.", 1, 7},
        {"<?xml", false, 102, "Unexpected end of buffer while parsing processing instruction.", 1,
         5},
        {"<!-- x", false, 102, "Unexpected end of buffer while parsing comment.", 1, 6},
        {"<![CDATA[x", false, 102, "Unexpected end of buffer while CDATA.", 1, 10},
        {"<!DOCTYPE a [", false, 102, "Unexpected end of buffer while parsing DOCTYPE entry.", 1,
         13},
        {"<!DOCTYPE a", false, 102, "Unexpected end of buffer while parsing DOCTYPE entry.", 1, 11},
        {"<!foo", false, 102, "Unexpected end of buffer while parsing markup.", 1, 5},
        {"< ", false, 102, "Unexpected end of buffer while searching for tag name.", 1, 2},
        {"<a x=\"1\"", false, 102, "Unexpected end of buffer.", 1, 8},
        {"</", false, 104, "Unexpected end of buffer while parsing endtag.", 1, 2},
        {"<a></a x>", false, 104, "Missing end bracket while parsing end tag 'a'.", 1, 7},
        {"<a></a", false, 102, "Unexpected end of buffer while name.", 1, 6},
        {"<a x ", false, 104, "Error while parsing attribute (element a, name x).", 1, 5},
        {"<a x= ", false, 104, "Error while parsing attribute (element a, name x).", 1, 6},
        {"<a$>", false, 105, "Illegal character ($) encountered while parsing name.", 1, 3},
        {"<a\xC3\xA4>", false, 105, "Illegal character (0xC3) encountered while parsing name.", 1,
         3},
        {std::string("<a>\0</a>", 8), false, 105, "Illegal character (0x00) encountered.", 1, 4},
        {"<a x \"1\">", false, 106, "Unexpected token while parsing attribute (element a, name x).",
         1, 6},
        {"<a x=>", false, 106, "Unexpected token while parsing attribute (element a, name x).", 1,
         6},
        {"<>", false, 106, "Expecting tag name - none found.", 1, 2},
        {"</>", false, 106, "Missing end tag name.", 1, 3},
        {"<a>>", false, 106, "Unexpected token.", 1, 4},
        {"<a>/></a>", false, 106, "Unexpected token.", 1, 5},
        {"<a>--></a>", false, 106, "Unexpected token.", 1, 6},
        {"<a>\r\n</b>", false, 107, "Expecting end tag 'a'. Found end tag 'b' instead.", 2, 4},
        {"<a>", false, 107, "Missing end tag 'a'.", 1, 3},
        {"<a>&foo;</a>", true, 108, "Bad character entity '&foo;' encountered.", 1, 8},
        {"<a>x &amp y</a>", true, 108, "Missing ';' on character entity '&amp'.", 1, 9},
        {"<a>&#xD800;</a>", true, 108, "Bad character entity '&#xD800;' encountered.", 1, 11},
        {"<a x=y>", false, 109, "Bad integer value (element a, name x).", 1, 5},
        {"<a x=\"1\" \"y\">", false, 110, "Closing bracket for start tag 'a' not found.", 1, 10},
        {"</a>", true, 201, "Unexpected end tag 'a'.", 1, 4},
        {"<" + std::string(1025, 'n') + "/>", false, 111, "Name longer than 1024 characters.", 1,
         1026},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        CollectingParser p;
        EXPECT_EQ(p.Parse(c.input), c.result);
        ASSERT_FALSE(p.reports.empty());
        // Only the first report is compared; an input may cause more after it.
        EXPECT_EQ(p.reports[0].code, c.code);
        EXPECT_EQ(p.reports[0].message, c.message);
        EXPECT_EQ(p.reports[0].line, c.line);
        EXPECT_EQ(p.reports[0].column, c.column);
    }
}

TEST(XParserErrors, NullTextIsRefused) {
    CollectingParser p;
    // The cast makes this a null C string, as opposed to a string_view.
    EXPECT_FALSE(p.parser.Parse(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(p.parser.ParseCopy(nullptr));
    // Both calls go straight to the inner parser, so nothing clears the list between them and the
    // two reports add up.
    ASSERT_EQ(p.reports.size(), 2u);
    EXPECT_EQ(p.reports[0].code, 101);
    EXPECT_EQ(p.reports[0].message, "NULL buffer supplied.");
}

TEST(XParserErrors, ErrorTexts) {
    // These are the general texts for a code, not the detailed messages given to the callback.
    // Codes outside the table, such as 0 and 113, get the text for unknown errors.
    const std::pair<int, const char*> texts[] = {
        {101, "NULL buffer passed in"},
        {102, "Unexpected end of buffer"},
        {103, "Out of memory"},
        {104, "Unable to retrieve a token"},
        {105, "Illegal characters encountered in token"},
        {106, "Unexpected token type"},
        {107, "Missing end tag"},
        {108, "Bad entity string"},
        {109, "Bad integer value"},
        {110, "Missing end bracket in tag"},
        {111, "Document exceeds a limit"},
        {201, "Unexpected end tag"},
        {112, "Parsing stopped"},
        {0, "Unknown Error"},
        {113, "Unknown Error"},
    };
    for (const auto& [code, text] : texts)
        EXPECT_STREQ(CXParser::GetErrorText(code), text);
}

// A stop check is asked every few thousand elements; a true answer gives up the parse.
bool g_stop = false;
int g_asked = 0;
// The check takes no argument, so its answer and its count of calls have to live in globals.
bool StopNow() {
    ++g_asked;
    return g_stop;
}

TEST(XParserErrors, AStopCheckGivesUpALongParse) {
    std::string text = "<a>";
    // With the outer one this makes 10001 elements, enough for the check to be asked twice.
    // Another interval between checks would change the expected count.
    for (int i = 0; i < 10000; ++i)
        text += "<b/>";
    text += "</a>";
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        // The globals outlive each parser, so both are set again for every round.
        g_stop = stop;
        g_asked = 0;
        CXParser parser;
        parser.SetStopCheck(&StopNow);
        EXPECT_EQ(parser.Parse(std::string_view(text)), !stop);
        // A true answer ends the parse at once, so the check is not asked a second time.
        EXPECT_EQ(g_asked, stop ? 1 : 2);
    }
}

TEST(XParserErrors, ErrorsReportTheLineOfTheOffendingCharacter) {
    CollectingParser p;
    // CR LF, a lone CR and a lone LF each end one line.
    EXPECT_FALSE(p.Parse("<a>\r\n\r<b>\n  <c x=>"));
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0].line, 4);
    EXPECT_EQ(p.reports[0].column, 8);
    // Columns count characters, not bytes.
    EXPECT_FALSE(p.Parse("<a x=\"äöü\" $>"));
    // The three umlauts take two bytes each; counting bytes would give 15 instead of 12.
    EXPECT_EQ(p.reports[0].column, 12);
}

TEST(XParserErrors, WrongEndTagWithoutStrictEndTagsIsSkipped) {
    CollectingParser p;
    // In this mode code 107 is reported but does not stop the parse. The end tag c is dropped and
    // a stays open, so both b and d become its children.
    p.parser.SetStrictEndTags(false);
    EXPECT_TRUE(p.Parse("<a><b/></c><d/></a>"));
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0].code, 107);
    EXPECT_EQ(p.reports[0].message, "Expecting end tag 'a'. Found end tag 'c' instead.");
    ASSERT_NE(p.First(), nullptr);
    EXPECT_EQ(p.First()->ChildCount(), 2u);
}

TEST(XParserErrors, NodesBeforeAFailureStayInTheTree) {
    CollectingParser p;
    EXPECT_FALSE(p.Parse("<?xml version=\"1.0\"?><a/><b><c/>"));
    // The processing instruction and the finished element a remain. The element b was never closed
    // and is not among the root's children.
    ASSERT_EQ(p.parser.Root().ChildCount(), 2u);
    EXPECT_EQ(p.parser.Root().ChildAt(1)->Name(), "a");
}

TEST(XParser, DocumentNodes) {
    CollectingParser p;
    ASSERT_TRUE(
        p.Parse("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                "<!DOCTYPE QuorvixWorkbook>\r\n"
                "<!-- a -- comment -->\r\n"
                "<QuorvixWorkbook>\r\n"
                "   <![CDATA[ <raw> & ]]>\r\n"
                "   <Device Name=\"P\"/>\r\n"
                "   text\r\n"
                "</QuorvixWorkbook>\r\n"));
    EXPECT_TRUE(p.reports.empty());
    const CXParserElement& root = p.parser.Root();
    EXPECT_EQ(root.Name(), "[Root]");
    EXPECT_EQ(root.Parent(), nullptr);
    // The line ends between the nodes make no text nodes, so just these four are left.
    ASSERT_EQ(root.ChildCount(), 4u);
    const std::pair<int, const char*> expected[] = {
        {CXParserObject::kProcessing, "xml version=\"1.0\" encoding=\"utf-8\""},
        {CXParserObject::kMarkup, "DOCTYPE QuorvixWorkbook"},
        {CXParserObject::kComment, " a -- comment "},
        {CXParserObject::kElement, "QuorvixWorkbook"},
    };
    // Name gives a node's content without its delimiters, and for an element its tag name.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(root.ChildAt(i)->Kind(), expected[i].first);
        EXPECT_EQ(root.ChildAt(i)->Name(), expected[i].second);
        EXPECT_EQ(root.ChildAt(i)->Parent(), &root);
    }
    const auto* book = static_cast<const CXParserElement*>(root.ChildAt(3));
    ASSERT_EQ(book->ChildCount(), 3u);
    EXPECT_EQ(book->ChildAt(0)->Kind(), CXParserObject::kCData);
    // CDATA keeps its outer blanks and its markup characters, while the plain text below is
    // trimmed of the blanks and line ends around it.
    EXPECT_EQ(book->ChildAt(0)->Name(), " <raw> & ");
    EXPECT_EQ(book->ChildAt(1)->Kind(), CXParserObject::kElement);
    EXPECT_EQ(book->ChildAt(1)->Parent(), book);
    EXPECT_EQ(book->ChildAt(2)->Kind(), CXParserObject::kText);
    EXPECT_EQ(book->ChildAt(2)->Name(), "text");
    // With false the path matches regardless of case, and it must lead to the very same node.
    EXPECT_EQ(root.FindElement("quorvixworkbook\\device", false), book->ChildAt(1));
}

TEST(XParser, AttributeValueKinds) {
    CollectingParser p;
    // The quotes decide the type: a bare number is an integer, while a quoted 12 or an empty
    // quoted value is text. Single quotes allow double quotes inside the value.
    ASSERT_TRUE(p.Parse("<a n=12 s=\"12\" q='x \"y\"' m=-5 z=+0 e=\"\"/>"));
    CXParserElement* a = p.First();
    ASSERT_EQ(a->AttributeCount(), 6u);
    EXPECT_EQ(a->AttributeAt(0)->ValueType(), CXAttribute::kIntValue);
    EXPECT_EQ(a->AttributeAt(0)->GetIntValue(), 12);
    EXPECT_EQ(a->AttributeAt(1)->ValueType(), CXAttribute::kTextValue);
    EXPECT_EQ(a->AttributeAt(1)->GetValue(), "12");
    EXPECT_EQ(a->AttributeAt(2)->GetValue(), "x \"y\"");
    EXPECT_EQ(a->AttributeAt(3)->GetIntValue(), -5);
    EXPECT_EQ(a->AttributeAt(4)->GetIntValue(), 0);
    EXPECT_EQ(a->AttributeAt(5)->ValueType(), CXAttribute::kTextValue);
    EXPECT_EQ(a->AttributeAt(5)->GetValue(), "");
    EXPECT_EQ(a->AttributeAt(5)->Parent(), a);
}

// A hand-edited file opens: an unquoted number that is only a sign reads as 0, one beyond 32
// bits as the nearest limit, as the attribute's own number reading does.
TEST(XParser, UnquotedNumbersOutOfRangeAreClamped) {
    struct Case {
        const char* written;
        // The lowest value is spelled as a subtraction because 2147483648 does not fit a 32-bit
        // int literal.
        std::int32_t read;
    } cases[] = {
        {"-", 0},
        {"+", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999", 2147483647},
        {"+99999999999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"-99999999999999999999999999", -2147483647 - 1},
        {"007", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        CollectingParser p;
        // The second attribute shows that all the digits of an overlong number are consumed and
        // that reading goes on at the right place.
        ASSERT_TRUE(p.Parse(std::string("<a x=") + c.written + " y=\"next\"/>"));
        EXPECT_TRUE(p.reports.empty());
        CXParserElement* a = p.First();
        ASSERT_EQ(a->AttributeCount(), 2u);
        EXPECT_EQ(a->AttributeAt(0)->ValueType(), CXAttribute::kIntValue);
        EXPECT_EQ(a->AttributeAt(0)->GetIntValue(), c.read);
        EXPECT_EQ(a->AttributeAt(1)->GetValue(), "next");
        // The same text in quotes reads as the same number.
        CXAttribute quoted;
        quoted.SetValue(c.written);
        EXPECT_EQ(quoted.GetIntValue(), c.read);
    }
}

// Attribute values decode in one pass: what the writer escapes reads back unchanged.
TEST(XParser, AttributeValueDecoding) {
    // In the first case the amp reference becomes an ampersand, and the lt after it stays text; a
    // second pass would wrongly turn it into a less-than sign. Only the lower-case br tag reads as
    // a line break, and CR LF becomes a single LF.
    struct Case {
        const char* written;
        const char* read;
    } cases[] = {
        {"&amp;lt;", "&lt;"},
        {"&lt;br&gt;", "<br>"},
        {"a<br>b", "a\nb"},
        {"&lt;&gt;&quot;&apos;&amp;", "<>\"'&"},
        {"&amp;amp;", "&amp;"},
        {"&auml; &#65; &foo;", "&auml; &#65; &foo;"},  // no other references in values
        {"<BR>", "<BR>"},
        {"line\r\nbreak", "line\nbreak"},
        {"&amp", "&amp"},
    };
    for (const Case& c : cases) {
        CollectingParser p;
        ASSERT_TRUE(p.Parse(std::string("<a v=\"") + c.written + "\"/>")) << c.written;
        EXPECT_EQ(p.First()->AttributeAt(0)->GetValue(), c.read) << c.written;
        // An unknown or unfinished reference in a value is plain text and causes no report, unlike
        // one in character data.
        EXPECT_TRUE(p.reports.empty());
    }
}

TEST(XParser, CharacterDataReferences) {
    // An nbsp reference reads as an ordinary blank, the counterpart of how the writer puts out
    // blanks. Decimal 228 and hex E4 are the same character, ä, and a reference to character 0 is
    // dropped. Blanks around the text are trimmed while those inside stay, and quotes, equals
    // signs, dashes and slashes are ordinary text here.
    struct Case {
        const char* input;
        const char* text;
    } cases[] = {
        {"&gt;&nbsp;&amp;", "> &"},
        {"&Auml;&auml;", "\xC3\x84\xC3\xA4"},
        {"&iexcl;&yuml;&szlig;", "\xC2\xA1\xC3\xBF\xC3\x9F"},
        {"&#228;&#xe4;&#XE4;", "äää"},
        {"&#x20AC;&#128512;", "€\xF0\x9F\x98\x80"},
        {"a&#0;b", "ab"},
        {"&lt;&quot;&apos;", "<\"'"},
        {"=b", "=b"},
        {"\"quoted\"", "\"quoted\""},
        {"'single' = x", "'single' = x"},
        {"  spaced  out  ", "spaced  out"},
        {"a -- b - c", "a -- b - c"},
        {"1 / 2", "1 / 2"},
        {"ünïcödé €", "ünïcödé €"},
    };
    for (const Case& c : cases) {
        CollectingParser p;
        ASSERT_TRUE(p.Parse(std::string("<t>") + c.input + "</t>")) << c.input;
        EXPECT_EQ(TextOf(p), c.text) << c.input;
        EXPECT_TRUE(p.reports.empty()) << c.input;
    }
}

TEST(XParser, BadReferencesKeepTheirText) {
    // Hex 110000 is one past the last Unicode code point. Names are compared by case, so AUML is
    // unknown although Auml and auml exist. A bare ampersand between blanks counts as a bad
    // reference too, and its text is kept.
    struct Case {
        const char* input;
        const char* text;
    } cases[] = {
        {"&foo;", "&foo;"},
        {"&#;", "&#;"},
        {"&#x;", "&#x;"},
        {"&#12a;", "&#12a;"},
        {"&#x110000;", "&#x110000;"},
        {"&#99999999999999999999;", "&#99999999999999999999;"},
        {"&AUML;", "&AUML;"},
        {"a & b", "a & b"},
        {"x&amp", "x&amp"},
    };
    for (const Case& c : cases) {
        CollectingParser p;
        EXPECT_TRUE(p.Parse(std::string("<t>") + c.input + "</t>")) << c.input;
        EXPECT_EQ(TextOf(p), c.text) << c.input;
        // Exactly one report for each reference; the text kept must not be read as a reference
        // again.
        ASSERT_EQ(p.reports.size(), 1u) << c.input;
        EXPECT_EQ(p.reports[0].code, 108);
    }
}

TEST(XParser, DoctypeEntitiesHoldForThatParseOnly) {
    CollectingParser p;
    // The keyword may be in lower case and a value may stand without quotes. A declaration inside
    // a comment, a parameter entity and one without a value are passed over without a report. The
    // document's own amp takes precedence over the built-in one, and the ampersand and bracket in
    // the value of co are taken as text, not parsed as markup.
    ASSERT_TRUE(
        p.Parse("<!DOCTYPE d [\r\n"
                "  <!ENTITY co \"Firma & Co > AG\">\r\n"
                "  <!entity v1 1.0>\r\n"
                "  <!-- <!ENTITY hidden 'x'> -->\r\n"
                "  <!ENTITY % pe 'p'>\r\n"
                "  <!ENTITY noval>\r\n"
                "  <!ENTITY amp 'and'>\r\n"
                "]>\r\n"
                "<d>&co; &v1; &amp;</d>"));
    EXPECT_TRUE(p.reports.empty());
    EXPECT_EQ(p.parser.Root().ChildAt(0)->Kind(), CXParserObject::kMarkup);
    // The bracketed declarations are left out of the node's text, but the blank before them stays.
    EXPECT_EQ(p.parser.Root().ChildAt(0)->Name(), "DOCTYPE d ");
    EXPECT_EQ(TextOf(p), "Firma & Co > AG 1.0 and");
    // The document's entities are gone once its parse has ended.
    EXPECT_FALSE(p.parser.DecodeEntity("co"));

    // A later, unrelated input reads with the built-in table only.
    ASSERT_TRUE(p.Parse("<d>&co; &amp;</d>"));
    EXPECT_EQ(TextOf(p), "&co; &");
    ASSERT_EQ(p.reports.size(), 1u);
    EXPECT_EQ(p.reports[0].code, 108);

    ASSERT_TRUE(p.Parse("<!DOCTYPE d [<!ENTITY hidden 'x'>]><d>&hidden; &noval; &pe;</d>"));
    // Now that hidden is declared outside a comment it is replaced, while noval and pe, from the
    // earlier document, stay as text.
    EXPECT_EQ(TextOf(p), "x &noval; &pe;");
}

TEST(XParser, EveryParseStartsFromAnEmptyRoot) {
    CollectingParser p;
    ASSERT_TRUE(p.Parse("<a/><b/>"));
    EXPECT_EQ(p.parser.Root().ChildCount(), 2u);
    ASSERT_TRUE(p.Parse("<c/>"));
    ASSERT_EQ(p.parser.Root().ChildCount(), 1u);
    EXPECT_EQ(p.parser.Root().ChildAt(0)->Name(), "c");
    // Empty input is a success, and it clears the tree of the parse before.
    ASSERT_TRUE(p.Parse(""));
    EXPECT_EQ(p.parser.Root().ChildCount(), 0u);
}

TEST(XParser, EndTagsCompareIgnoringCase) {
    CollectingParser p;
    // The start tag has a capital and the end tag does not; even with strict end tags they match.
    EXPECT_TRUE(p.Parse("<Device><Item/></device>"));
    EXPECT_TRUE(p.reports.empty());
}

TEST(XParser, ParseCopyAndCString) {
    CXParser parser;
    std::string text = "<command><ShutdownDriver/></command>";
    ASSERT_TRUE(parser.ParseCopy(text.c_str()));
    EXPECT_NE(parser.Root().FindElement("command\\ShutdownDriver", true), nullptr);
    // A C string ends at its NUL.
    ASSERT_TRUE(parser.Parse("<a/>\0<b>"));
    EXPECT_EQ(parser.Root().ChildCount(), 1u);
}

TEST(XParserLimits, NestingDepth) {
    const auto nested = [](int levels) {
        std::string s;
        for (int i = 0; i < levels; ++i)
            s += "<e>";
        for (int i = 0; i < levels; ++i)
            s += "</e>";
        return s;
    };
    CollectingParser p;
    // The limit itself is still allowed; the next call goes one level over it.
    EXPECT_TRUE(p.Parse(nested(CXParser::kMaxDepth)));
    EXPECT_TRUE(p.reports.empty());

    EXPECT_FALSE(p.Parse(nested(CXParser::kMaxDepth + 1)));
    ASSERT_FALSE(p.reports.empty());
    EXPECT_EQ(p.reports[0].code, 111);
    EXPECT_EQ(p.reports[0].message, "Element 'e' nested deeper than 256 levels.");
    EXPECT_EQ(p.reports[0].line, 1);
    // Each start tag has three characters, and the error comes at the end of the 257th, which is
    // column 771.
    EXPECT_EQ(p.reports[0].column, 3 * 257);

    // An empty element counts as a level too.
    std::string empty;
    for (int i = 0; i < CXParser::kMaxDepth; ++i)
        empty += "<e>";
    EXPECT_FALSE(p.Parse(empty + "<f/>"));
    // The open elements have no end tags, so the parse would fail in any case; the code shows that
    // it was the depth of the 257th level that stopped it.
    EXPECT_EQ(p.reports[0].code, 111);
}

TEST(XParserLimits, TextLength) {
    const std::size_t max = CXParser::kMaxTextLength;
    // The length is that of the decoded text in bytes. In the third case one less than the limit
    // plus an auml reference, two bytes in UTF-8, comes to one byte too many.
    struct Case {
        const char* before;
        std::size_t length;
        const char* after;
        bool ok;
    } cases[] = {
        {"<a>", max, "</a>", true},
        {"<a>", max + 1, "</a>", false},
        {"<a>", max - 1, "&auml;</a>", false},
        {"<a v=\"", max, "\"/>", true},
        {"<a v=\"", max + 1, "\"/>", false},
        {"<!--", max + 1, "-->", false},
        {"<?", max + 1, "?>", false},
        {"<![CDATA[", max + 1, "]]>", false},
    };
    for (const Case& c : cases) {
        // Only the start of the input is traced, as the whole is over 16 MB.
        SCOPED_TRACE(c.before);
        CollectingParser p;
        EXPECT_EQ(p.Parse(c.before + std::string(c.length, 'x') + c.after), c.ok);
        if (!c.ok) {
            ASSERT_FALSE(p.reports.empty());
            EXPECT_EQ(p.reports[0].code, 111);
            EXPECT_EQ(p.reports[0].message, "Text longer than 16777216 bytes.");
        }
    }
}

TEST(XParserErrors, LongMessagesAreCutAtACharacter) {
    CollectingParser p;
    // The entity name stops at 1024 bytes; the message is cut to 1023 bytes without leaving
    // half a character.
    for (int pad = 0; pad < 3; ++pad) {
        // A euro sign has three bytes, so starting with 0, 1 or 2 letters moves the cut to each
        // position within a character. The text before the name takes 34 bytes, which leaves 989
        // for the name: without padding that is 329 whole signs and a message of 1021 bytes, with
        // one letter 1022 and with two 1023.
        std::string name(pad, 'x');
        // The name ends up between 1000 and 1002 bytes, long enough for the message to be cut but
        // below the limit for the name itself.
        while (name.size() < 1000)
            name += "\u20AC";
        EXPECT_TRUE(p.Parse("<a>&" + name + "</a>"));
        ASSERT_EQ(p.reports.size(), 1u);
        const std::string& m = p.reports[0].message;
        EXPECT_LE(m.size(), 1023u);
        EXPECT_GE(m.size(), 1020u);
        EXPECT_EQ(m.rfind("Missing ';' on character entity '&", 0), 0u);
        // The message must end in a whole euro sign; the closing quote that normally follows the
        // name has been cut off.
        EXPECT_EQ(m.substr(m.size() - 3), "\u20AC");
    }
}
