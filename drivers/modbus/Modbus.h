#pragma once
// CModbus: the one server class of TarvoModbus, the object Quorvix creates for every Modbus
// device. A register link whose worker is a CModbusWorker, shared by every device that names
// the same line (worker key by mode), with each device's slave number on its items.
//
// The settings dialog is shown through a presenter the program installs when it can show
// windows; without one (no display, tests) ConfigConnection answers Cancel.

#include <cstdint>
#include <string>

#include "driverkit/XCollector.h"
#include "driverkit1/SpsLink.h"
#include "platform/com/Guid.h"

namespace modbus {

// The class's identity.
// {701586D9-1CF2-48E2-A34E-2C3E0B66172D}
inline constexpr platform::GUID kModbusClassId = {
    0x701586D9, 0x1CF2, 0x48E2, {0xA3, 0x4E, 0x2C, 0x3E, 0x0B, 0x66, 0x17, 0x2D}};
inline constexpr const char* kModbusClassIdText = "{701586D9-1CF2-48E2-A34E-2C3E0B66172D}";
inline constexpr const char* kModbusProgId = "TarvoModbus.Modbus.1";
inline constexpr const char* kModbusVersionIndependentProgId = "TarvoModbus.Modbus";
// String 1000: the class's display text and type name.
inline constexpr const char* kModbusTypeName = "Modbus Slave";
inline constexpr std::int32_t kModbusProtocolCode = 19;

// Puts the program's strings into its string table: the driver-family key (1), the title
// (100), the class's text (1000), the special items (2000-2003) and the lists (5000-5007).
void AddModbusStrings();

// Shows the settings dialog modally on `connection`; true and the new text on OK.
using ModbusDlgPresenter = bool (*)(std::string& connection);
void SetModbusDlgPresenter(ModbusDlgPresenter presenter);
bool ShowModbusDlg(std::string& connection);

using platform::BSTR;
using platform::HRESULT;
using platform::VARIANT_BOOL;

class CModbus : public driverkit1::CSpsLink {
public:
    CModbus();
    ~CModbus() override;

    // The collector of the class: one CModbusWorker per worker key.
    static driverkit::CXCollector& Collector();

    std::string GetTypeNameText() override;
    bool IsAreaSupported(int32_t area) const override;
    int GetMinAddress(int32_t area, int32_t sizeClass) const override;
    int GetMinBlockNumber(int32_t area) const override;
    int GetMaxAddress(int32_t area, int32_t sizeClass) const override;
    int GetMaxBlockNumber(int32_t area) const override;

    HRESULT Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) override;
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;

private:
    // Item addresses start at 1 in the Data model (the wire address is one less).
    bool m_dataModel = false;
};

}  // namespace modbus
