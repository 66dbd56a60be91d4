/*
 * Builds the parts of one workbook's model in a fixed order, hands them the same document and
 * takes them down in an order of its own. The texts and their language are ready before the tree
 * exists, because the new root gets its name from them. Afterwards the load, save, connect, group
 * and device calls go straight to the tree, and its result is returned unchanged.
 */
#include "server/WorkbookContents.h"

#include "base/CoreSeams.h"
#include "base/Texte.h"
#include "server/Data.h"
#include "server/Devices.h"
#include "server/History.h"
#include "server/QuorvixTexts.h"
#include "server/Records.h"
#include "server/ServerDocument.h"

namespace quorvix {

CWorkbookContents::CWorkbookContents(IServerDocument& document, int language)
    : m_history(std::make_unique<CHistory>()),
      m_devices(std::make_unique<CDevices>()),
      m_texts(std::make_unique<xbase::CTexte>()) {
    m_history->SetDocument(&document);
    m_devices->SetDocument(&document);
    m_texts->SetDocument(&document);
    AddQuorvixTexts();
    // A negative language leaves the catalogue as LoadDefaults set it up.
    m_texts->LoadDefaults();
    // The root is named in the user's language.
    if (language >= 0)
        m_texts->SetLanguage(language);
    m_data = std::make_unique<CData>();
    m_data->SetDocument(&document);
    m_data->NewRoot();
    m_records = std::make_unique<CRecords>();
    m_records->SetDocument(&document);
    // The document reaches this catalogue only once the contents are its own: the root takes
    // its translated name from it here.
    std::string name;
    uint16_t number = 0;
    // When the text is missing or empty, the root keeps the name it has from NewRoot.
    if (xbase::CatalogueLookup(*m_texts, "Data::Untitled", name, number) && !name.empty())
        if (xbase::CXObject* root = m_data->GetRootObject())
            root->SetName(name);
}

CWorkbookContents::~CWorkbookContents() {
    // Left to the compiler, the members would go in reverse order of declaration, with the history
    // last and the texts before the devices. The explicit resets let the history go first and the
    // texts outlive the tree and the devices.
    m_history.reset();
    m_records.reset();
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

std::uint32_t CWorkbookContents::IdleMs() {
    return m_data->IdleMs();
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
