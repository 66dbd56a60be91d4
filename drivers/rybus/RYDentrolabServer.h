#pragma once
// CRYDentrolabServer: the object through which Quorvix reaches an RY bus. Every distinct
// connection text (the whole text, a trailing blank included) gets its own worker; a link
// keeps a bus root of its own, never opened, for checking item texts. There are no built-in
// items, no settings dialog and no text commands: every text of Request is an item address.
//
// The RYSVR program: this class and RYBusRoot, registered only on request.

#include <cstdint>
#include <mutex>
#include <string>

#include "driverkit/XLink.h"
#include "drivers/rybus/BusObjects.h"
#include "drivers/rybus/DeviceStringInfo.h"

namespace driverkit {
class CXCollector;
struct ServerProgram;
}  // namespace driverkit

namespace rybus {

using platform::BSTR;
using platform::VARIANT_BOOL;

extern const platform::CLSID kRYDentrolabServerClsid;
extern const platform::CLSID kRYBusRootClsid;
inline constexpr std::int32_t kProtocolCode = 6;
inline constexpr std::uint32_t kTypeNameId = 101;
inline constexpr std::uint32_t kDriverKeyId = 102;

class CRYDentrolabServer : public driverkit::CXLink {
public:
    CRYDentrolabServer();
    ~CRYDentrolabServer() override;

    using driverkit::CXLink::ConfigConnection;
    using driverkit::CXLink::Open;

    // IXTarvo.
    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Request(BSTR* text, xtarvo::XItemInfo* info, VARIANT_BOOL* ok) override;
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    // The link.
    std::string GetTypeNameText() override;
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;

    static driverkit::CXCollector& Collector();

private:
    std::mutex m_mutex;  // Open and Start
    std::string m_deviceName;
    std::string m_title;  // the type name last handed out
    CRYDeviceStringInfo m_info;
    IRYBusRootNode* m_root;
};

// The program's texts.
void AddRysvrStrings();

// RYSVR for the shell: AppID, type library, its two classes and the version data.
const driverkit::ServerProgram& RysvrProgram();

}  // namespace rybus
