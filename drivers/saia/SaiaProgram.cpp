#include "drivers/saia/SaiaProgram.h"

#include "drivers/saia/SCOMM.h"
#include "xtarvo/ServerObject.h"

namespace saia {

const driverkit::ShellTable& SaiaShell() {
    static const driverkit::TrayStateEntry kStates[] = {
        {0, {130, 4, 15, 1101}},
        {1, {140, 2, 30, 1103}},
        {3, {160, 2, 30, 1104}},
    };
    static const driverkit::ShellTable table = [] {
        driverkit::ShellTable t = driverkit::FirstGenerationShell();
        t.trayStates = kStates;
        t.trayStateCount = sizeof kStates / sizeof kStates[0];
        t.otherTrayStates = {150, 4, 15, 1102};
        t.startTrayState = 2;
        t.observerCells = driverkit::ObserverCells::DeviceResult;
        return t;
    }();
    return table;
}

const driverkit::ServerProgram& SaiaProgram() {
    static const driverkit::ServerClass classes[] = {
        {kClsidSCOMM, "SCOMM", "SCOMM Class", kTypeNameId,
         &xtarvo::CServerClassObject<CSCOMM>::Create},
    };
    static const driverkit::ServerProgram program{
        "TarvoSAIA",
        kAppId,
        kLibId,
        "TarvoSAIA 1.0 Type Library",
        classes,
        1,
        {"TarvoSAIA", "1, 0, 0, 0", "Copyright (C) Quorvix"},
        &SaiaShell(),
    };
    return program;
}

}  // namespace saia
