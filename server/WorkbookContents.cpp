#include "server/WorkbookContents.h"

#include "base/Texte.h"
#include "server/Data.h"
#include "server/Devices.h"
#include "server/History.h"
#include "server/ServerDocument.h"

namespace quorvix {

CWorkbookContents::CWorkbookContents(IServerDocument& document)
    : m_history(std::make_unique<CHistory>()),
      m_devices(std::make_unique<CDevices>()),
      m_texts(std::make_unique<xbase::CTexte>()) {
    m_history->SetDocument(&document);
    m_devices->SetDocument(&document);
    m_texts->SetDocument(&document);
    m_texts->LoadDefaults();
    m_data = std::make_unique<CData>();
    m_data->SetDocument(&document);
    m_data->NewRoot();
}

CWorkbookContents::~CWorkbookContents() {
    m_history.reset();
    m_data.reset();
    m_devices.reset();
    m_texts.reset();
}

bool CWorkbookContents::LoadWorkbook(const std::string& path) {
    return m_data->LoadWorkbook(path);
}
bool CWorkbookContents::SaveWorkbook(const std::string& path) {
    return m_data->SaveWorkbook(path);
}
bool CWorkbookContents::ConnectDevices() {
    return m_data->ConnectDevices();
}
bool CWorkbookContents::StartGroups() {
    return m_data->StartGroups();
}
bool CWorkbookContents::ReadDevices() {
    return m_data->ReadDevices();
}
bool CWorkbookContents::WriteDevices() {
    return m_data->WriteDevices();
}
bool CWorkbookContents::StopGroups() {
    return m_data->StopGroups();
}
bool CWorkbookContents::StopDevices() {
    return m_data->StopDevices();
}

}  // namespace quorvix
