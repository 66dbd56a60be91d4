#pragma once
// CDevices: the document's devices, looked up by name, and the address check that items ask
// of their device.

#include <cstdint>
#include <string>

#include "base/XObArray.h"
#include "base/XObject.h"

namespace quorvix {

class CDevice;

class CDevices : public xbase::CXObject {
    QUORVIX_DECLARE_CLASS(CDevices)
public:
    CDevices();
    ~CDevices() override;

    // The device of that name among the workbook's devices (exact); null for an empty name.
    CDevice* FindDevice(const std::string& name) const;
    // The device checks and normalises the address; false when the device is missing, its
    // communication server is not installed here, or it refuses.
    bool CheckAddress(const std::string& deviceName, std::string* address, int32_t* access,
                      int32_t* type) const;
    // The same check on a copy of the address.
    bool ValidateAddress(const std::string& deviceName, const std::string& address) const;
    // Passes the search to every device of the list; false only for an empty text.
    bool Search(bool skip, const std::string& text, int mode, bool matchCase, bool wholeWord);

    void SetDocument(xbase::IXDocument* document) override;
    void Serialize(platform::CArchive& ar) override;

    xbase::CXTypedObArray<CDevice>& GetList() { return m_list; }
    const std::string& GetNames() const { return m_names; }

private:
    void RebuildNames();

    xbase::CXTypedObArray<CDevice> m_list;  // not owning
    std::string m_names;                    // every device name, joined by "\n"
};

}  // namespace quorvix
