/*
 * Pins down the writer's output byte for byte and checks that written values read back. A tree is
 * built with the helpers below or parsed from a golden file, saved to a string or a file, and
 * compared with the files under base/tests/data or with literals in the tests. The file tests work
 * in a temporary folder and also cover refused saves, links and the loading of Windows-1252 files.
 * A change to the output's layout or escaping has to be made in the golden files and in the
 * literals here together.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/ErrorText.h"
#include "base/XParser.h"
#include "base/tests/XParserFixture.h"
#include "testkit/Paths.h"
#include "testkit/TempRoot.h"

using namespace xbase;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF as it is on platforms that would translate it. A file that cannot be
// opened gives an empty string, not an error, so callers must rule that out where it matters.
std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes the length of the view, so NUL bytes and bytes that are no UTF-8 go out unchanged. An
// existing file is truncated first.
void WriteBytes(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

fs::path Golden(const char* name) {
    return testkit::SourceDir() / "base" / "tests" / "data" / name;
}

// The parent takes the node over through the unique_ptr; the returned pointer does not own it.
CXParserObject* AddNode(CXParserElement& parent, int kind, std::string text) {
    return parent.AddChild(std::make_unique<CXParserObject>(nullptr, kind, std::move(text)));
}

// Attributes are kept in the order they are added, and the result is compared byte for byte with
// workbook.xml, so these calls must not be reordered.
void AddItem(CXParserElement& parent, const char* name, const char* comment, const char* address,
             int type, int conversion, int rate, int format) {
    CXParserElement* item = parent.AddElement("Item");
    item->SetAttribute("Name", name);
    item->SetAttribute("Comment", comment);
    item->SetAttribute("Address", address);
    item->SetIntAttribute("DataType", type);
    item->SetIntAttribute("Conversion", conversion);
    item->SetIntAttribute("Readrate", rate);
    item->SetIntAttribute("Format", format);
}

// The document of data/workbook.xml, built the way its writers build one.
void BuildWorkbook(CXParser& x) {
    CXParserElement& root = x.Root();
    // Node texts leave out their delimiters; the writer adds the brackets and question marks.
    AddNode(root, CXParserObject::kProcessing,
            "xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"");
    AddNode(root, CXParserObject::kMarkup, "DOCTYPE QuorvixWorkbook");
    AddNode(root, CXParserObject::kComment, " Workbook \"Line 3\" & more ");
    CXParserElement* book = root.AddElement("QuorvixWorkbook");
    CXParserElement* device = book->AddElement("Device");
    device->SetAttribute("Name", "Plc1");
    device->SetIntAttribute("ExpandTree", 1);
    device->SetAttribute("CLSID", "{0A1B2C3D-0000-1111-2222-333344445555}");
    device->SetAttribute("Connection", "192.168.0.10,102,OFFLINE");
    // The comment holds the five characters that must be escaped and a CR LF. The line end is
    // written as a br tag and therefore reads back as a lone LF.
    AddItem(*device, "Temp", "Tank <A> & \"B\" 'C'\r\nsecond line", "DB1.DBW0,rw", 2, 0, 1000, 0);
    // Here the br tag and the lt reference are typed text. The writer has to escape them, or
    // reading would turn them into a line break and a less-than sign.
    AddItem(*device, "Flow", "typed <br> stays, &lt; stays", "", -1, 0, 500, 1);
    CXParserElement* group = device->AddElement("Group");
    group->SetAttribute("Name", "Gruppe_Ä");
    group->SetIntAttribute("ExpandTree", 0);
    AddItem(*group, "Druck", "Überdruck 5 € ©", "MW10", 2, 3, 250, 2);
    CXParserElement* empty = group->AddElement("Group");
    empty->SetAttribute("Name", "Leer");
    empty->SetIntAttribute("ExpandTree", 0);
    AddNode(*book->AddElement("Notes"), CXParserObject::kText,
            "Straße & ä <ok> \"q\" 's' € \u00A0x");
    std::string words;
    // The 20 words make 139 bytes, more than a line takes, but blanks are written as nbsp
    // references and give the wrapping no place to break.
    for (int i = 1; i <= 20; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "%sword%02d", i > 1 ? " " : "", i);
        words += word;
    }
    AddNode(*book->AddElement("Long"), CXParserObject::kText, words);
    AddNode(*book, CXParserObject::kCData, "raw <data> & stuff");
    book->AddElement("Empty");
}

}  // namespace

TEST(XParserWriterGolden, WorkbookBytes) {
    const std::string golden = ReadBytes(Golden("workbook.xml"));
    // Without this check a golden file that could not be read would be compared as an empty
    // string.
    ASSERT_FALSE(golden.empty());
    CXParser x;
    BuildWorkbook(x);
    // The old contents must be replaced, not appended to.
    std::string out = "old contents";
    ASSERT_TRUE(x.SaveToString(out));
    EXPECT_EQ(out, golden);

    testkit::TempRoot root;
    const fs::path file = root.path() / "book.opc";
    ASSERT_TRUE(x.SaveToFile(file.string()));
    EXPECT_EQ(ReadBytes(file), golden);
}

TEST(XParserWriterGolden, LoadThenSaveReproducesTheFile) {
    const std::string golden = ReadBytes(Golden("workbook.xml"));
    test::CollectingParser p;
    // Going straight to the inner parser skips the clearing of reports, which is fine for a
    // fixture that has not parsed yet.
    ASSERT_TRUE(p.parser.ParseFile(Golden("workbook.xml").string()));
    EXPECT_TRUE(p.reports.empty());

    // What the reader sees of the escaped texts.
    const CXParserElement& root = p.parser.Root();
    // A backslash separates the levels of the path; true asks for names with the same case, while
    // false, as for the comment attribute below, ignores case.
    const CXParserElement* device = root.FindElement("QuorvixWorkbook\\Device", true);
    ASSERT_NE(device, nullptr);
    // The casts rely on BuildWorkbook's order, in which the device's first two children are the
    // Temp and Flow items.
    const auto* temp = static_cast<const CXParserElement*>(device->ChildAt(0));
    const auto* flow = static_cast<const CXParserElement*>(device->ChildAt(1));
    EXPECT_EQ(temp->FindAttribute("comment", false)->GetValue(),
              "Tank <A> & \"B\" 'C'\nsecond line");
    EXPECT_EQ(flow->FindAttribute("Comment", true)->GetValue(), "typed <br> stays, &lt; stays");
    EXPECT_EQ(flow->FindAttribute("DataType", true)->GetIntValue(), -1);
    EXPECT_EQ(root.FindElement("QuorvixWorkbook\\Notes", true)->ChildAt(0)->Name(),
              "Straße & ä <ok> \"q\" 's' € \u00A0x");

    std::string out;
    ASSERT_TRUE(p.parser.SaveToString(out));
    // The comment now holds LF where the built tree had CR LF; both are written as the same br
    // tag, so the bytes still match.
    EXPECT_EQ(out, golden);

    testkit::TempRoot temp_root;
    const fs::path file = temp_root.path() / "again.opc";
    ASSERT_TRUE(p.parser.SaveToFile(file.string()));
    EXPECT_EQ(ReadBytes(file), golden);
}

TEST(XParserWriterGolden, WrapBytes) {
    std::string text;
    // Each word has nine bytes and a separator, so the sixteen fill 160 bytes and cannot fit on
    // one line. The separators are tabs because blanks would be written as references and allow no
    // break; the last word ends in LF, which ends its line.
    for (int i = 1; i <= 16; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "word%05d", i);
        text += word;
        text += i == 16 ? '\n' : '\t';
    }
    // The run of 200 letters is longer than a line and has no place to break, so it has to come
    // out whole.
    text += "short\n" + std::string(200, 'X') + "\tend";
    CXParser x;
    AddNode(*x.Root().AddElement("Text"), CXParserObject::kText, text);
    std::string out;
    ASSERT_TRUE(x.SaveToString(out));
    EXPECT_EQ(out, ReadBytes(Golden("wrap.xml")));
}

// A word joins a line while line plus word (with its separator, or one for the end of the
// text) stays below 80 bytes; a word ending in LF ends its line.
TEST(XParserWriter, WrapBoundaries) {
    // With its tab this makes 70 bytes. Nine more letters and a tab reach 80 and move to the next
    // line; eight and a tab reach 79 and stay.
    const std::string a69(69, 'a');
    // The other widths sit on the same edge. After 77 letters and a tab, the letter c and one byte
    // for the end of the text make 80 and wrap; after 76 they make 79. An ampersand counts as the
    // five bytes of its reference, so 73 letters before it wrap and 72 do not; a euro sign counts
    // as three, which puts its edge between 75 and 74.
    struct Case {
        std::string text;
        std::string lines;
    } cases[] = {
        {a69 + "\t" + std::string(9, 'b') + "\tc",
         a69 + "\t\r\n" + std::string(9, 'b') + "\tc\r\n"},
        {a69 + "\t" + std::string(8, 'b') + "\tc",
         a69 + "\t" + std::string(8, 'b') + "\t\r\nc\r\n"},
        {std::string(77, 'a') + "\tc", std::string(77, 'a') + "\t\r\nc\r\n"},
        {std::string(76, 'a') + "\tc", std::string(76, 'a') + "\tc\r\n"},
        {"a\nb", "a\n\r\nb\r\n"},
        {std::string(200, 'z'), std::string(200, 'z') + "\r\n"},
        // Blanks are written as references, so they never break a line; the trim that
        // follows the escaping leaves them too.
        {"  x y ", "&nbsp;&nbsp;x&nbsp;y&nbsp;\r\n"},
        {"\n\tx\t\n", "x\r\n"},
        // An entity or a UTF-8 sequence counts with its written bytes.
        {std::string(73, 'a') + "\t&", std::string(73, 'a') + "\t\r\n&amp;\r\n"},
        {std::string(72, 'a') + "\t&", std::string(72, 'a') + "\t&amp;\r\n"},
        {std::string(75, 'a') + "\t\u20AC", std::string(75, 'a') + "\t\r\n\u20AC\r\n"},
        {std::string(74, 'a') + "\t\u20AC", std::string(74, 'a') + "\t\u20AC\r\n"},
    };
    for (const Case& c : cases) {
        CXParser x;
        // The text hangs directly under the root, where no indent is written, so the expected
        // lines are the wrapped text alone.
        AddNode(x.Root(), CXParserObject::kText, c.text);
        std::string out;
        ASSERT_TRUE(x.SaveToString(out));
        EXPECT_EQ(out, c.lines) << c.text;
    }
}

TEST(XParserWriter, SmallDocuments) {
    {
        CXParser x;
        AddNode(x.Root(), CXParserObject::kProcessing, "xml version=\"1.0\"");
        std::string out;
        ASSERT_TRUE(x.SaveToString(out));
        EXPECT_EQ(out, "<?xml version=\"1.0\"?>\r\n");
    }
    {
        CXParser x;
        AddNode(*x.Root().AddElement("a"), CXParserObject::kText, "hello");
        std::string out;
        ASSERT_TRUE(x.SaveToString(out));
        // Each level is indented by three blanks, and lines end in CR LF whatever the platform.
        EXPECT_EQ(out, "<a>\r\n   hello\r\n</a>\r\n");
    }
    {
        // Nodes that write nothing leave no trace, not even an indent.
        CXParser x;
        CXParserElement* a = x.Root().AddElement("a");
        // Only line breaks and tabs: trimming leaves nothing, so no line is written for it.
        AddNode(*a, CXParserObject::kText, "\n\t\r\n");
        AddNode(*a, CXParserObject::kPlain, "plain");
        AddNode(*a, CXParserObject::kAttribute, "attr");
        // Raw text goes out as it stands, neither escaped nor trimmed of its markup.
        AddNode(*a, CXParserObject::kRaw, "<b>&amp;</b> raw");
        // An empty value is still written, unlike the empty attribute object that the next line
        // adds as a child.
        a->AddAttribute("x", "");
        a->AddChild(std::make_unique<CXAttribute>());
        std::string out;
        ASSERT_TRUE(x.SaveToString(out));
        EXPECT_EQ(out, "<a x=\"\">\r\n   <b>&amp;</b> raw\r\n</a>\r\n");
        // WriteNode returns false for a node that writes nothing, here the plain node and then the
        // blank text.
        EXPECT_FALSE(x.WriteNode(out, *a->ChildAt(1), 0));
        EXPECT_FALSE(x.WriteNode(out, *a->ChildAt(0), 0));
    }
}

TEST(XParserWriter, CharacterDataEscaping) {
    // Latin-1 characters from U+00A1 up are written by name and those beyond U+00FF as UTF-8. A
    // lone byte 0xE4 is read as the character ä and so becomes auml; 0x80 is the euro sign, which
    // has no name here. EscapeText by itself does not trim, so the LF at the end of a text
    // survives.
    struct Case {
        std::string text;
        std::string written;
    } cases[] = {
        {"<>&\"' ", "&lt;&gt;&amp;&quot;&apos;&nbsp;"},
        {"\u00A0", "\u00A0"},  // the real no-break space has no name here
        {"\u00A1\u00C4\u00FF", "&iexcl;&Auml;&yuml;"},
        {"\u0100\u20AC\U0001F600", "\u0100\u20AC\U0001F600"},
        {"tab\tLF\n", "tab\tLF\n"},
        // Bytes that are no UTF-8 are Windows-1252 characters.
        {"\xE4x\x80\x9F", "&auml;x\u20AC\u0178"},
        {"\xC3", "&Atilde;"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CXParser::EscapeText(c.text), c.written) << c.text;
    EXPECT_EQ(CXParser::EncodeChar(U' '), "&nbsp;");
    EXPECT_EQ(CXParser::EncodeChar(0xE9), "&eacute;");
    EXPECT_EQ(CXParser::EncodeChar(U'x'), "x");
}

TEST(XParserWriter, AttributeEscapingReadsBack) {
    // Attribute values keep blanks, tabs and umlauts as they are, unlike character data. CR LF, CR
    // and LF all become one br tag, which is why readBack has LF where value had a CR.
    struct Case {
        const char* value;
        const char* written;
        const char* readBack;
    } cases[] = {
        {"a\r\nb\rc\nd", "a<br>b<br>c<br>d", "a\nb\nc\nd"},
        {"say \"hi\"", "say &quot;hi&quot;", "say \"hi\""},
        {"<br>", "&lt;br&gt;", "<br>"},
        {"&lt;", "&amp;lt;", "&lt;"},
        {"it's & co", "it&apos;s &amp; co", "it's & co"},
        {"Ä ©\t€", "Ä ©\t€", "Ä ©\t€"},
    };
    for (const Case& c : cases) {
        CXParser x;
        x.Root().AddElement("a")->SetAttribute("v", c.value);
        std::string out;
        ASSERT_TRUE(x.SaveToString(out));
        EXPECT_EQ(out, std::string("<a v=\"") + c.written + "\"/>\r\n");
        CXParser back;
        ASSERT_TRUE(back.Parse(out));
        EXPECT_EQ(back.Root().FindElement("a", true)->AttributeAt(0)->GetValue(), c.readBack);
    }
}

TEST(XParserWriter, TextReadsBackUnchanged) {
    // None of the texts has a tab, a line break or a blank at either end, as trimming and wrapping
    // would change those. The 300 letters show that an overlong word comes back in one piece.
    const std::string texts[] = {"Straße & <ä> \"q\" 's'", "€ \u00A0 ©", "&amp; literal", "a=b",
                                 std::string(300, 'y')};
    for (const std::string& t : texts) {
        CXParser x;
        AddNode(*x.Root().AddElement("t"), CXParserObject::kText, t);
        std::string out;
        ASSERT_TRUE(x.SaveToString(out));
        CXParser back;
        ASSERT_TRUE(back.Parse(out)) << out;
        EXPECT_EQ(back.Root().FindElement("t", true)->ChildAt(0)->Name(), t);
    }
}

TEST(XParserWriter, WrittenFilesAreUtf8) {
    CXParser x;
    CXParserElement* a = x.Root().AddElement("a");
    // The literal is split before the last letter because e is a hex digit and would be taken into
    // the escape for 0xDF.
    a->SetAttribute("v",
                    "Gr\xFC\xDF"
                    "e");  // Windows-1252 bytes given by mistake
    AddNode(*a, CXParserObject::kComment, "\x80");
    std::string out;
    ASSERT_TRUE(x.SaveToString(out));
    EXPECT_EQ(out, "<a v=\"Grüße\">\r\n   <!--\u20AC-->\r\n</a>\r\n");
}

TEST(XParserFile, SaveRefusesAnEmptyTreeAndMissingFolders) {
    testkit::TempRoot root;
    CXParser x;
    // A refused save must leave the caller's string alone.
    std::string out = "kept";
    EXPECT_FALSE(x.SaveToString(out));
    EXPECT_EQ(out, "kept");
    EXPECT_FALSE(x.SaveToFile((root.path() / "empty.opc").string()));
    EXPECT_FALSE(fs::exists(root.path() / "empty.opc"));

    // The tree now has something to write, so the saves below can only fail because of their
    // paths.
    x.Root().AddElement("a");
    EXPECT_FALSE(x.SaveToFile((root.path() / "missing" / "a.opc").string()));
    // A folder in the way: nothing replaced, nothing left behind.
    fs::create_directory(root.path() / "dir.opc");
    EXPECT_FALSE(x.SaveToFile((root.path() / "dir.opc").string()));
    EXPECT_TRUE(fs::is_directory(root.path() / "dir.opc"));
    // The folder dir.opc is the one entry allowed, so a temporary file left by the failed save
    // would be counted.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(XParserFile, SaveReplacesTheFileAndKeepsLinksAndPermissions) {
    testkit::TempRoot root;
    const fs::path real = root.path() / "real.opc";
    const fs::path link = root.path() / "link.opc";
    // The old file is far longer than the new contents; if it were overwritten without being cut,
    // old bytes would follow the new ones.
    WriteBytes(real, std::string(10000, 'o'));
    // A newly created file would usually get wider permissions, so replacing the target without
    // copying them would show below.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, link);

    CXParser x;
    x.Root().AddElement("QuorvixWorkbook");
    // Saving through the link must change the target and leave the link a link.
    ASSERT_TRUE(x.SaveToFile(link.string()));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "<QuorvixWorkbook/>\r\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A save interrupted before leaves its temporary file; the next save is not hindered.
    WriteBytes(root.path() / "real.opc.saving", "partial");
    ASSERT_TRUE(x.SaveToFile(real.string()));
    // Only real.opc and link.opc may remain, so this save must also have used up or removed the
    // stale temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 2);
}

TEST(XParserFile, LoadFileReadsUtf8AndOlderWindows1252Files) {
    testkit::TempRoot root;
    // A byte order mark is dropped. Text that is no valid UTF-8 is read as Windows-1252, and the
    // five bytes that code page leaves undefined become the control characters of the same number.
    // An empty file loads as an empty string, which differs from a failed load.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"<a v=\"Grüße €\"/>", "<a v=\"Grüße €\"/>"},
        {"\xEF\xBB\xBF<a/>", "<a/>"},
        {"<a v=\"Gr\xFC\xDF"
         "e \x80\"/>",
         "<a v=\"Grüße €\"/>"},
        {"\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
        {"", ""},
    };
    for (const Case& c : cases) {
        const fs::path file = root.path() / "in.xml";
        WriteBytes(file, c.bytes);
        const std::optional<std::string> text = LoadFile(file.string());
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, c.text);
    }
}

TEST(XParserFile, ParseFileOfAnOlderWorkbook) {
    testkit::TempRoot root;
    const fs::path file = root.path() / "old.opc";
    WriteBytes(file,
               "<?xml version=\"1.0\"?>\r\n<QuorvixWorkbook>\r\n   <Device Name=\"K\xE4lte\"/>\r\n"
               "</QuorvixWorkbook>\r\n");
    CXParser x;
    ASSERT_TRUE(x.ParseFile(file.string()));
    // ParseFile converts the old bytes as LoadFile does, so the tree holds UTF-8.
    EXPECT_EQ(x.Root().FindElement("QuorvixWorkbook\\Device", true)->AttributeAt(0)->GetValue(),
              "Kälte");
}

TEST(XParserFile, LoadFileFailures) {
    testkit::TempRoot root;
    const std::string missing = (root.path() / "missing.opc").string();
    EXPECT_FALSE(LoadFile(missing));
    // The failed load has put its message into Logfile.txt under the temporary root.
    const std::string log = ReadBytes(root.path() / "Logfile.txt");
    std::string text;
    // The wording for code 2 is fetched, not written out here, as the text can differ between
    // systems.
    FormatErrorCode(text, 2, true);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(log.find("ERROR - Loading file '" + missing + "' fails. 0x00000002: " + text + "\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(LoadFile(root.path().string()));
    const fs::path big = root.path() / "big.opc";
    WriteBytes(big, "");
    // Grows the file to one byte past the limit without writing that much data.
    fs::resize_file(big, kMaxLoadFileSize + 1);
    EXPECT_FALSE(LoadFile(big.string()));
    CXParser x;
    EXPECT_FALSE(x.ParseFile((root.path() / "missing.opc").string()));

    // A NUL byte inside a file is an illegal character, not the end of the document.
    const fs::path nul = root.path() / "nul.opc";
    // The length of 9 covers four bytes, the NUL and four more; without it the string would end at
    // the NUL.
    WriteBytes(nul, std::string("<a/>\0<b/>", 9));
    test::CollectingParser p;
    EXPECT_FALSE(p.parser.ParseFile(nul.string()));
    ASSERT_FALSE(p.reports.empty());
    EXPECT_EQ(p.reports[0].code, 105);
}
