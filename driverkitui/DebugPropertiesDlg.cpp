/*
 * Builds the settings form for either shell style, lists the server's workers and hands back the
 * chosen maximum and worker. The constructor keeps each worker's address as item data in the
 * device box, and accept reads it back. Results reach the members only once the maximum has passed
 * its check, so after Cancel the getters still answer the values passed in.
 */
#include "driverkitui/DebugPropertiesDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "driverkit/XCollector.h"
#include "driverkit/XWorker.h"

namespace driverkit {

CDebugPropertiesDlg::CDebugPropertiesDlg(QWidget* parent, int maxRecords, CXWorker* worker,
                                         bool autoConfirm, const ObserverLayout& layout)
    : QDialog(parent), m_maxRecords(maxRecords), m_worker(worker) {
    bool first = layout.style == ShellStyle::FirstGeneration;
    setWindowTitle(QString::fromStdString(layout.title.empty()
                                              ? layout.program + "-Observer " +
                                                    (first ? "Einstellungen" : "Settings")
                                              : layout.program + layout.title + " Einstellungen"));
    auto* box = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_devices = new QComboBox(this);
    if (first) {
        m_recordsEdit = new QLineEdit(QString::number(maxRecords), this);
        form->addRow("&Baugruppe darstellen:", m_devices);
        form->addRow("Max. &Aufzeichnungen:", m_recordsEdit);
    } else {
        m_records = new QSpinBox(this);
        // The range comes before the value because the spin box clamps: its default upper limit of
        // 99 would cut 500, while with this range 500 stays and 5 becomes 10.
        m_records->setRange(kMinRecords, kMaxRecords);
        m_records->setValue(maxRecords);
        form->addRow("Max. &records:", m_records);
        form->addRow("&Display Device:", m_devices);
    }
    box->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    if (first)
        buttons->button(QDialogButtonBox::Cancel)->setText("Abbrechen");
    box->addWidget(buttons);
    // accept is virtual, so OK runs the override below with its check.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // Titles are read during the walk. Afterwards the pointers are only compared and stored, not
    // followed, because a worker may close in the meantime.
    std::vector<std::pair<std::string, CXWorker*>> workers;
    CXCollector::ForEachServerWorker([&](const std::string&, CXWorker* w) {
        if (!layout.listed || layout.listed(w))
            workers.emplace_back(w->GetTitle(), w);
    });
    // The sort is stable, so devices whose titles differ only in case keep the server's order
    // among themselves.
    if (first) {
        // A sorted list, as the user reads it: without regard to case.
        std::stable_sort(workers.begin(), workers.end(), [](const auto& a, const auto& b) {
            return QString::fromStdString(a.first).compare(QString::fromStdString(b.first),
                                                           Qt::CaseInsensitive) < 0;
        });
    }
    int current = -1;
    for (const auto& [title, w] : workers) {
        // The count before addItem is the index this device is about to get.
        if (w == worker)
            current = m_devices->count();
        m_devices->addItem(QString::fromStdString(title),
                           QVariant::fromValue(reinterpret_cast<quintptr>(w)));
    }
    if (m_devices->count() == 0) {
        m_devices->addItem(first ? "<keine Baugruppe aktiv>" : "<no device active>");
        m_devices->setCurrentIndex(0);
    } else {
        m_devices->setCurrentIndex(current >= 0 ? current : 0);
        // The zero timer fires once the event loop runs, when the dialog can really be closed;
        // accepting inside the constructor would come before it is shown. With no device listed
        // the dialog waits for the user.
        if (autoConfirm)
            QTimer::singleShot(0, this, [this] { accept(); });
    }
}

bool CDebugPropertiesDlg::ParseMaxRecords(const QString& text, int& value) {
    bool ok = false;
    // Text that is no whole number, such as "" or "30.5", fails here, and value keeps what the
    // caller put in it.
    int v = text.trimmed().toInt(&ok);
    if (!ok || v < kMinRecords || v > kMaxRecords)
        return false;
    value = v;
    return true;
}

void CDebugPropertiesDlg::accept() {
    int max = m_maxRecords;
    if (m_recordsEdit) {
        // Outside the range the dialog stays open, with the field to correct.
        if (!ParseMaxRecords(m_recordsEdit->text(), max)) {
            QMessageBox::warning(this, windowTitle(),
                                 QString("Geben Sie eine ganze Zahl zwischen %1 und %2 ein.")
                                     .arg(kMinRecords)
                                     .arg(kMaxRecords));
            m_recordsEdit->setFocus();
            m_recordsEdit->selectAll();
            return;
        }
    } else {
        max = m_records->value();
    }
    // The "no device" entry carries no data, so data is invalid for it: the current shell then
    // answers null, the first generation the worker passed in.
    QVariant data = m_devices->currentData();
    // Without a worker the chosen one stays as it was.
    if (data.isValid())
        m_worker = reinterpret_cast<CXWorker*>(data.value<quintptr>());
    else if (m_recordsEdit == nullptr)
        m_worker = nullptr;
    m_maxRecords = max;
    QDialog::accept();
}

}  // namespace driverkit
