/*
 * Turns a connection text into dialog values and back. The constructor splits the text at its
 * commas by position and lets defaults stand for what is absent or unusable. Ok runs Check first,
 * then builds a new text from the current values and hands it out only once the settings reader
 * accepts it.
 */
#include "drivers/siemens/RK512_3964RDlgLogic.h"

#include <algorithm>

#include "drivers/siemens/SerialSettings.h"
#include "drivers/siemens/SiemensDlgFields.h"
#include "platform/text/NoCase.h"

namespace siemens {

namespace {

constexpr long kBauds[] = {9600, 19200, 38400};

// Steps over `index` commas, then cuts up to the next one or the end. An empty field still counts
// as present: "COM1:,,2" gives "" with present true for index 1, and present false for index 3.
std::string Field(const std::string& text, std::size_t index, bool& present) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find(',', start);
        if (start == std::string::npos) {
            present = false;
            return std::string();
        }
        ++start;
    }
    present = true;
    std::size_t end = text.find(',', start);
    return text.substr(start, end == std::string::npos ? end : end - start);
}

}  // namespace

CRK512_3964RDlgLogic::CRK512_3964RDlgLogic(const std::string& connection) {
    m_ports.push_back("<none>");
    for (int n = 1; n <= 16; ++n)
        m_ports.push_back("COM" + std::to_string(n) + ":");
    RK512_3964RDlgValues& v = m_values;
    bool present = false;
    v.port = Field(connection, 0, present);
    std::string baud = Field(connection, 1, present);
    // A present rate other than 9600 or 38400, even an empty one, selects entry 1 (19200).
    if (present)
        v.baud = baud == "9600" ? 0 : baud == "38400" ? 2 : 1;
    std::string cpu = Field(connection, 2, present);
    long number = 0;
    if (present && ReadDlgNumber(cpu, 0, 4, number))
        v.cpu = static_cast<int>(number);
    std::string interval = Field(connection, 3, present);
    // Kept as text, unchecked, so that a bad interval stays visible and Check can report it.
    if (present)
        v.interval = interval;
    std::string offline = Field(connection, 4, present);
    v.offline = present && platform::text::EqualsNoCase(offline, "OFFLINE");
    if (v.port.empty())
        v.port = m_ports.front();
    else if (std::find(m_ports.begin(), m_ports.end(), v.port) == m_ports.end())
        m_ports.push_back(v.port);
}

std::string CRK512_3964RDlgLogic::Caption() {
    return "Settings -  Siemens 3964R protocl";
}

const std::vector<std::string>& CRK512_3964RDlgLogic::BaudChoices() {
    static const std::vector<std::string> choices = {"9.600 Baud", "19.200 Baud", "38.400 Baud"};
    return choices;
}

const std::vector<std::string>& CRK512_3964RDlgLogic::CpuChoices() {
    static const std::vector<std::string> choices = {"<none>", "1", "2", "3", "4"};
    return choices;
}

bool CRK512_3964RDlgLogic::Check(RK512_3964RDlgProblem& problem) const {
    long value = 0;
    problem = RK512_3964RDlgProblem();
    if (ReadDlgNumber(m_values.interval, kMinInterval, kMaxInterval, value))
        return true;
    problem = {RK512_3964RDlgControl::kInterval, DlgRangeMessage(kMinInterval, kMaxInterval)};
    return false;
}

bool CRK512_3964RDlgLogic::Ok(std::string& connection, RK512_3964RDlgProblem& problem) const {
    if (!Check(problem))
        return false;
    const RK512_3964RDlgValues& v = m_values;
    long interval = 0;
    // The result needs no test: Check has just accepted the same text with the same bounds.
    ReadDlgNumber(v.interval, kMinInterval, kMaxInterval, interval);
    std::string baud = std::to_string(kBauds[std::clamp(v.baud, 0, 2)]);
    std::string cpu = std::to_string(std::clamp(v.cpu, 0, 4));
    std::string text = v.port + "," + baud;
    // Fields count by position, so a later one forces those before it: interval 100 without a CPU
    // gives "COM1:,19200,0,100", while interval 25 without a CPU ends after the baud rate.
    if (v.offline)
        text += "," + cpu + "," + std::to_string(interval) + ",OFFLINE";
    else if (interval != 25)
        text += "," + cpu + "," + std::to_string(interval);
    else if (v.cpu != 0)
        text += "," + cpu;
    // What the server would refuse (a device on its PLC without a port) is not written.
    std::string why;
    if (!ReadRK512_3964RText(text, why)) {
        problem = {RK512_3964RDlgControl::kPort, why};
        return false;
    }
    // Assigned last, so a refusal leaves the caller's text unchanged.
    connection = text;
    return true;
}

}  // namespace siemens
