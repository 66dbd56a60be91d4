// The device's workbook attributes.

#include "base/XParserElement.h"
#include "platform/log/ProgramLog.h"
#include "server/Device.h"
#include "server/ServerDocument.h"

namespace quorvix {

bool CDevice::StoreXML(xbase::CXParserElement& element) {
    if (!CIdentifier::StoreXML(element)) return false;
    element.AddAttribute("CLSID", m_clsid);
    std::string title;
    if (IServerDocument* document = ServerDocumentOf(*this))
        if (document->FindDriverTitle(m_clsid, title)) element.AddAttribute("Device", title);
    if (!m_runConnection.empty()) element.AddAttribute("Connection", m_runConnection);
    return true;
}

bool CDevice::LoadXML(const xbase::CXParserElement& element) {
    if (!CIdentifier::LoadXML(element)) return false;
    const xbase::CXAttribute* clsid = element.FindAttribute("CLSID", false);
    if (!clsid) return false;
    if (const xbase::CXAttribute* connection = element.FindAttribute("Connection", false))
        m_connection = connection->GetValue();
    const std::string clsidText = clsid->GetValue();
    m_serverMissing = false;
    if (CreateClass(clsidText, GetName().c_str())) {
        SetTypeName(GetName());
        return true;
    }
    platform::LogError("CDevice::LoadXML can't create class ('%s','%s')", clsidText.c_str(),
                       GetName().c_str());
    // Not installed on this computer: keep the device as read, so a save writes it back and
    // another computer can still run it.
    m_serverMissing = true;
    m_clsid = clsidText;
    m_runConnection = m_connection;
    return true;
}

}  // namespace quorvix
