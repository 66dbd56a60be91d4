// The binding dialog's plain logic: enabling, transfer, masking, splitting and the lists it
// fills from a real SQLite data source through the driver manager.

#include "server/Records.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/odbc/tests/SqliteDsn.h"
#include "ui/RecordsLogic.h"

using namespace quorvix;
using namespace quorvix::ui;

namespace {

// Checks the record dialog's logic without a dialog: FakeList and FakeMessages stand in for its
// list boxes and message boxes and keep what they are given. The RecordsLogic tests work on plain
// strings, records and forms and need no database. The RecordsOdbcTest tests go through the data
// sources that the SqliteDsn fixture sets up, one that connects and one that fails. A list starts
// out with a stale entry and with redraw on, so a fill has to switch redraw off, clear, add and
// switch redraw on again to pass.
class FakeList : public IFillList {
public:
    void SetRedraw(bool on) override { redraw = on; }
    void Clear() override { items.clear(); }
    // Fails the test when an entry arrives while redraw is still on.
    void Add(const std::string& text) override {
        EXPECT_FALSE(redraw);
        items.push_back(text);
    }
    // A sorted copy, so the expectations do not depend on the order in which the driver manager or
    // the driver reports names.
    std::vector<std::string> Sorted() const {
        auto s = items;
        std::sort(s.begin(), s.end());
        return s;
    }
    // Tells a list that was emptied from one that was not touched: the first ends with no items,
    // the second still holds "stale".
    std::vector<std::string> items{"stale"};
    bool redraw = true;
};

// Collects the texts, so a test can also prove that nothing was said.
class FakeMessages : public IRecordMessages {
public:
    void Show(const std::string& text) override { shown.push_back(text); }
    std::vector<std::string> shown;
};

// The result is false only for the blank text. A lone comma is true with an empty list, because
// empty parts are dropped: " a,,b, " gives a and b.
TEST(RecordsLogic, SplitTrimmed) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<std::string> list;
    } cases[] = {
        {"a, b ,c", true, {"a", "b", "c"}},
        {" a,,b, ", true, {"a", "b"}},
        {"single", true, {"single"}},
        {"  ", false, {}},
        {",", true, {}},
    };
    for (const auto& c : cases) {
        // The old entry must be gone in every case, also when the result is false.
        std::vector<std::string> list{"old"};
        EXPECT_EQ(SplitTrimmed(c.text, list, ','), c.ok) << c.text;
        EXPECT_EQ(list, c.list) << c.text;
    }
}

