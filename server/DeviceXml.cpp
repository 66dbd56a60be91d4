// The device's workbook attributes.

#include "base/XParserElement.h"
#include "platform/log/ProgramLog.h"
#include "server/Device.h"
#include "server/ServerDocument.h"

namespace quorvix {

bool CDevice::StoreXML(xbase::CXParserElement& element) {
    if (!CIdentifier::StoreXML(element))
        return false;
    const std::string clsid = GetPage().clsid;
    element.AddAttribute("CLSID", clsid);
    std::string title;
    if (IServerDocument* document = ServerDocumentOf(*this))
        if (document->FindDriverTitle(clsid, title))
            element.AddAttribute("Device", title);
    const std::string connection = GetRuntimeConnection();
    if (!connection.empty())
        element.AddAttribute("Connection", connection);
    return true;
}

bool CDevice::LoadXML(const xbase::CXParserElement& element) {
    if (!CIdentifier::LoadXML(element))
        return false;
    const xbase::CXAttribute* clsid = element.FindAttribute("CLSID", false);
    if (!clsid)
        return false;
    if (const xbase::CXAttribute* connection = element.FindAttribute("Connection", false))
        SetConnection(connection->GetValue());
    const std::string clsidText = clsid->GetValue();
    m_serverMissing = false;
    if (CreateClass(clsidText, GetName().c_str())) {
        SetTypeName(GetName());
        return true;
    }
    platform::LogError("CDevice::LoadXML can't create class ('%s','%s')", clsidText.c_str(),
                       GetName().c_str());
    // Not installed on this computer: kept as read, so a save writes it back and a computer
    // where its server is installed can still run it. Creating the class took the page's
    // connection as the run's, which the workbook stores.
    m_serverMissing = true;
    CDevicePageData page = GetPage();
    page.clsid = clsidText;
    SetPage(page);
    return true;
}

}  // namespace quorvix
