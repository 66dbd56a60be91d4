// The workbook file: byte-exact round trip, the writer's layout and the reader's forgiving
// rules.

#include <gtest/gtest.h>

#include "server/Data.h"
#include "server/Device.h"
#include "server/Identifier.h"
#include "server/Var.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

constexpr const char* kS7Clsid = "{6F1A0C21-3B7E-4D5A-9C11-2B8E4F0A7D01}";
// The writer's output starts with exactly these bytes, CRLF included, so tests that compare a
// whole saved file put this in front.
constexpr const char* kHead = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>\r\n";

// Tests go through real files: Load writes a text to disk and reads it into doc, Saved writes doc
// out and returns the bytes. Each test gets a new fixture and so an empty doc, but several Loads
// within one test share the same document.
class WorkbookTest : public treetest::TreeTest {
protected:
    // Loads the text as a file into a fresh document and saves it back.
    bool Load(const std::string& text, const char* name = "in.opc") {
        // The file name matters to some tests: the root object is named after it, and log lines
        // quote its full path.
        WriteFile(File(name), text);
        return doc.data.LoadWorkbook(File(name).string());
    }
    // Each call overwrites out.opc; tests that open that file themselves must call this first. The
    // check is an EXPECT because an ASSERT returns without a value, which a function returning a
    // string cannot do.
    std::string Saved() {
        EXPECT_TRUE(doc.data.SaveWorkbook(File("out.opc").string()));
        return ReadFile(File("out.opc"));
    }
    CDevice* Dev(const char* name) { return doc.data.FindDeviceByName(name); }
    // Items of a node as the workbook has them (built-in ones left out).
    static int Items(const CIdentifier* node) {
        // Counts only the variables directly in this node; those in its groups are not visited.
        int n = 0;
        for (int i = 0; i < node->GetVarCount(); ++i)
            n += node->GetVar(i)->IsBuiltIn() ? 0 : 1;
        return n;
    }

    treetest::TreeDocument doc;
};

TEST_F(WorkbookTest, ASampleWorkbookLoadsAndSavesByteForByte) {
    // Titles are looked up by class id when saving. Without this entry the writer would leave out
    // the Device attribute for devices of this class.
    doc.titles[kS7Clsid] = "Test Driver S7";
    const std::string golden = ReadFile(Sample("sample.opc"));
    ASSERT_FALSE(golden.empty());
    ASSERT_TRUE(doc.data.LoadWorkbook(Sample("sample.opc").string()));
    EXPECT_EQ(doc.data.GetRootObject()->GetName(), "sample");
    EXPECT_EQ(Saved(), golden);

    // What was read, by path.
    CVar* temp = doc.data.FindItemByPath("Presse_1.Temp 1");
    ASSERT_NE(temp, nullptr);
    // The text holds all five characters that XML has entities for, and a line break, so both
    // decoding here and escaping in the saved file are covered.
    EXPECT_EQ(temp->GetComment(), "Tank <A> & \"B\" 'C'\nzweite Zeile");
    EXPECT_EQ(temp->GetAddress(), "DB1.DBW0,rw");
    EXPECT_EQ(temp->GetDataType(), 8);
    EXPECT_EQ(temp->GetConversion(), 2);
    EXPECT_EQ(temp->GetReadRate(), 1000);
    EXPECT_EQ(temp->GetFormat(), 1);
    EXPECT_NE(doc.data.FindItemByPath("Presse_1.Gruppe_Ä.Ventile.V1"), nullptr);
    EXPECT_NE(doc.data.FindItemByPath("Modbus_Süd.日本語.Zähler"), nullptr);
    EXPECT_EQ(Dev("Presse_1")->GetConnection(), "192.168.0.10,102,OFFLINE");
    EXPECT_TRUE(Dev("Presse_1")->IsExpanded());

    // Read back from its own output, nothing moves.
    treetest::TreeDocument again;
    // The titles belong to the document, so the second one needs its own copy to write the same
    // Device attributes.
    again.titles = doc.titles;
    ASSERT_TRUE(again.data.LoadWorkbook(File("out.opc").string()));
    ASSERT_TRUE(again.data.SaveWorkbook(File("again.opc").string()));
    // Compared with the original sample, not with the first output, so both passes must reproduce
    // it.
    EXPECT_EQ(ReadFile(File("again.opc")), golden);
}

