/*
 * Turns a connection text into the values a settings dialog shows, and turns the edited values
 * back into such a text. The constructor fills the port list and the values, which the caller then
 * changes through the non-const accessor. Ok runs Check first, then builds the text and has the
 * settings reader accept it before handing it out. List selections are plain indexes, so the
 * choice lists and the rate table must keep the same order.
 */
#include "drivers/siemens/S7MPIDlgLogic.h"

#include <algorithm>
#include <iterator>

#include "driverkit/ConnectionFields.h"
#include "drivers/siemens/SerialSettings.h"
#include "drivers/siemens/SiemensDlgFields.h"
#include "platform/text/NoCase.h"

namespace siemens {

namespace {

// The sixth entry stands for 187500, the rate the worker takes.
constexpr long kBauds[] = {9600, 19200, 38400, 57600, 115200, 187500};
constexpr int kEntry9600 = 0;
constexpr int kEntry19200 = 1;
constexpr int kEntry57600 = 3;

// The entry of a rate as the worker reads the field (187000, once written for the sixth entry,
// is 187500); any other text is 57600.
int BaudEntry(const std::string& field) {
    const long baud = S7MPIBaud(field);
    for (int entry = 0; entry < static_cast<int>(std::size(kBauds)); ++entry)
        if (kBauds[entry] == baud && entry != kEntry57600)
            return entry;
    return kEntry57600;
}

}  // namespace

// Fields are positional, and a missing one leaves its default. Addresses and interval are kept as
// raw text, so a partner of "200" is shown as it stands and refused only by Check.
CS7MPIDlgLogic::CS7MPIDlgLogic(const std::string& connection) {
    m_ports.push_back("<none>");
    for (int n = 1; n <= 16; ++n)
        m_ports.push_back("COM" + std::to_string(n) + ":");
    S7MPIDlgValues& v = m_values;
    std::vector<std::string> f = driverkit::TrimmedFields(connection);
    if (f.empty())
        f.emplace_back();
    v.port = f[0];
    if (f.size() > 1)
        v.baud = BaudEntry(f[1]);
    if (f.size() > 2)
        v.partner = f[2];
    if (f.size() > 3)
        v.own = f[3];
    if (f.size() > 4)
        v.interval = f[4];
    // An unreadable type keeps entry 0, while any nonzero number selects entry 1: 7 is written
    // back as 1.
    long type = 0;
    if (f.size() > 5 && ReadDlgNumber(f[5], 0, 0x7FFFFFFF, type))
        v.plcType = type != 0 ? 1 : 0;
    v.offline = f.size() > 6 && platform::text::EqualsNoCase(f[6], "OFFLINE");
    // MPI does not run at 9600; PPI runs at 9600 or 19200 only.
    if (v.plcType == 0 && v.baud == kEntry9600)
        v.baud = kEntry57600;
    else if (v.plcType == 1 && v.baud > kEntry19200)
        v.baud = kEntry19200;
    if (v.port.empty())
        v.port = m_ports.front();
    else if (std::find(m_ports.begin(), m_ports.end(), v.port) == m_ports.end())
        m_ports.push_back(v.port);
}

std::string CS7MPIDlgLogic::Caption(bool lite) {
    return lite ? "Settings - S7 MPI - PPI Lite" : "Settings - Siemens S7 MPI";
}

const std::vector<std::string>& CS7MPIDlgLogic::PlcTypeChoices() {
    static const std::vector<std::string> choices = {"S7 300 / S7 400", "S7 200"};
    return choices;
}

// Entry n must label kBauds[n], since only the index is stored.
const std::vector<std::string>& CS7MPIDlgLogic::BaudChoices() {
    static const std::vector<std::string> choices = {"9.600 Baud",  "19.200 Baud",  "38.400 Baud",
                                                     "57.600 Baud", "115.200 Baud", "187.000 Baud"};
    return choices;
}

bool CS7MPIDlgLogic::Check(S7MPIDlgProblem& problem) const {
    problem = S7MPIDlgProblem();
    struct Field {
        const std::string& text;
        long lo, hi;
        S7MPIDlgControl control;
    } fields[] = {
        {m_values.partner, 0, kMaxAddress, S7MPIDlgControl::kPartner},
        {m_values.own, 0, kMaxAddress, S7MPIDlgControl::kOwn},
        {m_values.interval, kMinInterval, kMaxInterval, S7MPIDlgControl::kInterval},
    };
    for (const auto& f : fields) {
        long value = 0;
        if (!ReadDlgNumber(f.text, f.lo, f.hi, value)) {
            problem = {f.control, DlgRangeMessage(f.lo, f.hi)};
            return false;
        }
    }
    return true;
}

// On failure the caller's connection text stays untouched.
bool CS7MPIDlgLogic::Ok(std::string& connection, S7MPIDlgProblem& problem) const {
    if (!Check(problem))
        return false;
    const S7MPIDlgValues& v = m_values;
    long partner = 0, own = 0, interval = 0;
    // The results can be ignored: Check has just passed the same texts with the same ranges.
    ReadDlgNumber(v.partner, 0, kMaxAddress, partner);
    ReadDlgNumber(v.own, 0, kMaxAddress, own);
    ReadDlgNumber(v.interval, kMinInterval, kMaxInterval, interval);
    int type = v.plcType == 1 ? 1 : 0;
    // Keeps the table index in range: a selection of -1 becomes 0, which the next step turns into
    // 57600 for type 0.
    int entry = std::clamp(v.baud, 0, 5);
    // A rate the worker would refuse for the PLC type is not written.
    if (type == 0 && entry == kEntry9600)
        entry = kEntry57600;
    else if (type == 1 && entry > kEntry19200)
        entry = kEntry19200;
    std::string text = v.port + "," + std::to_string(kBauds[entry]) + "," +
                       std::to_string(partner) + "," + std::to_string(own);
    // Type and OFFLINE sit behind the interval, so writing either requires the interval even at
    // its default. Offline with type 0 gives "COM1:,57600,2,0,25,0,OFFLINE"; online the same
    // values end after "2,0".
    if (v.offline || type == 1)
        text += "," + std::to_string(interval) + "," + std::to_string(type) +
                (v.offline ? ",OFFLINE" : "");
    else if (interval != 25)
        text += "," + std::to_string(interval);
    // What the server would refuse (a device on the PLC without a port) is not written.
    std::string why;
    if (!ReadS7MPIText(text, false, why)) {
        problem = {S7MPIDlgControl::kPort, why};
        return false;
    }
    connection = text;
    return true;
}

}  // namespace siemens
