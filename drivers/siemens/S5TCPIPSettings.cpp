#include "drivers/siemens/S5TCPIPSettings.h"

#include <cstdlib>

#include "base/Format.h"
#include "drivers/siemens/ConnectionFields.h"
#include "drivers/siemens/S5ConnectionText.h"

namespace siemens {

namespace {}  // namespace

bool ParseS5TCPIPConnection(const std::string& text, S5TCPIPSettings& out) {
    std::vector<std::string> f = StartS5Connection(text, out);
    if (f.empty())
        return false;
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
    if (!s.swap)
        return head + times + (s.offline ? ",OFFLINE,0" : ",ONLINE,0");
    if (s.offline)
        return head + times + ",OFFLINE";
    if (s.interval != 25)
        return head + times;
    if (s.timeout == 10)
        return head;
    return head + xbase::Format(",%d", s.timeout);
}

}  // namespace siemens
