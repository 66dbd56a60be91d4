/*
 * Mirrors the row model in a table widget, so that widget row r shows entry r of m_rows.Rows(). A
 * change goes to the model first and the widget then catches up, either by inserting the new rows
 * at the top (SyncAdded) or by filling itself afresh (Rebuild). Texts, colours and the row limit
 * are settled in the model; this code turns them into table items and keeps the limit in the
 * profile.
 */
#include "driverkitui/DebugGridWnd.h"

#include <QApplication>
#include <QHeaderView>

#include "driverkitui/ObserverSettings.h"
#include "platform/ui/ProfileEntry.h"

namespace driverkit {

namespace {
// The lowest byte is red: 0x4040FF gives red 255, green 64, blue 64.
QColor FromColourRef(ObserverColour c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF),
                  static_cast<int>((c >> 16) & 0xFF));
}
}  // namespace

CDebugGridWnd::CDebugGridWnd(QWidget* parent, const ObserverLayout& layout)
    : QTableWidget(0, layout.Columns(), parent),
      m_rows(std::max(1, ObserverEntry(kKeyRowCount, CObserverRows::kDefaultMaxRows).ReadInt()),
             layout) {
    QStringList headers;
    for (const std::string& h : layout.headers)
        headers << QString::fromStdString(h);
    setHorizontalHeaderLabels(headers);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    horizontalHeader()->setStretchLastSection(true);
}

void CDebugGridWnd::FillRow(int row, const ObserverRow& data) {
    for (int c = 0; c < static_cast<int>(data.cells.size()) && c < columnCount(); ++c) {
        auto* cell = new QTableWidgetItem(QString::fromStdString(data.cells[c]));
        cell->setBackground(FromColourRef(c == 0 ? data.timeColour : data.rowColour));
        cell->setForeground(Qt::black);
        setItem(row, c, cell);
    }
}

void CDebugGridWnd::Rebuild() {
    setUpdatesEnabled(false);
    setRowCount(0);
    setRowCount(static_cast<int>(m_rows.Rows().size()));
    int r = 0;
    for (const ObserverRow& row : m_rows.Rows())
        FillRow(r++, row);
    setUpdatesEnabled(true);
}

void CDebugGridWnd::SyncAdded(int added) {
    const auto& rows = m_rows.Rows();
    // Collecting 50 records with a maximum of 30 leaves 30 rows in the model, so 50 is cut to 30
    // before indexing.
    added = std::min<int>(added, static_cast<int>(rows.size()));
    setUpdatesEnabled(false);
    // Going from the oldest new row down to index 0, each inserted at row 0, leaves the newest on
    // top.
    for (int i = added - 1; i >= 0; --i) {
        insertRow(0);
        FillRow(0, rows[static_cast<size_t>(i)]);
    }
    // Rows beyond the maximum leave at the bottom.
    setRowCount(static_cast<int>(rows.size()));
    setUpdatesEnabled(true);
}

void CDebugGridWnd::AddRecord(int direction, const xbase::CXDateTime& time,
                              const std::string& address, const std::string& data, int16_t count,
                              int16_t duration, const std::string& error) {
    m_rows.AddRecord(direction, time, address, data, count, duration, error);
    SyncAdded(1);
}

int CDebugGridWnd::Collect(CDebugInfo& workerStore) {
    int n = m_rows.Collect(workerStore);
    if (n > 0)
        SyncAdded(n);
    return n;
}

void CDebugGridWnd::ClearRows() {
    m_rows.ClearRows();
    setRowCount(0);
}

void CDebugGridWnd::SetMaxRecords(int n) {
    m_rows.SetMaxRecords(n);
    // Lowering the maximum takes rows from the top, which SyncAdded cannot follow, so the grid is
    // refilled.
    Rebuild();
    // The model raises n to at least 1, so its own value is saved: a call with 0 stores 1.
    ObserverEntry(kKeyRowCount, CObserverRows::kDefaultMaxRows).WriteInt(m_rows.MaxRows());
}

bool CDebugGridWnd::SaveAsCsv(const std::string& path) const {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = m_rows.SaveAsCsv(path);
    QApplication::restoreOverrideCursor();
    return ok;
}

}  // namespace driverkit