TEST_F(WorkbookTest, ADeviceWithoutItemsIsFourLines) {
    ASSERT_TRUE(Load("<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\"/></QuorvixWorkbook>"));
    // The missing ExpandTree is written as its default 0, while the missing Connection is left
    // out. With no content the device closes itself, which gives four lines: declaration, root
    // start, device, root end.
    EXPECT_EQ(Saved(), std::string(kHead) +
                           "<QuorvixWorkbook>\r\n"
                           "   <Device Name=\"D\" ExpandTree=\"0\" CLSID=\"{1}\"/>\r\n"
                           "</QuorvixWorkbook>\r\n");
}

TEST_F(WorkbookTest, AnEmptyWorkbookIsTheRootElementAlone) {
    EXPECT_EQ(Saved(), std::string(kHead) + "<QuorvixWorkbook/>\r\n");
}

TEST_F(WorkbookTest, TheDeviceTitleIsWrittenOnlyWhereTheClassIsRegistered) {
    const std::string text =
        "<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\" Device=\"Old title\" "
        "Connection=\"c,OFFLINE\"/></QuorvixWorkbook>";
    ASSERT_TRUE(Load(text));
    // No title is known for {1} yet, so the attribute is dropped; the "Old title" read from the
    // file is not used as a substitute.
    EXPECT_EQ(Saved().find("Device=\""), std::string::npos);
    // Set after the load and without reading the file again: the next save picks the title up,
    // escapes its ampersand and puts it between CLSID and Connection.
    doc.titles["{1}"] = "Here & now";
    EXPECT_NE(Saved().find("CLSID=\"{1}\" Device=\"Here &amp; now\" Connection=\"c,OFFLINE\"/>"),
              std::string::npos);
}

TEST_F(WorkbookTest, CaseRulesOfTheReader) {
    // Root element and "device" in any case; attributes in any case; nested elements exactly.
    ASSERT_TRUE(
        Load("<quorvixworkbook>"
             "<DEVICE name=\"A\" clsid=\"{1}\" EXPANDTREE=\"7\">"
             "<item Name=\"lower\"/><ITEM Name=\"upper\"/><Item Name=\"ok\"/>"
             "<Item NAME=\"caps\" COMMENT=\"c\" address=\"MW2\" DATATYPE=\"7\" conversion=\"2\" "
             "READRATE=\"250\" format=\"1\"/>"
             "<group Name=\"g\"/><Group NAME=\"G\" expandtree=\"1\"/></DEVICE>"
             "<device Name=\"B\" CLSID=\"{2}\"/>"
             "</quorvixworkbook>"));
    ASSERT_NE(Dev("A"), nullptr);
    ASSERT_NE(Dev("B"), nullptr);
    // EXPANDTREE is 7 in the text: a value other than 0 or 1 still counts as expanded.
    EXPECT_TRUE(Dev("A")->IsExpanded());
    // Only "ok" and "caps" count. The elements spelled "item" and "ITEM" are skipped, although the
    // attributes of an accepted element may be in any case.
    EXPECT_EQ(Items(Dev("A")), 2);
    EXPECT_NE(doc.data.FindItemByPath("A.ok"), nullptr);
    CVar* caps = doc.data.FindItemByPath("A.caps");
    ASSERT_NE(caps, nullptr);
    EXPECT_EQ(caps->GetComment(), "c");
    EXPECT_EQ(caps->GetAddress(), "MW2");
    EXPECT_EQ(caps->GetDataType(), 7);
    EXPECT_EQ(caps->GetConversion(), 2);
    EXPECT_EQ(caps->GetReadRate(), 250);
    EXPECT_EQ(caps->GetFormat(), 1);
    const std::string saved = Saved();
    EXPECT_EQ(saved.find("lower"), std::string::npos);
    EXPECT_EQ(saved.find("upper"), std::string::npos);
    EXPECT_EQ(saved.find("Name=\"g\""), std::string::npos);
    // Whatever the case in the source, attributes are saved in the writer's own spelling: NAME and
    // expandtree come out as Name and ExpandTree. The group spelled in lower case is gone.
    EXPECT_NE(saved.find("<Group Name=\"G\" ExpandTree=\"1\"/>"), std::string::npos);
}

