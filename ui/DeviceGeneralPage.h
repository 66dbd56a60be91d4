#pragma once
// CDeviceGeneralPage: the "General" page of a device: name, driver (title and class id),
// connection text, and the computer and password controls (present, hidden).

#include <QWidget>
#include <functional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace quorvix {

class CDevice;

class CDeviceGeneralPage : public QWidget {
public:
    explicit CDeviceGeneralPage(CDevice* device, QWidget* parent = nullptr);

    // Controls from the device's page data and name.
    void Load();
    // Device's page data and name from the controls; false (focus on the name) when the name
    // is refused.
    bool Store();
    // Store, with the computer box's first entry stored as empty (this computer).
    bool OnOK();

    // The name edit lost the focus: the item-id separators become "_".
    void OnNameEdited();
    // "...": another driver for the device.
    void OnChooseDriver();
    // "Data of connection...": the server edits the connection text.
    void OnConfigConnection();

    QLineEdit* NameEdit() const { return m_name; }
    QLineEdit* TitleEdit() const { return m_title; }
    QLineEdit* ClsidEdit() const { return m_clsid; }
    QLineEdit* ConnectionEdit() const { return m_connection; }
    QComboBox* ComputerBox() const { return m_computer; }
    QLineEdit* PasswordEdit() const { return m_password; }
    QPushButton* DriverButton() const { return m_driver; }
    QPushButton* ConnectionButton() const { return m_connect; }

    // Stands in for the driver dialog in tests and for callers that choose otherwise: answers
    // false on Cancel.
    std::function<bool(std::string& clsid, std::string& title)> chooseDriver;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CDevice* m_device;
    QLineEdit* m_name;
    QLineEdit* m_title;
    QLineEdit* m_clsid;
    QLineEdit* m_connection;
    QComboBox* m_computer;
    QLineEdit* m_password;
    QPushButton* m_driver;
    QPushButton* m_connect;
};

}  // namespace quorvix
