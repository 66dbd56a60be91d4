/*
 * Describes the server to the driver kit: its strings, its shell table and a program record that
 * ties class, identifiers and version data together. WagoProgram takes the address of WagoShell's
 * table, so asking for the program also builds the shell. Both are function-local statics, built
 * on the first call and kept until the program ends, so the references handed out stay valid. The
 * strings are registered separately, by AddWagoProgramStrings.
 */
#include "drivers/wago/WagoProgram.h"

#include <iterator>

#include "driverkit/TheApp.h"
#include "driverkit/XShellTable.h"
#include "drivers/wago/EthernetFPC.h"
#include "drivers/wago/WagoResources.h"
#include "platform/resources/Resources.h"
#include "xtarvo/ServerObject.h"

namespace wago {

void AddWagoProgramStrings() {
    // The type name's id also stands in the class entry of WagoProgram; the two have to agree for
    // the class to find its display text.
    static const platform::StringEntry kStrings[] = {
        {1, "Tarvo"},
        {2, "%s Release %s"},
        {100, "TarvoWAGO"},
        {CEthernetFPC::kTypeNameId, "WAGO-Ethernet TCP/IP FPC"},
        {1101, "Kommunikation läuft"},
        {1102, "Standby"},
        {1103, "Kommunikationsfehler"},
        {1104, "Verbindungsaufbau"},
    };
    platform::ProgramResources().AddStrings(kStrings, std::size(kStrings));
    AddWagoResources();
}

const driverkit::ShellTable& WagoShell() {
    // The lambda lets the base table be adjusted before it becomes const.
    static const driverkit::ShellTable table = [] {
        driverkit::ShellTable t = driverkit::FirstGenerationShellOfCurrentStates();
        t.trayExit = true;
        t.resultColumn = driverkit::ResultColumn::Number;
        return t;
    }();
    return table;
}

const driverkit::ServerProgram& WagoProgram() {
    static const driverkit::ServerClass classes[] = {
        {kEthernetFPCClsid, "EthernetFPC", "EthernetFPC Class", CEthernetFPC::kTypeNameId,
         &xtarvo::CServerClassObject<CEthernetFPC>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoWAGO",
        // AppID and type library "TARVOWAGOLib".
        platform::GUID{
            0xDCA7009A, 0xD23C, 0x4863, {0xAE, 0x55, 0x57, 0x42, 0x4C, 0xE5, 0x68, 0xF6}},
        platform::GUID{
            0xE56BD7A2, 0xAAE7, 0x4516, {0xAD, 0x16, 0x80, 0xBA, 0x67, 0x6C, 0x90, 0x7E}},
        "TarvoWAGO 1.0 Type Library",
        classes,
        std::size(classes),
        {"TarvoWAGO", "10, 8, 0, 56", "Copyright (C) Quorvix", "TarvoWAGO Communication Server"},
        &WagoShell(),
    };
    return program;
}

}  // namespace wago
