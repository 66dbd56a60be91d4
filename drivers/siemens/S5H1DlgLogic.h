#pragma once
// The logic of the S5 H1 settings dialog (dialog 147), without widgets: the controls' contents
// started from a connection text, and OK, which writes the text in its shortest form or names
// the control to put right. The dialog (S5H1Dlg) only moves these values to and from widgets.

#include <string>

#include "drivers/siemens/S5H1Settings.h"

namespace siemens {

// The dialog's controls (and their resource ids).
enum class S5H1DlgControl {
    kNone = 0,
    kAddress = 1022,
    kReceivePcAddress = 231,
    kReceiveOwnTsap = 238,
    kReceivePartnerTsap = 1020,
    kFetchPcAddress = 1011,
    kFetchOwnTsap = 1019,
    kFetchPartnerTsap = 1021,
    kTimeout = 212,
    kTimeoutSpin = 213,
    kInterval = 1009,
    kIntervalSpin = 123,
    kOffline = 222,
};

class CS5H1DlgLogic {
public:
    static constexpr int kAddressLength = 12;
    static constexpr int kMinTimeout = 1, kMaxTimeout = 120;
    static constexpr int kMinInterval = 1, kMaxInterval = 1000;

    explicit CS5H1DlgLogic(const std::string& connection);

    // Address, TSAPs, time-out, interval and simulation as the controls hold them.
    S5H1Settings& Values() { return m_values; }
    const S5H1Settings& Values() const { return m_values; }

    static std::string Caption();
    // What the read-only PC address controls show.
    static std::string PcAddress();

    // OK: the connection text, or false and the control to put right (the dialog beeps, selects
    // that control's text and stays open).
    bool Ok(std::string& connection, S5H1DlgControl& problem) const;

private:
    S5H1Settings m_values;
};

}  // namespace siemens
