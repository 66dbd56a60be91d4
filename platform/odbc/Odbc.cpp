/*
 * Wraps the ODBC driver manager in functions that each build an environment and, where needed, a
 * connection and a statement, use them once and release them before returning. Results go back as
 * plain structs: ToResult narrows the return code, and Diagnose copies the first diagnostic record
 * while its handle still lives. The calls share no handles. Inside each the order counts: the ODBC
 * version is set before a connection is allocated, and handles are declared parent first, so that
 * they are destroyed child first.
 */
#include "platform/odbc/Odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cstring>

namespace platform::odbc {

namespace {

// In seconds, and of type SQLULEN because the number itself travels in the pointer argument of
// SQLSetConnectAttr.
constexpr SQLULEN kLoginTimeout = 5;

Result ToResult(SQLRETURN rc) {
    switch (rc) {
        case SQL_SUCCESS:
            return Result::Success;
        case SQL_SUCCESS_WITH_INFO:
            return Result::SuccessWithInfo;
        case SQL_NEED_DATA:
            return Result::NeedData;
        case SQL_NO_DATA:
            return Result::NoData;
        case SQL_ERROR:
            return Result::Error;
        case SQL_INVALID_HANDLE:
            return Result::InvalidHandle;
        default:
            return Result::Other;
    }
}

// One handle, freed (and a connection closed) when it goes.
class Handle {
public:
    Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
        if (SQLAllocHandle(type, parent, &h_) != SQL_SUCCESS &&
            type != SQL_HANDLE_STMT)  // a statement may come with information
            h_ = SQL_NULL_HANDLE;
    }
    ~Handle() {
        if (h_ == SQL_NULL_HANDLE)
            return;
        // ODBC refuses to free a connection handle that is still connected, so the disconnect has
        // to come first.
        if (connected_)
            SQLDisconnect(h_);
        SQLFreeHandle(type_, h_);
    }
    // A copy would free the same handle a second time.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    SQLHANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != SQL_NULL_HANDLE; }
    void SetConnected() { connected_ = true; }

private:
    SQLSMALLINT type_;
    SQLHANDLE h_ = SQL_NULL_HANDLE;
    bool connected_ = false;
};

// Gives an empty Diagnostic for a null handle or when there is no record. Call it straight after
// the call that failed: the next ODBC call on the same handle discards the records.
Diagnostic Diagnose(SQLSMALLINT type, SQLHANDLE h) {
    Diagnostic d;
    if (h == SQL_NULL_HANDLE)
        return d;
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[255] = {};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
    if (!SQL_SUCCEEDED(rc))
        return d;
    // The lengths are measured in the buffers and not taken from len, which reports the full text
    // even when it was cut: a message of 400 bytes sets len to 400 but leaves 254 here.
    d.state.assign(reinterpret_cast<char*>(state), strnlen(reinterpret_cast<char*>(state), 5));
    d.message.assign(reinterpret_cast<char*>(text),
                     strnlen(reinterpret_cast<char*>(text), sizeof text - 1));
    return d;
}

// An environment for ODBC 3; empty when it cannot be had.
bool Prepare(Handle& env) {
    return env && SQL_SUCCEEDED(SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION,
                                              reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
}

// ODBC declares its input text as non-const. The pointer holds only as long as the string lives
// unchanged.
SQLCHAR* In(const std::string& s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str()));
}

// Connects without prompt; fills the completed string on success.
Result DriverConnect(Handle& dbc, const std::string& connect, std::string* completed) {
    // The length is passed as a 16-bit SQLSMALLINT. A string of 65533 bytes, for one, would turn
    // into -3, which ODBC reads as SQL_NTS.
    if (connect.size() > SHRT_MAX)
        return Result::Error;
    // The login time-out acts only when set before the connect. Its result is ignored, so a driver
    // without this attribute can still connect.
    SQLSetConnectAttr(dbc.get(), SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(kLoginTimeout), 0);
    SQLCHAR out[1025] = {};
    SQLSMALLINT outLen = 0;
    SQLRETURN rc =
        SQLDriverConnect(dbc.get(), nullptr, In(connect), static_cast<SQLSMALLINT>(connect.size()),
                         out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc)) {
        // Marked only after a successful connect, so that the destructor disconnects just what was
        // connected.
        dbc.SetConnected();
        if (completed)
            completed->assign(reinterpret_cast<char*>(out),
                              strnlen(reinterpret_cast<char*>(out), sizeof out - 1));
    }
    return ToResult(rc);
}

}  // namespace

bool Succeeded(Result r) {
    return r == Result::Success || r == Result::SuccessWithInfo;
}

