/*
 * Registers the server's numbered texts with the program's resources, guarded so that the table is
 * added once however many threads ask.
 */
#include "drivers/vistrel/VistrelStrings.h"

#include <iterator>
#include <mutex>

#include "platform/resources/Resources.h"

namespace vistrel {

void AddVistrelStrings() {
    static std::once_flag once;
    // Callers arriving during the first run wait for it, so the strings are in place when any call
    // returns.
    std::call_once(once, [] {
        // Static, so the entries outlive the call. Entry 1000 has the same wording as
        // kVistrelTitle in Vistrel.h; a change to one needs the other.
        static const platform::StringEntry kStrings[] = {
            {1, "Tarvo"},
            {2, "%s Version %s"},
            {60, "Seite $P (von $N)"},
            {61, "Seite %d (von %d)"},
            {62, "Ausdruck vom $D{%d.%m.%Y %H:%M} Uhr, "},
            {100, "TarvoVistrel"},
            {1000, "Vistrel, the visual factory - Client"},
            // The tray tips.
            {1101, "Kommunikation läuft"},
            {1102, "Standby"},
            {1103, "Kommunikationsfehler"},
            {1104, "Verbindungsaufbau"},
            // The observer's settings.
            {3050, "Observer"},
            {3051, "RowCount"},
            {3052, "x"},
            {3053, "y"},
            {3054, "cx"},
            {3055, "cy"},
            {3056, "cy(%d)"},
            {3057, "Version"},
        };
        platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
    });
}

}  // namespace vistrel
