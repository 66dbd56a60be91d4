/*
 * Answers questions about the document's devices by name, and keeps a list of them with their
 * names joined in one string. A lookup by name goes through the document's CData and not through
 * m_list, so it gives null while there is no document or the document has no data. The address
 * checks build on that lookup and end in the device's own Request, whereas the search and the
 * joining of names walk m_list.
 */
#include "server/Devices.h"

#include "platform/classlib/Archive.h"
#include "server/Data.h"
#include "server/Device.h"
#include "server/ServerDocument.h"

namespace quorvix {

QUORVIX_IMPLEMENT_SERIAL(CDevices, xbase::CXObject, 0)

CDevices::CDevices() {
    m_typeName = "Devices";
}

CDevices::~CDevices() {
    m_list.RemoveAll(false);
}

CDevice* CDevices::FindDevice(const std::string& name) const {
    if (name.empty())
        return nullptr;
    IServerDocument* document = ServerDocumentOf(*this);
    CData* data = document ? document->GetData() : nullptr;
    return data ? data->FindDeviceByName(name) : nullptr;
}

bool CDevices::CheckAddress(const std::string& deviceName, std::string* address, int32_t* access,
                            int32_t* type) const {
    CDevice* device = FindDevice(deviceName);
    // A device that cannot reach its server cannot vouch for an address: the item keeps what
    // it has.
    if (!device || !address || device->IsServerMissing())
        return false;
    return device->Request(*address, access, type);
}

bool CDevices::ValidateAddress(const std::string& deviceName, const std::string& address) const {
    std::string copy = address;
    return CheckAddress(deviceName, &copy, nullptr, nullptr);
}

bool CDevices::Search(bool skip, const std::string& text, int mode, bool matchCase,
                      bool wholeWord) {
    if (text.empty())
        return false;
    if (skip)
        return true;
    for (int i = 0; i < m_list.GetSize(); ++i)
        m_list.GetAt(i)->Search(mode, text, matchCase, wholeWord);
    return true;
}

void CDevices::SetDocument(xbase::IXDocument* document) {
    xbase::CXObject::SetDocument(document);
    m_list.SetDocument(document);
}

void CDevices::RebuildNames() {
    m_names.clear();
    for (int i = 0; i < m_list.GetSize(); ++i) {
        // The separator goes before every name but the first, so A and B are joined with one line
        // break between them and none at the end.
        if (i)
            m_names += '\n';
        m_names += m_list.GetAt(i)->GetName();
    }
}

void CDevices::Serialize(platform::CArchive& ar) {
    uint16_t schema = 0;
    if (ar.IsStoring())
        ar << schema;
    else
        ar >> schema;
    xbase::CXObject::Serialize(ar);
    m_list.Serialize(ar);
    // The joined names are derived from the list, so they are not archived but built again once
    // the list has been read.
    if (!ar.IsStoring())
        RebuildNames();
}

}  // namespace quorvix
