/*
 * Turns the comma list of a connection into settings and back. ParseS5TCPIPConnection is lenient
 * and puts defaults in place of numbers out of range; ReadS5TCPIPText first checks the text field
 * by field and hands only an accepted one to that parser. FormatS5TCPIPConnection leaves off
 * trailing defaults, and WorkerKey uses its result, so a default written out and one left out give
 * the same key.
 */
#include "drivers/siemens/S5TCPIPSettings.h"

#include <cstdlib>
#include <iterator>
#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"
#include "drivers/siemens/S5ConnectionText.h"

namespace siemens {

using driverkit::LeadingNumber;
using driverkit::TrimField;

bool ParseS5TCPIPConnection(const std::string& text, S5TCPIPSettings& out) {
    std::vector<std::string> f = StartS5Connection(text, out);
    if (f.empty())
        return false;
    // Fields count by position, so a short list leaves the later settings as they were.
    auto has = [&](std::size_t i) { return f.size() > i; };
    if (has(1))
        out.moduleKind = LeadingNumber(f[1]) == 1 ? 1 : 0;
    std::string* tsaps[] = {&out.ownTsap, &out.partnerTsap, &out.writeOwnTsap,
                            &out.writePartnerTsap};
    for (std::size_t i = 0; i < 4; ++i)
        if (has(2 + i))
            *tsaps[i] = TrimField(f[2 + i]);
    if (has(6)) {
        long t = LeadingNumber(f[6]);
        // Out of range means the default, not the nearest bound: 121 gives 10, not 120.
        out.timeout = t >= 1 && t <= 120 ? static_cast<int>(t) : 10;
    }
    if (has(7)) {
        long t = LeadingNumber(f[7]);
        out.interval = t >= 1 && t <= 1000 ? static_cast<int>(t) : 25;
    }
    ParseS5OfflineAndSwap(f, 8, out);
    return true;
}

std::string FormatS5TCPIPConnection(const S5TCPIPSettings& s) {
    std::string head =
        xbase::Format("%s,%d,%s,%s,%s,%s", s.ip.c_str(), s.moduleKind, s.ownTsap.c_str(),
                      s.partnerTsap.c_str(), s.writeOwnTsap.c_str(), s.writePartnerTsap.c_str());
    std::string times = xbase::Format(",%d,%d", s.timeout, s.interval);
    // Swap is the last field, so turning it off forces out everything before it, even the mode
    // word ONLINE that is otherwise omitted.
    if (!s.swap)
        return head + times + (s.offline ? ",OFFLINE,0" : ",ONLINE,0");
    if (s.offline)
        return head + times + ",OFFLINE";
    // The time-out precedes the interval and must go along: 10 and 50 end in ",10,50", while 30
    // and 25 need only ",30".
    if (s.interval != 25)
        return head + times;
    if (s.timeout == 10)
        return head;
    return head + xbase::Format(",%d", s.timeout);
}

}  // namespace siemens

namespace siemens {

std::shared_ptr<const S5TCPIPSettings> ReadS5TCPIPText(const std::string& text,
                                                       std::string& problem) {
    using R = driverkit::FieldRule;
    // In field order, since the loop below takes a field's name from the rule with the same index.
    static const driverkit::FieldRule kRules[] = {
        {"IP address", R::kDottedIp},
        {"module kind", R::kNumber, 0, 1},
        {"own TSAP", R::kText},
        {"partner TSAP", R::kText},
        {"own TSAP for writing", R::kText},
        {"partner TSAP for writing", R::kText},
        {"connect time-out", R::kNumber, 1, 120},
        {"interval", R::kNumber, 1, 1000},
        {"mode", R::kMode},
        {"word swap", R::kNumber, 0, 1},
    };
    problem = S5TextProblem(text, kRules, std::size(kRules));
    const std::vector<std::string> f = driverkit::TrimmedFields(text);
    // A communication processor's connection request carries a TSAP of at most 8 characters;
    // an S5 LAN module (kind 0) takes none.
    const bool processor = f.size() > 1 && f[1] == "1";
    // Fields 2 to 5 are the TSAPs. An earlier problem is kept, and the message counts from 1, so
    // f[2] is reported as field 3.
    for (std::size_t i = 2; processor && problem.empty() && i < 6 && i < f.size(); ++i)
        if (f[i].size() > static_cast<std::size_t>(S5TCPIPSettings::kMaxTsap))
            problem = xbase::Format("field %zu (%s) '%s' is longer than %d characters", i + 1,
                                    kRules[i].name, f[i].c_str(), S5TCPIPSettings::kMaxTsap);
    if (!problem.empty())
        return nullptr;
    auto settings = std::make_shared<S5TCPIPSettings>();
    ParseS5TCPIPConnection(text, *settings);
    return settings;
}

std::string S5TCPIPSettings::WorkerKey() const {
    return FormatS5TCPIPConnection(*this);
}

}  // namespace siemens
