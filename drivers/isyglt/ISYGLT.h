#pragma once
// CISYGLT: TarvoISYGLT's one server class, the ISYGLT link made into the object a client
// creates. Open reads the text (IsygltSettings): one worker, and one serial port, serves every
// device whose text reads alike, and a device that names a port another device holds with other
// settings is refused and named.

#include <cstdint>
#include <string>

#include "drivers/isyglt/SpsLink.h"
#include "platform/com/Guid.h"

namespace driverkit {
class CXCollector;
}

namespace isyglt {

// The class's own interface: no methods beside IXTarvo's.
inline constexpr platform::IID IID_IISYGLT{
    0x31F1A18E, 0xCDBE, 0x470E, {0xA4, 0x8F, 0xEB, 0xF2, 0x6D, 0x76, 0xC8, 0x28}};

using driverkit::BSTR;
using driverkit::VARIANT_BOOL;
using platform::HRESULT;

class CISYGLT : public CSpsLink {
public:
    static constexpr std::uint32_t kTypeNameId = 1000;  // "ISYGLT® by Ridazizod GmbH"
    static constexpr int kDialogId = 206;               // CConfigDlg
    static constexpr std::int32_t kProtocolCode = 16;

    CISYGLT();
    ~CISYGLT() override;

    // The class's collector: one worker per reading of a text, ended with its last link.
    static driverkit::CXCollector& Collector();

    HRESULT QueryInterface(const platform::IID& iid, void** object) override;

    // CXLink.
    std::string GetTypeNameText() override;
    int ConfigConnection(std::string& connection) override;
    // No command channel: every text is an item address to check.
    bool ProcessXmlCommand(BSTR*, VARIANT_BOOL*, HRESULT*) override { return false; }

    // IXTarvo methods of the class.
    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    const std::string& GetDeviceName() const { return m_deviceName; }

    using CSpsLink::Open;

private:
    std::string m_typeName;
    std::string m_deviceName;
};

}  // namespace isyglt
