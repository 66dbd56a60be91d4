// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include <string>

#include "driverkit/TheApp.h"
#include "drivers/drovex/Drovex.h"
#include "xtarvo/ServerModule.h"

int main(int argc, char** argv) {
    drovex::AddDrovexStrings();
    driverkit::CTheApp app(drovex::DrovexProgram());
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += std::string(i > 1 ? " " : "") + argv[i];
    // Started by hand the server has no window to serve: it registers its driver entry, as
    // every start does, and ends.
    if (driverkit::CTheApp::FindSwitch(commandLine) == driverkit::CTheApp::Switch::None)
        return app.RegisterDriverClassKey(true) ? 0 : 1;
    // It ends 5 s after its last object (at once with "Server", which sets no idle time).
    xtarvo::Module().SetIdleTimeout(5000);
    return app.Run(argc, argv);
}
