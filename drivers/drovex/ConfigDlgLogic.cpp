/*
 * Splits a connection text into dialog values, range-checks them and joins them back into a text.
 * The functions share no state; neither parsing nor composing rejects out-of-range numbers, so
 * only CheckConfigValues catches them.
 */
#include "drivers/drovex/ConfigDlgLogic.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "driverkit/ConnectionFields.h"

namespace drovex {

namespace {

uint32_t Unsigned(const std::string& field) {
    long v = std::strtol(field.c_str(), nullptr, 10);
    // Clamped before the cast, so "-5" becomes 0 rather than 4294967291.
    return static_cast<uint32_t>(std::clamp<long>(v, 0, 0x7FFFFFFF));
}

}  // namespace

ConfigValues ParseConfigConnection(const std::string& connection) {
    ConfigValues v;
    if (connection.empty())
        return v;
    // Each field without the blanks around it, as the server reads it.
    const std::vector<std::string> fields = driverkit::TrimmedFields(connection);
    v.path = fields[0];
    if (fields.size() > 1 && !fields[1].empty())
        v.pause = Unsigned(fields[1]);
    // The presence of a third field selects the text format, even when it is empty: start is then
    // 0.
    if (fields.size() > 2) {
        v.format = 1;
        v.start = Unsigned(fields[2]);
    }
    if (fields.size() > 3)
        v.length = Unsigned(fields[3]);
    return v;
}

std::string CheckConfigValues(const ConfigValues& v) {
    if (v.format == 1 && v.start > 1000)
        return "Start-Position: 0 bis 1000";
    if (v.format == 1 && v.length > 1000)
        return "max. Zeichenlänge: 0 bis 1000";
    if (v.pause < 5 || v.pause > 20000)
        return "Pausenzeit: 5 bis 20000";
    return std::string();
}

std::string ComposeConfigConnection(const ConfigValues& v) {
    std::string text;
    bool later = false;
    auto front = [&](const std::string& field) {
        text = later ? field + "," + text : field;
        later = true;
    };
    if (v.format == 1) {
        if (v.length != 0)
            front(std::to_string(v.length));
        front(std::to_string(v.start));
    }
    // Fields are told apart by position, so a default pause is still written once a later field
    // exists: start 5 and path a.dat grow as "5", "10,5", "a.dat,10,5".
    if (v.pause != 10 || later)
        front(std::to_string(v.pause));
    if (!v.path.empty() || later)
        front(v.path);
    return text;
}

}  // namespace drovex
