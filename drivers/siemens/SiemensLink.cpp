#include "drivers/siemens/SiemensLink.h"

#include <iterator>
#include <map>
#include <mutex>

#include "base/Format.h"
#include "drivers/siemens/ConnectionFields.h"
#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S5H1Settings.h"
#include "drivers/siemens/S5LanSettings.h"
#include "drivers/siemens/S5TCPIPSettings.h"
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

// Why an S5 TCP/IP or S5 LAN text does not read as written; empty when it does. Their parsers
// would read a number out of range as the default and any word but OFFLINE as online.
std::string S5TcpTextProblem(const SiemensClassInfo& info, const std::string& text) {
    using R = FieldRule;
    static const FieldRule kS5TcpRules[] = {
        {"IP address", R::kText},
        {"module kind", R::kNumber, 0, 1},
        {"own TSAP", R::kText},
        {"partner TSAP", R::kText},
        {"own TSAP for writing", R::kText},
        {"partner TSAP for writing", R::kText},
        {"connect time-out", R::kNumber, 1, 120},
        {"interval", R::kNumber, 1, 1000},
        {"mode", R::kMode},
        {"word swap", R::kNumber, 0, 1},
    };
    // A port of 0 reads as 2002 and an interval of 0 as 25: the settings dialog writes them.
    static const FieldRule kS5LanRules[] = {
        {"IP address", R::kText},          {"TCP port", R::kNumber, 0, 65535},
        {"time-out", R::kNumber, 1, 120},  {"connect time-out", R::kNumber, 1, 120},
        {"interval", R::kNumber, 0, 1000}, {"mode", R::kMode},
        {"word swap", R::kNumber, 0, 1},
    };
    const std::vector<std::string> f = SplitConnectionText(text);
    if (f.empty())
        return "the text is empty";
    if (TrimField(f[0]).empty())
        return "field 1 (IP address) is empty";
    const bool lan = info.protocolCode == kClasses[kS5Lan].protocolCode;
    return lan ? FieldsProblem(f, kS5LanRules, std::size(kS5LanRules), {"ONLINE", "OFFLINE"})
               : FieldsProblem(f, kS5TcpRules, std::size(kS5TcpRules), {"ONLINE", "OFFLINE"});
}

// Why an AS511 or 3964R text does not read as written; empty when it does (the port itself is
// the class's open rule's).
std::string SerialTextProblem(const SiemensClassInfo& info, const std::string& text) {
    using R = FieldRule;
    static const FieldRule kAS511Rules[] = {{"serial port", R::kText}, {"mode", R::kMode}};
    static const FieldRule kRK512Rules[] = {
        {"serial port", R::kText},
        {"baud rate", R::kNumber, 0, 999999},
        {"CPU number", R::kNumber, 0, 4},
        {"pause between jobs", R::kNumber, 0, 60000},
        {"mode", R::kMode},
    };
    const std::vector<std::string> f = SplitConnectionText(text);
    if (info.protocolCode == kClasses[kAS511].protocolCode)
        return FieldsProblem(f, kAS511Rules, std::size(kAS511Rules), {"ONLINE", "OFFLINE"});
    std::string problem =
        FieldsProblem(f, kRK512Rules, std::size(kRK512Rules), {"ONLINE", "OFFLINE"});
    if (problem.empty() && f.size() > 1) {
        const std::string baud = TrimField(f[1]);
        if (!baud.empty() && baud != "9600" && baud != "19200" && baud != "38400")
            return "field 2 (baud rate) '" + baud + "' is none of 9600, 19200, 38400";
    }
    return problem;
}

