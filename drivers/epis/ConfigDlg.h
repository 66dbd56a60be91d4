#pragma once
// CConfigDlg: the logic of the settings dialog of an EPIS EMD device ("EPIS EMD-ActiveX"):
// the interface among "keine" and COM1: to COM4:, and the pause between cycle steps.

#include <string>

#include "drivers/epis/EpisWorker.h"

namespace epis {

class CConfigDlg {
public:
    static constexpr int kEntryCount = 5;
    static const char* const kEntries[kEntryCount];
    static constexpr int kMinPause = CEMD_ActiveXWorker::kMinPause;
    static constexpr int kMaxPause = CEMD_ActiveXWorker::kMaxPause;

    // The dialog's fields for the connection text.
    explicit CConfigDlg(const std::string& connection);

    int GetSelection() const { return m_selection; }
    int GetPause() const { return m_pause; }

    // OK with the fields as the user left them: true with the new connection text; false with
    // the range message (the dialog stays open).
    static bool OnOK(int selection, const std::string& pauseText, std::string& connection,
                     std::string& message);

private:
    int m_selection = 0;
    int m_pause = 25;
};

}  // namespace epis
