#pragma once
// CXPropertySheet: a tabbed dialog with OK, Cancel and Apply whose CXCore part gives its pages
// the document and the translation context "Base:Sheet".

#include <QDialog>
#include <string>

#include "base/XCore.h"

class QTabWidget;
class QDialogButtonBox;

namespace uikit {

class CXPropertySheet : public QDialog, public xbase::CXCore {
public:
    CXPropertySheet(xbase::IXDocument* document, const std::string& caption, QWidget* parent,
                    int selectPage = 0);
    ~CXPropertySheet() override;

    // The sheet shows the page; it becomes the sheet's child.
    int AddPage(QWidget* page, const std::string& title);
    int GetPageCount() const;
    int GetActiveIndex() const;
    bool SetActivePage(int index);
    QWidget* GetPage(int index) const;
    QDialogButtonBox* Buttons() const { return m_buttons; }

    // Called by OK and Apply before the sheet closes; false keeps it open (a page's check
    // failed). The base accepts.
    virtual bool OnApply() { return true; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTabWidget* m_tabs;
    QDialogButtonBox* m_buttons;
    int m_selectPage;
};

}  // namespace uikit
