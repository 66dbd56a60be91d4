/*
 * Provides three constant shell tables and the lookup of a tray animation in them. Each table is a
 * function-local static built at its first use, and it points to a state array that is static too,
 * so copies of a table can share the array.
 */
#include "driverkit/XShellTable.h"

namespace driverkit {

// The first matching entry wins. In the current table state 2 is not listed, so it gets the
// animation that starts at icon 250.
TrayAnimation ShellTable::AnimationFor(int state) const {
    for (std::size_t i = 0; i < trayStateCount; ++i)
        if (trayStates[i].state == state)
            return trayStates[i].animation;
    return otherTrayStates;
}

const ShellTable& CurrentShell() {
    // Tray states as the workers set them: 0 communicating, 1 error, 3 connecting, 2 standby.
    static const TrayStateEntry kStates[] = {
        {0, {254, 4, 15, 1101}},
        {1, {258, 2, 30, 1103}},
        {3, {260, 2, 30, 1104}},
    };
    static const ShellTable table{
        ShellApartment::MultiThreaded,
        1110,
        1105,
        1106,
        kStates,
        sizeof kStates / sizeof kStates[0],
        {250, 4, 15, 1102},
        2,
        true,
        ShellStyle::Current,
    };
    return table;
}

const ShellTable& FirstGenerationShell() {
    // 0 communicating, 1 over a modem, 2 error, 4 connecting, 5 over a modem; others standby.
    static const TrayStateEntry kStates[] = {
        {0, {130, 4, 15, 1101}}, {1, {163, 4, 15, 1101}}, {2, {140, 2, 30, 1103}},
        {4, {160, 2, 30, 1104}}, {5, {168, 2, 30, 1104}},
    };
    static const ShellTable table{
        ShellApartment::SingleThreaded,
        100,
        1,
        2,
        kStates,
        sizeof kStates / sizeof kStates[0],
        {150, 4, 15, 1102},
        3,
        false,
        ShellStyle::FirstGeneration,
    };
    return table;
}

const ShellTable& FirstGenerationShellOfCurrentStates() {
    static const TrayStateEntry kStates[] = {
        {0, {130, 4, 15, 1101}},
        {1, {140, 2, 30, 1103}},
        {3, {160, 2, 30, 1104}},
    };
    // Copies the first-generation table and replaces what depends on the state numbers. The start
    // state must change as well: 3 is listed here with icon 160, while 2 is not and so falls back
    // to icon 150.
    static const ShellTable table = [] {
        ShellTable t = FirstGenerationShell();
        t.trayStates = kStates;
        t.trayStateCount = sizeof kStates / sizeof kStates[0];
        t.otherTrayStates = {150, 4, 15, 1102};
        t.startTrayState = 2;
        return t;
    }();
    return table;
}

}  // namespace driverkit
