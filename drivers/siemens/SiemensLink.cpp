#include "drivers/siemens/SiemensLink.h"

#include "base/Format.h"
#include "drivers/siemens/ConnectionFields.h"
#include "drivers/siemens/S5H1Settings.h"
#include "drivers/siemens/S7H1Settings.h"
#include "drivers/siemens/S7MPIWorker.h"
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

// Why an S7 TCP/IP or S7 LAN text does not read as written; empty when it does.
std::string S7TcpTextProblem(const std::string& text) {
    S7H1Settings settings;
    switch (ParseS7H1Connection(text, settings)) {
        case kS7TextEmpty:
            return "the text is empty";
        case kS7TextTooManyFields:
            return "the text has " + std::to_string(settings.fieldCount) +
                   " fields; an S7 TCP/IP text has at most " + std::to_string(kS7MaxFields);
        default:
            break;
    }
    const std::vector<std::string> fields = SplitConnectionText(text);
    if (fields.size() > 7) {
        // Any other word would run the PLC the engineer meant to simulate, or the reverse.
        const std::string word = TrimField(fields[7]);
        if (!word.empty() && !platform::text::EqualsNoCase(word, "ONLINE") &&
            !platform::text::EqualsNoCase(word, "OFFLINE") &&
            !platform::text::EqualsNoCase(word, "RANDOM") &&
            !platform::text::EqualsNoCase(word, "ONLINE_SIMULATION"))
            return "field 8 (mode) '" + word +
                   "' is none of ONLINE, OFFLINE, RANDOM, ONLINE_SIMULATION";
    }
    return std::string();
}

// Why an S5 H1 text does not read as written; empty when it does.
std::string S5H1TextProblem(const std::string& text) {
    S5H1Settings settings;
    const int rc = ParseS5H1Connection(text, settings);
    switch (rc) {
        case 0:
            return std::string();
        case -9:
            return xbase::Format("the text has fewer than %d fields", S5H1Settings::kMinFields);
        case -22:
            return xbase::Format("the text has more than %d fields", S5H1Settings::kMaxFields);
        case -23:
            return "field 6 (time-out) is outside 1 to 120 s";
        case -24:
            return "field 7 (interval) is outside 0 to 1000 ms";
        case -25:
            return "field 1 (Ethernet address) is not 12 hexadecimal digits";
        default:
            return xbase::Format("field %d (TSAP) is empty or longer than %d characters",
                                 rc >= -29 && rc <= -26 ? -25 - rc + 1 : 0, S5H1Settings::kMaxTsap);
    }
}

// Why a text of this class does not read as written; empty when it does or the class reads
// every text.
std::string ConnectionTextProblem(const SiemensClassInfo& info, const std::string& text) {
    if (info.family == driverkit::SpsFamily::kS7Tcp || info.family == driverkit::SpsFamily::kS7Lan)
        return S7TcpTextProblem(text);
    if (info.protocolCode == kClasses[kS5H1].protocolCode)
        return S5H1TextProblem(text);
    if (info.family == driverkit::SpsFamily::kS7Mpi)
        return CS7MPIWorker::ConnectionProblem(text);
    if ((info.protocolCode == kClasses[kS5TCPIP].protocolCode ||
         info.protocolCode == kClasses[kS5Lan].protocolCode) &&
        SplitConnectionText(text).empty())
        return "the text is empty";
    return std::string();
}

}  // namespace

CSiemensLink::CSiemensLink(const SiemensClassInfo& info, driverkit::CXCollector& collector)
    : CSpsFamilyLink(info.family), m_info(info), m_collector(collector) {}

CSiemensLink::~CSiemensLink() = default;

bool CSiemensLink::IsOfflineText(const std::string& connection) {
    std::size_t comma = connection.rfind(',');
    std::string last = comma == std::string::npos ? connection : connection.substr(comma + 1);
    return platform::text::EqualsNoCase(TrimField(last), "OFFLINE");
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
    std::string text = platform::Utf8FromBstr(connection);
    SetPassword(platform::Utf8FromBstr(password));
    SetConnectionRefusal(std::string());
    // A text that does not parse is refused and named, never run on a default.
    if (std::string problem = ConnectionTextProblem(m_info, text); !problem.empty()) {
        SetConnectionRefusal(problem);
        SetConnection(std::string());
        *ok = VARIANT_FALSE;
        return S_OK;
    }
    switch (m_info.openRule) {
        case OpenRule::ComPort:
            if (GetComPortIndex(text) < 0) {
                SetConnectionRefusal("the first field names no COM port (COM1, COM2, ...)");
                SetConnection(std::string());
                *ok = VARIANT_FALSE;
                return S_OK;
            }
            break;
        case OpenRule::ByFirstField: {
            // All links to one address share one worker.
            std::string first = TrimField(text.substr(0, text.find(',')));
            SetWorkerKey(first.empty() ? "OFFLINE" : first);
            break;
        }
        case OpenRule::NoKey:
        case OpenRule::StoreAll:
            SetWorkerKey(std::string());
            break;
    }
    SetConnection(text);
    *ok = VARIANT_TRUE;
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
    const std::string& connection = GetConnection();
    *ok = CSpsLink::Open(&m_collector, connection, GetWorkerKey()) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CSiemensLink::GetProtocolCode(std::int32_t* code) {
    if (!code)
        return E_POINTER;
    *code = m_info.protocolCode;
    return S_OK;
}

}  // namespace siemens