// The text that a class's worker reads the same from every text that says the same: the key of
// the worker those links share. Devices on one address whose texts differ (another mode, rack,
// slot, time-out) get a worker and connection each, so each runs as its own text says.
std::string SharedWorkerKey(const SiemensClassInfo& info, const std::string& text) {
    if (info.protocolCode == kClasses[kS5TCPIP].protocolCode) {
        S5TCPIPSettings s;
        ParseS5TCPIPConnection(text, s);
        return FormatS5TCPIPConnection(s);
    }
    if (info.protocolCode == kClasses[kS5Lan].protocolCode) {
        S5LanSettings s;
        ParseS5LanConnection(text, s);
        return FormatS5LanConnection(s);
    }
    S7H1Settings s;
    ParseS7H1Connection(text, s);
    return FormatS7H1Connection(s);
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

// Why a text of this class does not read as written; empty when it does or the class reads
// every text.
std::string ConnectionTextProblem(const SiemensClassInfo& info, const std::string& text) {
    if (info.family == driverkit::SpsFamily::kS7Tcp || info.family == driverkit::SpsFamily::kS7Lan)
        return S7H1ConnectionProblem(text);
    if (info.protocolCode == kClasses[kS5H1].protocolCode)
        return S5H1TextProblem(text);
    if (info.protocolCode == kClasses[kAS511].protocolCode ||
        info.protocolCode == kClasses[kRK512_3964R].protocolCode)
        return SerialTextProblem(info, text);
    if (info.family == driverkit::SpsFamily::kS7Mpi)
        return CS7MPIWorker::ConnectionProblem(text);
    if (info.protocolCode == kClasses[kS5TCPIP].protocolCode ||
        info.protocolCode == kClasses[kS5Lan].protocolCode)
        return S5TcpTextProblem(info, text);
    return std::string();
}

// What an online device of a serial class makes of its COM port: the port layer opens a port
// once, with the first device's line, and every later device on it shares that line. Devices on
// one port must therefore be of one class at one baud rate (and, for MPI/PPI, one PLC type).
struct PortClaim {
    int port = -1;  // none: the text simulates or names no port
    std::string line;
};

PortClaim PortClaimOf(const SiemensClassInfo& info, const std::string& text) {
    const std::vector<std::string> f = TrimmedFields(text);
    const auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string(); };
    std::size_t modeField = 0;
    std::string baud, extra;
    if (info.protocolCode == kClasses[kAS511].protocolCode) {
        modeField = 1;
        baud = "9600";
    } else if (info.protocolCode == kClasses[kRK512_3964R].protocolCode) {
        modeField = 4;
        baud = field(1).empty() ? "19200" : field(1);
    } else if (info.family == driverkit::SpsFamily::kS7Mpi) {
        modeField = 6;
        baud = field(1);
        extra = field(5) == "1" ? ", PLC type 1 (PPI)" : ", PLC type 0 (MPI)";
    } else {
        return {};
    }
    if (f.empty() || platform::text::EqualsNoCase(field(modeField), "OFFLINE"))
        return {};
    PortClaim claim;
    claim.port = driverkit::CXLink::GetComPortIndex(f[0]);
    claim.line =
        xbase::Format("the class %s at %s baud%s", info.coclass, baud.c_str(), extra.c_str());
    return claim;
}

struct PortClaims {
    std::mutex mutex;
    std::map<const CSiemensLink*, PortClaim> claims;
};

PortClaims& Claims() {
    static PortClaims* claims = new PortClaims;
    return *claims;
}

void ReleasePort(const CSiemensLink* link) {
    std::lock_guard<std::mutex> lock(Claims().mutex);
    Claims().claims.erase(link);
}

// Why the port of this text is driven by another device's line; empty when it is free or
// driven alike. Claims the port for `link` when it is not refused.
std::string ClaimPort(const CSiemensLink* link, const SiemensClassInfo& info,
                      const std::string& text) {
    PortClaims& all = Claims();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.claims.erase(link);
    const PortClaim mine = PortClaimOf(info, text);
    if (mine.port < 0)
        return std::string();
    for (const auto& [other, theirs] : all.claims)
        if (theirs.port == mine.port && theirs.line != mine.line)
            return xbase::Format(
                "COM%d is driven by another device's line, %s, where this text "
                "says %s; the devices of one port must agree on it",
                mine.port + 1, theirs.line.c_str(), mine.line.c_str());
    all.claims.emplace(link, mine);
    return std::string();
}

}  // namespace

CSiemensLink::CSiemensLink(const SiemensClassInfo& info, driverkit::CXCollector& collector)
    : CSpsFamilyLink(info.family), m_info(info), m_collector(collector) {}

CSiemensLink::~CSiemensLink() {
    ReleasePort(this);
}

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
    ReleasePort(this);
    // A text that does not parse is refused and named, never run on a default; nor is one run
    // on another device's line.
    std::string problem = ConnectionTextProblem(m_info, text);
    if (problem.empty())
        problem = SettingsProblem(m_info);
    if (problem.empty() && (m_info.openRule != OpenRule::ComPort || GetComPortIndex(text) >= 0))
        problem = ClaimPort(this, m_info, text);
    if (!problem.empty()) {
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
        case OpenRule::BySettings:
            SetWorkerKey(SharedWorkerKey(m_info, text));
            break;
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
