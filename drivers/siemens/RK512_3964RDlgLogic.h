#pragma once
// The logic of the 3964R settings dialog (dialog 122), without widgets: the lists' entries and
// selections, the interval and the simulation box started from a connection text, the check of
// the interval and the text OK writes. The dialog (RK512_3964RDlg) only moves these values to
// and from widgets.

#include <string>
#include <vector>

namespace siemens {

enum class RK512_3964RDlgControl {
    kNone = 0,
    kPort = 223,
    kBaud = 1017,
    kCpu = 241,
    kInterval = 1009,
    kIntervalSpin = 123,
    kOffline = 222,
};

struct RK512_3964RDlgValues {
    std::string port;  // the port list's text
    int baud = 1;      // entry of the baud list: 9600, 19200, 38400
    int cpu = 0;       // entry of the CPU list: none, 1 to 4
    std::string interval = "25";
    bool offline = false;
};

struct RK512_3964RDlgProblem {
    RK512_3964RDlgControl control = RK512_3964RDlgControl::kNone;
    std::string message;
};

class CRK512_3964RDlgLogic {
public:
    static constexpr long kMinInterval = 1;
    static constexpr long kMaxInterval = 1000;

    explicit CRK512_3964RDlgLogic(const std::string& connection);

    static std::string Caption();
    static const std::vector<std::string>& BaudChoices();
    static const std::vector<std::string>& CpuChoices();
    // "<none>", "COM1:" ... "COM16:", and a port text of the connection that is none of them.
    const std::vector<std::string>& PortChoices() const { return m_ports; }

    RK512_3964RDlgValues& Values() { return m_values; }
    const RK512_3964RDlgValues& Values() const { return m_values; }

    // The check of the values as they stand (also run once on opening): false and the problem
    // for an interval outside 1 to 1000.
    bool Check(RK512_3964RDlgProblem& problem) const;
    // OK: the connection text, or false and the problem (the dialog then stays open).
    bool Ok(std::string& connection, RK512_3964RDlgProblem& problem) const;

private:
    std::vector<std::string> m_ports;
    RK512_3964RDlgValues m_values;
};

}  // namespace siemens