// Numbers typed by hand without quotes: a lone sign reads as 0, one beyond 32 bits as the
// nearest limit; the workbook opens, and a value outside its attribute's codes is corrected.
TEST_F(WorkbookTest, HandTypedNumbersWithoutQuotesOpen) {
    ASSERT_TRUE(
        Load("<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\" ExpandTree=->"
             "<Item Name=\"I\" Readrate=99999999999 Format=+ Conversion=-4294967296/>"
             "</Device></QuorvixWorkbook>"));
    CVar* item = doc.data.FindItemByPath("D.I");
    ASSERT_NE(item, nullptr);
    // The lone minus sign reads as 0, so the device is not expanded.
    EXPECT_FALSE(Dev("D")->IsExpanded());
    // 99999999999 is beyond 32 bits and is held at the upper limit, which is still accepted as a
    // read rate.
    EXPECT_EQ(item->GetReadRate(), 2147483647);
    EXPECT_EQ(item->GetFormat(), 0);
    // -4294967296 is held at -2147483648; that is no conversion code, so the value falls back to
    // 0.
    EXPECT_EQ(item->GetConversion(), 0) << "no conversion code: the default";
}

TEST_F(WorkbookTest, IdentifierIsReadAsAGroupAndWrittenAsOne) {
    ASSERT_TRUE(
        Load("<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\">"
             "<Identifier Name=\"G\" ExpandTree=\"0\"><Item Name=\"I\"/></Identifier>"
             "</Device></QuorvixWorkbook>"));
    EXPECT_NE(doc.data.FindItemByPath("D.G.I"), nullptr);
    const std::string saved = Saved();
    EXPECT_EQ(saved.find("Identifier"), std::string::npos);
    // Indentation is three spaces per level: the group inside a device starts after six, its item
    // after nine.
    EXPECT_NE(saved.find("      <Group Name=\"G\" ExpandTree=\"0\">\r\n         <Item Name=\"I\""),
              std::string::npos);
}

TEST_F(WorkbookTest, ItemsAreWrittenBeforeTheGroups) {
    ASSERT_TRUE(
        Load("<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\">"
             "<Group Name=\"G\"><Group Name=\"H\"/><Item Name=\"J\"/></Group>"
             "<Item Name=\"I\"/></Device></QuorvixWorkbook>"));
    const std::string saved = Saved();
    // A text that is not found yields npos, the largest value, so a lost item fails the
    // comparisons below.
    const auto at = [&](const char* s) { return saved.find(s); };
    EXPECT_LT(at("Item Name=\"I\""), at("Group Name=\"G\""));
    EXPECT_LT(at("Item Name=\"J\""), at("Group Name=\"H\""));
}

TEST_F(WorkbookTest, RecordsetsAndUnknownElementsAreSkipped) {
    ASSERT_TRUE(
        Load("<?xml version=\"1.0\"?><!-- note --><QuorvixWorkbook>"
             "<recordsets><Device Name=\"Hidden\" CLSID=\"{9}\"/></recordsets>"
             "<RecordSets/><Other/>text<Device Name=\"D\" CLSID=\"{1}\"/>"
             "</QuorvixWorkbook>"));
    // The device lies inside the skipped recordsets element: skipping takes the whole content
    // along, even elements that would be valid elsewhere.
    EXPECT_EQ(Dev("Hidden"), nullptr);
    EXPECT_NE(Dev("D"), nullptr);
    const std::string saved = Saved();
    // Searched without its first letter, the text matches both spellings used above, recordsets
    // and RecordSets.
    EXPECT_EQ(saved.find("ecord"), std::string::npos);
    EXPECT_EQ(saved.find("Other"), std::string::npos);
}

TEST_F(WorkbookTest, NamesAreSanitised) {
    ASSERT_TRUE(
        Load("<QuorvixWorkbook><Device Name=\"Line 1.Press,A\" CLSID=\"{1}\">"
             "<Group Name=\"a/b|c\\d\"><Item Name=\"x y.z,1|2/3\"/></Group>"
             "</Device></QuorvixWorkbook>"));
    // A dot separates the parts of a path, so it cannot stay in a name. Dot, comma, slash,
    // backslash and bar each become an underscore. A space becomes one in the device name but
    // stays in the item name: "x y.z,1|2/3" turns into "x y_z_1_2_3".
    EXPECT_NE(doc.data.FindItemByPath("Line_1_Press_A.a_b_c_d.x y_z_1_2_3"), nullptr);
}

