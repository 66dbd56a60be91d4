/*
 * Clones the device, lets the page edit the clone, and copies it back in DoModal once exec reports
 * acceptance. OnApply passes on the page's verdict, so a refused name makes it false. The
 * installed presenter runs the same sequence with a sheet that lives for one call.
 */
#include "ui/DeviceSheet.h"

#include <QDialogButtonBox>
#include <QPushButton>

#include "server/Device.h"
#include "ui/DeviceGeneralPage.h"
#include "uikit/MessageBoxPresenter.h"

namespace quorvix {

CDeviceSheet::CDeviceSheet(QWidget* parent, CDevice* device, int selectPage)
    : uikit::CXPropertySheet(device ? device->GetDocument() : nullptr, "Device properties", parent,
                             selectPage),
      m_device(device),
      m_copy(device ? device->Clone() : nullptr) {
    m_page = new CDeviceGeneralPage(m_copy.get(), this);
    AddPage(m_page, "General");
    Buttons()->button(QDialogButtonBox::Apply)->hide();
    resize(460, 320);
}

CDeviceSheet::~CDeviceSheet() {
    // The page goes with the sheet's widgets, before the copy it edits.
    delete m_page;
}

bool CDeviceSheet::OnApply() {
    return m_page->OnOK();
}

int CDeviceSheet::DoModal() {
    int result = exec();
    // The copying back happens here and not in OnApply, so calling exec directly would leave the
    // device unchanged.
    if (result == QDialog::Accepted && m_device && m_copy)
        m_device->CopyFrom(*m_copy);
    return result;
}

void InstallDeviceSheetPresenter() {
    SetDeviceSheetPresenter([](CDevice& device, platform::Window* parent) {
        CDeviceSheet sheet(uikit::AsWidget(parent), &device);
        return sheet.DoModal() == QDialog::Accepted;
    });
}

}  // namespace quorvix
