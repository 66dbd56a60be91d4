/*
 * Builds the About dialog entirely in its constructor: text labels stacked above an OK button, in
 * a German layout for the first generation. The accessors hand out labels that remain owned by the
 * dialog.
 */
#include "driverkitui/AboutBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace driverkit {

namespace {
// Plain text format keeps a '<' in a version or legal text from being read as markup; mouse
// selection lets the user copy the text.
QLabel* PlainLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
}  // namespace

CAboutBox::CAboutBox(QWidget* parent, const std::string& program, const std::string& versionText,
                     const std::string& legalText, const std::string& systemText, ShellStyle style)
    : QDialog(parent) {
    bool first = style == ShellStyle::FirstGeneration;
    setWindowTitle(QString::fromStdString((first ? "Info über " : "Info about ") + program));
    auto* layout = new QVBoxLayout(this);
    m_version = PlainLabel(versionText, this);
    QFont bold = m_version->font();
    bold.setBold(true);
    m_version->setFont(bold);
    m_legal = PlainLabel(legalText, this);
    m_system = PlainLabel(systemText, this);
    layout->addWidget(m_version);
    layout->addWidget(m_legal);
    if (first) {
        layout->addWidget(PlainLabel("Alle Rechte vorbehalten.", this));
        // Made without a parent; addLayout below hands it to the outer layout.
        auto* system = new QHBoxLayout;
        system->addWidget(PlainLabel("Betriebssystem:", this));
        system->addWidget(m_system, 1);
        layout->addLayout(system);
    } else {
        layout->addWidget(m_system);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    layout->addWidget(buttons);
    // The button box only sends a signal, so this connection is what closes the dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

}  // namespace driverkit
