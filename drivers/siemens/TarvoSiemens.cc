// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include "driverkit/TheApp.h"
#include "drivers/siemens/SiemensClasses.h"

int main(int argc, char** argv) {
    siemens::AddSiemensStrings();
    driverkit::CTheApp app(siemens::SiemensProgram());
    return app.Run(argc, argv);
}
