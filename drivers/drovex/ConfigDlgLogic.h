#pragma once
// The settings dialog of a TarvoDrovex device without its widgets: the values it shows for a
// connection text, their checks, and the connection text it builds from them.

#include <cstdint>
#include <string>

namespace drovex {

struct ConfigValues {
    std::string path;
    int format = 0;  // 0 binary, 1 text
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t pause = 10;
};

// The dialog's fields for a connection text.
ConfigValues ParseConfigConnection(const std::string& connection);
// Empty when all values lie in their ranges (start and length 0..1000, pause 5..20000); else
// the text that says which does not.
std::string CheckConfigValues(const ConfigValues& values);
// The connection text, built from its end: fields that hold their defaults are left out as
// long as nothing follows them. The start goes in whenever the text format is chosen, so a
// text file stays a text file.
std::string ComposeConfigConnection(const ConfigValues& values);
// Whether the line description fields are enabled (the text format).
inline bool LineFieldsEnabled(const ConfigValues& values) {
    return values.format == 1;
}

}  // namespace drovex
