/*
 * Converts between the comma-separated connection text and S5LanSettings. The parser is lenient: a
 * number out of range becomes its default. ReadS5LanText puts a rule check in front of it, with
 * the rules in the parser's field order, and reports a problem instead. The formatter leaves out
 * trailing defaults where it can, and its output doubles as the worker key.
 */
#include "drivers/siemens/S5LanSettings.h"

#include <cstdlib>
#include <iterator>

#include "base/Format.h"
#include "drivers/siemens/S5ConnectionText.h"

namespace siemens {

namespace {

// A number of a field, or `fallback` when it lies outside lo..hi.
uint32_t Ranged(const std::string& field, long lo, long hi, uint32_t fallback) {
    // Text without digits gives 0, which lies below each caller's lower bound of 1 and so takes
    // the fallback; "80x" reads as 80.
    long v = std::strtol(field.c_str(), nullptr, 10);
    return v >= lo && v <= hi ? static_cast<uint32_t>(v) : fallback;
}

}  // namespace

bool ParseS5LanConnection(const std::string& text, S5LanSettings& out) {
    std::vector<std::string> f = StartS5Connection(text, out);
    if (f.empty())
        return false;
    auto has = [&](std::size_t i) { return f.size() > i; };
    if (has(1))
        out.port = Ranged(f[1], 1, 65535, 2002);
    if (has(2))
        out.timeout = Ranged(f[2], 1, 120, 10);
    if (has(3))
        out.connectTimeout = Ranged(f[3], 1, 120, 10);
    if (has(4))
        out.interval = Ranged(f[4], 1, 1000, 25);
    ParseS5OfflineAndSwap(f, 5, out);
    return true;
}

std::string FormatS5LanConnection(const S5LanSettings& s) {
    const std::string numbers[4] = {xbase::Format(",%u", s.port), xbase::Format(",%u", s.timeout),
                                    xbase::Format(",%u", s.connectTimeout),
                                    xbase::Format(",%u", s.interval)};
    std::string all = s.ip + numbers[0] + numbers[1] + numbers[2] + numbers[3];
    // Fields count by position: the swap flag is field 6, so the four numbers and the mode must
    // stand before it even at their defaults.
    if (!s.swap)
        return all + (s.offline ? ",OFFLINE,0" : ",ONLINE,0");
    if (s.offline)
        return all + ",OFFLINE";
    int count;
    // The last number off its default decides how many are written: a timeout of 20 alone gives
    // count 2 and the address followed by ",2002,20".
    if (s.interval != 25)
        count = 4;
    else if (s.connectTimeout != 10)
        count = 3;
    else if (s.timeout != 10)
        count = 2;
    else if (s.port == 2002)
        count = 0;
    else
        count = 1;
    std::string text = s.ip;
    for (int i = 0; i < count; ++i)
        text += numbers[i];
    return text;
}

}  // namespace siemens

namespace siemens {

std::shared_ptr<const S5LanSettings> ReadS5LanText(const std::string& text, std::string& problem) {
    using R = driverkit::FieldRule;
    // A port of 0 reads as 2002 and an interval of 0 as 25: the settings dialog writes them.
    static const driverkit::FieldRule kRules[] = {
        {"IP address", R::kDottedIp},      {"TCP port", R::kNumber, 0, 65535},
        {"time-out", R::kNumber, 1, 120},  {"connect time-out", R::kNumber, 1, 120},
        {"interval", R::kNumber, 0, 1000}, {"mode", R::kMode},
        {"word swap", R::kNumber, 0, 1},
    };
    return driverkit::ReadChecked<S5LanSettings>(
        text, problem,
        [](const std::string& t) { return S5TextProblem(t, kRules, std::size(kRules)); },
        ParseS5LanConnection);
}

// A bare address and the same one followed by ",2002,10,10,25" give one key.
std::string S5LanSettings::WorkerKey() const {
    return FormatS5LanConnection(*this);
}

}  // namespace siemens
