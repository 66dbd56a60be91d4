/*
 * Checks how a CXObject translates text, formats numbers, reports its path, finds and names
 * objects, shows message boxes and archives itself. Objects get their surroundings from a document
 * or a parent, so tests build small trees with SetParent or Folder and attach a FakeDocument that
 * hands out the texts of a FakeCatalogue. Results are read back from the object or from what the
 * fakes recorded. The string loader and the BoxRecorder answer live outside the objects, so tests
 * set them before the call that depends on them.
 */
#include "base/XCore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "CoreFixture.h"
#include "base/XObject.h"
#include "platform/classlib/Archive.h"
#include "platform/log/ProgramLog.h"
#include "testkit/TempRoot.h"

using namespace xbase;
using namespace coretest;

namespace {

// Links the three fakes before each test: the document hands out the catalogue's texts and obj
// reaches them through the document. obj is declared last and so destroyed first, while the
// document it points to still exists.
class XCoreTranslate : public ::testing::Test {
protected:
    FakeCatalogue catalogue;
    FakeDocument document;
    CXObject obj;
    void SetUp() override {
        document.texts = catalogue.texts();
        obj.SetDocument(&document);
    }
};

// With no context argument the type name becomes the prefix, while an explicitly empty context
// drops the prefix and the "::" altogether. Leaving out the argument and passing "" are therefore
// different requests.
TEST_F(XCoreTranslate, KeyIsContextOrTypeNameThenText) {
    obj.SetTypeName("Data");
    obj.Translate("Name");
    obj.Translate("Name", "");
    obj.Translate("Name", "Var:Grid");
    EXPECT_EQ(catalogue.asked, (std::vector<std::string>{"Data::Name", "Name", "Var:Grid::Name"}));
}

TEST_F(XCoreTranslate, EntriesAndTheirAbsence) {
    // The key starts with "Base" because obj keeps its default type name here. The entry holds a
    // backslash and an n as two characters, which Translate turns into a real line break.
    catalogue.entries["Base::Name"] = {"Nom\\nligne", 60001};
    catalogue.entries["Base::Empty"] = {"", 60002};
    EXPECT_EQ(obj.Translate("Name"), "Nom\nligne");
    EXPECT_EQ(obj.GetTextId("Name"), 60001);
    // An empty translation gives the text itself.
    EXPECT_EQ(obj.Translate("Empty"), "Empty");
    // The id comes from the entry even when its text is empty, so an id other than 0 doesn't prove
    // that a translation was used.
    EXPECT_EQ(obj.GetTextId("Empty"), 60002);
    // An untranslated text has its escapes replaced.
    EXPECT_EQ(obj.Translate("a\\nb\\rc\\\"d"), "a\nb\rc\"d");
    EXPECT_EQ(obj.GetTextId("Missing"), 0);
}

TEST_F(XCoreTranslate, WithoutDocumentTheParentsCatalogueServes) {
    catalogue.entries["Base::Name"] = {"Nom", 1};
    CXObject child;
    child.SetParent(&obj);
    EXPECT_EQ(child.Translate("Name"), "Nom");
    CXObject orphan;
    EXPECT_EQ(orphan.Translate("Name"), "Name");
    EXPECT_EQ(orphan.GetTextId("Name"), 0);
}

// Stands in for the resource table: it knows id 4002 only, and for other ids returns false and
// leaves text untouched.
bool Strings(unsigned id, std::string& text) {
    if (id == 4002) {
        text = "Device";
        return true;
    }
    return false;
}

TEST_F(XCoreTranslate, StringResources) {
    SetResourceStringLoader(&Strings);
    catalogue.entries["Base::Device"] = {"Gerät", 60000};
    // Two lookups in a row: the loader turns 4002 into "Device", then the catalogue turns
    // "Base::Device" into "Gerät".
    EXPECT_EQ(obj.TranslateString(4002), "Gerät");
    EXPECT_EQ(obj.TranslateString(9999), "");
    EXPECT_TRUE(obj.LoadName(4002));
    // LoadName stores the loaded string untranslated, although the catalogue has an entry for it.
    EXPECT_EQ(obj.GetName(), "Device");
    EXPECT_TRUE(obj.LoadName(9999));  // a missing string empties the name
    EXPECT_EQ(obj.GetName(), "");
    obj.SetReadOnly(true);
    EXPECT_FALSE(obj.LoadName(4002));
    // The loader isn't part of obj, so it would outlast this test. The EXPECT checks above don't
    // end the test when they fail, so this reset is still reached.
    SetResourceStringLoader(nullptr);
}

TEST_F(XCoreTranslate, FormatNumber) {
    // Only the positive text has an entry, so "- infinite" in the table shows the untranslated
    // fallback of the same lookup.
    catalogue.entries["Base::+ infinite"] = {"+ unendlich", 1};
    // Zero or more decimals give a fixed count, so 0.05 with 3 becomes "0.050". With -1 the number
    // takes just the digits it needs: 2.0 becomes "2" and 2.5 stays "2.5". Finite values as large
    // as 1e301 already count as infinite.
    struct Case {
        double value;
        int decimals;
        std::string text;
    } cases[] = {
        {3.14159, 2, "3.14"},
        {0.05, 3, "0.050"},
        {-3.14159, 2, "-3.14"},
        {2.5, -1, "2.5"},
        {2.0, -1, "2"},
        {0.0, 2, "0.00"},
        {0.0, -1, "0"},
        {0.1, -1, "0.1"},
        {-0.25, -1, "-0.25"},
        {5.0, 0, "5"},
        {1234567.891, 1, "1234567.9"},
        {1e15, -1, "1000000000000000"},
        {1e301, 2, "+ unendlich"},
        {-1e301, 2, "- infinite"},
        {std::numeric_limits<double>::infinity(), 2, "+ unendlich"},
        {std::nan(""), 2, "NaN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(obj.FormatNumber(c.value, c.decimals), c.text) << c.value;

    // 1e300 itself still gives digits: 301 before the point.
    std::string big = obj.FormatNumber(1e300, 2);
    // 301 digits, the point and two decimals make 304 characters. The check must stop the test on
    // failure, because substr(301) throws on a string shorter than that.
    ASSERT_EQ(big.size(), 304u);
    // 1e300 has no exact double, so only the leading sixteen digits are compared.
    EXPECT_EQ(big.substr(0, 16), "1000000000000000");
    EXPECT_EQ(big.substr(301), ".00");
    // A minus sign and 301 digits, with no point because -1 drops the empty fraction.
    EXPECT_EQ(obj.FormatNumber(-1e300, -1).size(), 302u);
    // An absurd number of decimals is bounded.
    EXPECT_LT(obj.FormatNumber(1.0, std::numeric_limits<int>::max()).size(), 400u);
}

TEST(XCore, FlagsAndReadOnly) {
    CXObject obj;
    EXPECT_EQ(obj.GetTypeName(), "Base");
    EXPECT_EQ(obj.GetKind(), 0);
    EXPECT_TRUE(obj.SetName("A"));
    EXPECT_TRUE(obj.SetFlag(true));
    EXPECT_TRUE(obj.GetFlag());
    EXPECT_EQ(obj.GetFlags(), 0x02);
    // Read-only blocks the setters for name and flag, which report it by returning false and keep
    // the old values. SetReadOnly itself still works, otherwise the state could never be left.
    obj.SetReadOnly(true);
    EXPECT_TRUE(obj.IsReadOnly());
    EXPECT_FALSE(obj.SetName("B"));
    EXPECT_FALSE(obj.SetFlag(false));
    EXPECT_EQ(obj.GetName(), "A");
    EXPECT_TRUE(obj.GetFlag());
    obj.SetReadOnly(false);
    EXPECT_TRUE(obj.SetName("B"));
    EXPECT_EQ(obj.GetName(), "B");
    // The base class answers these calls with false or null. Search fails even though the object
    // bears the name searched for.
    EXPECT_FALSE(obj.AddLink(&obj));
    EXPECT_FALSE(obj.RemoveLink(&obj));
    EXPECT_FALSE(obj.Search(0, "B", true, true));
    EXPECT_FALSE(obj.EditProperties(nullptr));
    EXPECT_FALSE(obj.IsRunning());
    EXPECT_EQ(obj.GetDevices(), nullptr);
}

TEST(XCore, DocumentRunState) {
    FakeDocument doc;
    CXObject obj;
    obj.SetDocument(&doc);
    EXPECT_EQ(obj.GetDocument(), &doc);
    EXPECT_FALSE(obj.IsRunning());
    // obj was attached before this change, so IsRunning has to ask the document at each call and
    // can't keep a copy from SetDocument.
    doc.running = true;
    EXPECT_TRUE(obj.IsRunning());
}

TEST(XCore, GetPath) {
    // An unnamed ancestor adds neither a segment nor a leading dot to the path.
    Folder root;  // unnamed
    CXObject* dev = root.Add("Dev1");
    CXObject group, var;
    group.SetName("G1");
    group.SetParent(dev);
    var.SetName("Var1");
    var.SetParent(&group);
    EXPECT_EQ(var.GetPath(), "Dev1.G1.Var1");
    EXPECT_EQ(dev->GetPath(), "Dev1");
    // Naming the root changes the path of var, two levels further down, without touching var: the
    // path is put together from the parents when asked for.
    root.SetName("Root");
    EXPECT_EQ(var.GetPath(), "Root.Dev1.G1.Var1");
    CXObject alone;
    alone.SetName("Alone");
    EXPECT_EQ(alone.GetPath(), "Alone");
}

// A group that finds its items by name.
class Group : public CXObject {
public:
    CXObject* item = nullptr;
    // Counts the calls of FindItemByName, which lets the test tell the item route from the general
    // one.
    int itemLookups = 0;
    Group() { SetKind(kKindGroup); }
    CXObject* FindItemByName(const std::string& name) override {
        ++itemLookups;
        return item && item->GetName() == name ? item : nullptr;
    }
};

TEST(XCore, FindByNameAsksItemLookupOrParent) {
    Folder root;
    root.Add("Sibling");
    Group group;
    group.SetParent(&root);
    CXObject item, other;
    item.SetKind(kKindItem);
    item.SetName("Var1");
    item.SetParent(&group);
    group.item = &item;
    other.SetParent(&group);
    // An object of kind kKindItem sends the search to its parent's FindItemByName, hence one
    // lookup.
    EXPECT_EQ(item.FindByName("Var1", nullptr), &item);
    EXPECT_EQ(group.itemLookups, 1);
    // Not an item: the group's own FindByName, which passes on to the root.
    EXPECT_NE(other.FindByName("Sibling", nullptr), nullptr);
    // The count is still 1, so the search from a plain object didn't pass through FindItemByName.
    EXPECT_EQ(group.itemLookups, 1);
    CXObject orphan;
    EXPECT_EQ(orphan.FindByName("Sibling", nullptr), nullptr);
}

// Supplies the class word that SetUniqueName falls back on when both the proposal and the current
// name are blank.
class Device : public CXObject {
public:
    std::string GetClassText() override { return "Device"; }
};

TEST(XCore, SetUniqueName) {
    // A free proposal is kept after cleaning: dots, slashes, commas and bars become underscores
    // and outer blanks go. A taken name counts on from its trailing number, so "Var12" beside
    // "Var12" and "Var13" becomes "Var14", and "Device" starts at "Device1". "AB" gets a letter
    // instead. An empty proposal keeps the current name, as "Kept" shows.
    struct Case {
        std::vector<std::string> siblings;
        std::string current, proposal, expected;
    } cases[] = {
        {{"Device"}, "", "Device", "Device1"},
        {{"Device", "Device1"}, "", "Device", "Device2"},
        {{"Var12"}, "", "Var12", "Var13"},
        {{"Var12", "Var13"}, "", "Var12", "Var14"},
        {{"Var9"}, "", "Var9", "Var10"},
        {{"AB"}, "", "AB", "ABA"},
        {{"AB", "ABA", "ABB"}, "", "AB", "ABC"},
        {{"007"}, "", "007", "1"},
        {{"007", "1"}, "", "007", "2"},
        {{}, "", "a.b", "a_b"},
        {{"a_b"}, "", "a.b", "a_b1"},
        {{}, "", "x\\y/z,w|v", "x_y_z_w_v"},
        {{}, "", "Var1.", "Var1_"},
        {{"Var1_"}, "", "Var1.", "Var1_1"},
        {{}, "", "1.2", "1_2"},
        {{"1_2"}, "", "1.2", "1_3"},
        {{}, "", "  Pump 1  ", "Pump 1"},
        {{}, "", "Pump\t", "Pump\\t"},  // the tab is written out before blanks are cut
        {{}, "", "a\tb\"c", "a\\tb\\\"c"},
        {{}, "Kept", "", "Kept"},
        {{}, "", "   ", "Device"},
        {{"Device"}, "", "", "Device1"},
        {{"Var99999999999999999999999"}, "", "Var99999999999999999999999", "Var922337203685477580"},
    };
    for (const auto& c : cases) {
        // A fresh parent for each case keeps the siblings of earlier rows from causing clashes.
        Folder parent;
        for (const auto& s : c.siblings)
            parent.Add(s);
        Device obj;
        obj.SetName(c.current);
        obj.SetParent(&parent);
        obj.SetUniqueName(c.proposal);
        EXPECT_EQ(obj.GetName(), c.expected) << c.proposal;
    }
}

TEST(XCore, SetUniqueNameKeepsItsOwnName) {
    Folder parent;
    CXObject* self = parent.Add("Pump");
    // The object is itself among the children of parent, so the search for clashes must leave it
    // out. Otherwise "Pump" would collide with itself and be renamed.
    self->SetUniqueName();
    EXPECT_EQ(self->GetName(), "Pump");
}

TEST(XCore, MessageBoxLanguage) {
    FakeCatalogue catalogue;
    FakeDocument doc;
    doc.texts = catalogue.texts();
    CXObject obj;
    obj.SetDocument(&doc);
    BoxRecorder boxes;
    // Pairs a catalogue column with the language id the box must receive. Columns without a
    // language of their own, here 7 and -1, get the same id as column 0.
    const std::pair<int, unsigned> cases[] = {{0, 1031}, {1, 1033}, {2, 1036}, {3, 1040},
                                              {4, 1034}, {7, 1031}, {-1, 1031}};
    for (auto [column, id] : cases) {
        catalogue.language = column;
        BoxRecorder::answer = platform::IDYES;
        EXPECT_EQ(obj.MessageBox(nullptr, "Text", "Caption", platform::MB_YESNO), platform::IDYES);
        // back() on an empty list is undefined, so the test must stop here if no box was recorded.
        ASSERT_FALSE(BoxRecorder::shown.empty());
        EXPECT_EQ(BoxRecorder::shown.back().languageId, id) << column;
        EXPECT_EQ(BoxRecorder::shown.back().text, "Text");
        EXPECT_EQ(BoxRecorder::shown.back().caption, "Caption");
    }
}

// No BoxRecorder exists here, so nobody can answer. Each button set then yields its least
// committing choice: No for yes/no, Cancel where there is one, and OK only where it is the sole
// button.
TEST(XCore, MessageBoxWithoutDisplayAnswersTheCancellingChoice) {
    testkit::TempRoot root;
    CXObject obj;
    const std::pair<unsigned, int> cases[] = {
        {platform::MB_OK, platform::IDOK},
        {platform::MB_OKCANCEL, platform::IDCANCEL},
        {platform::MB_YESNO | platform::MB_ICONQUESTION, platform::IDNO},
        {platform::MB_YESNOCANCEL, platform::IDCANCEL},
        {platform::MB_RETRYCANCEL, platform::IDCANCEL},
        {platform::MB_ABORTRETRYIGNORE, platform::IDABORT},
    };
    for (auto [type, answer] : cases)
        EXPECT_EQ(obj.MessageBox(nullptr, "100% %s %n", "Title", type), answer) << type;
    // The box nobody saw is in the program log, its text taken as it is.
    std::ifstream log(platform::LogFilePath());
    std::stringstream content;
    content << log.rdbuf();
    // This line comes from the yes/no row, whose answer IDNO is 7. The percent signs would be
    // replaced or read missing arguments if the text were used as a format string.
    EXPECT_NE(content.str().find("INFO  - Message box 'Title': 100% %s %n (answered 7)"),
              std::string::npos)
        << content.str();
}

TEST(XCore, DDX_Name) {
    BoxRecorder boxes;
    Folder parent;
    parent.Add("Device");
    Device obj;
    obj.SetParent(&parent);
    obj.SetName("Dev");
    std::string control;
    // False copies the name from the object to the control, true takes it from the control into
    // the object.
    EXPECT_TRUE(obj.DDX_Name(false, control));
    EXPECT_EQ(control, "Dev");
    control = "Pump";
    EXPECT_TRUE(obj.DDX_Name(true, control));
    EXPECT_EQ(obj.GetName(), "Pump");

    // Empty control, answered No: nothing changes and the exchange fails.
    control.clear();
    BoxRecorder::answer = platform::IDNO;
    EXPECT_FALSE(obj.DDX_Name(true, control));
    EXPECT_EQ(obj.GetName(), "Pump");
    // A single box so far also proves that the earlier change to "Pump" went through without a
    // question.
    ASSERT_EQ(BoxRecorder::shown.size(), 1u);
    EXPECT_EQ(BoxRecorder::shown[0].text,
              "An object with the name '' already exists.\n\nShould I create a unique name?");
    // The type also carries the modality bits, so the button set is compared only after masking.
    EXPECT_EQ(BoxRecorder::shown[0].type & platform::MB_TYPEMASK, platform::MB_YESNO);
    EXPECT_TRUE(BoxRecorder::shown[0].type & platform::MB_TASKMODAL);

    // Answered Yes: a unique name from the class word, shown in the control; still fails.
    BoxRecorder::answer = platform::IDYES;
    EXPECT_FALSE(obj.DDX_Name(true, control));
    // The current name "Pump" isn't kept, unlike in SetUniqueName with an empty proposal. The
    // class word "Device" is taken by the sibling, which leads to "Device1".
    EXPECT_EQ(obj.GetName(), "Device1");
    EXPECT_EQ(control, "Device1");
}

TEST(XCore, ArchiveFormOfAnObject) {
    CXObject obj;
    obj.SetName("Pump");
    obj.SetFlag(true);
    obj.SetReadOnly(true);
    std::vector<uint8_t> bytes;
    {
        platform::CArchive ar(bytes, platform::CArchive::store);
        obj.Serialize(ar);
    }
    // After four zero bytes comes the flag byte: 0x02 from SetFlag plus 0x01 for read-only makes
    // 0x03. The name follows as a length byte and its characters. Changing this order breaks the
    // reading of stored data.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0x03, 4, 'P', 'u', 'm', 'p'}));

    CXObject back;
    platform::CArchive in(bytes, platform::CArchive::load);
    // Archiving through the core part reaches the whole object.
    static_cast<CXCore&>(back).Serialize(in);
    EXPECT_FALSE(in.Failed());
    // The flag byte is read before the name, so loading must set the name even though the object
    // has just become read-only.
    EXPECT_EQ(back.GetName(), "Pump");
    EXPECT_TRUE(back.IsReadOnly());
    EXPECT_TRUE(back.GetFlag());
}

// The name's length takes one byte up to 254. From 255 a 0xFF marker and two bytes follow, low
// byte first, and from 0xFFFE three 0xFF bytes and four bytes. 70000 is 0x11170 and is written as
// 70 11 01 00.
TEST(XCore, ArchivedNameLengths) {
    struct Case {
        size_t length;
        std::vector<uint8_t> prefix;
    } cases[] = {
        {0, {0}},
        {254, {254}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        CXObject obj;
        obj.SetName(std::string(c.length, 'n'));
        std::vector<uint8_t> bytes;
        platform::CArchive ar(bytes, platform::CArchive::store);
        obj.Serialize(ar);
        // The 5 stands for the four leading bytes and the flag byte before the length. A wrong
        // size must end the test, since the iterators below would run past the buffer.
        ASSERT_EQ(bytes.size(), 5 + c.prefix.size() + c.length) << c.length;
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 5, bytes.begin() + 5 + c.prefix.size()),
                  c.prefix)
            << c.length;
        CXObject back;
        platform::CArchive in(bytes, platform::CArchive::load);
        back.Serialize(in);
        EXPECT_FALSE(in.Failed());
        EXPECT_EQ(back.GetName().size(), c.length);
    }
}

TEST(XCore, DeletingThroughTheCorePartEndsTheWholeObject) {
    // Static because a local class can't use the ordinary local variables of the function around
    // it.
    static int destroyed = 0;
    struct Counted : CXObject {
        ~Counted() override { ++destroyed; }
    };
    CXCore* part = new Counted;
    // Deleting through a base pointer is defined only if that base has a virtual destructor, so
    // CXCore must keep its own virtual.
    delete part;
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
