#pragma once
// CDebugPropertiesDlg: the observer's settings: maximum records (10 to 10000) and the device
// shown, chosen among the server's workers.

#include <QDialog>

class QComboBox;
class QSpinBox;

namespace driverkit {

class CXWorker;

class CDebugPropertiesDlg : public QDialog {
public:
    CDebugPropertiesDlg(QWidget* parent, int maxRecords, CXWorker* worker, bool autoConfirm);

    int MaxRecords() const { return m_maxRecords; }
    // The chosen worker (null: "<no device active>"); attach it through CObserverSlot, which
    // checks that it still lives.
    CXWorker* Worker() const { return m_worker; }
    QComboBox* DeviceBox() const { return m_devices; }
    QSpinBox* RecordsBox() const { return m_records; }

    void accept() override;

private:
    QSpinBox* m_records;
    QComboBox* m_devices;
    int m_maxRecords;
    CXWorker* m_worker;
};

}  // namespace driverkit
