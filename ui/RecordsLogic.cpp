/*
 * Holds the rules for editing database bindings that need no dialog: which controls are enabled,
 * how a record turns into a form of texts and back, and how the lists of data sources, databases
 * and tables are fetched through ODBC. Loading a form masks the password in the connection text,
 * and saving puts the stored one back, so the two functions depend on the same mask. The fill
 * functions write to an IFillList and report through IRecordMessages, both supplied by the caller.
 */
#include "ui/RecordsLogic.h"

#include <cctype>
#include <charconv>

#include "platform/odbc/Odbc.h"
#include "server/Records.h"

namespace quorvix::ui {

namespace {

// Has a fixed length, so it does not show how long the password is. UnmaskConnectionText takes
// exactly this text to mean that the password was not edited.
constexpr const char* kMask = "********";

bool AnyBound(const CRecord* r) {
    return r != nullptr;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    // The cast is needed, because isspace is undefined for the negative values a plain char can
    // have.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// The whole text has to be a number that fits 32 bits, apart from blanks around it: " 15 " gives
// 15, while an empty text, "-1", "1.5" and "4294967296" fail.
bool ParseInterval(const std::string& text, uint32_t& value) {
    const std::string t = Trim(text);
    if (t.empty())
        return false;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    return ec == std::errc() && end == t.data() + t.size();
}

// Where the value of "PWD=" starts and ends (braces included); false when there is none.
bool FindPassword(const std::string& text, size_t& begin, size_t& end) {
    // Goes through the key=value pairs and stops at the first key that is PWD, whatever its case
    // and the blanks around it. A braced value may hold semicolons, and a doubled closing brace
    // inside it does not end it: in "UID=a;PWD={x;}}y};" the value is "{x;}}y}".
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eq = text.find('=', pos);
        if (eq == std::string::npos)
            return false;
        std::string key = Trim(text.substr(pos, eq - pos));
        for (char& c : key)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        size_t v = eq + 1, stop;
        if (v < text.size() && text[v] == '{') {
            stop = v + 1;
            while (stop < text.size()) {
                if (text[stop] == '}') {
                    if (stop + 1 < text.size() && text[stop + 1] == '}') {
                        stop += 2;
                        continue;
                    }
                    ++stop;
                    break;
                }
                ++stop;
            }
            // Text between the closing brace and the next semicolon counts as part of the value. A
            // brace that is never closed takes the value to the end of the text.
            size_t semi = text.find(';', stop);
            stop = semi == std::string::npos ? text.size() : semi;
        } else {
            size_t semi = text.find(';', v);
            stop = semi == std::string::npos ? text.size() : semi;
        }
        if (key == "PWD") {
            begin = v;
            end = stop;
            return true;
        }
        pos = stop + 1;
    }
    return false;
}

}  // namespace

// Pairs each control id with its state. The connection text and the single fields exclude each
// other through m_useFields. An interval needs both its method and its check box: with method 3
// and m_recordIntervalOn false, the check box is enabled but the edit beside it is not.
std::vector<std::pair<int, bool>> RecordControlEnabling(const CRecord* r) {
    const bool on = AnyBound(r);
    // The null test comes first in each of these conditions, so a null record is not read and
    // disables everything.
    const bool fields = on && r->m_useFields;
    const bool slot1 = on && r->m_method == 1;
    const bool slot3 = on && r->m_method == 3;
    return {
        {kRecNameLabel, on},
        {kRecName, on},
        {kRecConnectedWith, on && !r->m_useFields},
        {kRecConnectionText, on && !r->m_useFields},
        {kRecUseFields, on},
        {kRecDsnLabel, fields},
        {kRecDsn, fields},
        {kRecServerLabel, fields},
        {kRecServer, fields},
        {kRecPortLabel, fields},
        {kRecPort, fields},
        {kRecUserLabel, fields},
        {kRecUser, fields},
        {kRecPasswordLabel, fields},
        {kRecPassword, fields},
        {kRecOptionLabel, fields},
        {kRecOption, fields},
        {kRecDatabaseLabel, fields},
        {kRecDatabase, fields},
        {kRecTableLabel, on},
        {kRecTable, on},
        {kRecMirrorByEvent, on},
        {kRecMirrorBySlot, on},
        {kRecRecordByEvent, on},
        {kRecRecordBySlot, on},
        {kRecMirrorIntervalOn, slot1},
        {kRecMirrorInterval, slot1 && r->m_mirrorIntervalOn},
        {kRecMirrorSec, slot1 && r->m_mirrorIntervalOn},
        {kRecRecordIntervalOn, slot3},
        {kRecRecordInterval, slot3 && r->m_recordIntervalOn},
        {kRecRecordSec, slot3 && r->m_recordIntervalOn},
    };
}

// The connection text in the form is for display. It has to go back through SaveRecordForm, since
// copying it straight into a record would replace the password with the mask.
RecordForm LoadRecordForm(const CRecord& r) {
    RecordForm f;
    f.name = r.GetName();
    f.connectionText = MaskConnectionText(r.m_connectionText);
    f.useFields = r.m_useFields;
    f.dsn = r.m_dsn;
    f.database = r.m_database;
    f.server = r.m_server;
    f.port = r.m_port;
    f.user = r.m_user;
    f.password = r.m_password;
    f.option = r.m_option;
    f.table = r.m_table;
    f.method = r.m_method;
    f.mirrorIntervalOn = r.m_mirrorIntervalOn;
    f.recordIntervalOn = r.m_recordIntervalOn;
    f.mirrorInterval = std::to_string(r.m_mirrorInterval);
    f.recordInterval = std::to_string(r.m_recordInterval);
    return f;
}

// Parses both intervals before the first write, so a false result leaves the record as it was.
// They are checked even when the chosen method does not use them. The caller learns the first one
// that failed, the mirror interval before the record interval, and may pass null if it does not
// need the id.
bool SaveRecordForm(CRecords& records, CRecord& r, const RecordForm& f, int* failedControl) {
    uint32_t mirror = 0, record = 0;
    if (!ParseInterval(f.mirrorInterval, mirror)) {
        if (failedControl)
            *failedControl = kRecMirrorInterval;
        return false;
    }
    if (!ParseInterval(f.recordInterval, record)) {
        if (failedControl)
            *failedControl = kRecRecordInterval;
        return false;
    }
    if (f.name != r.GetName())
        records.Rename(r.GetName(), f.name);
    // The record's old text is still needed here, as the source of the password behind the mask.
    r.m_connectionText = UnmaskConnectionText(f.connectionText, r.m_connectionText);
    r.m_useFields = f.useFields;
    r.m_dsn = f.dsn;
    r.m_database = f.database;
    r.m_server = f.server;
    r.m_port = f.port;
    r.m_user = f.user;
    r.m_password = f.password;
    r.m_option = f.option;
    r.m_table = f.table;
    r.m_method = f.method >= 0 && f.method <= 3 ? f.method : 0;
    r.m_mirrorIntervalOn = f.mirrorIntervalOn;
    r.m_recordIntervalOn = f.recordIntervalOn;
    r.m_mirrorInterval = mirror;
    r.m_recordInterval = record;
    return true;
}

// "DSN=a;PWD=x;UID=b" becomes "DSN=a;PWD=********;UID=b". A text with no password, or with an
// empty one, comes back unchanged.
std::string MaskConnectionText(const std::string& text) {
    size_t b = 0, e = 0;
    if (!FindPassword(text, b, e) || b == e)
        return text;
    return text.substr(0, b) + kMask + text.substr(e);
}

// With "PWD=x;" stored, the edited text "PWD=********;UID=b" gives "PWD=x;UID=b". A password other
// than the mask was typed by the user and is kept, as is a text without one.
std::string UnmaskConnectionText(const std::string& edited, const std::string& stored) {
    size_t b = 0, e = 0, sb = 0, se = 0;
    if (!FindPassword(edited, b, e) || edited.compare(b, e - b, kMask) != 0)
        return edited;
    if (!FindPassword(stored, sb, se))
        return edited;
    return edited.substr(0, b) + stored.substr(sb, se - sb) + edited.substr(e);
}

// Blank pieces are dropped: " a, ,b " gives "a" and "b". The result is false only for a blank
// text; a lone separator gives true with an empty list.
bool SplitTrimmed(const std::string& text, std::vector<std::string>& list, char separator) {
    list.clear();
    std::string rest = Trim(text);
    if (rest.empty())
        return false;
    // A separator at the end lets the loop below find the last piece like the others.
    if (rest.back() != separator)
        rest += separator;
    size_t pos = 0, next;
    while ((next = rest.find(separator, pos)) != std::string::npos) {
        std::string piece = Trim(rest.substr(pos, next - pos));
        if (!piece.empty())
            list.push_back(std::move(piece));
        pos = next + 1;
    }
    return true;
}

bool BrowseDatabaseList(const std::string& connect, const std::string& key,
                        std::vector<std::string>& list) {
    platform::odbc::Browse b = platform::odbc::BrowseConnect(connect);
    // The message stays in the list as its entry when the output lacks the key. When the key is
    // found, TakeBrowseList fills the list anew and the message is gone.
    if (b.result != platform::odbc::Result::Success && !b.diagnostic.message.empty())
        list.push_back(b.diagnostic.message);
    return TakeBrowseList(b.output, key, list);
}

// For the key "K=" the output "K={a,b};" gives "a" and "b". Without the key the result is false
// and the list is left alone.
bool TakeBrowseList(const std::string& output, const std::string& key,
                    std::vector<std::string>& list) {
    size_t at = output.find(key);
    // An empty key would be found at position 0, so it is refused separately.
    if (key.empty() || at == std::string::npos)
        return false;
    std::string behind = output.substr(at + key.size());
    size_t open = behind.find('{');
    if (open != std::string::npos)
        behind = behind.substr(open + 1);
    size_t close = behind.find('}');
    if (close != std::string::npos)
        behind = behind.substr(0, close);
    SplitTrimmed(behind, list, ',');
    return true;
}

namespace {
// Clears the list at the start of a fill and turns redrawing back on when the scope ends, early
// returns included. The dialog's ComboFill relies on that last call to sort the entries and bring
// back the typed text.
class Redraw {
public:
    explicit Redraw(IFillList& list) : list_(list) {
        list_.SetRedraw(false);
        list_.Clear();
    }
    ~Redraw() { list_.SetRedraw(true); }

private:
    IFillList& list_;
};
}  // namespace

void FillDataSources(IFillList& list) {
    Redraw redraw(list);
    for (const std::string& name : platform::odbc::DataSources())
        list.Add(name);
}

void FillDatabases(IFillList& list, const CRecord* record) {
    Redraw redraw(list);
    std::string connect;
    // By now the list has been cleared, so without a record or a connect string it ends up empty.
    if (!record || !record->BuildConnectString(connect, false))
        return;
    std::vector<std::string> names;
    BrowseDatabaseList(connect, "DATABASE:Database=", names);
    for (const std::string& name : names)
        list.Add(name);
}

void FillTables(IFillList& list, const CRecord* record, IRecordMessages& messages) {
    // Leaves before Redraw is made, so without a record the list keeps its entries.
    if (!record)
        return;
    Redraw redraw(list);
    std::string connect;
    if (!record->BuildConnectString(connect, true))
        return;
    using platform::odbc::Result;
    platform::odbc::Tables t = platform::odbc::ListTables(connect);
    if (!platform::odbc::Succeeded(t.connect))
        return;
    auto diagnostic = [&] {
        messages.Show(t.allocateDiagnostic.state);
        messages.Show(t.allocateDiagnostic.message);
    };
    // A message does not end the fill: each result named here goes on to add the names that were
    // returned. Any other value returns with the list empty.
    switch (t.allocate) {
        case Result::Success:
            break;
        case Result::SuccessWithInfo:
            messages.Show("SQLAllocStmt returned success with info");
            diagnostic();
            break;
        case Result::NoData:
            messages.Show("SQLAllocStmt returned no data found");
            break;
        case Result::Error:
            messages.Show("SQLAllocStmt returned sql error");
            diagnostic();
            break;
        case Result::InvalidHandle:
            messages.Show("SQLAllocStmt returned invalid handle");
            break;
        default:
            return;
    }
    for (const std::string& name : t.names)
        list.Add(name);
}

}  // namespace quorvix::ui

namespace quorvix::ui {

// Tries the connection once and writes completed only on success and error only on failure. Empty
// values other than the data source are left out of the string, so with just a data source and a
// user it has only DSN and UID.
bool ConnectDataSource(const std::string& dsn, const std::string& user, const std::string& password,
                       const std::string& database, std::string& completed, std::string& error) {
    if (dsn.empty()) {
        error = "No data source chosen.";
        return false;
    }
    std::string connect = "DSN=" + QuoteConnectValue(dsn) + ";";
    if (!database.empty())
        connect += "DATABASE=" + QuoteConnectValue(database) + ";";
    if (!user.empty())
        connect += "UID=" + QuoteConnectValue(user) + ";";
    if (!password.empty())
        connect += "PWD=" + QuoteConnectValue(password) + ";";
    platform::odbc::Connection c = platform::odbc::Connect(connect);
    if (!platform::odbc::Succeeded(c.result)) {
        error = c.diagnostic.message.empty() ? "The data source does not connect."
                                             : c.diagnostic.message;
        return false;
    }
    completed = c.completed;
    return true;
}

}  // namespace quorvix::ui
