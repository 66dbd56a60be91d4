/*
 * Builds a dialog from a tab widget above a button row and routes OK and Apply through the virtual
 * OnApply. Pages are added after construction, so the page to open with is only remembered there
 * and selected on the first show.
 */
#include "uikit/XPropertySheet.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace uikit {

CXPropertySheet::CXPropertySheet(xbase::IXDocument* document, const std::string& caption,
                                 QWidget* parent, int selectPage)
    : QDialog(parent), m_selectPage(selectPage) {
    SetTypeName("Base:Sheet");
    SetDocument(document);
    setWindowTitle(QString::fromStdString(caption));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    m_buttons = new QDialogButtonBox(
        QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    layout->addWidget(m_tabs);
    layout->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        if (OnApply())
            accept();
    });
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Apply raises neither accepted nor rejected, so it has its own connection. The result is
    // dropped because the sheet stays open either way.
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { OnApply(); });
}

CXPropertySheet::~CXPropertySheet() = default;

int CXPropertySheet::AddPage(QWidget* page, const std::string& title) {
    return m_tabs->addTab(page, QString::fromStdString(title));
}

int CXPropertySheet::GetPageCount() const {
    return m_tabs->count();
}
int CXPropertySheet::GetActiveIndex() const {
    return m_tabs->currentIndex();
}
QWidget* CXPropertySheet::GetPage(int index) const {
    return m_tabs->widget(index);
}

bool CXPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= m_tabs->count())
        return false;
    m_tabs->setCurrentIndex(index);
    return true;
}

void CXPropertySheet::showEvent(QShowEvent* event) {
    // The page chosen at construction is selected once the pages exist.
    if (m_selectPage >= 0) {
        // An index without a page is refused and the current tab stays. The reset to -1 keeps a
        // later show from undoing the user's choice of tab.
        SetActivePage(m_selectPage);
        m_selectPage = -1;
    }
    QDialog::showEvent(event);
}

}  // namespace uikit
