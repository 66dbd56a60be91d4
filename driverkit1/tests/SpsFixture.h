#pragma once
// A register link with the limits of a Modbus-like device and the special item texts of the
// Modbus server, loaded as the program's string resources.

#include <string>

#include "driverkit1/SpsChannel.h"
#include "driverkit1/SpsLink.h"

namespace driverkit1::test {

using namespace xtarvo;
using namespace platform;

class TestSpsLink : public CSpsLink {
public:
    bool IsAreaSupported(int32_t area) const override { return area >= 0 && area <= 4; }
    int GetMinAddress(int32_t, int32_t) const override { return 0; }
    int GetMaxAddress(int32_t, int32_t sizeClass) const override {
        return sizeClass == CSpsChannel::kDouble ? 65534 : 65535;
    }

    HRESULT Open(BSTR, BSTR, VARIANT_BOOL* ok) override;
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL* changed) override;
    HRESULT GetTypeName(BSTR* name) override;
    HRESULT Start(VARIANT_BOOL* ok) override;
    HRESULT GetProtocolCode(std::int32_t* code) override;
};

// The base link: no area is supported.
class BareSpsLink : public CSpsLink {
public:
    HRESULT Open(BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT ConfigConnection(BSTR*, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetTypeName(BSTR*) override { return E_NOTIMPL; }
    HRESULT Start(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetProtocolCode(std::int32_t*) override { return E_NOTIMPL; }
};

// Adds the Modbus server's special item texts to the program's string table.
class ModbusTexts {
public:
    ModbusTexts();
};

}  // namespace driverkit1::test