TEST_F(WorkbookTest, DroppedElementsAndTheirLogLines) {
    // A group or item without a name goes with its content; a device without a name or class
    // id is refused and named in the log, and the rest of the workbook loads.
    ASSERT_TRUE(
        Load("<QuorvixWorkbook>"
             "<Device Name=\"D\" CLSID=\"{1}\">"
             "<Group ExpandTree=\"1\"><Item Name=\"Lost\"/></Group>"
             "<Item Comment=\"no name\"/><Item Name=\"Kept\"/></Device>"
             "<Device Name=\"NoClass\"/>"
             "<Device CLSID=\"{2}\"/>"
             "<Device Name=\"E\" CLSID=\"{3}\"/>"
             "</QuorvixWorkbook>",
             "drop.opc"));
    EXPECT_NE(Dev("D"), nullptr);
    EXPECT_NE(Dev("E"), nullptr);
    EXPECT_EQ(Dev("NoClass"), nullptr);
    // Only "Kept" is left: the unnamed item is dropped, and "Lost" went with its unnamed group
    // instead of moving up into the device.
    EXPECT_EQ(Items(Dev("D")), 1);
    EXPECT_EQ(Saved().find("Lost"), std::string::npos);
    const std::string log = Log();
    // A refused device is not reported as a failed load of the workbook.
    EXPECT_EQ(log.find("LoadDeviceWorksheet failed"), std::string::npos) << log;
    const std::string book = "ERROR - Workbook '" + File("drop.opc").string() + "': ";
    EXPECT_NE(log.find(book + "line 1: device 'NoClass': the device has no CLSID: refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(book + "line 1: a Device without a Name: refused"), std::string::npos)
        << log;
}

TEST_F(WorkbookTest, ADeviceWhoseServerIsMissingIsKeptAsRead) {
    // Written in the writer's own layout, so the saved file can be compared with it directly. Any
    // attribute changed or lost because the server is missing would show.
    const std::string text =
        std::string(kHead) +
        "<QuorvixWorkbook>\r\n"
        "   <Device Name=\"D\" ExpandTree=\"1\" CLSID=\"{0000-NOT-HERE}\" "
        "Connection=\"10.0.0.1,OFFLINE\">\r\n"
        "      <Item Name=\"I\" Comment=\"\" Address=\"DB1.DBW2,rw\" DataType=\"8\" "
        "Conversion=\"1\" Readrate=\"500\" Format=\"0\"/>\r\n"
        "   </Device>\r\n"
        "</QuorvixWorkbook>\r\n";
    ASSERT_TRUE(Load(text));
    ASSERT_NE(Dev("D"), nullptr);
    EXPECT_TRUE(Dev("D")->IsServerMissing());
    // The failed creation is logged, yet the load itself succeeds and the device stays in the
    // tree.
    EXPECT_NE(Log().find("ERROR - CDevice::LoadXML can't create class ('{0000-NOT-HERE}','D')"),
              std::string::npos);
    EXPECT_EQ(Saved(), text);
    // Its items' addresses cannot be checked: the check refuses instead of inventing types.
    std::string address = "MW4";
    int32_t access = -1, type = -1;
    // Two ways to be refused: device D exists but has no server to ask, and for "Nobody" there is
    // no device at all.
    EXPECT_FALSE(doc.devices.CheckAddress("D", &address, &access, &type));
    EXPECT_FALSE(doc.devices.ValidateAddress("Nobody", "MW4"));
}

TEST_F(WorkbookTest, EntitiesInTextsRoundTrip) {
    ASSERT_TRUE(
        Load("<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\">"
             "<Item Name=\"I\" Comment=\"say &quot;A&quot; &amp; B &lt;C&gt; it&apos;s\"/>"
             "</Device></QuorvixWorkbook>"));
    CVar* item = doc.data.FindItemByPath("D.I");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetComment(), "say \"A\" & B <C> it's");
    // The comment is held as plain text; escaping happens only in the file, as the saved form and
    // the second load show.
    item->SetComment("quote \" and & ampersand");
    const std::string saved = Saved();
    EXPECT_NE(saved.find("Comment=\"quote &quot; and &amp; ampersand\""), std::string::npos);
    treetest::TreeDocument again;
    // Reads the out.opc that the Saved call above has just written.
    ASSERT_TRUE(again.data.LoadWorkbook(File("out.opc").string()));
    EXPECT_EQ(again.data.FindItemByPath("D.I")->GetComment(), "quote \" and & ampersand");
}

TEST_F(WorkbookTest, AWindows1252FileIsReadAndSavedAsUtf8) {
    // "Gruppe_\xC4" and "\x80" are Windows-1252 for "Gruppe_Ä" and the euro sign.
    ASSERT_TRUE(
        Load("<QuorvixWorkbook><Device Name=\"D\" CLSID=\"{1}\">"
             "<Group Name=\"Gruppe_\xC4\"><Item Name=\"Preis\" Comment=\"5 \x80\"/></Group>"
             "</Device></QuorvixWorkbook>"));
    // The text declares no encoding, and its byte C4 followed by a quote is not valid UTF-8. The
    // reader converts on loading, so lookups use UTF-8 names: C4 becomes the two bytes C3 84, and
    // 80 the three bytes E2 82 AC.
    CVar* item = doc.data.FindItemByPath("D.Gruppe_Ä.Preis");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetComment(), "5 €");
    const std::string saved = Saved();
    EXPECT_NE(saved.find("Gruppe_Ä"), std::string::npos);
    EXPECT_NE(saved.find("5 €"), std::string::npos);
}

