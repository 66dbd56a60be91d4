/*
 * Carries the dialog's values from a connection text to the widgets and back. The constructor
 * parses a text and turns its numbers into edit text, the dialog changes the result through
 * Values(), and Ok builds fresh settings from it and formats them as a new text. Ok leaves the
 * stored values alone, so a refused entry stays as typed and Ok can be called again.
 */
#include "drivers/siemens/S5TCPIPDlgLogic.h"

#include "base/Format.h"
#include "drivers/siemens/IsoTransport.h"
#include "drivers/siemens/S7H1Settings.h"
#include "drivers/siemens/SiemensDlgFields.h"

namespace siemens {

CS5TCPIPDlgLogic::CS5TCPIPDlgLogic(const std::string& connection) {
    S5TCPIPSettings s;
    ParseS5TCPIPConnection(connection, s);
    S5TCPIPDlgValues& v = m_values;
    v.ip = DlgIpStart(s.ip);
    v.moduleKind = s.moduleKind;
    v.ownTsap = s.ownTsap;
    v.partnerTsap = s.partnerTsap;
    v.writeOwnTsap = s.writeOwnTsap;
    v.writePartnerTsap = s.writePartnerTsap;
    v.timeout = std::to_string(s.timeout);
    v.interval = std::to_string(s.interval);
    v.offline = s.offline;
    v.swap = s.swap;
}

std::string CS5TCPIPDlgLogic::Caption() {
    return "Settings - Siemens S5 H1 over TCP/IP";
}

// Without a usable port setting S5TcpConnect opens nothing, so the text says so and shows no
// number.
std::string CS5TCPIPDlgLogic::PortText() {
    const std::optional<uint16_t> port = IsoPort(platform::settings::kS5Port);
    return port ? xbase::Format("[Port: %u]", static_cast<unsigned>(*port))
                : std::string("[Port: the setting cannot be used]");
}

// The checks stop at the first failure, so `problem` names one control. `connection` is written
// only after every check has passed.
bool CS5TCPIPDlgLogic::Ok(std::string& connection, S5TCPIPDlgProblem& problem) const {
    using C = S5TCPIPDlgControl;
    const S5TCPIPDlgValues& v = m_values;
    problem = S5TCPIPDlgProblem();
    S5TCPIPSettings s;
    if (!ReadDlgIp(v.ip, s.ip)) {
        problem = {C::kIp, "Enter an IP address as four numbers from 0 to 255, separated by dots."};
        return false;
    }
    s.moduleKind = v.moduleKind == 1 ? 1 : 0;
    struct Tsap {
        const std::string& text;
        C control;
        // Refers to a field of `s`, so the loop below fills the settings directly.
        std::string& out;
    } tsaps[] = {{v.ownTsap, C::kOwnTsap, s.ownTsap},
                 {v.partnerTsap, C::kPartnerTsap, s.partnerTsap},
                 {v.writeOwnTsap, C::kWriteOwnTsap, s.writeOwnTsap},
                 {v.writePartnerTsap, C::kWritePartnerTsap, s.writePartnerTsap}};
    for (auto& t : tsaps) {
        // Trimmed before measuring, so blanks around a TSAP don't count towards the 8. The limit
        // holds for module kind 0 too, where ReadS5TCPIPText doesn't check it.
        std::string text = TrimField(t.text);
        // A comma would split the connection text.
        if (text.size() > static_cast<std::size_t>(S5TCPIPSettings::kMaxTsap) ||
            text.find(',') != std::string::npos) {
            problem = {t.control, "Enter a TSAP of at most 8 characters, without commas."};
            return false;
        }
        t.out = text;
    }
    long timeout = 0, interval = 0;
    if (!ReadDlgNumber(v.timeout, 1, 120, timeout)) {
        problem = {C::kTimeout, DlgRangeMessage(1, 120)};
        return false;
    }
    if (!ReadDlgNumber(v.interval, 1, 1000, interval)) {
        problem = {C::kInterval, DlgRangeMessage(1, 1000)};
        return false;
    }
    s.timeout = static_cast<int>(timeout);
    s.interval = static_cast<int>(interval);
    s.offline = v.offline;
    s.swap = v.swap;
    connection = FormatS5TCPIPConnection(s);
    return true;
}

}  // namespace siemens
