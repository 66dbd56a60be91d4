#pragma once
// The logic of the S5 LAN settings dialog (dialog 134), without widgets: the controls'
// contents started from a connection text, and OK, which checks the controls and writes the
// connection text in its shortest form. The dialog (S5LanDlg) only moves these values to and
// from widgets.

#include <string>

#include "drivers/siemens/S5LanSettings.h"

namespace siemens {

// The dialog's controls (and their resource ids).
enum class S5LanDlgControl {
    kNone = 0,
    kIp = 211,
    kPort = 208,
    kConnectTimeout = 215,
    kTimeout = 212,
    kInterval = 1009,
    kOffline = 222,
    kSwap = 1036,
};

struct S5LanDlgValues {
    std::string ip;  // dotted; empty reads as 0.0.0.0
    std::string port = "2002";
    std::string connectTimeout = "10";
    std::string timeout = "10";
    std::string interval = "25";
    bool offline = false;
    bool swap = true;
};

struct S5LanDlgProblem {
    S5LanDlgControl control = S5LanDlgControl::kNone;
    std::string message;
};

class CS5LanDlgLogic {
public:
    explicit CS5LanDlgLogic(const std::string& connection);

    S5LanDlgValues& Values() { return m_values; }
    const S5LanDlgValues& Values() const { return m_values; }

    static std::string Caption();

    // OK: the connection text, or false and the problem (the dialog then stays open).
    bool Ok(std::string& connection, S5LanDlgProblem& problem) const;

private:
    S5LanDlgValues m_values;
};

}  // namespace siemens
