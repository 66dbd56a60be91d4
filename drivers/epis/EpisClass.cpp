/*
 * Ties the EPIS channel, worker and settings dialog to the driver framework and describes the
 * server program to it. The two-argument Open only checks and stores the connection text; Start
 * then opens the link on the shared collector with that text and key. Item texts go through
 * CEpisChannel, with a count limit that depends on m_started. EpisProgram supplies the class table
 * and program data, while AddEpisStrings registers the texts.
 */
#include "drivers/epis/EpisClass.h"

#include <memory>
#include <vector>

#include "driverkit/TheApp.h"
#include "driverkit/XShellTable.h"
#include "driverkit1/SpsServerClass.h"
#include "drivers/epis/EpisChannel.h"
#include "drivers/epis/EpisHost.h"
#include "drivers/epis/EpisWorker.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace epis {

using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

// Created on first use and shared by all links of the process, since Start passes this same object
// each time.
driverkit::CXCollector& EpisCollector() {
    static driverkit::CXCollector collector(QUORVIX_CLASS(CEMD_ActiveXWorker));
    return collector;
}

CEMD_ActiveX::CEMD_ActiveX() = default;
CEMD_ActiveX::~CEMD_ActiveX() {
    // Called here because the base destructor can no longer reach this class's override, which
    // also clears m_started.
    Close();
}

bool CEMD_ActiveX::Open(driverkit::CXCollector* collector, const std::string& connection,
                        const std::string& key) {
    const bool ok = CXLink::Open(collector, connection, key);
    m_started.store(ok);
    return ok;
}

int CEMD_ActiveX::Close() {
    // Cleared before the link closes, so MaxCount already answers 255 while closing is under way.
    m_started.store(false);
    return CXLink::Close();
}

// 256 from a successful three-argument Open until Close, otherwise 255. The flag is atomic, so it
// can be read while another thread opens or closes.
int32_t CEMD_ActiveX::MaxCount() const {
    return m_started.load() ? 256 : 255;
}

std::unique_ptr<driverkit::CXChannel> CEMD_ActiveX::ParseChannel(const std::string& address) {
    auto channel = std::make_unique<CEpisChannel>();
    const bool taken = channel->Parse(address, MaxCount());
    return Parsed(std::move(channel), taken);
}

// Replaces an address by the one that follows, so %MW100-10 turns into %MW110-10 with its access
// suffix. Empty or invalid text is left as it is.
void CEMD_ActiveX::FormatItemText(std::string& text) {
    CEpisChannel channel;
    if (text.empty() || !channel.Parse(text, MaxCount()))
        return;
    channel.NextAddress();
    channel.FormatAddress(text);
}

void CEMD_ActiveX::LoadSpecialItems(std::string& text) {
    text.clear();
}

std::string CEMD_ActiveX::GetTypeNameText() {
    std::string name;
    platform::LoadResourceString(kTypeNameId, name);
    return name;
}

int CEMD_ActiveX::ConfigConnection(std::string& connection) {
    // kConfigDialogId selects the dialog; the BSTR overload below treats 0 as "nothing changed".
    return driverkit1::ShowClassDlg(kConfigDialogId, connection) ? 1 : 0;
}

bool CEMD_ActiveX::ProcessXmlCommand(BSTR*, VARIANT_BOOL*, HRESULT*) {
    return false;
}

// A refused text still returns S_OK and reports through *ok; an error code is given only for a
// null `ok`.
HRESULT CEMD_ActiveX::Open(BSTR connection, BSTR deviceName, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    SetPassword(platform::Utf8FromBstr(deviceName));
    const std::string text = platform::Utf8FromBstr(connection);
    // A text that does not parse is refused and named; the port itself is tried when the
    // worker opens it.
    SetConnectionRefusal(CEMD_ActiveXWorker::ConnectionProblem(text));
    if (!GetConnectionRefusal().empty()) {
        // Emptied so that a text accepted by an earlier Open cannot stay behind for Start.
        SetConnection(std::string());
        SetWorkerKey(std::string());
        *ok = VARIANT_FALSE;
        return S_OK;
    }
    SetConnection(text);
    // The connection text itself is the key, so devices with equal texts get equal keys.
    SetWorkerKey(GetConnection());
    *ok = VARIANT_TRUE;
    return S_OK;
}

HRESULT CEMD_ActiveX::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    std::string text = platform::Utf8FromBstr(*connection);
    if (!ConfigConnection(text)) {
        *changed = VARIANT_FALSE;
        return S_OK;
    }
    // The new string is allocated before the old one is freed. If that fails, the caller still
    // owns a valid connection string and *changed is not written.
    BSTR fresh = platform::BstrFromUtf8(text);
    if (!fresh)
        return E_OUTOFMEMORY;
    platform::SysFreeString(*connection);
    *connection = fresh;
    *changed = VARIANT_TRUE;
    return S_OK;
}

HRESULT CEMD_ActiveX::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CXLink::Open(&EpisCollector(), GetConnection(), GetWorkerKey()) ? VARIANT_TRUE
                                                                          : VARIANT_FALSE;
    return S_OK;
}

// The code is a constant of the class, so it can be asked for before any connection is open.
HRESULT CEMD_ActiveX::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = kProtocolCode;
    return S_OK;
}

HRESULT CEMD_ActiveX::QueryRead(std::int32_t count, const driverkit::XReadRequest* requests,
                                std::int32_t** errors) {
    if (count <= 0 || !requests)
        return CXLink::QueryRead(count, requests, errors);
    // The requests are const, so atOnce is cleared in a copy that lives for this call, and the
    // caller's array stays as it was. A null pointer or a count of 0 or less goes straight to the
    // base, as no copy could be made from it.
    std::vector<driverkit::XReadRequest> due(requests, requests + count);
    for (driverkit::XReadRequest& r : due)
        r.atOnce = 0;
    return CXLink::QueryRead(count, due.data(), errors);
}

// ---------------------------------------------------------------------------------------------

void AddEpisStrings() {
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {100, "TarvoEPIS"},
        {kTypeNameId, "EPIS EMD-Serie"},
    };
    platform::ProgramResources().AddStrings(kStrings, sizeof kStrings / sizeof kStrings[0]);
}

const driverkit::ServerProgram& EpisProgram() {
    // Static because the program record below keeps a pointer to this table. COM clients find the
    // class by its CLSID, so a changed value would cut off existing registrations.
    static const driverkit::ServerClass classes[] = {
        {platform::CLSID{
             0x50202F14, 0x9E19, 0x408A, {0x86, 0x13, 0xF3, 0x0E, 0xFB, 0x46, 0xFE, 0xAB}},
         "EMD_ActiveX", "EMD_ActiveX Class", kTypeNameId,
         &xtarvo::CServerClassObject<CEMD_ActiveX>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoEPIS",
        platform::GUID{
            0x82490120, 0xA2A6, 0x42D4, {0xBC, 0x51, 0x2F, 0x22, 0xA8, 0x77, 0x3E, 0x3A}},
        platform::GUID{
            0xF5E4B7B0, 0xEB69, 0x4DDB, {0x89, 0x83, 0xBF, 0x02, 0x08, 0x16, 0xC8, 0x28}},
        "TarvoEPIS 1.0 Type Library",
        classes,
        sizeof classes / sizeof classes[0],
        {"TarvoEPIS", "1, 0, 0, 4", "Copyright (C) Quorvix", "TarvoEPIS Module"},
        &driverkit::FirstGenerationShell(),
        &AttachHost,
    };
    return program;
}

}  // namespace epis
