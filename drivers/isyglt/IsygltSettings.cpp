#include "drivers/isyglt/IsygltSettings.h"

#include <limits>
#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"

namespace isyglt {

namespace {

constexpr uint32_t kNoTop = std::numeric_limits<uint32_t>::max();

// The fields after the port, in order (an empty one keeps its default), with the range a
// number must lie in (none where hi is 0; no top where it is kNoTop).
struct NumberField {
    const char* name;
    uint32_t IsygltSettings::*value;
    uint32_t lo = 0, hi = 0;
};

constexpr NumberField kNumberFields[] = {
    {"baud rate", &IsygltSettings::baud},
    // A pause of 0 would spin the worker; one past 16 bits was cut to them.
    {"pause", &IsygltSettings::pause, 1, 0xFFFF},
    {"observer switch", nullptr},
    // A time-out of 0 could never be met; a longer one than the dialog offers runs as written.
    {"acknowledgement time-out", &IsygltSettings::ackTimeout, 1, kNoTop},
    {"value time-out", &IsygltSettings::valueTimeout, 1, kNoTop},
};

}  // namespace

std::string IsygltSettings::WorkerKey() const {
    return xbase::Format("COM%d,%u,%u,%d,%u,%u", port + 1, baud, pause, observer ? 1 : 0,
                         ackTimeout, valueTimeout);
}

driverkit::PortClaim IsygltSettings::Claim() const {
    return {
        driverkit::PortClaim::kSerialPort,
        "COM" + std::to_string(port + 1),
        {xbase::Format("field 2 (baud rate) %u", baud), xbase::Format("field 3 (pause) %u", pause),
         xbase::Format("field 4 (observer switch) %d", observer ? 1 : 0),
         xbase::Format("field 5 (acknowledgement time-out) %u", ackTimeout),
         xbase::Format("field 6 (value time-out) %u", valueTimeout)}};
}

std::shared_ptr<const IsygltSettings> ReadIsygltText(const std::string& text,
                                                     std::string& problem) {
    std::vector<std::string> f = driverkit::TrimmedFields(text);
    // "COM2," is COM2: a comma that ends the text adds no field.
    if (!f.empty() && f.back().empty())
        f.pop_back();
    auto refuse = [&](std::string why) {
        problem = std::move(why);
        return nullptr;
    };
    if (f.empty())
        return refuse("the text is empty; it names the port (COM1, COM2, ...)");
    if (f.size() > 6)
        return refuse(xbase::Format(
            "the text has %zu fields; an ISYGLT text has at most 6 (port, baud rate, pause, "
            "observer switch, acknowledgement time-out, value time-out)",
            f.size()));
    auto s = std::make_shared<IsygltSettings>();
    s->port = driverkit::ComPortField(f[0]);
    if (s->port < 0)
        return refuse("field 1 (port) '" + f[0] + "' names no COM port (COM1, COM2, ...)");
    if (f.size() > 1 && f[1].empty())
        return refuse("field 2 (baud rate) is empty; it is 9600, 19200 or 38400");
    for (std::size_t i = 1; i < f.size(); ++i) {
        if (f[i].empty())
            continue;
        const long n = driverkit::WholeNumber(f[i]);
        if (n < 0)
            return refuse(xbase::Format("field %zu (%s) '%s' is no whole number", i + 1,
                                        kNumberFields[i - 1].name, f[i].c_str()));
        if (const auto value = kNumberFields[i - 1].value)
            (*s).*value = static_cast<uint32_t>(n);
        else
            s->observer = n > 0;
    }
    if (s->baud != 9600 && s->baud != 19200 && s->baud != 38400)
        return refuse("field 2 (baud rate) '" + f[1] + "' is none of 9600, 19200, 38400");
    for (std::size_t i = 1; i < f.size(); ++i) {
        const NumberField& field = kNumberFields[i - 1];
        if (field.hi == 0)
            continue;
        const uint32_t n = (*s).*field.value;
        if (n >= field.lo && n <= field.hi)
            continue;
        if (field.hi == kNoTop)
            return refuse(xbase::Format("field %zu (%s) '%s' is below %u", i + 1, field.name,
                                        f[i].c_str(), field.lo));
        return refuse(xbase::Format("field %zu (%s) '%s' is outside %u to %u", i + 1, field.name,
                                    f[i].c_str(), field.lo, field.hi));
    }
    problem.clear();
    return s;
}

}  // namespace isyglt
