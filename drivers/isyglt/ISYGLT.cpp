#include "drivers/isyglt/ISYGLT.h"

#include "driverkit/XCollector.h"
#include "driverkit1/SpsServerClass.h"
#include "drivers/isyglt/SpsWorker.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"

namespace isyglt {

using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

CISYGLT::CISYGLT() = default;
CISYGLT::~CISYGLT() = default;

driverkit::CXCollector& CISYGLT::Collector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(CSpsWorker));
    return collector;
}

HRESULT CISYGLT::QueryInterface(const platform::IID& iid, void** object) {
    if (object && iid == IID_IISYGLT) {
        *object = static_cast<IXTarvo*>(this);
        AddRef();
        return S_OK;
    }
    return CSpsLink::QueryInterface(iid, object);
}

std::string CISYGLT::GetTypeNameText() {
    if (m_typeName.empty())
        platform::LoadResourceString(kTypeNameId, m_typeName);
    return m_typeName;
}

int CISYGLT::ConfigConnection(std::string& connection) {
    return driverkit1::ShowClassDlg(kDialogId, connection) ? 1 : 0;
}

HRESULT CISYGLT::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    m_deviceName = platform::Utf8FromBstr(deviceName);
    // A text that does not read as written is refused and named, as is one that names another
    // device's port with other settings.
    *ok = TakeConnection(platform::Utf8FromBstr(connection)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CISYGLT::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    return driverkit1::RunConnectionDialog(kDialogId, connection, changed);
}

HRESULT CISYGLT::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    // A port the worker cannot open yet it tries again in its cycle.
    *ok = !GetConnection().empty() && CSpsLink::Open(&Collector()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CISYGLT::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kProtocolCode;
    return S_OK;
}

}  // namespace isyglt
