// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include "driverkit/TheApp.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "xtarvo/ServerModule.h"

int main(int argc, char** argv) {
    rybus::AddRysvrStrings();
    driverkit::CTheApp app(rybus::RysvrProgram());
    // It ends 5 s after its last object.
    xtarvo::Module().SetIdleTimeout(5000);
    return app.Run(argc, argv);
}
