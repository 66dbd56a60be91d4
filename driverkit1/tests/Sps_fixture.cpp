#include "SpsFixture.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"

namespace driverkit1::test {

HRESULT TestSpsLink::Open(BSTR, BSTR, VARIANT_BOOL* ok) {
    *ok = VARIANT_FALSE;
    return S_OK;
}
HRESULT TestSpsLink::ConfigConnection(BSTR*, VARIANT_BOOL* changed) {
    *changed = VARIANT_FALSE;
    return S_OK;
}
HRESULT TestSpsLink::GetTypeName(BSTR* name) {
    *name = platform::BstrFromUtf8("Test Register PLC");
    return S_OK;
}
HRESULT TestSpsLink::Start(VARIANT_BOOL* ok) {
    *ok = VARIANT_FALSE;
    return S_OK;
}
HRESULT TestSpsLink::GetProtocolCode(std::int32_t* code) {
    *code = xtarvo::XP_MODBUS;
    return S_OK;
}

ModbusTexts::ModbusTexts() {
    static const platform::StringEntry kTexts[] = {
        {2000, "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {2001, "GetModemStatus"},
        {2002, "PhoneNumber"},
        {2003, "SetModemMode (0=Disconnect, 1=Connect)"},
    };
    platform::ProgramResources().AddStrings(kTexts, std::size(kTexts));
}

}  // namespace driverkit1::test
