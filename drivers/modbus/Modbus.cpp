#include "drivers/modbus/Modbus.h"

#include <atomic>
#include <iterator>

#include "driverkit1/SpsChannel.h"
#include "drivers/modbus/ModbusConnection.h"
#include "drivers/modbus/ModbusWorker.h"
#include "platform/com/Bstr.h"
#include "platform/resources/Resources.h"

namespace modbus {

using driverkit1::CSpsChannel;
using namespace platform;

namespace {
std::atomic<ModbusDlgPresenter> g_presenter{nullptr};
}  // namespace

void SetModbusDlgPresenter(ModbusDlgPresenter presenter) {
    g_presenter.store(presenter);
}

bool ShowModbusDlg(std::string& connection) {
    ModbusDlgPresenter presenter = g_presenter.load();
    return presenter != nullptr && presenter(connection);
}

void AddModbusStrings() {
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {100, "TarvoModbus"},
        {1000, kModbusTypeName},
        {2000, "DeviceMode (0=Offline, 1=Modem, 2=COM)"},
        {2001, "GetModemStatus"},
        {2002, "PhoneNumber"},
        {2003, "SetModemMode (0=Disconnect, 1=Connect)"},
    };
    platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
    for (int id : {kProtocolList, kModeList, kBaudList, kDataBitsList, kParityList, kStopBitsList,
                   kFlowList})
        platform::ProgramResources().AddString(static_cast<uint32_t>(id), ModbusListString(id));
}

CModbus::CModbus() = default;
CModbus::~CModbus() = default;

driverkit::CXCollector& CModbus::Collector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(CModbusWorker));
    return collector;
}

std::string CModbus::GetTypeNameText() {
    return kModbusTypeName;
}

bool CModbus::IsAreaSupported(int32_t area) const {
    return area >= 0 && area <= 9;
}

int CModbus::GetMinAddress(int32_t area, int32_t) const {
    if (area < 0 || area > 9)
        return 1;
    return m_dataModel ? 1 : 0;
}

int CModbus::GetMinBlockNumber(int32_t area) const {
    return area >= 0 && area <= 9 ? 0 : 1;
}

int CModbus::GetMaxAddress(int32_t area, int32_t sizeClass) const {
    if (area >= 8 && area <= 9)
        return 7999;
    if (area < 0 || area > 9)
        return 0;
    // The wire carries 16-bit addresses: the item's last word must reach no further.
    const int last = m_dataModel ? 65536 : 65535;
    return sizeClass == CSpsChannel::kDouble ? last - 1 : last;
}

int CModbus::GetMaxBlockNumber(int32_t area) const {
    return area >= 0 && area <= 9 ? 0x7FFF : 0;
}

HRESULT CModbus::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = VARIANT_TRUE;
    const std::string text = platform::Utf8FromBstr(connection);
    SetName(platform::Utf8FromBstr(deviceName));
    CModbusWorker check;
    if (check.Open(text, true)) {
        const ModbusSettings& s = check.Settings();
        SetWorkerKey(ModbusWorkerKey(s));
        SetUnit(s.slave);
        SetDecimal(s.decimal != 0);
        m_dataModel = s.pduModel == 0;
        SetConnection(text);
    } else {
        SetWorkerKey(std::string());
        SetConnection(std::string());
        *ok = VARIANT_FALSE;
    }
    return S_OK;
}

HRESULT CModbus::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    std::string text = platform::Utf8FromBstr(*connection);
    // The caller hands the string over.
    platform::SysFreeString(*connection);
    *connection = nullptr;
    if (!ShowModbusDlg(text)) {
        *changed = VARIANT_FALSE;
        return S_OK;
    }
    *changed = VARIANT_TRUE;
    *connection = platform::BstrFromUtf8(text);
    return *connection ? S_OK : E_OUTOFMEMORY;
}

HRESULT CModbus::GetTypeName(BSTR* name) {
    if (!name)
        return E_POINTER;
    *name = platform::BstrFromUtf8(kModbusTypeName);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CModbus::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CSpsLink::Open(&Collector(), GetConnection(), GetWorkerKey()) ? VARIANT_TRUE
                                                                        : VARIANT_FALSE;
    return S_OK;
}

HRESULT CModbus::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kModbusProtocolCode;
    return S_OK;
}

}  // namespace modbus
