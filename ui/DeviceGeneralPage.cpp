/*
 * Builds the form for one device and moves values between its controls and that device. Load fills
 * the controls, Store writes them back, and OnOK adds the rule for the computer box on top of
 * Store. The driver and connection buttons change the device itself and then call Load, so the
 * controls show what the device holds afterwards. A null device is allowed: Load then does nothing
 * and Store returns false.
 */
#include "ui/DeviceGeneralPage.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "server/Device.h"
#include "ui/AddDeviceDlg.h"
#include "ui/DriverList.h"

namespace quorvix {

CDeviceGeneralPage::CDeviceGeneralPage(CDevice* device, QWidget* parent)
    : QWidget(parent), m_device(device) {
    auto* grid = new QGridLayout(this);
    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    m_name = new QLineEdit(this);
    m_name->installEventFilter(this);
    m_title = new QLineEdit(this);
    m_title->setReadOnly(true);
    m_driver = new QPushButton("...", this);
    m_clsid = new QLineEdit(this);
    m_clsid->setReadOnly(true);
    m_computer = new QComboBox(this);
    m_computer->setEditable(true);
    m_computer->addItem(kLocalComputer);
    auto* browse = new QPushButton("...", this);  // no computer browser here
    m_connection = new QLineEdit(this);
    m_connect = new QPushButton("Data of connection...", this);
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    // Passwords are typed in capitals.
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& t) {
        // textEdited fires for typing but not for setText, so this handler does not call itself
        // and a password set by Load keeps its case. setText moves the cursor to the end, hence
        // the saved position.
        int pos = m_password->cursorPosition();
        m_password->setText(t.toUpper());
        m_password->setCursorPosition(pos);
    });

    grid->addWidget(label("N&ame:", m_name), 0, 0);
    grid->addWidget(m_name, 0, 1, 1, 2);
    grid->addWidget(label("&Title", m_title), 1, 0);
    grid->addWidget(m_title, 1, 1);
    grid->addWidget(m_driver, 1, 2);
    grid->addWidget(label("&CLSID:", m_clsid), 2, 0);
    grid->addWidget(m_clsid, 2, 1, 1, 2);
    QLabel* computerLabel = label("C&omputer:", m_computer);
    grid->addWidget(computerLabel, 3, 0);
    grid->addWidget(m_computer, 3, 1);
    grid->addWidget(browse, 3, 2);
    grid->addWidget(label("Co&nnector:", m_connection), 4, 0);
    grid->addWidget(m_connection, 4, 1, 1, 2);
    grid->addWidget(m_connect, 5, 1, 1, 2, Qt::AlignRight);
    QLabel* passwordLabel = label("&Password:", m_password);
    grid->addWidget(passwordLabel, 6, 0);
    grid->addWidget(m_password, 6, 1, 1, 2);
    grid->setRowStretch(7, 1);
    // Hidden, but still filled by Load and read by Store, so the device's computer and password
    // survive a round trip through the page.
    for (QWidget* w : {static_cast<QWidget*>(computerLabel), static_cast<QWidget*>(m_computer),
                       static_cast<QWidget*>(browse), static_cast<QWidget*>(passwordLabel),
                       static_cast<QWidget*>(m_password)})
        w->setVisible(false);

    connect(m_driver, &QPushButton::clicked, this, [this] { OnChooseDriver(); });
    connect(m_connect, &QPushButton::clicked, this, [this] { OnConfigConnection(); });
    // Must come last: Load writes to controls created above.
    Load();
}

bool CDeviceGeneralPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_name && event->type() == QEvent::FocusOut)
        OnNameEdited();
    // The focus event is passed on, so the edit still does its own focus handling.
    return QWidget::eventFilter(watched, event);
}

void CDeviceGeneralPage::Load() {
    if (!m_device)
        return;
    CDevicePageData page = m_device->GetPage();
    m_title->setText(QString::fromStdString(page.title));
    m_clsid->setText(QString::fromStdString(page.clsid));
    // An empty computer selects the first entry, "<lokal>"; Store reads that text back literally
    // and OnOK turns it into empty again.
    if (page.computer.empty())
        m_computer->setCurrentIndex(0);
    else
        m_computer->setEditText(QString::fromStdString(page.computer));
    m_connection->setText(QString::fromStdString(page.connection));
    m_password->setText(QString::fromStdString(page.password));
    std::string name;
    m_device->DDX_Name(false, name);
    m_name->setText(QString::fromStdString(name));
}

bool CDeviceGeneralPage::Store() {
    if (!m_device)
        return false;
    // Starts from the device's current data, so a member without a control here would keep its
    // value.
    CDevicePageData page = m_device->GetPage();
    page.title = m_title->text().toStdString();
    page.clsid = m_clsid->text().toStdString();
    page.computer = m_computer->currentText().toStdString();
    page.connection = m_connection->text().toStdString();
    page.password = m_password->text().toStdString();
    m_device->SetPage(page);
    std::string name = m_name->text().toStdString();
    // The page data is already set at this point, so a refused name does not undo it. The name
    // goes in by reference, and the edit shows whatever DDX_Name left in it.
    if (!m_device->DDX_Name(true, name)) {
        m_name->setText(QString::fromStdString(name));
        m_name->setFocus();
        return false;
    }
    return true;
}

bool CDeviceGeneralPage::OnOK() {
    if (!Store())
        return false;
    CDevicePageData page = m_device->GetPage();
    if (page.computer == m_computer->itemText(0).toStdString()) {
        page.computer.clear();
        m_device->SetPage(page);
    }
    return true;
}

void CDeviceGeneralPage::OnNameEdited() {
    QString sanitized = QString::fromStdString(SanitizeDeviceName(m_name->text().toStdString()));
    if (sanitized != m_name->text())
        m_name->setText(sanitized);
}

void CDeviceGeneralPage::OnChooseDriver() {
    std::string clsid, title;
    bool chosen;
    if (chooseDriver) {
        chosen = chooseDriver(clsid, title);
    } else {
        CAddDeviceDlg dlg(this);
        chosen = dlg.exec() == QDialog::Accepted;
        clsid = dlg.GetClsid();
        title = dlg.GetTitle();
    }
    if (!chosen || !m_device)
        return;
    // When CreateClass fails, the controls stay as they are.
    if (m_device->CreateClass(clsid, title.c_str()))
        Load();
}

void CDeviceGeneralPage::OnConfigConnection() {
    // Storing first gives the device the connection text as typed and keeps the other edits from
    // being lost in the Load below. A refused name stops here, before the connection is edited.
    if (!m_device || !Store())
        return;
    if (m_device->OnConfigConnection())
        Load();
}

}  // namespace quorvix
