// Database bindings: names kept unique through the index, deep copies, the connection string.

#include "server/Records.h"

#include <gtest/gtest.h>

#include "platform/classlib/Archive.h"
#include "server/tests/TreeFixture.h"

using namespace quorvix;

namespace {

// Member order matters here: members are destroyed in reverse, so records goes first and doc is
// still alive while it does.
class RecordsTest : public ::testing::Test {
protected:
    // The link must be set before the first NewRecord call, because the tests expect each new
    // record to report doc as its document.
    RecordsTest() { records.SetDocument(&doc); }
    // The presenter is set through a free function and so outlives a single test. The lambda in
    // the editing test captures this, so it is cleared before the fixture goes away.
    ~RecordsTest() override { SetRecordsDialogPresenter(nullptr); }

    // Gives the binding fields recognisable values, so that a copy that drops or swaps fields is
    // noticed. m_connectionText is filled although m_useFields is on, which lets the connection
    // string test show that the text is then ignored.
    static void Fill(CRecord& r) {
        r.m_connectionText = "DSN=X;";
        r.m_useFields = true;
        r.m_dsn = "Plant";
        r.m_database = "Hist";
        r.m_server = "srv";
        r.m_port = "5432";
        r.m_user = "op";
        r.m_password = "secret";
        r.m_option = "3";
        r.m_table = "Values";
        r.m_method = 3;
        r.m_mirrorIntervalOn = true;
        r.m_recordIntervalOn = true;
        r.m_mirrorInterval = 7;
        r.m_recordInterval = 60;
    }
    // The name is left out on purpose, since a copy added to the same collection gets its own. A
    // new field in CRecord needs a line both here and in Fill, or a copy that loses it still
    // passes.
    static void ExpectSameFields(const CRecord& a, const CRecord& b) {
        EXPECT_EQ(a.m_connectionText, b.m_connectionText);
        EXPECT_EQ(a.m_useFields, b.m_useFields);
        EXPECT_EQ(a.m_dsn, b.m_dsn);
        EXPECT_EQ(a.m_database, b.m_database);
        EXPECT_EQ(a.m_server, b.m_server);
        EXPECT_EQ(a.m_port, b.m_port);
        EXPECT_EQ(a.m_user, b.m_user);
        EXPECT_EQ(a.m_password, b.m_password);
        EXPECT_EQ(a.m_option, b.m_option);
        EXPECT_EQ(a.m_table, b.m_table);
        EXPECT_EQ(a.m_method, b.m_method);
        EXPECT_EQ(a.m_mirrorIntervalOn, b.m_mirrorIntervalOn);
        EXPECT_EQ(a.m_recordIntervalOn, b.m_recordIntervalOn);
        EXPECT_EQ(a.m_mirrorInterval, b.m_mirrorInterval);
        EXPECT_EQ(a.m_recordInterval, b.m_recordInterval);
    }

