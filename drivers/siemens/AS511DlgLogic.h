#pragma once
// The logic of the AS511 settings dialog (dialog 201), without widgets: the port combo's
// entries and selection and the simulation box started from a connection text, and the text
// OK writes. The dialog (AS511Dlg) only moves these values to and from widgets.

#include <string>
#include <vector>

namespace siemens {

enum class AS511DlgControl {
    kPortLabel = 239,
    kPort = 223,
    kOffline = 222,
};

struct AS511DlgValues {
    std::string port;  // the combo's text
    bool offline = false;
};

class CAS511DlgLogic {
public:
    explicit CAS511DlgLogic(const std::string& connection);

    static std::string Caption();
    // "<none>", "COM1:" ... "COM16:", and a port text of the connection that is none of them,
    // so that OK keeps it.
    const std::vector<std::string>& Choices() const { return m_choices; }
    AS511DlgValues& Values() { return m_values; }
    const AS511DlgValues& Values() const { return m_values; }

    // OK: the connection text, or false and why the server would refuse it (a device on its PLC
    // without a port); the dialog then stays open.
    bool Ok(std::string& connection, std::string& problem) const;

private:
    std::vector<std::string> m_choices;
    AS511DlgValues m_values;
};

}  // namespace siemens
