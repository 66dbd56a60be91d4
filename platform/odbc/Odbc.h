#pragma once
// The ODBC driver manager, behind a small face: every call allocates its own handles and
// releases them on every path, so callers never hold a handle.

#include <string>
#include <vector>

namespace platform::odbc {

enum class Result { Success, SuccessWithInfo, NeedData, NoData, Error, InvalidHandle, Other };

// Success or success with information.
bool Succeeded(Result r);

struct Diagnostic {
    std::string state;    // SQLSTATE, five characters; empty when there was none
    std::string message;  // at most 254 bytes
};

// The names of the installed data sources, in the driver manager's order, empty ones left out.
std::vector<std::string> DataSources();

struct Connection {
    Result result = Result::Other;
    std::string completed;  // the completed connection string on success
    Diagnostic diagnostic;
};

// Connects without prompt (login time-out 5 s), takes the completed string and disconnects.
Connection Connect(const std::string& connect);

struct Browse {
    Result result = Result::Other;
    std::string output;     // what the driver answered (up to 10239 bytes)
    Diagnostic diagnostic;  // the first diagnostic when the call did not succeed plainly
};

// One step of a browse connection; the connection is closed again afterwards.
Browse BrowseConnect(const std::string& connect);

struct Tables {
    Result connect = Result::Other;  // the connection's result
    Diagnostic connectDiagnostic;
    Result allocate = Result::Other;  // the statement's allocation, once connected
    Diagnostic allocateDiagnostic;    // the connection's diagnostic after that allocation
    Result query = Result::Other;     // the table query, once a statement exists
    std::vector<std::string> names;   // tables of type TABLE, when the query succeeded
};

// The tables of the database the string connects to (no prompt, login time-out 5 s).
Tables ListTables(const std::string& connect);

}  // namespace platform::odbc
