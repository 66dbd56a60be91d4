/*
 * Describes the ISYGLT server to the shell as data: a string table, a table of menu texts and
 * observer options, and a program record with one class. IsygltProgram points to the table
 * IsygltShell builds, and its class entry carries the function that creates a CISYGLT object. The
 * records are function statics, so pointers to them hold until the program ends.
 */
#include "drivers/isyglt/IsygltProgram.h"

#include <iterator>

#include "driverkit/TheApp.h"
#include "driverkit/XShellTable.h"
#include "drivers/isyglt/ISYGLT.h"
#include "drivers/isyglt/SpsWorker.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace isyglt {

namespace {

bool ObserverAllowed() {
    return CSpsWorker::IsObserverAllowed();
}

// A null worker or one of another type gives false, as dynamic_cast then yields null.
bool Records(driverkit::CXWorker* worker) {
    auto* w = dynamic_cast<CSpsWorker*>(worker);
    return w && w->IsObserverOn();
}

}  // namespace

void AddIsygltProgramStrings() {
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {2, "%s Version %s"},
        {60, "Seite $P (von $N)"},
        {61, "Seite %d (von %d)"},
        {62, "Ausdruck vom $D{%d.%m.%Y %H:%M} Uhr, "},
        {100, "TarvoISYGLT"},
        {CISYGLT::kTypeNameId, "ISYGLT® by Ridazizod GmbH"},
        {1101, "Kommunikation läuft"},
        {1102, "Standby"},
        {1103, "Kommunikationsfehler"},
        {1104, "Verbindungsaufbau"},
    };
    platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
}

const driverkit::ShellTable& IsygltShell() {
    static const driverkit::ShellTable table = [] {
        // Starts from the shared table and sets only what differs here, so a change to a shared
        // default reaches this server too unless it is overridden below.
        driverkit::ShellTable t = driverkit::FirstGenerationShellOfCurrentStates();
        t.observerCells = driverkit::ObserverCells::Meaning;
        t.resultColumn = driverkit::ResultColumn::Number;
        t.observerMenuText = "&Protokollanzeige...";
        t.observerTitle = " - Protokollanzeige";
        t.observerAllowed = &ObserverAllowed;
        t.observerListed = &Records;
        t.observerSaveAs = false;
        t.aboutMenuText = "Inf&o über...";
        t.observerSettingsText = "Einstellungen...";
        return t;
    }();
    return table;
}

const driverkit::ServerProgram& IsygltProgram() {
    // Static because the program record below keeps the array's address and count, not the
    // entries.
    static const driverkit::ServerClass classes[] = {
        {kISYGLTClsid, "ISYGLT", "ISYGLT Class", CISYGLT::kTypeNameId,
         &xtarvo::CServerClassObject<CISYGLT>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoISYGLT",
        // AppID and type library "TARVOISYGLTLib".
        platform::GUID{
            0xD5CA5FA2, 0x4152, 0x420B, {0x92, 0x51, 0x51, 0xF2, 0x9F, 0xAA, 0x05, 0xA2}},
        platform::GUID{
            0xBD606E9E, 0x1E86, 0x4FB4, {0x80, 0xED, 0xCC, 0xA1, 0xB5, 0x7B, 0xE8, 0xD9}},
        "TarvoISYGLT 1.0 Type Library",
        classes,
        std::size(classes),
        {"TarvoISYGLT", "1, 0, 0, 1", "Copyright (C) Quorvix", "TarvoISYGLT Communication Server"},
        &IsygltShell(),
    };
    return program;
}

}  // namespace isyglt