// The answer counts as found once the key is in it, even with empty braces or without the closing
// one. Without the key the list stays as it came in, so the caller can still show the driver's
// message.
TEST(RecordsLogic, BrowseAnswersGiveTheDatabases) {
    const std::string key = "DATABASE:Database=";
    struct Case {
        const char* output;
        bool ok;
        std::vector<std::string> list;
    } cases[] = {
        {"DATABASE:Database={a, b ,c};UID:User=?;", true, {"a", "b", "c"}},
        {"SERVER=x;DATABASE:Database={Hist};", true, {"Hist"}},
        {"DATABASE:Database={};", true, {}},
        {"DATABASE:Database={a,b", true, {"a", "b"}},  // cut short
        {"UID:User=?;", false, {"driver message"}},    // the diagnostic stays
        {"", false, {"driver message"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> list{"driver message"};
        EXPECT_EQ(TakeBrowseList(c.output, key, list), c.ok) << c.output;
        EXPECT_EQ(list, c.list) << c.output;
    }
}

TEST(RecordsLogic, EnablingFollowsTheStoredRecord) {
    // Turns the pairs into a map for lookup by control id. Without a record every control is off.
    auto state = [](const CRecord* r) {
        std::map<int, bool> m;
        for (auto [id, on] : RecordControlEnabling(r))
            m[id] = on;
        return m;
    };
    for (auto [id, on] : state(nullptr))
        EXPECT_FALSE(on) << id;

    // The expected maps are partial: only the listed controls are compared. Method 0 disables both
    // interval check boxes although both switches are set; method 1 enables the mirror box and
    // method 3 the record box. The interval field beside an enabled box follows its switch, so
    // method 1 with the mirror switch off gives box on, field off.
    struct Case {
        bool useFields;
        int method;
        bool mirrorOn, recordOn;
        std::map<int, bool> expect;
    } cases[] = {
        {false,
         0,
         true,
         true,
         {{kRecName, true},
          {kRecConnectedWith, true},
          {kRecConnectionText, true},
          {kRecDsn, false},
          {kRecPassword, false},
          {kRecDatabase, false},
          {kRecTable, true},
          {kRecUseFields, true},
          {kRecMirrorIntervalOn, false},
          {kRecRecordIntervalOn, false}}},
        {true,
         1,
         false,
         true,
         {{kRecConnectedWith, false},
          {kRecConnectionText, false},
          {kRecDsn, true},
          {kRecServer, true},
          {kRecDatabaseLabel, true},
          {kRecMirrorIntervalOn, true},
          {kRecMirrorInterval, false},
          {kRecMirrorSec, false},
          {kRecRecordIntervalOn, false}}},
        {true, 1, true, false, {{kRecMirrorInterval, true}, {kRecMirrorSec, true}}},
        {false,
         3,
         true,
         true,
         {{kRecMirrorIntervalOn, false},
          {kRecMirrorInterval, false},
          {kRecRecordIntervalOn, true},
          {kRecRecordInterval, true},
          {kRecRecordSec, true}}},
        {false, 3, true, false, {{kRecRecordIntervalOn, true}, {kRecRecordInterval, false}}},
    };
    for (const auto& c : cases) {
        CRecord r;
        r.m_useFields = c.useFields;
        r.m_method = c.method;
        r.m_mirrorIntervalOn = c.mirrorOn;
        r.m_recordIntervalOn = c.recordOn;
        auto got = state(&r);
        // at() throws for an id that the enabling does not report, so a control left out fails the
        // test as well.
        for (auto [id, on] : c.expect)
            EXPECT_EQ(got.at(id), on) << "control " << id << " method " << c.method;
    }
}

// The mask has eight stars whatever the password's length. In {a;}}b} the semicolon lies inside
// the braces and }} stands for one brace, so the value ends only at the last brace and is masked
// whole.
TEST(RecordsLogic, PasswordsAreMaskedAndAKeptMaskKeepsThem) {
    struct Case {
        const char* stored;
        const char* shown;
        const char* edited;  // null: as shown
        // Null here means the stored text comes back unchanged. The last case has no stored
        // password to put back, so the stars stay as typed.
        const char* kept;
    } cases[] = {
        {"DSN=P;UID=op;PWD=secret;", "DSN=P;UID=op;PWD=********;", nullptr, nullptr},
        {"DSN=P;pwd={a;}}b};X=1", "DSN=P;pwd=********;X=1", "DSN=Q;pwd=********;X=1",
         "DSN=Q;pwd={a;}}b};X=1"},
        {"DSN=P;PWD=secret", "DSN=P;PWD=********", "DSN=P;PWD=new", "DSN=P;PWD=new"},
        {"DSN=P;PWD=;", "DSN=P;PWD=;", nullptr, "DSN=P;PWD=;"},
        {"DSN=P;", "DSN=P;", "DSN=P;PWD=********", "DSN=P;PWD=********"},
    };
    for (const auto& c : cases) {
        std::string shown = MaskConnectionText(c.stored);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(shown.find("secret"), std::string::npos);
        const std::string edited = c.edited ? c.edited : shown;
        EXPECT_EQ(UnmaskConnectionText(edited, c.stored), c.kept ? c.kept : c.stored) << c.stored;
    }
}

// The two new records are called NewRecord and NewRecord1. The form asks for the second name, so
// the first record ends up as NewRecord2.
TEST(RecordsLogic, SavingRenamesAndRefusesBadIntervals) {
    CRecords records;
    CRecord* a = records.NewRecord();
    records.NewRecord();
    a->m_password = "pw";
    a->m_connectionText = "DSN=P;PWD=pw;";
    RecordForm form = LoadRecordForm(*a);
    EXPECT_EQ(form.connectionText, "DSN=P;PWD=********;");
    EXPECT_EQ(form.mirrorInterval, "0");

    struct Case {
        const char* mirror;
        const char* record;
        bool ok;
        // The control whose text was refused; 0 when saving worked. 99999999999 is refused because
        // it does not fit into 32 bits, "1x" because of the trailing letter.
        int failed;
    } cases[] = {
        {"-1", "0", false, kRecMirrorInterval},
        {"1x", "0", false, kRecMirrorInterval},
        {"", "0", false, kRecMirrorInterval},
        {"5", "99999999999", false, kRecRecordInterval},
        {" 5 ", "60", true, 0},
    };
    for (const auto& c : cases) {
        form.name = "NewRecord1";  // taken: a variant
        form.mirrorInterval = c.mirror;
        form.recordInterval = c.record;
        form.method = 3;
        int failed = 0;
        EXPECT_EQ(SaveRecordForm(records, *a, form, &failed), c.ok) << c.mirror;
        EXPECT_EQ(failed, c.failed);
        // A refused form changes nothing, not even the name and method, which were valid. The
        // later cases therefore start from the same record.
        if (!c.ok) {
            EXPECT_EQ(a->GetName(), "NewRecord");
            EXPECT_EQ(a->m_method, 0);
        }
    }
    EXPECT_EQ(a->GetName(), "NewRecord2");
    EXPECT_EQ(records.FindByName("NewRecord2"), a);
    EXPECT_EQ(a->m_mirrorInterval, 5u);
    EXPECT_EQ(a->m_recordInterval, 60u);
    // The form carried the masked text, and saving put the stored password back in place of the
    // stars.
    EXPECT_EQ(a->m_connectionText, "DSN=P;PWD=pw;");
}

class RecordsOdbcTest : public ::testing::Test {
protected:
    // Built anew for each test, since gtest makes a new fixture object every time.
    odbctest::SqliteDsn dsn;
};

TEST_F(RecordsOdbcTest, ListsFromARealDataSource) {
    FakeList sources;
    // "Broken" is listed too: naming the data sources does not connect to them.
    FillDataSources(sources);
    EXPECT_TRUE(sources.redraw);
    EXPECT_EQ(sources.Sorted(), (std::vector<std::string>{"Broken", "Plant"}));

    CRecord plant;
    // Makes the record connect through its separate fields, here m_dsn; otherwise its connection
    // text is used.
    plant.m_useFields = true;
    plant.m_dsn = "Plant";
    FakeList tables;
    FakeMessages messages;
    FillTables(tables, &plant, messages);
    EXPECT_TRUE(tables.redraw);
    EXPECT_EQ(tables.Sorted(), (std::vector<std::string>{"Alarms", "Values1"}));
    EXPECT_TRUE(messages.shown.empty());

    // SQLite's driver cannot browse: its diagnostic is the only entry.
    FakeList databases;
    FillDatabases(databases, &plant);
    ASSERT_EQ(databases.items.size(), 1u);
    EXPECT_FALSE(databases.items[0].empty());
    std::vector<std::string> list;
    EXPECT_FALSE(BrowseDatabaseList("DSN=Plant;", "DATABASE:Database=", list));
    // FillDatabases() shows just what the failed browse left in the list.
    EXPECT_EQ(list, databases.items);
}

TEST_F(RecordsOdbcTest, FailuresLeaveTheListsEmpty) {
    struct Case {
        bool useFields;
        const char* dsn;
        const char* text;
    } cases[] = {
        {true, "Broken", ""},                      // a driver library that is missing
        {true, "Nowhere", ""},                     // no such data source
        {true, "", ""},                            // no string at all
        {false, "", ""},                           // neither
        {false, "", "DSN=Plant;UID={o;p};PWD=x"},  // connects; the tables are there
    };
    for (const auto& c : cases) {
        CRecord r;
        r.m_useFields = c.useFields;
        r.m_dsn = c.dsn;
        r.m_connectionText = c.text;
        FakeList tables, databases;
        FakeMessages messages;
        FillTables(tables, &r, messages);
        FillDatabases(databases, &r);
        // A connection that fails is not reported through the messages; the table list merely
        // stays empty.
        EXPECT_TRUE(messages.shown.empty());
        if (*c.text)
            EXPECT_EQ(tables.Sorted(), (std::vector<std::string>{"Alarms", "Values1"}));
        else
            EXPECT_TRUE(tables.items.empty()) << c.dsn;
        // At most one entry, because a driver's diagnostic may stand where the databases would.
        EXPECT_LE(databases.items.size(), 1u) << c.dsn;
        EXPECT_TRUE(tables.redraw && databases.redraw);
    }
    FakeList none;
    FakeMessages messages;
    FillTables(none, nullptr, messages);
    // The stale entry survives, so a null record makes the fill return before it clears the list.
    EXPECT_EQ(none.items, std::vector<std::string>{"stale"});  // nothing without a record
}

}  // namespace

namespace {

// The password a}b;c contains both characters that matter in a connection string, the brace and
// the semicolon, and has to get through whole.
TEST_F(RecordsOdbcTest, OurConnectionDialogConnects) {
    struct Case {
        const char* dsn;
        const char* user;
        const char* password;
        bool ok;
    } cases[] = {
        {"Plant", "op", "a}b;c", true},
        {"Plant", "", "", true},
        {"Broken", "op", "", false},
        {"", "op", "", false},
    };
    for (const auto& c : cases) {
        // Exactly one of the two is filled: the completed connection text on success, the error
        // otherwise.
        std::string completed, error;
        EXPECT_EQ(ConnectDataSource(c.dsn, c.user, c.password, "", completed, error), c.ok)
            << c.dsn;
        if (c.ok) {
            EXPECT_NE(completed.find("DSN=Plant"), std::string::npos) << completed;
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_TRUE(completed.empty());
            EXPECT_FALSE(error.empty());
        }
    }
}

}  // namespace
