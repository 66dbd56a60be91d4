/*
 * Exercises the text catalogue CTexte from filling to storing. Each test puts strings and PO texts
 * into the program resources, lets LoadDefaults or Serialize merge them, and then looks at the
 * numbers, keys and language columns that result. Entries from the string table are numbered from
 * 60000, new PO keys follow, user entries lie below, and an empty entry with number 0 stands last.
 * Tests that need a document link it and the catalogue both ways, since hints and translations go
 * through it. The fixture records the view hints and puts the base resources back at the end.
 */
#include "base/Texte.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CoreFixture.h"
#include "platform/classlib/Archive.h"
#include "platform/resources/Resources.h"

using namespace xbase;

namespace {

// Each test starts from its own program resources: the base library's texts are added once
// per process by the first catalogue, so that happens before the reset.
class Catalogue : public ::testing::Test {
protected:
    void SetUp() override {
        { CTexte first; }
        // From here the resources hold just what the test adds, so its numbers are predictable.
        platform::ProgramResources().Clear();
        hints.clear();
        SetViewHintSender(&RecordHint);
    }
    // The process adds the base texts by itself only once, so they have to be put back by hand
    // after the Clear. The hint sender is removed as well, because its list belongs to this
    // fixture.
    void TearDown() override {
        SetViewHintSender(nullptr);
        platform::ProgramResources().Clear();
        AddBaseResources();
    }

    static void AddString(unsigned id, const std::string& text) {
        platform::ProgramResources().AddString(id, text);
    }
    // The code in the resource name decides the column that the texts go to: DE is 0, EN is 1 and
    // FR is 2.
    static void AddPo(const char* code, const std::string& text) {
        platform::ProgramResources().AddResource("PO", std::string("PO_I18N_") + code, text);
    }

    struct Hint {
        int code;
        uint16_t number;
    };
    // Static because the sender is a plain function without access to the fixture object. It
    // therefore survives from test to test, and SetUp has to clear it.
    static inline std::vector<Hint> hints;
    static void RecordHint(IXDocument*, int code, uint16_t number) {
        hints.push_back({code, number});
    }

    // Number and key of every entry, in array order.
    static std::vector<std::pair<int, std::string>> Entries(const CTexte& t) {
        // Number and name together show both the numbering and the order, so one comparison covers
        // the whole merge.
        std::vector<std::pair<int, std::string>> out;
        for (int i = 0; i < t.GetCount(); ++i)
            out.emplace_back(t.GetAt(i)->GetNumber(), t.GetAt(i)->GetName());
        return out;
    }

