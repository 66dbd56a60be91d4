/*
 * Lists the installed drivers and hands out the class id and title of the chosen one. The
 * constructor loads and fills the list; the Add button and a double click both end in accept,
 * which stores the choice before it closes the dialog. The two getters are therefore meaningful
 * only after the dialog was accepted.
 */
#include "ui/AddDeviceDlg.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "uikit/ControlHelpers.h"

namespace quorvix {

namespace {
// Column 0 of each row carries the driver's index in m_drivers under this role, since sorting
// makes row numbers differ from indexes.
constexpr int kIndexRole = Qt::UserRole;
}

CAddDeviceDlg::CAddDeviceDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Add Device");
    auto* layout = new QVBoxLayout(this);
    m_list = new QTreeWidget(this);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setHeaderLabels({"Title", "CLSID"});
    m_list->header()->setSectionsClickable(false);
    layout->addWidget(m_list);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* add = buttons->addButton("Add", QDialogButtonBox::AcceptRole);
    add->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CAddDeviceDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, [this] { accept(); });

    // Read anew on every opening; the rows sort by title, item data maps back to the entry.
    m_drivers.Load();
    for (int index : m_drivers.SortedRows()) {
        const DriverEntry& e = *m_drivers.At(index);
        auto* row =
            new QTreeWidgetItem({QString::fromStdString(e.title), QString::fromStdString(e.clsid)});
        row->setData(0, kIndexRole, index);
        m_list->addTopLevelItem(row);
    }
    for (int c = 0; c < 2; ++c) {
        m_list->resizeColumnToContents(c);
        m_list->setColumnWidth(c, m_list->columnWidth(c) + 15);
    }
    // Columns of 200 and 250 pixels give a width of 490; narrow ones still get 420.
    resize(std::max(420, m_list->columnWidth(0) + m_list->columnWidth(1) + 40), 300);
}

void CAddDeviceDlg::accept() {
    int row = uikit::ListGetFirstSelected(m_list);
    if (row < 0)
        return;
    QVariant data = m_list->topLevelItem(row)->data(0, kIndexRole);
    const DriverEntry* e = data.isValid() ? m_drivers.At(data.toInt()) : nullptr;
    // An entry without a class id cannot be chosen, so the dialog stays open and both results keep
    // their values.
    if (!e || e->clsid.empty())
        return;
    m_clsid = e->clsid;
    m_title = e->title;
    QDialog::accept();
}

}  // namespace quorvix
