/*
 * Lets the user edit the stored defaults for new items in a modal sheet with one page. The page
 * loads the values while it is constructed and copies them into its controls. From then on the
 * read rate follows each choice in the combo box, while the name and the read-only flag are
 * fetched only when OnApply runs. Storing is a separate step that DoModal takes after the sheet
 * was accepted, so what it stores is what OnApply last collected.
 */
#include "ui/OptionsSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/StringHelpers.h"
#include "server/QuorvixDoc.h"

namespace quorvix::ui {

namespace {

// The base class constructor needs the caption before the sheet itself can translate anything, so
// a temporary object with the same type name and document does the lookup.
std::string OptionsCaption(CQuorvixDoc* document) {
    xbase::CXCore core;
    core.SetTypeName("Options:Sheet");
    core.SetDocument(document);
    return core.Translate("Options");
}

}  // namespace

std::vector<ReadrateChoice> ReadrateChoices() {
    std::vector<ReadrateChoice> choices;
    const std::string list = FormatReadrateList();
    size_t start = 0;
    // The comparison includes list.size() so that the last piece gets through. With a list of 7
    // characters and a line break at 3, the pieces start at 0 and 4, then start becomes 8 and the
    // loop ends. An empty list still gives one entry with empty text.
    while (start <= list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string text = list.substr(start, end - start);
        uint32_t ms = 0;
        xbase::ParseDuration(text, ms);
        choices.push_back({text, ms});
        start = end + 1;
    }
    return choices;
}

int ReadrateSelection(const std::vector<ReadrateChoice>& choices, std::uint32_t readRate) {
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i].milliseconds == readRate)
            return static_cast<int>(i);
    return 0;
}

COptionsItemTablePage::COptionsItemTablePage(QWidget* parent)
    : QWidget(parent), m_values(LoadItemTableOptions()) {
    setObjectName("139");
    auto* layout = new QVBoxLayout(this);
    m_group = new QGroupBox("Default values for new items", this);
    m_group->setObjectName("1015");
    auto* form = new QFormLayout(m_group);
    m_name = new QLineEdit(m_group);
    m_name->setObjectName("1013");
    auto* nameLabel = new QLabel("&Name:", m_group);
    nameLabel->setObjectName("1018");
    nameLabel->setBuddy(m_name);
    form->addRow(nameLabel, m_name);
    m_readrate = new QComboBox(m_group);
    m_readrate->setObjectName("1016");
    auto* rateLabel = new QLabel("&Readrate:", m_group);
    rateLabel->setObjectName("1014");
    rateLabel->setBuddy(m_readrate);
    form->addRow(rateLabel, m_readrate);
    m_readOnly = new QCheckBox("&Read only", m_group);
    m_readOnly->setObjectName("1017");
    form->addRow(m_readOnly);
    layout->addWidget(m_group);
    layout->addStretch();
    // The signal activated comes only from a choice by the user, not from setCurrentIndex, so
    // filling the box does not change the read rate.
    connect(m_readrate, &QComboBox::activated, this, [this] { OnSelEndOkReadrate(); });
    // Has to come last, because it writes into the controls made above.
    OnInitDialog();
}

void COptionsItemTablePage::DoDataExchange(bool save) {
    if (save) {
        m_values.name = m_name->text().toStdString();
        m_values.readOnly = m_readOnly->isChecked() ? 1 : 0;
    } else {
        m_name->setText(QString::fromStdString(m_values.name));
        m_readOnly->setChecked(m_values.readOnly != 0);
    }
}

void COptionsItemTablePage::OnInitDialog() {
    DoDataExchange(false);
    const auto choices = ReadrateChoices();
    m_readrate->clear();
    for (const ReadrateChoice& choice : choices)
        m_readrate->addItem(QString::fromStdString(choice.text), choice.milliseconds);
    m_readrate->setCurrentIndex(ReadrateSelection(choices, m_values.readRate));
}

void COptionsItemTablePage::OnSelEndOkReadrate() {
    // Without a current entry the index is -1 and currentData is invalid, which toUInt would turn
    // into a read rate of 0.
    if (m_readrate->currentIndex() >= 0)
        m_values.readRate = m_readrate->currentData().toUInt();
}

COptionsSheet::COptionsSheet(CQuorvixDoc* document, QWidget* parent, int selectPage)
    : uikit::CXPropertySheet(document, OptionsCaption(document), parent, selectPage) {
    SetTypeName("Options:Sheet");
    m_page = new COptionsItemTablePage(this);
    AddPage(m_page, "Item table");
    // Nothing is stored before the sheet closes, so a visible Apply button would collect the
    // values without writing them.
    Buttons()->button(QDialogButtonBox::Apply)->hide();
}

bool COptionsSheet::OnApply() {
    m_page->DoDataExchange(true);
    return true;
}

int COptionsSheet::DoModal() {
    const int result = exec();
    if (result == QDialog::Accepted)
        m_page->SaveDefaults();
    return result;
}

}  // namespace quorvix::ui
