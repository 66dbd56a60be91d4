#pragma once
// CSiemensLink: what the nine classes of TarvoSiemens share on top of the PLC link: their
// entry in the class table (class id, names, protocol and variant code), the reader of their
// connection texts and the IXTarvo methods that differ per class.

#include <cstdint>
#include <string>

#include "driverkit/sps/SpsFamilyLink.h"
#include "platform/com/Guid.h"

namespace driverkit {
class CXCollector;
}  // namespace driverkit

namespace siemens {

using driverkit::BSTR;
using driverkit::VARIANT_BOOL;
using platform::HRESULT;

struct SiemensClassInfo {
    const char* name;  // "CAS511"
    platform::CLSID clsid;
    const char* coclass;           // "AS511"
    const char* registrationText;  // "Tarvo AS511 Object"
    std::uint32_t displayNameId;   // 3065
    std::int32_t protocolCode;     // 1
    int variantCode;               // -1, or 25, 26, 27 for the classes that share a worker type
    driverkit::SpsFamily family;   // address limits
    int dialogId;                  // the settings dialog (118, 128, 134, ...)
};

class CSiemensLink : public driverkit::CSpsFamilyLink {
public:
    CSiemensLink(const SiemensClassInfo& info, driverkit::CXCollector& collector);
    ~CSiemensLink() override;

    const SiemensClassInfo& Info() const { return m_info; }

    // Whether a connection text asks for the simulated PLC: its last field is "OFFLINE".
    static bool IsOfflineText(const std::string& connection);

    // CXLink. The reader of the class's texts: devices share a worker when their texts read
    // alike, and a serial class's device holds its port by its line. A text is refused too when
    // the port setting of the registry store that its class runs on cannot be used.
    driverkit::DeviceSettingsPtr ReadConnection(const std::string& text,
                                                std::string& problem) override;
    int GetVariantCode() override;
    std::string GetTypeNameText() override;

    // IXTarvo methods of the class.
    HRESULT Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    // The class's settings dialog on a text the link owns; true and the new text on OK.
    int ConfigConnection(std::string& connection) override;
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    using driverkit::CSpsLink::ConfigConnection;
    using driverkit::CSpsLink::Open;

private:
    bool ShowSettings(std::string& connection, std::uint32_t captionId);
    // The settings of a text by the class's reader alone.
    driverkit::DeviceSettingsPtr ReadClassText(const std::string& text, std::string& problem) const;

    const SiemensClassInfo& m_info;
    driverkit::CXCollector& m_collector;
    std::string m_typeName;
    bool m_typeNameLoaded = false;
};

}  // namespace siemens
