/*
 * Splits a connection text into the port and the simulation flag, and on OK joins them again and
 * lets ReadAS511Text judge the text before it is handed out.
 */
#include "drivers/siemens/AS511DlgLogic.h"

#include <algorithm>

#include "drivers/siemens/SerialSettings.h"
#include "platform/text/NoCase.h"

namespace siemens {

CAS511DlgLogic::CAS511DlgLogic(const std::string& connection) {
    m_choices.push_back("<none>");
    for (int n = 1; n <= 16; ++n)
        m_choices.push_back("COM" + std::to_string(n) + ":");
    std::size_t comma = connection.find(',');
    m_values.port = connection.substr(0, comma);
    if (comma != std::string::npos) {
        // The mode ends at a second comma: of "COM2:,offline,x" only "offline" is compared, and
        // the rest is dropped.
        std::size_t end = connection.find(',', comma + 1);
        m_values.offline = platform::text::EqualsNoCase(
            connection.substr(comma + 1, end == std::string::npos ? end : end - comma - 1),
            "OFFLINE");
    }
    if (m_values.port.empty())
        m_values.port = m_choices.front();
    else if (std::find(m_choices.begin(), m_choices.end(), m_values.port) == m_choices.end())
        m_choices.push_back(m_values.port);
}

std::string CAS511DlgLogic::Caption() {
    return "Settings - Siemens S5 AS511";
}

bool CAS511DlgLogic::Ok(std::string& connection, std::string& problem) const {
    const std::string text = m_values.offline ? m_values.port + ",OFFLINE" : m_values.port;
    // On a refusal the caller's connection stays untouched and only problem is filled.
    if (!ReadAS511Text(text, problem))
        return false;
    connection = text;
    return true;
}

}  // namespace siemens