std::vector<std::string> DataSources() {
    std::vector<std::string> names;
    Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!Prepare(env))
        return names;
    // The environment keeps the position in the list, so one environment has to serve the whole
    // loop.
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLCHAR name[256] = {};
        SQLCHAR description[256] = {};
        SQLSMALLINT nameLen = 0, descLen = 0;
        if (SQLDataSources(env.get(), direction, name, sizeof name, &nameLen, description,
                           sizeof description, &descLen) != SQL_SUCCESS)
            break;
        direction = SQL_FETCH_NEXT;
        std::string n(reinterpret_cast<char*>(name),
                      strnlen(reinterpret_cast<char*>(name), sizeof name - 1));
        if (!n.empty())
            names.push_back(std::move(n));
    }
    return names;
}

Connection Connect(const std::string& connect) {
    Connection c;
    Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!Prepare(env))
        return c;
    Handle dbc(SQL_HANDLE_DBC, env.get());
    if (!dbc)
        return c;
    c.result = DriverConnect(dbc, connect, &c.completed);
    // Success with information is diagnosed too, so a warning can stand beside a completed string.
    if (c.result != Result::Success)
        c.diagnostic = Diagnose(SQL_HANDLE_DBC, dbc.get());
    return c;
}

Browse BrowseConnect(const std::string& connect) {
    Browse b;
    Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!Prepare(env))
        return b;
    Handle dbc(SQL_HANDLE_DBC, env.get());
    // The result stays Other with an empty diagnostic here, as no ODBC call has been made that
    // could be asked about.
    if (!dbc || connect.size() > SHRT_MAX)
        return b;
    // Zero-filled, so the output reads as empty when the driver writes nothing.
    std::vector<SQLCHAR> out(10240);
    SQLSMALLINT outLen = 0;
    SQLRETURN rc =
        SQLBrowseConnect(dbc.get(), In(connect), static_cast<SQLSMALLINT>(connect.size()),
                         out.data(), static_cast<SQLSMALLINT>(out.size()), &outLen);
    b.result = ToResult(rc);
    // A browse that needs more data, like one that completed, holds the connection until it
    // is closed; closing an unconnected one only answers an error.
    dbc.SetConnected();
    // SQL_NEED_DATA comes here as well, though it is the normal answer of an unfinished browse.
    if (rc != SQL_SUCCESS)
        b.diagnostic = Diagnose(SQL_HANDLE_DBC, dbc.get());
    b.output.assign(reinterpret_cast<char*>(out.data()),
                    strnlen(reinterpret_cast<char*>(out.data()), out.size() - 1));
    return b;
}

// Goes through three stages, connect, allocate and query, each with its own result. A stage that
// was not reached keeps Other, which shows the caller where it stopped.
Tables ListTables(const std::string& connect) {
    Tables t;
    Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
    if (!Prepare(env))
        return t;
    Handle dbc(SQL_HANDLE_DBC, env.get());
    if (!dbc)
        return t;
    t.connect = DriverConnect(dbc, connect, nullptr);
    if (!Succeeded(t.connect)) {
        t.connectDiagnostic = Diagnose(SQL_HANDLE_DBC, dbc.get());
        return t;
    }
    SQLHANDLE raw = SQL_NULL_HANDLE;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, dbc.get(), &raw);
    t.allocate = ToResult(rc);
    // Asked of the connection, since a failed allocation leaves no statement to ask.
    if (rc != SQL_SUCCESS)
        t.allocateDiagnostic = Diagnose(SQL_HANDLE_DBC, dbc.get());
    if (!SQL_SUCCEEDED(rc) || raw == SQL_NULL_HANDLE)
        return t;
    // Freed before the connection closes.
    struct Stmt {
        SQLHANDLE h;
        ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    } stmt{raw};
    // The type list filters out views and system tables; the null catalog, schema and name
    // patterns do not narrow the search.
    static const std::string kType = "'TABLE'";
    rc = SQLTables(stmt.h, nullptr, 0, nullptr, 0, nullptr, 0, In(kType),
                   static_cast<SQLSMALLINT>(kType.size()));
    t.query = ToResult(rc);
    if (!SQL_SUCCEEDED(rc))  // a warning still gives the list
        return t;
    SQLCHAR cols[5][256] = {};
    SQLLEN lens[5] = {};
    // SQLTables answers catalog, schema, name, type and remarks in this order, so index 2 is the
    // table name. Its 128 bytes include the terminator, which leaves 127 for the name.
    const SQLLEN sizes[5] = {128, 128, 128, 128, 255};
    for (SQLUSMALLINT i = 0; i < 5; ++i)
        SQLBindCol(stmt.h, i + 1, SQL_C_CHAR, cols[i], sizes[i], &lens[i]);
    while (SQL_SUCCEEDED(SQLFetch(stmt.h))) {
        // For a null column the driver sets only the length, so the buffer could still hold the
        // name of the row before.
        if (lens[2] == SQL_NULL_DATA)
            continue;
        t.names.emplace_back(reinterpret_cast<char*>(cols[2]),
                             strnlen(reinterpret_cast<char*>(cols[2]), sizes[2] - 1));
    }
    return t;
}

}  // namespace platform::odbc