TEST_F(WorkbookTest, FilesThatAreNoWorkbook) {
    // Three ways to fail: XML that is not well formed, well-formed XML with another root element,
    // and a file that does not exist. The first two are told apart by the end of their log line.
    EXPECT_FALSE(Load("<QuorvixWorkbook><Device>", "broken.opc"));
    EXPECT_NE(Log().find("ERROR - Parsing '" + File("broken.opc").string() + "' fails"),
              std::string::npos);
    EXPECT_FALSE(Load("<Workbook/>", "other.opc"));
    EXPECT_NE(
        Log().find("Parsing '" + File("other.opc").string() + "' fails - missing QuorvixWorkbook"),
        std::string::npos);
    EXPECT_FALSE(doc.data.LoadWorkbook(File("missing.opc").string()));
    // All three loads went into the same document, and the first text even opened a Device; none
    // of them leaves a device behind.
    EXPECT_EQ(doc.data.GetFirstDevice(), nullptr);
}

TEST_F(WorkbookTest, SavingToAPlaceThatCannotBeWrittenFails) {
    // The parent directories do not exist, and saving does not create them.
    EXPECT_FALSE(doc.data.SaveWorkbook((root.path() / "no" / "such" / "dir.opc").string()));
}

TEST_F(WorkbookTest, TheWorkbookIsNamedAfterItsFile) {
    ASSERT_TRUE(Load("<QuorvixWorkbook/>", "Plant.v2.opc"));
    // Only the last extension is cut off, so a dot inside the file name survives here, unlike in
    // device, group and item names.
    EXPECT_EQ(doc.data.GetRootObject()->GetName(), "Plant.v2");
    EXPECT_EQ(doc.data.GetPathText(0), "");
}

}  // namespace

