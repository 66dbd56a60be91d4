#pragma once
// The logic of the S5 TCP/IP settings dialog (dialog 128), without widgets: the controls'
// contents started from a connection text, and OK, which checks the controls and writes the
// connection text in its shortest form. The dialog (S5TCPIPDlg) only moves these values to and
// from widgets.

#include <string>

#include "drivers/siemens/S5TCPIPSettings.h"

namespace siemens {

// The dialog's controls (and their resource ids).
enum class S5TCPIPDlgControl {
    kNone = 0,
    kIp = 211,
    kLanModule = 224,
    kProcessor = 225,
    kOwnTsap = 227,
    kPartnerTsap = 226,
    kWriteOwnTsap = 217,
    kWritePartnerTsap = 219,
    kTimeout = 212,
    kInterval = 1009,
    kOffline = 222,
    kSwap = 1036,
};

struct S5TCPIPDlgValues {
    std::string ip;      // dotted; empty reads as 0.0.0.0
    int moduleKind = 0;  // radio 224 (0) or 225 (1)
    std::string ownTsap, partnerTsap, writeOwnTsap, writePartnerTsap;
    std::string timeout = "10";
    std::string interval = "25";
    bool offline = false;
    bool swap = true;
};

struct S5TCPIPDlgProblem {
    S5TCPIPDlgControl control = S5TCPIPDlgControl::kNone;
    std::string message;
};

class CS5TCPIPDlgLogic {
public:
    explicit CS5TCPIPDlgLogic(const std::string& connection);

    S5TCPIPDlgValues& Values() { return m_values; }
    const S5TCPIPDlgValues& Values() const { return m_values; }

    static std::string Caption();
    // "[Port: 102]", with the port the class connects to.
    static std::string PortText();

    // OK: the connection text, or false and the problem (the dialog then stays open).
    bool Ok(std::string& connection, S5TCPIPDlgProblem& problem) const;

private:
    S5TCPIPDlgValues m_values;
};

}  // namespace siemens
