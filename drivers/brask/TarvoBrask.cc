// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include "driverkit/TheApp.h"
#include "drivers/brask/Quillex.h"

int main(int argc, char** argv) {
    brask::AddBraskStrings();
    driverkit::CTheApp app(brask::BraskProgram());
    return app.Run(argc, argv);
}