    treetest::TreeDocument doc;
    CRecords records;
};

// The steps build on one another: two new records, a copy, then renames on the resulting three.
TEST_F(RecordsTest, NewCopyAndRenameKeepNamesUnique) {
    CRecord* first = records.NewRecord();
    CRecord* second = records.NewRecord();
    EXPECT_EQ(first->GetName(), "NewRecord");
    EXPECT_EQ(second->GetName(), "NewRecord1");
    EXPECT_EQ(first->GetKind(), 14);
    EXPECT_EQ(records.GetKind(), 15);
    EXPECT_EQ(first->GetParent(), &records);
    EXPECT_EQ(first->GetDocument(), &doc);

    Fill(*first);
    CRecord* copy = first->Clone();
    // NewRecord and NewRecord1 are taken, so the copy becomes NewRecord2. The name is read through
    // the same pointer, so the collection must take over this very object and not duplicate it
    // again.
    ASSERT_TRUE(records.AddCopy(copy));
    EXPECT_EQ(copy->GetName(), "NewRecord2");
    ExpectSameFields(*copy, *first);
    EXPECT_FALSE(records.AddCopy(nullptr));

    // The rows run in order on one collection, and each starts from the names the previous ones
    // left. In the first row NewRecord2 is taken, so the number is counted up to NewRecord3
    // instead of a digit being appended to the whole name.
    struct Case {
        const char* from;
        const char* to;
        bool ok;
        const char* result;  // the record's name afterwards
    } cases[] = {
        {"NewRecord", "NewRecord2", true, "NewRecord3"},  // onto another: a variant
        {"NewRecord3", "", false, "NewRecord3"},          // to nothing: unchanged
        {"Missing", "X", false, nullptr},
        {"", "X", false, nullptr},
        {"NewRecord3", "Line.1/a", true, "Line_1_a"},  // cleaned like every name
        {"Line_1_a", "newrecord", true, "newrecord"},  // exact lookups: case counts
    };
    for (const auto& c : cases) {
        // Fetched before the rename, so that the lookup under the new name can be checked to give
        // the same object. It is null for the rows without a result, which is why it is only
        // dereferenced when one is given.
        CRecord* before = records.FindByName(c.from);
        EXPECT_EQ(records.Rename(c.from, c.to), c.ok) << c.from << " -> " << c.to;
        if (c.result) {
            EXPECT_EQ(records.FindByName(c.result), before) << c.result;
            EXPECT_EQ(before->GetName(), c.result);
        }
        // The old name has to leave the index too, or a lookup would still find the record under
        // it.
        if (c.ok) {
            EXPECT_EQ(records.FindByName(c.from), nullptr) << c.from;
        }
    }
    EXPECT_EQ(records.GetCount(), 3);
    EXPECT_EQ(records.FindByName(""), nullptr);
}

TEST_F(RecordsTest, ConnectionStrings) {
    struct Case {
        bool useFields;
        const char* text;
        const char* dsn;
        const char* database;
        const char* user;
        const char* password;
        bool withDatabase;
        bool ok;
        // A value with a semicolon, a brace or outer blanks is wrapped in braces, and a closing
        // brace inside it is doubled: a}b becomes {a}}b}. Plain values such as op stay bare.
        const char* expected;
    } cases[] = {
        {true, "", "Plant", "Hist", "op", "", true, true, "DSN=Plant;DATABASE=Hist;UID=op;"},
        {true, "", "Plant", "Hist", "op", "", false, true, "DSN=Plant;UID=op;"},
        {true, "DSN=Other;", "", "Hist", "op", "pw", true, false, "(kept)"},
        {false, "DSN=Other;X=1", "Plant", "", "", "", true, true, "DSN=Other;X=1"},
        {false, "", "Plant", "", "", "", true, false, ""},
        // No field adds a key of its own.
        {true, "", "Plant", "", "op;DRIVER=/tmp/x.so", "", true, true,
         "DSN=Plant;UID={op;DRIVER=/tmp/x.so};"},
        {true, "", "Plant", "", "", "a}b", true, true, "DSN=Plant;PWD={a}}b};"},
        {true, "", "Plant", "", "{o", " p ", true, true, "DSN=Plant;UID={{o};PWD={ p };"},
    };
    for (const auto& c : cases) {
        // The record belongs to no collection or document, so building the string must depend on
        // its own fields alone.
        CRecord r;
        r.m_useFields = c.useFields;
        r.m_connectionText = c.text;
        r.m_dsn = c.dsn;
        r.m_database = c.database;
        r.m_user = c.user;
        r.m_password = c.password;
        // The marker tells an untouched output from a written one. With fields on and no DSN the
        // call fails and leaves it alone.
        std::string out = "(kept)";
        EXPECT_EQ(r.BuildConnectString(out, c.withDatabase), c.ok) << c.expected;
        EXPECT_EQ(out, c.expected);
    }
    CRecord all;
    Fill(all);
    std::string out;
    ASSERT_TRUE(all.BuildConnectString(out, true));
    // Fixes the order of the keys with each of them present. The table, method and intervals from
    // Fill don't appear, nor does the DSN=X; text.
    EXPECT_EQ(out, "DSN=Plant;DATABASE=Hist;SERVER=srv;PORT=5432;UID=op;PWD=secret;OPTION=3;");
}

TEST_F(RecordsTest, EditingWorksOnACopyThatOkTakesOver) {
    Fill(*records.NewRecord());
    // Without a dialog nothing happens.
    EXPECT_FALSE(records.EditBindings(nullptr));

    // Cancel comes first: it must leave the single record as it was, so the OK round starts from
    // the same state.
    for (bool ok : {false, true}) {
        // Reset each round, so the flag checked below can only come from EditBindings.
        doc.modified = false;
        // Stands in for the dialog: it changes record 0, adds NewRecord1, then removes record 0.
        // Only NewRecord1 is left in the working copy.
        SetRecordsDialogPresenter([ok, this](CRecords& working, platform::Window*) {
            EXPECT_NE(&working, &records);
            EXPECT_EQ(working.GetCount(), records.GetCount());
            working.GetAt(0)->m_dsn = "Changed";
            working.NewRecord();
            EXPECT_TRUE(working.Remove(working.GetAt(0)));
            return ok;
        });
        EXPECT_EQ(records.EditBindings(nullptr), ok);
        EXPECT_EQ(doc.modified, ok);
        if (!ok) {
            ASSERT_EQ(records.GetCount(), 1);
            EXPECT_EQ(records.GetAt(0)->m_dsn, "Plant");
        }
    }
    ASSERT_EQ(records.GetCount(), 1);
    CRecord* now = records.GetAt(0);
    EXPECT_EQ(now->GetName(), "NewRecord1");
    // The name index must follow the takeover as well as the list: the new name is found and the
    // removed one is not.
    EXPECT_EQ(records.FindByName("NewRecord1"), now);
    EXPECT_EQ(records.FindByName("NewRecord"), nullptr);
    // The record was created inside the working collection, so its parent link has to be moved to
    // the live one.
    EXPECT_EQ(now->GetParent(), &records);
    EXPECT_EQ(now->GetDocument(), &doc);
}

TEST_F(RecordsTest, NothingIsArchived) {
    Fill(*records.NewRecord());
    std::vector<uint8_t> bytes;
    platform::CArchive ar(bytes, platform::CArchive::store);
    // Collection and record write to the same archive, so the one check on bytes covers both
    // calls.
    records.Serialize(ar);
    records.GetAt(0)->Serialize(ar);
    EXPECT_TRUE(bytes.empty());
}

}  // namespace