    // A stored catalogue as a document holds it: schema 2, the object part, the entries and
    // the highest user number.
    static std::vector<uint8_t> StoredCatalogue(const std::vector<CText*>& entries,
                                                uint16_t highest) {
        // The write order is the format that CTexte::Serialize reads back, so a change there has
        // to be repeated here. A default CXObject supplies the object part. The function takes
        // over the entries and deletes them once they are written; callers must not keep the
        // pointers.
        std::vector<uint8_t> bytes;
        platform::CArchive ar(bytes, platform::CArchive::store);
        ar << static_cast<uint16_t>(2);
        CXObject part;
        part.Serialize(ar);
        CXObArray array;
        for (CText* e : entries)
            array.Add(e);
        array.Serialize(ar);
        ar << highest;
        for (CText* e : entries)
            delete e;
        return bytes;
    }
    // Makes a heap entry for StoredCatalogue, which deletes it. Only column 0, German, gets a
    // text.
    static CText* Entry(uint16_t number, const std::string& key, const std::string& german = "") {
        auto* e = new CText(number);
        e->SetName(key);
        e->SetText(0, german);
        return e;
    }
    static void Load(CTexte& t, const std::vector<uint8_t>& bytes) {
        platform::CArchive ar(bytes.data(), bytes.size());
        t.Serialize(ar);
        // ASSERT leaves just this helper; the calling test goes on with whatever has been loaded.
        ASSERT_FALSE(ar.Failed());
    }
};

// The header has an empty msgid and gives no entry. "Base::Untitled" is also in the string table
// of the test, to show which source wins. The msgid with the path has two backslashes in the PO
// text and one in the key.
const char kGermanPo[] =
    "msgid  \"\"\r\n"
    "msgstr \"Project-Id-Version: Test_DE\\n\"\r\n"
    "\r\n"
    "msgid  \"Base::Untitled\"\r\n"
    "msgstr \"Aus dem Katalog\"\r\n"
    "\r\n"
    "msgid  \"Var::first line\\n\"\r\n"
    "       \"second line\"\r\n"
    "msgstr \"erste Zeile\\n\"\r\n"
    "       \"zweite Zeile\"\r\n"
    "\r\n"
    "msgid  \"Base::C:\\\\temp\"\r\n"
    "msgstr \"Ordner\"\r\n"
    "\r\n"
    "msgid  \"Base::+ infinite\"\r\n"
    "msgstr \"+ unendlich\"\r\n";

TEST_F(Catalogue, DefaultsFromStringTableAndPo) {
    // 14999 lies just below the first id that is read. Id 15000 becomes number 60000, 15001
    // becomes 60001, and so on.
    AddString(14999, "a note for translators, not loaded");
    // The fields are parted by line feeds: first the key, empty here, then the texts of columns 0
    // to 4.
    AddString(15000, "\n<Übersetzung fehlt>\n<missing translation>\n\n\n");
    AddString(15001, "Base::Untitled\nUnbenannt\nUntitled");
    AddPo("DE", kGermanPo);
    // English repeats one key that German creates and one that the string table owns; only the
    // first may take the text.
    AddPo("EN",
          "msgid \"Base::+ infinite\"\nmsgstr \"+ infinity\"\n"
          "msgid \"Base::Untitled\"\nmsgstr \"overwritten?\"\n");

    CTexte t;
    t.LoadDefaults();
    // String table first, then the new PO keys in byte order, then the empty entry.
    EXPECT_EQ(Entries(t),
              (std::vector<std::pair<int, std::string>>{{60000, ""},
                                                        {60001, "Base::Untitled"},
                                                        {60002, "Base::+ infinite"},
                                                        {60003, "Base::C:\\temp"},
                                                        {60004, "Var::first line\\nsecond line"},
                                                        {0, ""}}));
    // An empty key cannot be looked up by name, so this entry is reached by its number.
    CText* missing = t.LookupById(60000);
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->GetTextRef(0), "<Übersetzung fehlt>");
    EXPECT_EQ(missing->GetTextRef(1), "<missing translation>");
    // A key of the string table keeps its texts; no resource overwrites them.
    CText* untitled = t.FindByKey("Base::Untitled");
    EXPECT_EQ(untitled->GetTextRef(0), "Unbenannt");
    EXPECT_EQ(untitled->GetTextRef(1), "Untitled");
    EXPECT_EQ(untitled->GetTextRef(2), "");
    // An entry this merge created takes the later languages' texts.
    CText* inf = t.FindByKey("Base::+ infinite");
    EXPECT_EQ(inf->GetTextRef(0), "+ unendlich");
    EXPECT_EQ(inf->GetTextRef(1), "+ infinity");
    // Only German for the others: the other four columns stay empty.
    CText* lines = t.FindByKey("Var::first line\nsecond line");
    // The key was given with a real line feed and still finds the entry stored with backslash and
    // n.
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->GetTextRef(0), "erste Zeile\nzweite Zeile");
    for (int c = 1; c < 5; ++c)
        EXPECT_EQ(lines->GetTextRef(c), "") << c;
    // Numbers from 60000 up do not count as user numbers.
    EXPECT_EQ(t.GetHighestUserNumber(), 0);
    // The result is a position in the array: 60000, 60001 and 60002 stand before it.
    EXPECT_EQ(t.IndexOfNumber(60003), 3);
    EXPECT_EQ(t.IndexOfNumber(12), -1);
}

TEST_F(Catalogue, UnterminatedResourceAddsNothingForThatLanguage) {
    AddString(15000, "\n<Übersetzung fehlt>\n<missing translation>\n\n\n");
    // The last msgstr has no closing quote. The whole resource is dropped for that, including
    // "Base::One", which is complete.
    AddPo("DE", "msgid \"Base::One\"\nmsgstr \"Eins\"\n\nmsgid \"Base::Two\"\nmsgstr \"Zw\n");
    AddPo("FR", "msgid \"Base::Three\"\nmsgstr \"Trois\"\n");
    CTexte t;
    t.LoadDefaults();
    EXPECT_EQ(t.FindByKey("Base::One"), nullptr);
    ASSERT_NE(t.FindByKey("Base::Three"), nullptr);
    // The refused German keys have used up no number: the first French key follows directly after
    // 60000.
    EXPECT_EQ(t.FindByKey("Base::Three")->GetNumber(), 60001);
    EXPECT_EQ(t.FindByKey("Base::Three")->GetTextRef(2), "Trois");
    EXPECT_EQ(t.FindByKey("Base::Three")->GetTextRef(0), "");
}

