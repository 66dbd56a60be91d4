#pragma once
// What differs between the shells of the communication servers: the apartment their objects
// live in, the string ids of the shell's texts, the tray states with their icons and the tray
// menu, and the style of their windows. One table per generation of the framework; a program
// names its table in its ServerProgram.

#include <cstddef>
#include <cstdint>

namespace driverkit {

class CXWorker;

struct TrayAnimation {
    int firstIcon;  // icon resource of the first frame
    int frames;     // frames from firstIcon on
    int frameTime;  // in the tray toolkit's units of 17 ms
    std::uint32_t tooltipId;
};

struct TrayStateEntry {
    int state;
    TrayAnimation animation;
};

enum class ShellApartment {
    MultiThreaded,   // every connection on a thread of its own
    SingleThreaded,  // every call on the main thread, through its loop
};

// The windows: their menus, texts and the observer's columns.
enum class ShellStyle { Current, FirstGeneration };

// The observer's cells after the count: the style's own, or values, elapsed milliseconds and
// the device's result (seven cells; the error text goes only to the device log), or the
// record's meaning in place of the address, then the data and an empty "Anschluss" (six cells).
enum class ObserverCells { OfStyle, DeviceResult, Meaning };
// What the first generation's result column shows for a result whose low 16 bits are all ones:
// the record's error text, or the number (65535) as for any other result.
enum class ResultColumn { ErrorText, Number };

struct ShellTable {
    ShellApartment apartment;
    std::uint32_t programNameId;  // the program's title, first part of every tooltip
    std::uint32_t driverKeyId;    // the driver key's name ("Tarvo")
    std::uint32_t versionTextId;  // "%s Version %s"
    const TrayStateEntry* trayStates;
    std::size_t trayStateCount;
    TrayAnimation otherTrayStates;  // any state not listed: standby
    int startTrayState;
    bool trayExit;  // the tray menu has "&Beenden", which ends the server
    ShellStyle style;
    ObserverCells observerCells = ObserverCells::OfStyle;
    ResultColumn resultColumn = ResultColumn::ErrorText;
    // The first generation's observer has a header line above the grid: a button that opens
    // the settings and the observed device's title.
    bool observerHeader = false;
    // The tray menu's observer command ("&Observer..." when null) and the observer window's
    // title after the program name (" - Observer" when null).
    const char* observerMenuText = nullptr;
    const char* observerTitle = nullptr;
    // When set, the tray's observer command opens the window only while this answers true and
    // no window is open; otherwise it does nothing (an open window stays where it is).
    bool (*observerAllowed)() = nullptr;
    // When set, the observer's settings list only the workers this accepts.
    bool (*observerListed)(CXWorker* worker) = nullptr;
    // The observer's menu offers to save the rows as a file.
    bool observerSaveAs = true;
    // The About command in the tray and observer menus ("Inf&o über <program>..." when null) and
    // the observer's settings command ("&Einstellungen..." when null).
    const char* aboutMenuText = nullptr;
    const char* observerSettingsText = nullptr;
    // The driver key is written only by "RegServer" (and its entries removed by
    // "UnregServer"), not at every start.
    bool driverKeyAtRegistrationOnly = false;
    // A switch is everything after its '-' or '/' up to the end of the command line, not one
    // word: "/RegServer /x" names no switch. Only the registration switches and the debug
    // switch are known then.
    bool switchIsRestOfLine = false;
    // A switch that starts the server normally, holding one module lock while a box with this
    // text and caption (one OK button) is open. Null: none.
    const char* debugModeSwitch = nullptr;
    const char* debugModeText = nullptr;
    const char* debugModeCaption = nullptr;

    // The animation of a state (otherTrayStates for one not listed).
    TrayAnimation AnimationFor(int state) const;
};

// The current framework's shell (TarvoSiemens): multithreaded, English texts.
const ShellTable& CurrentShell();
// The first-generation shell: single-threaded, German texts, six tray states, no exit.
const ShellTable& FirstGenerationShell();
// The first-generation shell with the first generation's pictures for workers that set the
// tray states as the current framework numbers them (0 communicating, 1 error, 3 connecting,
// 2 standby).
const ShellTable& FirstGenerationShellOfCurrentStates();

}  // namespace driverkit
