#pragma once
// CRecordsDlg: "Tables", the database bindings of the open workbook, edited on a working copy
// that the dialog owns. The plain rules live in RecordsLogic.

#include <QDialog>
#include <map>

#include "base/XObject.h"
#include "server/Records.h"
#include "ui/RecordsLogic.h"

class QComboBox;
class QLineEdit;
class QTreeWidget;

namespace quorvix {

class CRecordsDlg : public QDialog, public xbase::CXObject {
public:
    explicit CRecordsDlg(QWidget* parent = nullptr);
    ~CRecordsDlg() override;

    CRecords& Working() { return m_records; }
    CRecord* Current() const { return m_current; }
    // The control of that id (dialog 143's numbering); null for an unknown id.
    QWidget* Control(int id) const;

    // Save (true) or load the controls; saving can fail on an interval.
    bool UpdateData(bool save);
    void UpdateControls();
    void FillRecordList(CRecord* select, bool createColumns);
    void FillDataSources();
    void FillDatabases();
    void FillTables();
    void OnConnectedWith();
    void OnNew();
    void OnCopy();
    void OnDelete();

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidget* m_list = nullptr;
    std::map<int, QWidget*> m_controls;
    CRecords m_records;
    CRecord* m_current = nullptr;
    bool m_filling = false;
    bool m_started = false;
};

// Runs the dialog for CRecords::EditBindings.
void InstallRecordsDialogPresenter();

}  // namespace quorvix
