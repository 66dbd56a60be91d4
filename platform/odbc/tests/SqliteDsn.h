#pragma once
// A folder with its own ODBC driver and data-source files while it lives: "Plant" on a
// SQLite file holding the tables "Alarms" and "Values1" and the view "Recent", and "Broken",
// whose driver library does not exist.

#include <filesystem>
#include <string>

namespace odbctest {

class SqliteDsn {
public:
    SqliteDsn();
    ~SqliteDsn();
    SqliteDsn(const SqliteDsn&) = delete;
    SqliteDsn& operator=(const SqliteDsn&) = delete;

    // Runs a statement on "Plant" through the driver; false when it fails.
    static bool Execute(const std::string& sql);
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace odbctest
