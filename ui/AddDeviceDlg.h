#pragma once
// CAddDeviceDlg: "Add Device": the installed communication servers (the driver key), sorted by
// title; "Add" takes the chosen one's class id and title.

#include <QDialog>
#include <string>

#include "ui/DriverList.h"

class QTreeWidget;

namespace quorvix {

class CAddDeviceDlg : public QDialog {
public:
    explicit CAddDeviceDlg(QWidget* parent = nullptr);

    const std::string& GetClsid() const { return m_clsid; }
    const std::string& GetTitle() const { return m_title; }
    QTreeWidget* List() const { return m_list; }

    // "Add" and a double click: the selected row's driver; without one the dialog stays.
    void accept() override;

private:
    QTreeWidget* m_list;
    CDriverList m_drivers;
    std::string m_clsid;
    std::string m_title;
};

}  // namespace quorvix
