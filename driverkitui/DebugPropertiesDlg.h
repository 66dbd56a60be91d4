#pragma once
// CDebugPropertiesDlg: the observer's settings: maximum records (10 to 10000) and the device
// shown, chosen among the server's workers. The current shell's dialog keeps the server's order
// and a spin box; the first generation's sorts the devices and checks a typed maximum on OK.

#include <QDialog>

#include "driverkitui/ObserverModel.h"

class QComboBox;
class QLineEdit;
class QSpinBox;

namespace driverkit {

class CXWorker;

class CDebugPropertiesDlg : public QDialog {
public:
    static constexpr int kMinRecords = 10;
    static constexpr int kMaxRecords = 10000;

    CDebugPropertiesDlg(QWidget* parent, int maxRecords, CXWorker* worker, bool autoConfirm,
                        const ObserverLayout& layout = CurrentObserverLayout());

    int MaxRecords() const { return m_maxRecords; }
    // The chosen worker (null: no device active); attach it through CObserverSlot, which
    // checks that it still lives.
    CXWorker* Worker() const { return m_worker; }
    QComboBox* DeviceBox() const { return m_devices; }
    // The current shell's maximum (null in the first generation's dialog).
    QSpinBox* RecordsBox() const { return m_records; }
    // The first generation's maximum (null in the current shell's dialog).
    QLineEdit* RecordsEdit() const { return m_recordsEdit; }

    // The first generation's check of the maximum: the value, or none outside 10 to 10000.
    static bool ParseMaxRecords(const QString& text, int& value);

    void accept() override;

private:
    QSpinBox* m_records = nullptr;
    QLineEdit* m_recordsEdit = nullptr;
    QComboBox* m_devices;
    int m_maxRecords;
    CXWorker* m_worker;
};

}  // namespace driverkit