// Every entry the reader refuses or corrects is named with its line, its place and the reason,
// in the file's order, and logged; a refused device leaves the rest of the workbook loaded.
TEST_F(WorkbookTest, RefusedAndCorrectedEntriesAreNamedWithTheirLines) {
    // The trailing numbers are the lines of the written file, one per "\n"; the expected messages
    // below depend on them, so a line added here shifts all that follow.
    ASSERT_TRUE(
        Load("<QuorvixWorkbook>\n"                                    // 1
             "<Device Name=\"D\" CLSID=\"{1}\">\n"                    // 2
             "<Group ExpandTree=\"1\"/>\n"                            // 3
             "<Group Name=\"G\"><item Name=\"lower\"/>\n"             // 4
             "<Item Name=\"A.b\" DataType=\"banana\"/>\n"             // 5
             "<Item Name=\"T\" DataType=\"13\" Format=\"7\"/>\n"      // 6
             "<Item Name=\"R\" Readrate=\"-5\" Conversion=\"x\"/>\n"  // 7
             "<Item Name=\"T\"/></Group>\n"                           // 8
             "<Item Comment=\"no name\"/>\n"                          // 9
             "</Device>\n"                                            // 10
             "<Device Name=\"NoClass\"/>\n"                           // 11
             "<Devices/>\n"                                           // 12
             "<recordsets/>\n"                                        // 13
             "<Device Name=\"\" CLSID=\"{1}\"/>\n"                    // 14
             "<Device CLSID=\"{1}\"/>\n"                              // 15
             "<Device Name=\"E\" CLSID=\"{1}\"><Group Name=\"\"/>\n"  // 16
             "</Device>\n"                                            // 17
             "</QuorvixWorkbook>\n",
             "named.opc"));
    const std::vector<std::string> expected = {
        "line 2: device 'D': no communication server is registered for its CLSID {1}: the "
        "device is kept, its items fail",
        "line 3: device 'D': a Group without a Name: refused with its groups and items",
        "line 4: device 'D', group 'G': element 'item' skipped",
        "line 5: device 'D', group 'G', item 'A_b': the name 'A.b' holds a character item names "
        "cannot",
        "line 5: device 'D', group 'G', item 'A_b': DataType 'banana' is no number: the address "
        "gives the data type",
        "line 6: device 'D', group 'G', item 'T': DataType 13 is no valid value",
        "line 6: device 'D', group 'G', item 'T': Format 7 is no valid value: decimal (0) is taken",
        "line 7: device 'D', group 'G', item 'R': Conversion 'x' is no number",
        "line 7: device 'D', group 'G', item 'R': Readrate -5 is no valid value: the read rate "
        "stays",
        "line 8: device 'D', group 'G', item 'T': a second item of this name",
        "line 9: device 'D': an Item without a Name: refused",
        "line 11: device 'NoClass': the device has no CLSID: refused with its groups and items",
        "line 12: element 'Devices' skipped",
        "line 14: a Device with an empty Name: refused with its groups and items",
        "line 15: a Device without a Name: refused with its groups and items",
        "line 16: device 'E': no communication server is registered for its CLSID {1}",
        "line 16: device 'E': a Group with an empty Name: refused with its groups and items",
    };
    const auto& problems = doc.data.GetLoadProblems();
    // Must stop the test on a mismatch, since the loop below indexes problems by the positions in
    // expected.
    ASSERT_EQ(problems.size(), expected.size()) << DescribeProblems(problems, 100);
    const std::string log = Log();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string text = DescribeProblem(problems[i]);
        // rfind from position 0 matches only at the start, so a message may go on after the
        // expected text.
        EXPECT_EQ(text.rfind(expected[i], 0), 0u) << text;
        EXPECT_NE(log.find(text), std::string::npos) << text;
    }
    // With a limit of 2, the remaining 17 - 2 = 15 problems are summed up in the last line, which
    // the search for the last "..." cuts out.
    EXPECT_EQ(DescribeProblems(problems, 2).substr(DescribeProblems(problems, 2).rfind("...")),
              "... and 15 more (all in the log)\n");
}

// The reader's error comes with its line and column.
TEST_F(WorkbookTest, AnXmlErrorIsNamedWithLineAndColumn) {
    ASSERT_FALSE(
        Load("<QuorvixWorkbook>\n  <Device Name=\"D\" CLSID=\"{1}\">\n  </Devise>\n"
             "</QuorvixWorkbook>\n",
             "broken.opc"));
    // The problems can still be read after a failed load, and the XML error is the only one.
    const auto& problems = doc.data.GetLoadProblems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 3);
    // Columns count from 1: two spaces, then "</Devise" in columns 3 to 10, so 11 is the closing
    // bracket, where the end tag is complete and found not to match.
    EXPECT_EQ(problems[0].column, 11);
    EXPECT_NE(Log().find("line 3, column 11: Expecting end tag 'Device'"), std::string::npos)
        << Log();
}
