/*
 * Fills the S5 LAN dialog's fields from a connection text and turns them back into one. The
 * constructor parses the text once into strings and flags; Ok checks those strings, collects the
 * numbers in fresh settings and formats them. It stops at the first field that fails and reports
 * only that one.
 */
#include "drivers/siemens/S5LanDlgLogic.h"

#include "drivers/siemens/SiemensDlgFields.h"

namespace siemens {

CS5LanDlgLogic::CS5LanDlgLogic(const std::string& connection) {
    S5LanSettings s;
    ParseS5LanConnection(connection, s);
    S5LanDlgValues& v = m_values;
    v.ip = DlgIpStart(s.ip);
    v.port = std::to_string(s.port);
    v.connectTimeout = std::to_string(s.connectTimeout);
    v.timeout = std::to_string(s.timeout);
    v.interval = std::to_string(s.interval);
    v.offline = s.offline;
    v.swap = s.swap;
}

std::string CS5LanDlgLogic::Caption() {
    return "Settings - S5-Lan (S5-LanLink)  Lite";
}

bool CS5LanDlgLogic::Ok(std::string& connection, S5LanDlgProblem& problem) const {
    using C = S5LanDlgControl;
    const S5LanDlgValues& v = m_values;
    problem = S5LanDlgProblem();
    S5LanSettings s;
    if (!ReadDlgIp(v.ip, s.ip)) {
        problem = {C::kIp, "Enter an IP address as four numbers from 0 to 255, separated by dots."};
        return false;
    }
    // The rows hold references into v and s, so storing a checked number through out fills the
    // settings directly.
    struct Field {
        const std::string& text;
        C control;
        long lo, hi;
        uint32_t& out;
    } fields[] = {
        {v.port, C::kPort, 1, 65535, s.port},
        {v.timeout, C::kTimeout, 1, 120, s.timeout},
        {v.connectTimeout, C::kConnectTimeout, 1, 120, s.connectTimeout},
        // 0 is taken: the worker reads it as 25.
        {v.interval, C::kInterval, 0, 1000, s.interval},
    };
    for (auto& f : fields) {
        long value = 0;
        if (!ReadDlgNumber(f.text, f.lo, f.hi, value)) {
            problem = {f.control, DlgRangeMessage(f.lo, f.hi)};
            return false;
        }
        f.out = static_cast<uint32_t>(value);
    }
    s.offline = v.offline;
    s.swap = v.swap;
    // Written only after the last check, so a false return leaves the caller's text as it was.
    connection = FormatS5LanConnection(s);
    return true;
}

}  // namespace siemens
