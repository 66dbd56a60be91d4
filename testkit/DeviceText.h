#pragma once
// The settings a class's reader gives a connection text, for a test that makes a worker by hand
// or through a collector (a link hands a worker its device's settings; a worker never reads the
// text). Null for a text the reader refuses, with the reason on standard error (the worker then
// opens nothing).

#include <cstdio>
#include <string>

#include "driverkit/DeviceSettings.h"

namespace testkit {

template <class Reader>
driverkit::DeviceSettingsPtr TextSettings(Reader read, const std::string& text) {
    std::string problem;
    driverkit::DeviceSettingsPtr settings = read(text, problem);
    if (!settings)
        std::fprintf(stderr, "the text '%s' is refused: %s\n", text.c_str(), problem.c_str());
    return settings;
}

// Opens a worker on a text as a collector does: with the settings its class reads from it.
template <class Worker, class Reader>
bool OpenText(Worker& worker, Reader read, const std::string& text, bool parseOnly) {
    worker.SetDeviceSettings(TextSettings(read, text));
    return worker.Open(text, parseOnly);
}

}  // namespace testkit
