#pragma once
// The observer window's logic without widgets: the rows of its grid (newest first, limited),
// their texts and colours, the CSV lines of an export and where the window goes on screen.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "driverkit/XShellTable.h"

namespace xbase {
class CXDateTime;
}

namespace driverkit {

class CDebugInfo;
class CXWorker;

// Colours as 0x00BBGGRR.
using ObserverColour = std::uint32_t;

struct ObserverRow {
    // Current shell: time, action, address, count, data, ms, error. First generation: time,
    // action, address, count, data, result, and two columns never filled.
    std::vector<std::string> cells;
    ObserverColour timeColour = 0;
    ObserverColour rowColour = 0;
};

// What the observer of a shell looks like: its columns, menus and texts.
struct ObserverLayout {
    ShellStyle style = ShellStyle::Current;
    std::string program = "TarvoSiemens";
    std::vector<std::string> headers;  // the grid's columns (row 0)
    ObserverCells cells = ObserverCells::OfStyle;
    ResultColumn resultColumn = ResultColumn::ErrorText;
    bool header = false;     // the first generation's header line above the grid
    std::string title = {};  // the window's title after the program name (" - Observer" when empty)
    bool (*listed)(CXWorker*) = nullptr;  // the devices the settings offer (all when null)
    bool saveAs = true;                   // the menu's "Save as"
    std::string aboutText = {};           // the About command (the style's when empty)
    std::string settingsText = {};        // the settings command (the style's when empty)
    int Columns() const { return static_cast<int>(headers.size()); }
};

// The current shell's observer (TarvoSiemens).
const ObserverLayout& CurrentObserverLayout();
ObserverLayout LayoutFor(const ShellTable& table, const std::string& program);

// "%d:%02d:%02d.%03d" of the time stamp, rounded to the millisecond; -1 parts when invalid.
std::string FormatObserverTime(const xbase::CXDateTime& time);

// The header texts of the current shell's grid columns (row 0).
const std::vector<std::string>& ObserverHeaders();

// One CSV field: quoted (with doubled quotes) only when it holds ';', '"' or a line break.
std::string CsvField(const std::string& value);
// Fields joined by ';', ended by "\r\n".
std::string CsvLine(const std::vector<std::string>& fields);

class CObserverRows {
public:
    static constexpr int kDefaultMaxRows = 30;

    explicit CObserverRows(int maxRows = kDefaultMaxRows,
                           ObserverLayout layout = CurrentObserverLayout());
    const ObserverLayout& Layout() const { return m_layout; }

    // Inserts the record at the top and drops the rows beyond the maximum at the bottom.
    void AddRecord(int direction, const xbase::CXDateTime& time, const std::string& address,
                   const std::string& data, int16_t count, int16_t duration,
                   const std::string& error, long result = 0);
    // Moves the worker store's new records in (10 ms attempt on its lock) and adds them in the
    // order they were recorded; answers how many came. 0 when the store was busy.
    int Collect(CDebugInfo& workerStore);
    void ClearRows() { m_rows.clear(); }
    // A smaller maximum removes the newest rows at the top (as many as the maximum shrank).
    void SetMaxRecords(int n);

    int MaxRows() const { return m_max; }
    const std::deque<ObserverRow>& Rows() const { return m_rows; }
    // The header line and one line per row, newest first.
    std::vector<std::string> CsvLines() const;
    // Writes CsvLines to the file; false when it cannot be written.
    bool SaveAsCsv(const std::string& path) const;

private:
    ObserverLayout m_layout;
    int m_max;
    bool m_stripe = false;
    std::deque<ObserverRow> m_rows;
};

struct ObserverRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

struct ObserverPlace {
    int x = 0, y = 0, cx = 0, cy = 0;
    friend bool operator==(const ObserverPlace&, const ObserverPlace&) = default;
};

// Saved place (or defaults) checked against the desktop; w and h are the window's own size.
ObserverPlace PlaceObserver(const ObserverRect& desktop, int w, int h, ObserverPlace saved);
// The defaults of the settings: the lower right corner, 32 pixels in.
ObserverPlace DefaultObserverPlace(const ObserverRect& desktop, int w, int h);

}  // namespace driverkit
