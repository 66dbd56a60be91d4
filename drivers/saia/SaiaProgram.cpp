/*
 * Builds the server's shell table and its program record as function-local statics: each is made
 * once, on first use, and the references handed out stay valid until the program ends.
 */
#include "drivers/saia/SaiaProgram.h"

#include "drivers/saia/SCOMM.h"
#include "xtarvo/ServerObject.h"

namespace saia {

const driverkit::ShellTable& SaiaShell() {
    static const driverkit::ShellTable table = [] {
        driverkit::ShellTable t = driverkit::FirstGenerationShellOfCurrentStates();
        // Changed in this table alone; other users of the first generation's shell keep theirs.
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
