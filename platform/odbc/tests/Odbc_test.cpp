#include "platform/odbc/Odbc.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "testkit/TempRoot.h"

using namespace platform::odbc;

namespace {

// A data root with its own driver and data-source files: "Plant" on a SQLite file with two
// tables, "Broken" naming a driver library that does not exist.
class OdbcTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto dir = root_.path();
        std::ofstream(dir / "odbcinst.ini")
            << "[SQLite3]\nDriver=" SQLITE_ODBC_DRIVER "\n"
            << "[Missing]\nDriver=" << (dir / "nope.so").string() << "\n";
        std::ofstream(dir / "odbc.ini")
            << "[Plant]\nDriver=SQLite3\nDatabase=" << (dir / "plant.db").string() << "\n"
            << "[Broken]\nDriver=Missing\n";
        ::setenv("ODBCSYSINI", dir.c_str(), 1);
        ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
        Execute("CREATE TABLE Values1 (name TEXT, value REAL)");
        Execute("CREATE TABLE Alarms (name TEXT)");
        Execute("CREATE VIEW Recent AS SELECT name FROM Alarms");
    }
    void TearDown() override {
        ::unsetenv("ODBCSYSINI");
        ::unsetenv("ODBCINI");
    }

    // Through the same driver, so the file is the driver's own.
    static void Execute(const std::string& sql) {
        SQLHENV env = SQL_NULL_HENV;
        SQLHDBC dbc = SQL_NULL_HDBC;
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)));
        std::string cs = "DSN=Plant;";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)));
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }

    testkit::TempRoot root_;
};

TEST_F(OdbcTest, ListsTheDataSourcesOfTheRoot) {
    auto names = DataSources();
    EXPECT_NE(std::find(names.begin(), names.end(), "Plant"), names.end());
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
    std::sort(t.names.begin(), t.names.end());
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
    EXPECT_EQ(b.diagnostic.state, "IM001");
    EXPECT_FALSE(b.diagnostic.message.empty());
}

}  // namespace
