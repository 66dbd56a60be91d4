#include "drivers/wago/EthernetFPC.h"

#include "driverkit/XCollector.h"
#include "driverkit1/SpsServerClass.h"
#include "drivers/wago/EthernetFPCWorker.h"
#include "drivers/wago/SpsChannel.h"
#include "platform/resources/Resources.h"
#include "platform/text/NoCase.h"

namespace wago {

using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

CEthernetFPC::CEthernetFPC() = default;
CEthernetFPC::~CEthernetFPC() = default;

driverkit::CXCollector& CEthernetFPC::Collector() {
    // The workers serve until the program ends; the collector's end stops their threads.
    static driverkit::CXCollector collector(QUORVIX_CLASS(CEthernetFPCWorker));
    static const bool keeps = (collector.SetKeepWorkers(true), true);
    (void)keeps;
    return collector;
}

HRESULT CEthernetFPC::QueryInterface(const platform::IID& iid, void** object) {
    if (object && iid == IID_IEthernetFPC) {
        *object = static_cast<IXTarvo*>(this);
        AddRef();
        return S_OK;
    }
    return CSpsLink::QueryInterface(iid, object);
}

std::string CEthernetFPC::GetTypeNameText() {
    if (m_typeName.empty())
        platform::LoadResourceString(kTypeNameId, m_typeName);
    return m_typeName;
}

int CEthernetFPC::ConfigConnection(std::string& connection) {
    return driverkit1::ShowClassDlg(kDialogId, connection) ? 1 : 0;
}

bool CEthernetFPC::ProcessXmlCommand(BSTR* text, VARIANT_BOOL* ok, HRESULT* result) {
    return driverkit1::RunCommandDocument(*this, text, ok, result);
}

bool CEthernetFPC::IsAreaSupported(int32_t area) const {
    return area >= 0 && area <= 5;
}

int CEthernetFPC::GetMinAddress(int32_t area, int32_t) const {
    if (area == CSpsChannel::kRegisters)
        return 4096;
    return area >= 0 && area <= 5 ? 0 : 1;
}

int CEthernetFPC::GetMinBlockNumber(int32_t area) const {
    return area == CSpsChannel::kRegisters ? 4096 : 0;
}

int CEthernetFPC::GetMaxAddress(int32_t area, int32_t) const {
    switch (area) {
        case 0:
        case 1:
            return 511;
        case 2:
        case 3:
            return 2040;
        case 4:
            return 8191;
        case 5:
            return 4095;
        default:
            return 0;
    }
}

int CEthernetFPC::GetMaxBlockNumber(int32_t area) const {
    return GetMaxAddress(area, 0);
}

int CEthernetFPC::ReservedQuery() const {
    return 0;
}

HRESULT CEthernetFPC::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    std::string text = platform::Utf8FromBstr(connection);
    // The device name is the client's password field: kept, never logged.
    SetPassword(platform::Utf8FromBstr(deviceName));
    // A text that does not read as written is refused and named, never run on defaults.
    std::string problem = CEthernetFPCWorker::ConnectionProblem(text);
    // The coupler's port setting too: a device never runs on 502 in its place.
    if (problem.empty())
        CEthernetFPCWorker::GetPort(&problem);
    if (!problem.empty()) {
        SetConnectionRefusal(problem);
        SetConnection(std::string());
        *ok = VARIANT_FALSE;
        return S_OK;
    }
    SetConnectionRefusal(std::string());
    // The worker reads the text with its defaults and limits.
    CEthernetFPCWorker checked;
    checked.Open(text, true);
    SetWorkerKey(platform::text::ToUpperAscii(checked.GetAddress()));
    SetConnection(text);
    *ok = VARIANT_TRUE;
    return S_OK;
}

HRESULT CEthernetFPC::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    return driverkit1::RunConnectionDialog(kDialogId, connection, changed);
}

HRESULT CEthernetFPC::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    // A second Start finds the link open and answers false.
    *ok = CSpsLink::Open(&Collector(), GetConnection(), GetWorkerKey()) ? VARIANT_TRUE
                                                                        : VARIANT_FALSE;
    return S_OK;
}

HRESULT CEthernetFPC::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kProtocolCode;
    return S_OK;
}

}  // namespace wago
