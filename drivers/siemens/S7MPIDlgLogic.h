#pragma once
// The logic of the S7 MPI settings dialog (dialog 148), without widgets: the lists' entries and
// selections, the addresses, interval and simulation box started from a connection text, the
// checks of the numbers and the text OK writes. The dialog (S7MPIDlg) only moves these values
// to and from widgets.

#include <string>
#include <vector>

namespace siemens {

enum class S7MPIDlgControl {
    kNone = 0,
    kPlcType = 210,
    kPort = 223,
    kBaud = 1017,
    kPartner = 1015,
    kPartnerSpin = 119,
    kOwn = 1016,
    kOwnSpin = 117,
    kInterval = 1009,
    kIntervalSpin = 123,
    kOffline = 222,
};

struct S7MPIDlgValues {
    int plcType = 0;   // entry of the PLC list: 0 "S7 300 / S7 400" (MPI), 1 "S7 200" (PPI)
    std::string port;  // the port list's text
    int baud = 2;      // entry of the baud list (0 based): 9600 ... 187500
    std::string partner = "2";
    std::string own = "0";
    std::string interval = "25";
    bool offline = false;
};

struct S7MPIDlgProblem {
    S7MPIDlgControl control = S7MPIDlgControl::kNone;
    std::string message;
};

class CS7MPIDlgLogic {
public:
    static constexpr long kMaxAddress = 127;
    static constexpr long kMinInterval = 1;
    static constexpr long kMaxInterval = 1000;

    explicit CS7MPIDlgLogic(const std::string& connection);

    // "Settings - Siemens S7 MPI", or the Lite class's "Settings - S7 MPI - PPI Lite".
    static std::string Caption(bool lite);
    static const std::vector<std::string>& PlcTypeChoices();
    static const std::vector<std::string>& BaudChoices();
    // "<none>", "COM1:" ... "COM16:", and a port text of the connection that is none of them.
    const std::vector<std::string>& PortChoices() const { return m_ports; }

    S7MPIDlgValues& Values() { return m_values; }
    const S7MPIDlgValues& Values() const { return m_values; }

    // False and the first problem: an address outside 0 to 127, an interval outside 1 to 1000.
    bool Check(S7MPIDlgProblem& problem) const;
    // OK: the connection text, or false and the problem (the dialog then stays open).
    bool Ok(std::string& connection, S7MPIDlgProblem& problem) const;

private:
    std::vector<std::string> m_ports;
    S7MPIDlgValues m_values;
};

}  // namespace siemens
