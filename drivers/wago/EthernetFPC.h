#pragma once
// CEthernetFPC: TarvoWAGO's one server class, the WAGO link made into the object a client
// creates, on the first generation's class pattern. Open reads the connection text with the
// WAGO reader (a text that does not read as written is refused and named); devices whose
// settings read alike (address, time-out, pause and mode) share one worker, which serves until
// the program ends. Addresses are decimal and carry no unit.

#include <cstdint>
#include <string>

#include "drivers/wago/SpsLink.h"

namespace driverkit {
class CXCollector;
}

namespace wago {

// The class's own interface: no methods beside IXTarvo's.
inline constexpr platform::IID IID_IEthernetFPC{
    0x7E7E7ADA, 0x9676, 0x410D, {0x8C, 0x0D, 0x6D, 0xE7, 0xE6, 0xFF, 0xF8, 0x3C}};

using driverkit::BSTR;
using driverkit::VARIANT_BOOL;
using platform::HRESULT;

class CEthernetFPC : public CSpsLink {
public:
    static constexpr std::uint32_t kTypeNameId = 1000;  // "WAGO-Ethernet TCP/IP FPC"
    static constexpr int kDialogId = 206;               // CWAGODlg
    static constexpr std::int32_t kProtocolCode = 12;

    CEthernetFPC();
    ~CEthernetFPC() override;

    // The class's collector: one coupler worker per key, kept until the program ends.
    static driverkit::CXCollector& Collector();

    // IUnknown, IXTarvo and IEthernetFPC.
    HRESULT QueryInterface(const platform::IID& iid, void** object) override;

    // CXLink.
    std::string GetTypeNameText() override;
    int ConfigConnection(std::string& connection) override;
    bool ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) override;

    // CSpsLink: areas 0 to 5 (analog inputs and outputs, digital inputs and outputs,
    // registers, flags).
    bool IsAreaSupported(int32_t area) const override;
    int GetMinAddress(int32_t area, int32_t sizeClass) const override;
    int GetMinBlockNumber(int32_t area) const override;
    int GetMaxAddress(int32_t area, int32_t sizeClass) const override;
    int GetMaxBlockNumber(int32_t area) const override;
    int ReservedQuery() const override;

    // IXTarvo methods of the class.
    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

    using CSpsLink::Open;

private:
    std::string m_typeName;
};

}  // namespace wago
