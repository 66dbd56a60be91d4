#pragma once
// CModbus: the one server class of TarvoModbus, the object Quorvix creates for every Modbus
// device. A first-generation register class whose worker is a CModbusWorker, shared by every
// device that names the same line (the worker key follows the mode), with each device's slave
// number on its items.

#include <cstdint>
#include <string>

#include "driverkit/TheApp.h"
#include "driverkit/XCollector.h"
#include "driverkit1/SpsServerClass.h"
#include "platform/com/Guid.h"

namespace modbus {

// {701586D9-1CF2-48E2-A34E-2C3E0B66172D}
inline constexpr platform::GUID kModbusClassId = {
    0x701586D9, 0x1CF2, 0x48E2, {0xA3, 0x4E, 0x2C, 0x3E, 0x0B, 0x66, 0x17, 0x2D}};
inline constexpr const char* kModbusProgId = "TarvoModbus.Modbus.1";
// The class's own interface IModbus, a dual interface without methods beside IXTarvo's.
// {766CAD91-35C4-4A30-AEAE-D33CDCC46A56}
inline constexpr platform::IID IID_IModbus = {
    0x766CAD91, 0x35C4, 0x4A30, {0xAE, 0xAE, 0xD3, 0x3C, 0xDC, 0xC4, 0x6A, 0x56}};
// String 1000: the class's display text and type name.
inline constexpr std::uint32_t kModbusTypeNameId = 1000;
inline constexpr const char* kModbusTypeName = "Modbus Slave";
inline constexpr std::int32_t kModbusProtocolCode = 19;
inline constexpr int kModbusDialogId = 203;

// Puts the program's strings into its string table: the driver-family key (1), the title
// (100), the class's text (1000), the special items (2000-2003) and the lists (5000-5007).
void AddModbusStrings();

// The program's table for the shell: one class on the first-generation shell.
const driverkit::ServerProgram& ModbusProgram();

class CModbus : public driverkit1::CSpsServerClass {
public:
    CModbus();
    ~CModbus() override;

    // The collector of the class: one CModbusWorker per worker key.
    static driverkit::CXCollector& Collector();

    // IUnknown, IXTarvo and IModbus. IDispatch is not answered: nothing here dispatches by
    // name, as in TarvoWAGO.
    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override;

    // Register channels whose "PhoneNumber" item takes only a dial string.
    std::unique_ptr<driverkit::CXChannel> ParseChannel(const std::string& address) override;
    bool IsAreaSupported(int32_t area) const override;
    int GetMinAddress(int32_t area, int32_t sizeClass) const override;
    int GetMinBlockNumber(int32_t area) const override;
    int GetMaxAddress(int32_t area, int32_t sizeClass) const override;
    int GetMaxBlockNumber(int32_t area) const override;
    // A text that does not read as written is refused with the field that does not.
    bool CheckConnection(const std::string& connection,
                         driverkit1::ConnectionCheck& check) override;

protected:
    void DescribeConnection(driverkit::CXWorker& checked, const std::string& connection,
                            driverkit1::ConnectionCheck& check) override;

private:
    // Item addresses start at 1 in the Data model (the wire address is one less).
    bool m_dataModel = false;
};

}  // namespace modbus
