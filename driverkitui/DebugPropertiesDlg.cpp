#include "driverkitui/DebugPropertiesDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"

namespace driverkit {

CDebugPropertiesDlg::CDebugPropertiesDlg(QWidget* parent, int maxRecords, CXWorker* worker,
                                         bool autoConfirm)
    : QDialog(parent), m_maxRecords(maxRecords), m_worker(worker) {
    setWindowTitle("TarvoSiemens-Observer Settings");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_records = new QSpinBox(this);
    m_records->setRange(10, 10000);
    m_records->setValue(maxRecords);
    m_devices = new QComboBox(this);
    form->addRow("Max. &records:", m_records);
    form->addRow("&Display Device:", m_devices);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    int current = -1;
    CXCollector::ForEachServerWorker([&](const std::string&, CXWorker* w) {
        if (w == worker)
            current = m_devices->count();
        m_devices->addItem(QString::fromStdString(w->GetTitle()),
                           QVariant::fromValue(reinterpret_cast<quintptr>(w)));
    });
    if (m_devices->count() == 0) {
        m_devices->addItem("<no device active>");
        m_devices->setCurrentIndex(0);
    } else {
        m_devices->setCurrentIndex(current >= 0 ? current : 0);
        if (autoConfirm)
            QTimer::singleShot(0, this, [this] { accept(); });
    }
}

void CDebugPropertiesDlg::accept() {
    QVariant data = m_devices->currentData();
    m_worker = data.isValid() ? reinterpret_cast<CXWorker*>(data.value<quintptr>()) : nullptr;
    m_maxRecords = m_records->value();
    QDialog::accept();
}

}  // namespace driverkit
