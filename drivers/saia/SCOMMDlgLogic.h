#pragma once
// The logic of the SAIA settings dialog (dialog 148), without widgets: the controls started from
// a connection text, the S-Comm channel dialog of button 201, and OK, which checks the pause and
// writes the connection text from the channel record, the pause and the simulation switch. What
// is typed into the connection-text edit is only shown, never taken over.

#include <cstdint>
#include <string>

#include "drivers/saia/SCOMMWorker.h"
#include "drivers/saia/SCommUi.h"

namespace saia {

// The dialog's controls (and their resource ids).
enum class SCOMMDlgControl {
    kChannelButton = 201,
    kConnection = 202,
    kPause = 1009,
    kSpin = 204,
    kSimulation = 222,
};

// What the controls hold, as the user sees and types it.
struct SCOMMDlgValues {
    std::string connection;    // 202
    std::string pause = "25";  // 1009
    bool simulation = false;   // 222
};

class CSCOMMDlgLogic {
public:
    static constexpr int kMinPause = 1;
    static constexpr int kMaxPause = 1000;

    explicit CSCOMMDlgLogic(const std::string& connection);

    static const char* Caption() { return "Anschluß für SAIA PLC via S-Comm"; }
    // The range message of a pause outside 1..1000.
    static std::string RangeMessage();

    SCOMMDlgValues& Values() { return m_values; }
    const SCOMMDlgValues& Values() const { return m_values; }
    bool IsChannelDialogBound() const { return m_ui.IsBound(); }

    // Button 201: S-Comm's dialog on the record of the current connection text; when confirmed
    // the connection text is rebuilt and the controls show it. False when nothing changed.
    bool ChannelDialog(scomm::WindowId window);
    // OK: false (the dialog stays open) for a pause outside 1..1000; else the new text.
    bool Ok(std::string& connection);

private:
    void Load(const std::string& connection);
    void Show();

    CSCommUi m_ui;
    scomm::SCommChannelRecord m_record{};
    uint32_t m_pause = CSCOMMWorker::kDefaultPause;
    bool m_simulation = false;
    std::string m_connection;
    SCOMMDlgValues m_values;
};

}  // namespace saia
