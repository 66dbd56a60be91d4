/*
 * Exercises the ODBC functions through the real driver manager and a SQLite driver. Each test gets
 * its own SqliteDsn, which supplies one working data source and one whose driver cannot load, so
 * success and failure both come from real calls.
 */
#include "platform/odbc/Odbc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/odbc/tests/SqliteDsn.h"

using namespace platform::odbc;

namespace {

class OdbcTest : public ::testing::Test {
protected:
    // Proves that the driver and the tables work before a test body runs; otherwise tests that
    // expect a failure could pass merely because nothing works.
    void SetUp() override { ASSERT_TRUE(dsn_.Execute("SELECT 1 FROM Alarms")); }
    odbctest::SqliteDsn dsn_;
};

TEST_F(OdbcTest, ListsTheDataSourcesOfTheRoot) {
    auto names = DataSources();
    EXPECT_NE(std::find(names.begin(), names.end(), "Plant"), names.end());
    // Listed although its driver library is missing: listing reads the configuration and loads no
    // driver.
    EXPECT_NE(std::find(names.begin(), names.end(), "Broken"), names.end());
}

TEST_F(OdbcTest, ConnectsWithoutPromptAndCompletesTheString) {
    struct Case {
        const char* connect;
        bool ok;
    } cases[] = {
        {"DSN=Plant;", true},
        // Braces quote a value that holds the separator or a closing brace.
        {"DSN=Plant;UID={o;p};PWD={a}}b};", true},
        {"DSN=NoSuchSource;", false},
        {"DSN=Broken;", false},
    };
    for (const auto& c : cases) {
        auto r = Connect(c.connect);
        EXPECT_EQ(Succeeded(r.result), c.ok) << c.connect;
        if (c.ok) {
            EXPECT_NE(r.completed.find("DSN=Plant"), std::string::npos) << r.completed;
            EXPECT_NE(r.completed.find("PWD="), std::string::npos) << r.completed;
        } else {
            EXPECT_TRUE(r.completed.empty());
            EXPECT_FALSE(r.diagnostic.state.empty()) << c.connect;
        }
    }
}

TEST_F(OdbcTest, ListsOnlyTheTables) {
    auto t = ListTables("DSN=Plant;");
    EXPECT_TRUE(Succeeded(t.connect));
    EXPECT_EQ(t.allocate, Result::Success);
    EXPECT_EQ(t.query, Result::Success);
    // Sorted here, so the test does not depend on the order in which the driver lists tables.
    std::sort(t.names.begin(), t.names.end());
    // The view "Recent" must be absent, as only the type TABLE is asked for.
    EXPECT_EQ(t.names, (std::vector<std::string>{"Alarms", "Values1"}));
}

TEST_F(OdbcTest, FailuresLeaveEveryListEmpty) {
    for (const char* cs : {"DSN=Broken;", "DSN=NoSuchSource;", "", "DRIVER={Missing};"}) {
        auto t = ListTables(cs);
        EXPECT_FALSE(Succeeded(t.connect)) << cs;
        EXPECT_TRUE(t.names.empty()) << cs;
        auto b = BrowseConnect(cs);
        EXPECT_NE(b.result, Result::Success) << cs;
    }
}

TEST_F(OdbcTest, BrowsingTheSqliteDriverAnswersItsDiagnostic) {
    auto b = BrowseConnect("DSN=Plant;");
    EXPECT_EQ(b.result, Result::Error);
    // The driver manager's state for a function the driver does not support.
    EXPECT_EQ(b.diagnostic.state, "IM001");
    EXPECT_FALSE(b.diagnostic.message.empty());
}

}  // namespace
