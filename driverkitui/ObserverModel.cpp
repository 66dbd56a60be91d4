/*
 * Turns transfer records into finished grid rows, exports them as CSV and works out the window's
 * place, all without widgets. A layout, either the current shell's or one derived from a shell
 * table by LayoutFor, fixes the columns; AddRecord fills a row to match it and puts it at the
 * front. Collect feeds AddRecord from a worker's store, and CsvLines reads the same rows back for
 * SaveAsCsv. The layout's column count and its cells kind must agree, because AddRecord writes
 * cells by fixed index.
 */
#include "driverkitui/ObserverModel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "base/XDateTime.h"
#include "driverkit/DebugInfo.h"
#include "driverkit/Item.h"

namespace driverkit {

std::string FormatObserverTime(const xbase::CXDateTime& time) {
    // An invalid time keeps these values and prints as "-1:-1:-1.-01".
    int h = -1, m = -1, s = -1, ms = -1;
    if (time.GetStatus() == platform::COleDateTime::valid) {
        // Round to the millisecond before taking the fields apart, so 59.9996 s carries over.
        double days = time.GetDate();
        // The time of day is the fraction of the day count without its sign, as OLE dates before
        // the epoch are negative: -1.25 is 6:00:00.000, just like 1.25.
        double total = std::round(std::fabs(days - std::trunc(days)) * 86400000.0);
        // A fraction just below one day can round up to 86400000; the remainder turns that into
        // 0:00:00.000 instead of hour 24.
        long long t = static_cast<long long>(total) % 86400000LL;
        h = static_cast<int>(t / 3600000);
        m = static_cast<int>(t / 60000 % 60);
        s = static_cast<int>(t / 1000 % 60);
        ms = static_cast<int>(t % 1000);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d:%02d:%02d.%03d", h, m, s, ms);
    return buf;
}

const std::vector<std::string>& ObserverHeaders() {
    return CurrentObserverLayout().headers;
}

// The static object lives until the program ends, so references to it, such as the one
// ObserverHeaders answers, stay valid.
const ObserverLayout& CurrentObserverLayout() {
    static const ObserverLayout layout{
        ShellStyle::Current,
        "TarvoSiemens",
        {"Zeitpunkt", "Aktion", "ab Adresse", "Anzahl", "", "", "Status"},
    };
    return layout;
}

// Starts from the current shell's layout and overrides it step by step, so the order counts: the
// later cells kinds replace the headers set for the first generation, while the style stays. Null
// texts in the table are skipped, leaving the empty defaults that mean the style's own text.
ObserverLayout LayoutFor(const ShellTable& table, const std::string& program) {
    ObserverLayout layout = CurrentObserverLayout();
    layout.program = program;
    if (table.style == ShellStyle::FirstGeneration) {
        layout.style = ShellStyle::FirstGeneration;
        layout.resultColumn = table.resultColumn;
        layout.header = table.observerHeader;
        // The blanks belong to the headers.
        layout.headers = {"Zeitpunkt", " Aktion", " ab Adresse ", "Anzahl",
                          "Daten",     "Dauer",   "Anschluss",    "Job"};
    }
    if (table.observerCells == ObserverCells::DeviceResult) {
        layout.cells = ObserverCells::DeviceResult;
        layout.headers = {"Zeitpunkt", "Aktion", "ab Adresse", "Anzahl", "", "", "Result"};
    }
    if (table.observerTitle)
        layout.title = table.observerTitle;
    layout.listed = table.observerListed;
    layout.saveAs = table.observerSaveAs;
    if (table.aboutMenuText)
        layout.aboutText = table.aboutMenuText;
    if (table.observerSettingsText)
        layout.settingsText = table.observerSettingsText;
    if (table.observerCells == ObserverCells::Meaning) {
        layout.cells = ObserverCells::Meaning;
        layout.headers = {" Zeitpunkt", " Aktion", " Bedeutung", "Anzahl", " Daten", "Anschluss"};
    }
    return layout;
}

std::string CsvField(const std::string& value) {
    if (value.find_first_of(";\"\r\n") == std::string::npos)
        return value;
    // A quote inside the field is doubled: 5" pipe;x becomes "5"" pipe;x".
    std::string out = "\"";
    for (char c : value) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

std::string CsvLine(const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += ';';
        line += CsvField(fields[i]);
    }
    return line + "\r\n";
}

CObserverRows::CObserverRows(int maxRows, ObserverLayout layout)
    : m_layout(std::move(layout)), m_max(std::max(1, maxRows)) {}

void CObserverRows::AddRecord(int direction, const xbase::CXDateTime& time,
                              const std::string& address, const std::string& data, int16_t count,
                              int16_t duration, const std::string& error, long result) {
    // The stripe flips per record, not per row position, so a row keeps its shade as newer ones
    // push it down.
    m_stripe = !m_stripe;
    ObserverRow row;
    // The layouts built here have six to eight columns, so cells 0 to 4 always exist. Cell 6 does
    // not with the six columns of Meaning, which is why that branch writes nothing more.
    row.cells.resize(static_cast<size_t>(m_layout.Columns()));
    row.cells[0] = FormatObserverTime(time);
    row.cells[1] = direction ? "Read" : "Write";
    row.cells[2] = address;
    row.cells[3] = std::to_string(count);
    row.cells[4] = data;
    bool first = m_layout.style == ShellStyle::FirstGeneration;
    if (m_layout.cells == ObserverCells::DeviceResult) {
        row.cells[5] = duration == 0 ? std::string() : std::to_string(duration);
        row.cells[6] = std::to_string(result);
    } else if (m_layout.cells == ObserverCells::Meaning) {
        // The address cell holds the meaning; the last column stays empty.
    } else if (first) {
        // The result's low 16 bits: nothing for 0, else a number; all ones may show the error
        // text instead, as the shell's table says.
        auto low = static_cast<uint16_t>(duration);
        bool errorText = m_layout.resultColumn == ResultColumn::ErrorText;
        row.cells[5] = low == 0                     ? std::string()
                       : low == 0xFFFF && errorText ? error
                                                    : std::to_string(low);
    } else {
        row.cells[5] = duration == 0 ? std::string() : std::to_string(duration);
        row.cells[6] = error;
    }
    row.timeColour = m_stripe ? 0xD0D0D0 : 0xE0E0E0;
    // Outside the first generation -1 marks a failed transfer in red, ahead of the read and write
    // colours. Reads alternate two light cyans; writes keep one colour.
    if (duration == -1 && !first)
        row.rowColour = m_stripe ? 0x0000FF : 0x4040FF;
    else if (direction)
        row.rowColour = m_stripe ? 0xFFFF40 : 0xFFFFC8;
    else
        row.rowColour = 0xB0B0FF;
    m_rows.push_front(std::move(row));
    while (static_cast<int>(m_rows.size()) > m_max)
        m_rows.pop_back();
}

int CObserverRows::Collect(CDebugInfo& workerStore) {
    // A store of our own for this tick: the records live on only as rows.
    CDebugInfo moved;
    // This count may exceed the maximum; the surplus has already left the rows again when Collect
    // returns it.
    int n = moved.AddNewItems(workerStore);
    if (n <= 0)
        return 0;
    for (const auto& item : moved.Records()) {
        AddRecord(item->m_direction, item->m_time, item->m_address, item->m_data,
                  static_cast<int16_t>(item->m_count), static_cast<int16_t>(item->m_duration),
                  item->m_error, item->m_result);
    }
    return n;
}

void CObserverRows::SetMaxRecords(int n) {
    n = std::max(1, n);
    if (n < m_max) {
        // The number dropped is how far the maximum shrank, capped at the rows present: going from
        // 30 to 20 with 25 rows, ten leave and 15 stay.
        size_t drop = std::min(m_rows.size(), static_cast<size_t>(m_max - n));
        m_rows.erase(m_rows.begin(), m_rows.begin() + static_cast<long>(drop));
    }
    m_max = n;
    while (static_cast<int>(m_rows.size()) > m_max)
        m_rows.pop_back();
}

std::vector<std::string> CObserverRows::CsvLines() const {
    std::vector<std::string> lines;
    lines.push_back(CsvLine(m_layout.headers));
    for (const ObserverRow& row : m_rows)
        lines.push_back(CsvLine(row.cells));
    return lines;
}

bool CObserverRows::SaveAsCsv(const std::string& path) const {
    // Binary mode keeps the "\r\n" of CsvLine as it is; text mode on Windows would write "\r\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    for (const std::string& line : CsvLines())
        out << line;
    // Buffered output can fail as late as the flush, so the stream's state is read after it.
    out.flush();
    return static_cast<bool>(out);
}

ObserverPlace DefaultObserverPlace(const ObserverRect& d, int w, int h) {
    return {d.right - w - 32, d.bottom - h - 32, w, h};
}

// On a 1920 by 1080 desktop with a 640 by 300 window, a saved x of 1888 or more becomes 1248, and
// a saved width outside 65 to 1855 becomes 640.
ObserverPlace PlaceObserver(const ObserverRect& d, int w, int h, ObserverPlace p) {
    if (p.x >= d.right - 32)
        p.x = d.right - w - 32;
    if (p.y >= d.bottom - 32)
        p.y = d.bottom - h - 32;
    if (p.cx >= d.Width() - 64 || p.cx <= 64)
        p.cx = w;
    if (p.cy >= d.Height() - 64 || p.cy <= 64)
        p.cy = h;
    // This needs the final width, so it follows the size checks: x -600 with width 640 ends at 40,
    // below 64, and x becomes 1248.
    if (p.x + p.cx < 64)
        p.x = d.right - p.cx - 32;
    if (p.y + p.cy < 64)
        p.y = d.bottom - p.cy - 32;
    return p;
}

}  // namespace driverkit
