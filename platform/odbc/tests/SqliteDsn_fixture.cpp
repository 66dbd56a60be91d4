/*
 * Gives tests a private ODBC configuration: the constructor makes a temporary folder, writes the
 * driver and data-source files into it, points the driver manager there through environment
 * variables and then creates the tables and the view. Those variables belong to the whole process,
 * so only one object should live at a time. Execute is static and finds "Plant" through them, so
 * it relies on a living object.
 */
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "platform/odbc/tests/SqliteDsn.h"
#include "platform/os/SharedLibrary.h"

namespace odbctest {

SqliteDsn::SqliteDsn() {
    // The driver keeps what a connect allocates until it is unloaded; held loaded here, the leak
    // checker can name it (scripts/lsan.supp) instead of an unknown module.
    platform::LoadSharedLibrary(SQLITE_ODBC_DRIVER);
    // mkdtemp needs the six trailing X and writes the chosen name over them, hence a string of its
    // own that may be changed.
    std::string templ = (std::filesystem::temp_directory_path() / "quorvix-odbc-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("no temporary folder");
    dir_ = templ;
    const auto& dir = dir_;
    // The unnamed stream closes at the end of its statement, so the file is complete before the
    // first connect reads it.
    std::ofstream(dir / "odbcinst.ini")
        << "[SQLite3]\nDriver=" SQLITE_ODBC_DRIVER "\n"
        << "[Missing]\nDriver=" << (dir / "nope.so").string() << "\n";
    std::ofstream(dir / "odbc.ini")
        << "[Plant]\nDriver=SQLite3\nDatabase=" << (dir / "plant.db").string() << "\n"
        << "[Broken]\nDriver=Missing\n";
    ::setenv("ODBCSYSINI", dir.c_str(), 1);
    ::setenv("ODBCINI", (dir / "odbc.ini").c_str(), 1);
    // Possible only now: Execute connects by source name, which needs both files and both
    // variables.
    Execute("CREATE TABLE Values1 (name TEXT, value REAL)");
    Execute("CREATE TABLE Alarms (name TEXT)");
    Execute("CREATE VIEW Recent AS SELECT name FROM Alarms");
}

SqliteDsn::~SqliteDsn() {
    ::unsetenv("ODBCSYSINI");
    ::unsetenv("ODBCINI");
    // With an error code remove_all reports failures there and does not throw them out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool SqliteDsn::Execute(const std::string& sql) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool ok = false;
    std::string cs = "DSN=Plant;";
    // Nested so that each handle is released only if it was allocated, the innermost first.
    if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
            if (SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)cs.c_str(), SQL_NTS, nullptr,
                                               0, nullptr, SQL_DRIVER_NOPROMPT))) {
                if (SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
                    // ODBC commits each statement by default, so the change outlasts the
                    // disconnect below.
                    ok = SQL_SUCCEEDED(SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
                    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
                }
                SQLDisconnect(dbc);
            }
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    return ok;
}

}  // namespace odbctest
