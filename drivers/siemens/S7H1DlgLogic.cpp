/*
 * Turns a connection text into the strings and flags of a dialog and back into a text. The
 * constructor parses the text into m_start and fills m_values from it; the caller then changes
 * m_values directly or through SetSimulation and the two default loaders. Ok works on a copy of
 * m_start, overwrites it with the enabled controls that pass their checks, and formats the copy as
 * the new text. Enabling is worked out from m_values at each call, so Ok goes by the choices
 * standing at that moment.
 */
#include "drivers/siemens/S7H1DlgLogic.h"

#include "base/Format.h"
#include "drivers/siemens/SiemensDlgFields.h"
#include "platform/resources/Resources.h"
#include "platform/text/Hex.h"

namespace siemens {

namespace {

constexpr std::uint32_t kLanCaptionId = 3067;

// One half of the subnet id: one to four hexadecimal digits.
bool ReadHexHalf(const std::string& text, std::uint32_t& out) {
    std::string t = TrimField(text);
    // One half has 16 bits in the id, which is four digits; a fifth in the low half would spill
    // into the high half when Ok joins them.
    if (t.empty() || t.size() > 4)
        return false;
    std::uint32_t v = 0;
    for (char c : t) {
        int d = platform::text::HexValue(c);
        if (d < 0)
            return false;
        v = v * 16 + static_cast<std::uint32_t>(d);
    }
    // Written only after every digit was accepted, so a refused text leaves the caller's value
    // alone.
    out = v;
    return true;
}

}  // namespace

CS7H1DlgLogic::CS7H1DlgLogic(const std::string& connection, bool lanCaption)
    : m_lanCaption(lanCaption) {
    // A refused text (too many fields) still starts the dialog from what it could read.
    ParseS7H1Connection(connection, m_start);
    S7H1DlgValues& v = m_values;
    const S7H1Settings& s = m_start;
    if (s.fieldCount > 0)
        v.ip = S7IpText(S7IpParts(s.ip));
    // The parser does not check the range, so a number outside the list, such as 7, starts the
    // dialog at entry 0.
    v.connectionMode = s.connectionMode >= 0 && s.connectionMode < S7H1Settings::kConnectionModes
                           ? s.connectionMode
                           : 0;
    v.rack = std::to_string(s.rack);
    v.slot = std::to_string(s.slot);
    // The 32-bit id is shown as two 16-bit halves: 0x00120034 becomes "0012" and "0034".
    v.subnetHigh = xbase::Format("%04X", static_cast<unsigned>(s.subnetId >> 16));
    v.subnetLow = xbase::Format("%04X", static_cast<unsigned>(s.subnetId & 0xFFFF));
    v.destMpi = std::to_string(s.destMpi);
    v.receiveTimeout = std::to_string(s.receiveTimeout);
    v.sendTimeout = std::to_string(s.sendTimeout);
    v.connectTimeout = std::to_string(s.connectTimeout);
    v.interval = std::to_string(s.interval);
    v.readBlock = std::to_string(s.readBlock);
    v.writeBlock = std::to_string(s.writeBlock);
    using Mode = S7H1Settings::Mode;
    // All three boxes test the same mode, so at most one starts checked; plain online leaves them
    // all clear.
    v.offline = s.modeGiven && s.mode == Mode::kOffline;
    v.random = s.modeGiven && s.mode == Mode::kRandom;
    v.inputMapping = s.modeGiven && s.mode == Mode::kOnlineSimulation;
    v.inputBlock = std::to_string(s.inputBlock);
    v.mask = s.maskOn;
    v.maskBlock = std::to_string(s.maskBlock);
    v.maskSize = std::to_string(s.maskSize);
}

std::string CS7H1DlgLogic::Caption() const {
    if (!m_lanCaption)
        return "Settings -  S7 TCP/IP";
    std::string text;
    // The built-in caption stands in both when the string cannot be loaded and when it is empty.
    if (!platform::LoadResourceString(kLanCaptionId, text) || text.empty())
        text = "Settings - S7-Lan (Lite)";
    return text;
}

S7H1DlgEnabling CS7H1DlgLogic::Enabling() const {
    S7H1DlgEnabling e;
    int mode = m_values.connectionMode;
    // Mode 2 is in neither group: rack, slot, subnet id and MPI address are then all disabled, and
    // Ok keeps their starting values.
    e.rackSlot = mode == 0 || mode == 1;
    e.subnetMpi = mode == 3 || mode == 4;
    e.inputBlock = m_values.inputMapping;
    // A mask tick left over from earlier does not count while input mapping is off.
    e.maskFields = m_values.inputMapping && m_values.mask;
    return e;
}

void CS7H1DlgLogic::SetSimulation(SimulationBox box, bool checked) {
    S7H1DlgValues& v = m_values;
    if (checked)
        v.offline = v.random = v.inputMapping = false;
    switch (box) {
        case SimulationBox::kOffline:
            v.offline = checked;
            break;
        case SimulationBox::kRandom:
            v.random = checked;
            break;
        case SimulationBox::kInputMapping:
            v.inputMapping = checked;
            break;
    }
}

void CS7H1DlgLogic::LoadDefaultTimes() {
    // These repeat the defaults of S7H1Settings, which FormatS7H1Connection also compares against
    // to leave fields out; change all three places together.
    m_values.receiveTimeout = "5000";
    m_values.sendTimeout = "5000";
    m_values.connectTimeout = "10000";
    m_values.interval = "25";
}

void CS7H1DlgLogic::LoadDefaultBlocks() {
    m_values.readBlock = std::to_string(S7H1Settings::kDefaultBlock);
    m_values.writeBlock = std::to_string(S7H1Settings::kDefaultBlock);
}

// The caller's text is replaced only in the last step, so a refusal leaves it untouched, while the
// problem is cleared at the start of each call. The first control that fails is the one reported.
bool CS7H1DlgLogic::Ok(std::string& connection, S7H1DlgProblem& problem) const {
    const S7H1DlgValues& v = m_values;
    const S7H1DlgEnabling on = Enabling();
    S7H1Settings s = m_start;
    problem = S7H1DlgProblem();

    if (!ReadDlgIp(v.ip, s.ip)) {
        problem = {S7H1DlgControl::kIp,
                   "Enter an IP address as four numbers from 0 to 255, separated by dots."};
        return false;
    }
    if (v.connectionMode < 0 || v.connectionMode >= S7H1Settings::kConnectionModes) {
        problem = {S7H1DlgControl::kNone, "Choose a connection mode."};
        return false;
    }
    s.connectionMode = v.connectionMode;

    // One number control: read and checked only while enabled.
    struct NumberField {
        bool enabled;
        const std::string& text;
        S7H1DlgControl control;
        long lo, hi;
        // Starts as the parsed setting, so a disabled row hands back what the dialog was opened
        // with.
        long value;
    };
    // The assignments after the loop pick these rows by index, so a row added or moved here must
    // be matched there. The order also decides which of several bad controls is named first.
    NumberField fields[] = {
        {on.rackSlot, v.rack, S7H1DlgControl::kRack, 0, kS7MaxRack, s.rack},
        {on.rackSlot, v.slot, S7H1DlgControl::kSlot, 0, kS7MaxSlot, s.slot},
        {on.subnetMpi, v.destMpi, S7H1DlgControl::kDestMpi, 0, 255, s.destMpi},
        {true, v.receiveTimeout, S7H1DlgControl::kReceiveTimeout, 1, 60000, long(s.receiveTimeout)},
        {true, v.sendTimeout, S7H1DlgControl::kSendTimeout, 1, 60000, long(s.sendTimeout)},
        {true, v.connectTimeout, S7H1DlgControl::kConnectTimeout, 1, 300000,
         long(s.connectTimeout)},
        {true, v.interval, S7H1DlgControl::kInterval, 1, 1000, long(s.interval)},
        // The merge limits may not pass the worker's largest block.
        {true, v.readBlock, S7H1DlgControl::kReadBlock, 1, 32767, s.readBlock},
        {true, v.writeBlock, S7H1DlgControl::kWriteBlock, 1, 32767, s.writeBlock},
        {on.inputBlock, v.inputBlock, S7H1DlgControl::kInputBlock, 0, 65535, long(s.inputBlock)},
        {on.maskFields, v.maskBlock, S7H1DlgControl::kMaskBlock, 0, 65535, long(s.maskBlock)},
        {on.maskFields, v.maskSize, S7H1DlgControl::kMaskSize, 0, 16384, long(s.maskSize)},
    };
    for (auto& f : fields) {
        // The enabled test comes first, so an unreadable text in a disabled control cannot block
        // OK.
        if (f.enabled && !ReadDlgNumber(f.text, f.lo, f.hi, f.value)) {
            problem = {f.control, DlgRangeMessage(f.lo, f.hi)};
            return false;
        }
    }
    s.rack = static_cast<int>(fields[0].value);
    s.slot = static_cast<int>(fields[1].value);
    s.destMpi = fields[2].value;
    s.receiveTimeout = static_cast<std::uint32_t>(fields[3].value);
    s.sendTimeout = static_cast<std::uint32_t>(fields[4].value);
    s.connectTimeout = static_cast<std::uint32_t>(fields[5].value);
    s.interval = static_cast<std::uint32_t>(fields[6].value);
    s.readBlock = static_cast<int>(fields[7].value);
    s.writeBlock = static_cast<int>(fields[8].value);
    s.inputBlock = static_cast<std::uint32_t>(fields[9].value);
    s.maskBlock = static_cast<std::uint32_t>(fields[10].value);
    s.maskSize = static_cast<std::uint32_t>(fields[11].value);

    if (on.subnetMpi) {
        std::uint32_t high = 0, low = 0;
        if (!ReadHexHalf(v.subnetHigh, high)) {
            problem = {S7H1DlgControl::kSubnetHigh, "Enter one to four hexadecimal digits."};
            return false;
        }
        if (!ReadHexHalf(v.subnetLow, low)) {
            problem = {S7H1DlgControl::kSubnetLow, "Enter one to four hexadecimal digits."};
            return false;
        }
        // Each half is at most 0xFFFF, so the two do not overlap: "12" and "34" give 0x00120034.
        s.subnetId = high << 16 | low;
    }

    using Mode = S7H1Settings::Mode;
    // Values() lets a caller set the flags without SetSimulation, so several may be on; input
    // mapping then wins over offline, and offline over random.
    s.mode = v.inputMapping ? Mode::kOnlineSimulation
             : v.offline    ? Mode::kOffline
             : v.random     ? Mode::kRandom
                            : Mode::kOnline;
    // The mask goes into the text only together with input mapping, whatever its box holds.
    s.maskOn = v.inputMapping && v.mask;
    connection = FormatS7H1Connection(s);
    return true;
}

const char* CS7H1DlgLogic::ConnectionModeText(int mode) {
    static const char* const texts[S7H1Settings::kConnectionModes] = {
        "HMI/OP connection to PLC in rack of the CP",
        "PG - connection to PLC in rack the CP",
        "S7-200 with TCP/IP CP",
        "HMI/OP connetion thrue subnet",
        "PG connection thrue subnet",
    };
    // An index outside the list gives an empty text, not null, so the result can be used as a
    // string without a test.
    return mode >= 0 && mode < S7H1Settings::kConnectionModes ? texts[mode] : "";
}

}  // namespace siemens
