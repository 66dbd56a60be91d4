#include "server/Device.h"

#include "server/Var.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CDevice, CIdentifier, 2)

CDevice::CDevice() {
    m_kind = xbase::kKindDevice;
    m_typeName = "Device";
}

CDevice::~CDevice() = default;

// Until the proxy joins: no communication server can be created, so a device behaves as one
// whose server is not installed.
bool CDevice::CreateClass(const std::string&, const char*) {
    m_runConnection = m_connection;
    m_runPassword = m_password;
    m_runComputer = m_computer;
    return false;
}

void CDevice::SetTypeName(const std::string& title) {
    m_title = title;
    for (int i = 0; i < GetVarCount(); ++i) {
        CVar* item = GetVar(i);
        if (item->IsDeviceBound() || item->IsBuiltIn()) item->SetDeviceName(GetName());
    }
}

bool CDevice::Start() { return false; }

bool CDevice::Stop() { return CIdentifier::Stop(); }

bool CDevice::ReadPass() { return true; }

bool CDevice::WritePass() { return true; }

bool CDevice::Request(std::string&, int32_t* access, int32_t* type) {
    if (access) *access = 0;
    if (type) *type = 0;
    return false;
}

bool CDevice::AddItem(CVar*, bool) { return false; }

}  // namespace quorvix
