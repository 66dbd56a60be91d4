#include "drivers/siemens/SiemensLink.h"

#include "driverkit/ConnectionFields.h"
#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S5H1Settings.h"
#include "drivers/siemens/S5LanSettings.h"
#include "drivers/siemens/S5TCPIPSettings.h"
#include "drivers/siemens/S7H1Settings.h"
#include "drivers/siemens/SerialSettings.h"
#include "drivers/siemens/SiemensClasses.h"
#include "drivers/siemens/SiemensDlgHook.h"
#include "platform/log/ProgramLog.h"
#include "platform/resources/Resources.h"
#include "platform/text/NoCase.h"

namespace siemens {

using platform::E_OUTOFMEMORY;
using platform::E_POINTER;
using platform::S_OK;
using platform::VARIANT_FALSE;
using platform::VARIANT_TRUE;

namespace {

// "Settings - S7-Lan (Lite)".
constexpr std::uint32_t kS7LanCaptionId = 3067;
// "Settings - S7 MPI - PPI Lite": the Lite class's caption wherever its dialog opens.
constexpr std::uint32_t kS7MPILiteCaptionId = 3066;

// Why the setting of the registry store that the class runs on cannot be used (the port of
// RFC 1006), named with its hive file and line; empty when it can. The device is refused: it
// never runs on the default port in its place.
std::string SettingsProblem(const SiemensClassInfo& info) {
    std::string problem;
    if (info.family == driverkit::SpsFamily::kS7Tcp || info.family == driverkit::SpsFamily::kS7Lan)
        IsoPort(platform::settings::kS7Port, &problem);
    else if (info.protocolCode == kClasses[kS5TCPIP].protocolCode)
        IsoPort(platform::settings::kS5Port, &problem);
    return problem;
}

}  // namespace

CSiemensLink::CSiemensLink(const SiemensClassInfo& info, driverkit::CXCollector& collector)
    : CSpsFamilyLink(info.family), m_info(info), m_collector(collector) {}

CSiemensLink::~CSiemensLink() = default;

driverkit::DeviceSettingsPtr CSiemensLink::ReadConnection(const std::string& text,
                                                          std::string& problem) {
    driverkit::DeviceSettingsPtr settings = ReadClassText(text, problem);
    if (settings) {
        problem = SettingsProblem(m_info);
        if (!problem.empty())
            settings.reset();
    }
    return settings;
}

driverkit::DeviceSettingsPtr CSiemensLink::ReadClassText(const std::string& text,
                                                         std::string& problem) const {
    switch (static_cast<SiemensClassIndex>(&m_info - kClasses)) {
        case kAS511:
            return ReadAS511Text(text, problem);
        case kS5H1:
            return ReadS5H1Text(text, problem);
        case kS7MPI:
            return ReadS7MPIText(text, false, problem);
        case kS7MPILite:
            return ReadS7MPIText(text, true, problem);
        case kRK512_3964R:
            return ReadRK512_3964RText(text, problem);
        case kS5TCPIP:
            return ReadS5TCPIPText(text, problem);
        case kS5Lan:
            return ReadS5LanText(text, problem);
        default:  // S7 TCP/IP and S7 LAN
            return ReadS7H1Text(text, problem);
    }
}

bool CSiemensLink::IsOfflineText(const std::string& connection) {
    std::size_t comma = connection.rfind(',');
    std::string last = comma == std::string::npos ? connection : connection.substr(comma + 1);
    return platform::text::EqualsNoCase(driverkit::TrimField(last), "OFFLINE");
}

int CSiemensLink::GetVariantCode() {
    return m_info.variantCode;
}

std::string CSiemensLink::GetTypeNameText() {
    if (!m_typeNameLoaded) {
        platform::LoadResourceString(m_info.displayNameId, m_typeName);
        m_typeNameLoaded = true;
    }
    return m_typeName;
}

HRESULT CSiemensLink::Open(BSTR connection, BSTR password, VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    SetPassword(platform::Utf8FromBstr(password));
    // A text that does not parse is refused and named, never run on a default; nor is one run
    // on another device's line.
    *ok = TakeConnection(platform::Utf8FromBstr(connection)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSiemensLink::ConfigConnection(BSTR* connection, VARIANT_BOOL* changed) {
    if (!connection || !changed)
        return E_POINTER;
    std::string text = platform::Utf8FromBstr(*connection);
    // Through IXTarvo the S7 LAN class shows its own caption.
    if (!ShowSettings(text, m_info.variantCode == 26 ? kS7LanCaptionId : 0)) {
        // Cancelled (or no display): the caller's text stays valid and unchanged.
        *changed = VARIANT_FALSE;
        return S_OK;
    }
    *changed = VARIANT_TRUE;
    BSTR fresh = platform::BstrFromUtf8(text);
    if (!fresh)
        return E_OUTOFMEMORY;
    platform::SysFreeString(*connection);
    *connection = fresh;
    return S_OK;
}

int CSiemensLink::ConfigConnection(std::string& connection) {
    return ShowSettings(connection, 0) ? 1 : 0;
}

bool CSiemensLink::ShowSettings(std::string& connection, std::uint32_t captionId) {
    if (m_info.variantCode == 27)
        captionId = kS7MPILiteCaptionId;
    return ShowSiemensDlg(m_info.dialogId, captionId, connection);
}

HRESULT CSiemensLink::GetTypeName(BSTR* name) {
    if (!name)
        return E_POINTER;
    std::string text;
    platform::LoadResourceString(m_info.displayNameId, text);
    *name = platform::BstrFromUtf8(text);
    return *name ? S_OK : E_OUTOFMEMORY;
}

HRESULT CSiemensLink::Start(VARIANT_BOOL* ok) {
    if (!ok)
        return E_POINTER;
    *ok = CSpsLink::Open(&m_collector) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSiemensLink::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = m_info.protocolCode;
    return S_OK;
}

}  // namespace siemens
