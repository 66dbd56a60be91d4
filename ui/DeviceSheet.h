#pragma once
// CDeviceSheet: "Device properties": edits a working copy of the device on its "General"
// page; the device takes the copy's settings only when the sheet closes with OK.

#include <memory>

#include "uikit/XPropertySheet.h"

namespace quorvix {

class CDevice;
class CDeviceGeneralPage;

class CDeviceSheet : public uikit::CXPropertySheet {
public:
    CDeviceSheet(QWidget* parent, CDevice* device, int selectPage = 0);
    ~CDeviceSheet() override;

    // Shows the sheet; on OK the device takes the copy's settings.
    int DoModal();

    CDevice* Copy() const { return m_copy.get(); }
    CDeviceGeneralPage* GeneralPage() const { return m_page; }

    bool OnApply() override;

private:
    CDevice* m_device;
    std::unique_ptr<CDevice> m_copy;
    CDeviceGeneralPage* m_page;
};

// Makes this sheet the device property sheet of the core (CDevice::EditProperties).
void InstallDeviceSheetPresenter();

}  // namespace quorvix