TEST_F(Catalogue, LookupsByKeyAndNumber) {
    AddString(15000, "Base::Untitled\nUnbenannt\nUntitled");
    // Backslash and n stay inside the key here; a real line feed would end it and start the German
    // text.
    AddString(15001, "Var::line one\\nline two");
    AddString(15002, "Base::Tabbed\tText\nMit Tab");
    CTexte t;
    t.LoadDefaults();
    struct Case {
        const char* text;
        int number;  // -1: not found
    } cases[] = {
        {"Base::Untitled", 60000},
        {"  Base::Untitled  ", 60000},  // trimmed retry
        {"Base::untitled", -1},
        {"", -1},
        {"Var::line one\nline two", 60001},   // LF looked up in stored form
        {"Var::line one\\nline two", 60001},  // already stored form
        {"Base::Tabbed\\tText", -1},          // the string table holds a real TAB
    };
    for (const auto& c : cases) {
        // A miss is a null pointer, turned into -1 so that one column of the table serves both
        // outcomes.
        CText* e = t.FindByKey(c.text);
        EXPECT_EQ(e ? e->GetNumber() : -1, c.number) << c.text;
    }
    EXPECT_EQ(t.LookupById(60002)->GetName(), "Base::Tabbed\tText");
    EXPECT_EQ(t.LookupById(61000), nullptr);
    EXPECT_EQ(t.LookupById(0), nullptr);  // the empty entry is not indexed
}

// A column without a text yields the part of the key after "::", with its escapes resolved:
// "Var::first\\nsecond" becomes two lines. Texts that are present are used as they are.
TEST_F(Catalogue, GetTextFallsBackToTheEnglishOfTheKey) {
    AddString(15000, "Var::first\\nsecond");
    AddString(15001, "Base::Quoted \\\"x\\\"\nZitat");
    AddString(15002, "::odd");
    AddString(15003, "NoContext");
    CTexte t;
    t.LoadDefaults();
    EXPECT_EQ(t.GetText(60000), "first\nsecond");
    EXPECT_EQ(t.GetText(60001), "Zitat");
    ASSERT_TRUE(t.SetLanguage(1));
    // The entry has a German text but no English one, so after the switch the key's own English
    // shows, its quotes unescaped.
    EXPECT_EQ(t.GetText(60001), "Quoted \"x\"");
    EXPECT_EQ(t.GetText(60002), "::odd");  // "::" at position 0 is not a context
    EXPECT_EQ(t.GetText(60003), "NoContext");
    // An unknown number gives an empty text, not an error.
    EXPECT_EQ(t.GetText(12345), "");
}

TEST_F(Catalogue, LanguageColumnAndViewHints) {
    coretest::FakeDocument doc;
    CTexte t;
    // The document has to answer this catalogue and the catalogue has to know the document. The
    // document is declared first, so it outlives the catalogue.
    doc.texts = &t;
    t.SetDocument(&doc);
    t.LoadDefaults();
    // Valid columns are 0 to 4; a refused one leaves the current column as it was.
    EXPECT_FALSE(t.SetLanguage(5));
    EXPECT_EQ(t.GetLanguage(), 0);
    EXPECT_TRUE(t.SetLanguage(-1));  // re-applies the current column
    EXPECT_TRUE(hints.empty());
    EXPECT_TRUE(t.SetLanguage(3));
    // The column is already 3, so the call succeeds without a second hint.
    EXPECT_TRUE(t.SetLanguage(3));
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].code, 8);
    EXPECT_TRUE(t.TryLock());  // the lock was given back
    t.Unlock();
}

