#include "drivers/isyglt/IsygltSettings.h"

#include <vector>

#include "base/Format.h"
#include "driverkit/ConnectionFields.h"

namespace isyglt {

namespace {

// The fields after the port, in order (an empty one keeps its default).
struct NumberField {
    const char* name;
    uint32_t IsygltSettings::*value;
};

constexpr NumberField kNumberFields[] = {
    {"baud rate", &IsygltSettings::baud},
    {"pause", &IsygltSettings::pause},
    {"observer switch", nullptr},
    {"acknowledgement time-out", &IsygltSettings::ackTimeout},
    {"value time-out", &IsygltSettings::valueTimeout},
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
    // A pause of 0 would spin the worker; one past 16 bits was cut to them.
    if (s->pause < 1 || s->pause > 0xFFFF)
        return refuse("field 3 (pause) '" + f[2] + "' is outside 1 to 65535");
    problem.clear();
    return s;
}

}  // namespace isyglt
