/*
 * Splits a connection text such as "COM2,50" into a list selection and a pause, and OnOK builds
 * the text again from what the user entered.
 */
#include "drivers/epis/ConfigDlg.h"

#include <cstdlib>

#include "base/Format.h"
#include "driverkit/XLink.h"
#include "drivers/epis/EpisWorker.h"

namespace epis {

const char* const CConfigDlg::kEntries[kEntryCount] = {"keine", "COM1:", "COM2:", "COM3:", "COM4:"};

CConfigDlg::CConfigDlg(const std::string& connection) {
    const size_t comma = connection.find(',');
    const int index = driverkit::CXLink::GetComPortIndex(connection.substr(0, comma));
    // Entry 0 is "keine", so port index 0 selects entry 1; an index below 0 or above 3 falls back
    // to 0.
    m_selection = index >= 0 && index + 1 < kEntryCount ? index + 1 : 0;
    // Stays in force when the second field is missing or empty, as in "COM1" or "COM1,".
    m_pause = CEMD_ActiveXWorker::kDefaultPause;
    if (comma != std::string::npos && comma + 1 < connection.size()) {
        const std::string field =
            connection.substr(comma + 1, connection.find(',', comma + 1) - (comma + 1));
        if (!field.empty())
            m_pause = static_cast<int>(std::strtol(field.c_str(), nullptr, 10));
    }
}

bool CConfigDlg::OnOK(int selection, const std::string& pauseText, std::string& connection,
                      std::string& message) {
    char* end = nullptr;
    const long pause = std::strtol(pauseText.c_str(), &end, 10);
    // The whole text must be the number: "25x" is refused, and so is empty text, where end would
    // also point at '\0'.
    bool number = !pauseText.empty() && end && *end == '\0';
    if (!number || pause < kMinPause || pause > kMaxPause) {
        message = xbase::Format("Geben Sie eine ganze Zahl zwischen %d und %d ein.", kMinPause,
                                kMaxPause);
        return false;
    }
    message.clear();
    // "keine" gives no interface, which the worker refuses.
    connection = selection >= 1 && selection < kEntryCount
                     ? xbase::Format("COM%d,%ld", selection, pause)
                     : std::string();
    return true;
}

}  // namespace epis