// The key map must follow each rename: the old key is gone, the new one leads to the same object,
// and the views get a hint with the entry's number.
TEST_F(Catalogue, RenameKeepsTheKeyMapRight) {
    coretest::FakeDocument doc;
    AddString(15000, "Base::Built in\nEingebaut");
    AddPo("DE", "msgid \"Base::Old\"\nmsgstr \"Alt\"\nmsgid \"Base::Other\"\nmsgstr \"Anders\"\n");
    CTexte t;
    doc.texts = &t;
    t.SetDocument(&doc);
    t.LoadDefaults();
    CText* old = t.FindByKey("Base::Old");
    ASSERT_NE(old, nullptr);
    t.RenameText(old, "Base::New");
    EXPECT_EQ(t.FindByKey("Base::Old"), nullptr);
    EXPECT_EQ(t.FindByKey("Base::New"), old);
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0].code, 9);
    EXPECT_EQ(hints[0].number, old->GetNumber());
    // An empty name changes nothing; a key another entry holds is refused.
    t.RenameText(old, "");
    // Accepting this would leave two entries with one key, and a lookup could reach only one of
    // them.
    t.RenameText(old, "Base::Other");
    EXPECT_EQ(old->GetName(), "Base::New");
    EXPECT_EQ(t.FindByKey("Base::Other")->GetTextRef(0), "Anders");
    // The object core's unique naming reaches the catalogue for its entries.
    old->SetUniqueName("Base::Renamed");
    EXPECT_EQ(t.FindByKey("Base::Renamed"), old);
}

TEST_F(Catalogue, TranslationOfTheObjectCoreGoesThroughTheCatalogue) {
    // SetUp has emptied the resources, but this test needs the real base texts.
    AddBaseResources();
    coretest::FakeDocument doc;
    CTexte t;
    doc.texts = &t;
    t.SetDocument(&doc);
    t.LoadDefaults();
    CXObject obj;
    obj.SetDocument(&doc);
    // A number this large is shown as the word for infinite, which is looked up in the catalogue,
    // so the German text proves the whole path from object through document to catalogue.
    EXPECT_EQ(obj.FormatNumber(1e301, 2), "+ unendlich");
    EXPECT_EQ(obj.Translate("Textname: '%s'", "Texts"), "Textname: '%s'");
    EXPECT_NE(obj.GetTextId("- infinite"), 0);
    ASSERT_TRUE(t.SetLanguage(1));  // no English text: the English of the code
    EXPECT_EQ(obj.FormatNumber(-1e301, 2), "- infinite");
    // Entry 60000 does have an English text, so here the column is used and not the key.
    EXPECT_EQ(t.GetText(60000), "<missing translation>");
}

TEST_F(Catalogue, SearchComposesHits) {
    AddString(15000, "Base::Untitled\nUnbenannt");
    // This entry translates the description of a hit in a key, so the first search shows German
    // wording.
    AddString(15001, "Texts::Textname: '%s'\nName des Textes: '%s'");
    CTexte t;
    t.LoadDefaults();
    // An empty word is refused with false, whereas a search that finds nothing returns true with
    // an empty list, as at the end of this test.
    EXPECT_FALSE(t.Search(0, "", false, false));
    ASSERT_TRUE(t.Search(0, "untitled", false, true));
    ASSERT_EQ(t.GetSearchHits().size(), 1u);
    EXPECT_EQ(t.GetSearchHits()[0].title, "[60000] Base::Untitled");
    EXPECT_EQ(t.GetSearchHits()[0].description, "Name des Textes: 'Base::Untitled'");
    ASSERT_TRUE(t.Search(4, "Unbenannt", true, true));
    ASSERT_EQ(t.GetSearchHits().size(), 1u);
    // The catalogue has no entry for this description, so its wording stays English.
    EXPECT_EQ(t.GetSearchHits()[0].description, "Text: 'Unbenannt'");
    ASSERT_TRUE(t.Search(3, "Unbenannt", true, true));
    EXPECT_TRUE(t.GetSearchHits().empty());
}

TEST_F(Catalogue, ArchiveRoundTrip) {
    AddString(15000, "\n<Übersetzung fehlt>\n<missing translation>\n\n\n");
    AddPo("DE", "msgid \"Base::Po\"\nmsgstr \"Aus PO\"\n");
    CTexte a;
    a.LoadDefaults();
    // Shows that the extra text is stored as well, not only the key and the columns.
    a.LookupById(60001)->SetExtra("kept");
    std::vector<uint8_t> bytes;
    {
        platform::CArchive ar(bytes, platform::CArchive::store);
        a.Serialize(ar);
    }
    CTexte b;
    // The same resources are present while loading, so the merge meets keys it already has. It
    // must add nothing twice and renumber nothing.
    Load(b, bytes);
    EXPECT_EQ(Entries(b), Entries(a));
    EXPECT_EQ(b.LookupById(60001)->GetTextRef(0), "Aus PO");
    EXPECT_EQ(b.LookupById(60001)->GetExtra(), "kept");
    EXPECT_TRUE(b.LookupById(60001)->IsReadOnly());
    EXPECT_EQ(b.LookupById(60001)->GetParent(), &b);
}

