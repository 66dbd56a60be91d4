/*
 * Holds the settings dialog's values between a connection text and OK. The constructor takes start
 * values from any text, the dialog edits them through Values, and Ok checks them and formats the
 * new text. Ok works on a copy and writes the connection only on success, so a refused OK leaves
 * both the values and the caller's text as they were.
 */
#include "drivers/siemens/S5H1DlgLogic.h"

namespace siemens {

CS5H1DlgLogic::CS5H1DlgLogic(const std::string& connection)
    : m_values(S5H1DialogStart(connection)) {}

std::string CS5H1DlgLogic::Caption() {
    return "Settings -  SINEC H1 Protocoll";
}

std::string CS5H1DlgLogic::PcAddress() {
    return "000000000000";
}

bool CS5H1DlgLogic::Ok(std::string& connection, S5H1DlgControl& problem) const {
    using C = S5H1DlgControl;
    const S5H1Settings& v = m_values;
    problem = C::kNone;
    if (v.address.size() != static_cast<std::size_t>(kAddressLength)) {
        problem = C::kAddress;
        return false;
    }
    // A comma would split the connection text and move every later field.
    struct Tsap {
        const std::string& text;
        C control;
    } tsaps[] = {{v.receiveOwn, C::kReceiveOwnTsap},
                 {v.receivePartner, C::kReceivePartnerTsap},
                 {v.fetchOwn, C::kFetchOwnTsap},
                 {v.fetchPartner, C::kFetchPartnerTsap}};
    for (const Tsap& t : tsaps)
        if (t.text.find(',') != std::string::npos) {
            problem = t.control;
            return false;
        }
    // A number out of range is replaced without naming a control: a time-out of 121 becomes 10, an
    // interval of 0 becomes 25.
    S5H1Settings s = v;
    if (s.timeout < kMinTimeout || s.timeout > kMaxTimeout)
        s.timeout = S5H1Settings::kDefaultTimeout;
    if (s.interval < kMinInterval || s.interval > kMaxInterval)
        s.interval = S5H1Settings::kDefaultInterval;
    connection = FormatS5H1Connection(s);
    return true;
}

}  // namespace siemens
