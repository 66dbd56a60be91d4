#include "server/Device.h"

#include "server/Var.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CDevice, CIdentifier, 2)

CDevice::CDevice() {
    m_kind = xbase::kKindDevice;
    m_typeName = "Device";
}

CDevice::~CDevice() = default;

// Until the device proxy joins no communication server can be created: every device behaves
// as one whose server is not installed.
bool CDevice::CreateClass(const std::string&, const char*) {
    m_runtimeConnection = m_page.connection;
    return false;
}

bool CDevice::Start() { return false; }

bool CDevice::Stop() { return CIdentifier::Stop(); }

bool CDevice::Request(std::string&, std::int32_t* access, std::int32_t* type) {
    if (access) *access = 0;
    if (type) *type = 0;
    return false;
}

bool CDevice::AddItem(CVar&, bool) { return false; }

void CDevice::SetTypeName(const std::string& title) {
    m_page.title = title;
    for (int i = 0; i < GetVarCount(); ++i) {
        CVar* item = GetVar(i);
        if (item->IsDeviceBound() || item->IsBuiltIn()) item->SetDeviceName(GetName());
    }
}

bool CDevice::ReadPass() { return true; }

bool CDevice::WritePass() { return true; }

CDevicePageData CDevice::GetPage() const { return m_page; }

void CDevice::SetPage(const CDevicePageData& page) { m_page = page; }

std::string CDevice::GetTitle() const { return m_page.title; }

std::string CDevice::GetConnection() const { return m_page.connection; }

void CDevice::SetConnection(const std::string& connection) { m_page.connection = connection; }

std::string CDevice::GetRuntimeConnection() const { return m_runtimeConnection; }

}  // namespace quorvix