// The second "Data::Pump" vanishes from the array and from the number lookup, so 13 finds nothing.
// Numbers are not closed up: "Data::Valve" stays 14.
TEST_F(Catalogue, LoadKeepsTheFirstOfTwoEntriesWithOneKey) {
    auto bytes =
        StoredCatalogue({Entry(12, "Data::Pump", "Pumpe"), Entry(13, "Data::Pump", "Zweite"),
                         Entry(14, "Data::Valve", "Ventil"), Entry(0, "")},
                        14);
    CTexte t;
    Load(t, bytes);
    EXPECT_EQ(Entries(t), (std::vector<std::pair<int, std::string>>{
                              {12, "Data::Pump"}, {14, "Data::Valve"}, {0, ""}}));
    EXPECT_EQ(t.FindByKey("Data::Pump")->GetTextRef(0), "Pumpe");
    EXPECT_EQ(t.LookupById(13), nullptr);
    EXPECT_EQ(t.GetHighestUserNumber(), 14);
    // User entries remain editable; the read-only mark belongs to numbers from 60000 up.
    EXPECT_FALSE(t.LookupById(12)->IsReadOnly());
}

TEST_F(Catalogue, LoadRefreshesBuiltInsAndNumbersNewEntries) {
    // The three strings stand for 60000 to 60002, while the stored document knows 60001 under
    // another key and lacks 60002.
    AddString(15000, "\n<Übersetzung fehlt>\n<missing translation>\n\n\n");
    AddString(15001, "Base::Now in the table\nJetzt in der Tabelle");
    AddString(15002, "Base::Also new\nAuch neu");
    AddPo("DE",
          "msgid \"Base::From po\"\nmsgstr \"Aus PO\"\nmsgid \"Base::Stored po\"\nmsgstr \"x\"\n");
    // A document of an older program: 60001 had another key, 60005 came from its PO resource.
    auto bytes = StoredCatalogue(
        {Entry(60000, "", "<Übersetzung fehlt>"), Entry(60001, "Base::Old key", "Alt"),
         Entry(60005, "Base::Stored po", "Gespeichert"), Entry(7, "Data::User", "Nutzer"),
         Entry(0, "")},
        60123);
    CTexte t;
    Load(t, bytes);
    // Built-ins come back read-only; 60001 is replaced from the string table, 60002 added
    // after it; the PO's new key is numbered after every built-in number loaded.
    EXPECT_TRUE(t.LookupById(60000)->IsReadOnly());
    EXPECT_EQ(t.LookupById(60001)->GetName(), "Base::Now in the table");
    EXPECT_EQ(t.LookupById(60002)->GetName(), "Base::Also new");
    EXPECT_EQ(t.FindByKey("Base::Old key"), nullptr);
    ASSERT_NE(t.FindByKey("Base::From po"), nullptr);
    // 60005 is the highest built-in number in the document, so the new key gets 60005 + 1,
    // although 60003 and 60004 are free.
    EXPECT_EQ(t.FindByKey("Base::From po")->GetNumber(), 60006);
    // A stored PO entry keeps its stored texts.
    EXPECT_EQ(t.FindByKey("Base::Stored po")->GetTextRef(0), "Gespeichert");
    // A stored highest user number of 60000 or more becomes the highest loaded user number.
    EXPECT_EQ(t.GetHighestUserNumber(), 7);
    // The built-in entries come first in order of number, then the user's, then the empty entry,
    // although the document stored them differently.
    EXPECT_EQ(Entries(t),
              (std::vector<std::pair<int, std::string>>{{60000, ""},
                                                        {60001, "Base::Now in the table"},
                                                        {60002, "Base::Also new"},
                                                        {60005, "Base::Stored po"},
                                                        {60006, "Base::From po"},
                                                        {7, "Data::User"},
                                                        {0, ""}}));
}

TEST_F(Catalogue, DamagedArchiveLeavesAnEmptyCatalogue) {
    auto bytes =
        StoredCatalogue({Entry(12, "Data::Pump", "Pumpe"), Entry(14, "Data::Valve", "Ventil")}, 14);
    // The first cut splits the two-byte schema number and the last one splits the highest user
    // number; the two others fall in between. Reading has to end with a failed archive each time.
    for (size_t cut : {size_t{1}, size_t{6}, bytes.size() / 2, bytes.size() - 1}) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + cut);
        platform::CArchive ar(part.data(), part.size());
        CTexte t;
        t.Serialize(ar);
        EXPECT_TRUE(ar.Failed()) << cut;
    }
}

}  // namespace
