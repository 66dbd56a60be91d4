#pragma once
// CVistrel: TarvoVistrel's server class behind IXTarvo. Its items are names of the Vistrel
// network server; its worker key is the server's IPv4 address and the application, so links
// naming one server in different ways share one worker. Write takes at most four requests per
// call, QueryRead reads with the delay only, and Request answers the command forms of the
// item editor.

#include <cstdint>
#include <functional>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit/XLink.h"

namespace vistrel {

using namespace xtarvo;
using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT_BOOL;

// Registration facts of the class.
inline constexpr const char* kVistrelClassId = "{CFB7F16D-946F-46E4-A76F-5FDB6050CB5A}";
inline constexpr const char* kVistrelProgId = "TarvoVistrel.Vistrel.1";
inline constexpr const char* kVistrelIndependentProgId = "TarvoVistrel.Vistrel";
inline constexpr const char* kVistrelDisplayName = "Vistrel Class";
inline constexpr const char* kVistrelTitle = "Vistrel, the visual factory - Client";
inline constexpr std::int32_t kVistrelProtocolCode = 21;
// The most write requests one Write call hands on.
inline constexpr std::int32_t kWritesPerCall = 4;

// The command texts of Request.
inline constexpr const char* kIsSupportedCommand = "<? IsSupported,OnEditChannel ?>";
inline constexpr const char* kEditChannelMarker = "<! OnEditChannel !>";
inline constexpr const char* kConnectionMarker = "<+ Connection +>";

// The connection dialog: edits the text; false when cancelled or no display. The windows of
// the server install it; without one ConfigConnection answers as Cancel.
using ConnectionDialog = std::function<bool(std::string& connection)>;
void SetConnectionDialog(ConnectionDialog dialog);

// The collector of the class: one worker per server address and application.
driverkit::CXCollector& VistrelCollector();

class CVistrel : public driverkit::CXLink {
public:
    explicit CVistrel(driverkit::CXCollector& collector = VistrelCollector());
    ~CVistrel() override;

    // The worker key of a connection text: the server's dotted IPv4 address (the name as it
    // stands when it cannot be resolved), ";" and the application.
    static std::string WorkerKeyOf(const std::string& connection);

    std::string GetTypeNameText() override;
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    // Writes the address back in its canonical form; a refused or empty text stays.
    void FormatItemText(std::string& text) override;
    void LoadSpecialItems(std::string& text) override;
    int ConfigConnection(std::string& connection) override;

    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Request(BSTR* text, XItemInfo* info, VARIANT_BOOL* ok) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT QueryRead(std::int32_t count, const XReadRequest* requests,
                      std::int32_t** errors) override;
    HRESULT Write(std::int32_t count, const XWriteRequest* requests,
                  std::int32_t** errors) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    const std::string& GetDeviceName() const { return m_deviceName; }

private:
    driverkit::CXCollector& m_collector;
    std::string m_deviceName;
};

}  // namespace vistrel
