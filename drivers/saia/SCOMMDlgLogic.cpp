/*
 * Keeps the dialog's working state, the record, pause and switch, apart from the values shown in
 * the controls. Load fills the state from a text and Show copies it to the controls; the text is
 * rebuilt only after a confirmed channel dialog or an accepted OK.
 */
#include "drivers/saia/SCOMMDlgLogic.h"

#include <charconv>

#include "base/Format.h"

namespace saia {

CSCOMMDlgLogic::CSCOMMDlgLogic(const std::string& connection) {
    Load(connection);
    Show();
}

std::string CSCOMMDlgLogic::RangeMessage() {
    return xbase::Format("Geben Sie eine Ganzzahl zwischen %d und %d ein.", kMinPause, kMaxPause);
}

void CSCOMMDlgLogic::Load(const std::string& connection) {
    m_record = {};
    m_pause = CSCOMMWorker::kDefaultPause;
    m_simulation = false;
    CSCOMMWorker::ParseConnectionString(connection, m_record, m_pause, m_simulation);
    m_connection = connection;
}

void CSCOMMDlgLogic::Show() {
    m_values.connection = m_connection;
    m_values.pause = std::to_string(m_pause);
    m_values.simulation = m_simulation;
}

bool CSCOMMDlgLogic::ChannelDialog(scomm::WindowId window) {
    if (!m_ui.IsBound())
        return false;
    // Starts again from the last built text, so on confirmation Show replaces a pause or switch
    // the user changed but had not accepted.
    Load(m_connection);
    if (!m_ui.ShowConnectionDialog(window, m_record))
        return false;
    CSCOMMWorker::FormatConnectionString(m_record, m_pause, m_simulation, m_connection);
    Show();
    return true;
}

bool CSCOMMDlgLogic::Ok(std::string& connection) {
    const std::string& text = m_values.pause;
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    int pause = 0;
    if (begin == std::string::npos)
        return false;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    // from_chars takes no plus sign and stops at the first other character, so "+25" and "25x"
    // both fail. The state changes only after this check.
    auto [ptr, ec] = std::from_chars(first, last, pause);
    if (ec != std::errc() || ptr != last || pause < kMinPause || pause > kMaxPause)
        return false;
    m_pause = static_cast<uint32_t>(pause);
    m_simulation = m_values.simulation;
    CSCOMMWorker::FormatConnectionString(m_record, m_pause, m_simulation, m_connection);
    connection = m_connection;
    return true;
}

}  // namespace saia
