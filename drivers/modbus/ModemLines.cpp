/*
 * Lists the telephony lines able to carry data-modem calls, vets dial strings, and keeps one
 * process-wide, mutex-guarded table of which owner holds which line.
 */
#include "drivers/modbus/ModemLines.h"

#include <map>
#include <mutex>

#include "drivers/modbus/TapiConnection.h"

namespace modbus {

namespace {

std::mutex g_holdersMutex;
// A line without an entry is free; both pointers serve only as identities and are not dereferenced
// here.
std::map<const CTapiLine*, const void*> g_holders;

}  // namespace

int ListModemLines(std::vector<std::string>& names) {
    names.clear();
    CTapiConnection& tapi = TheTapiConnection();
    const LONG r =
        tapi.Startup(kModemAppName, nullptr, nullptr, nullptr, nullptr, kModemApiVersion);
    // This one error still lets the listing go on; any other leaves the list empty.
    if (r != 0 && r != tapi::kLineErrNoMultipleInstance)
        return 0;
    for (DWORD id = 0; id < tapi.LineCount(); ++id) {
        CTapiLine* line = tapi.LineAt(id);
        if (!line)
            continue;
        const LINEDEVCAPS* caps = line->QueryCaps();
        if (caps && (caps->dwMediaModes & tapi::kMediaModeDataModem) != 0)
            names.push_back(line->DisplayName());
    }
    return static_cast<int>(names.size());
}

bool IsDialString(std::string_view number) {
    for (char c : number) {
        // Letters count in upper case only, so "9W555" passes and "9w555" fails; an empty number
        // passes.
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') ||
                        std::string_view(" +-()*#,WPT!@").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

bool ClaimModemLine(CTapiLine* line, const void* owner) {
    std::lock_guard lock(g_holdersMutex);
    // emplace keeps an existing entry, so a repeated claim by the holder succeeds uncounted, and
    // one release frees the line.
    auto [it, added] = g_holders.emplace(line, owner);
    return added || it->second == owner;
}

void ReleaseModemLine(CTapiLine* line, const void* owner) {
    std::lock_guard lock(g_holdersMutex);
    auto it = g_holders.find(line);
    if (it != g_holders.end() && it->second == owner)
        g_holders.erase(it);
}

}  // namespace modbus
