#pragma once
// CDebugGridWnd: the observer's grid; shows CObserverRows (newest first, striped colours).

#include <QTableWidget>

#include "driverkitui/ObserverModel.h"

namespace driverkit {

class CDebugGridWnd : public QTableWidget {
public:
    // Reads the maximum rows ("RowCount" of the observer's settings, at least 1).
    explicit CDebugGridWnd(QWidget* parent = nullptr,
                           const ObserverLayout& layout = CurrentObserverLayout());

    void AddRecord(int direction, const xbase::CXDateTime& time, const std::string& address,
                   const std::string& data, int16_t count, int16_t duration,
                   const std::string& error);
    // Takes the worker store's new records; answers how many.
    int Collect(CDebugInfo& workerStore);
    void ClearRows();
    // Also writes "RowCount".
    void SetMaxRecords(int n);
    int GetMaxRecords() const { return m_rows.MaxRows(); }
    bool SaveAsCsv(const std::string& path) const;
    const CObserverRows& Model() const { return m_rows; }

private:
    void FillRow(int row, const ObserverRow& data);
    void Rebuild();
    // Brings the widget to the model after records were added at the top.
    void SyncAdded(int added);

    CObserverRows m_rows;
};

}  // namespace driverkit
