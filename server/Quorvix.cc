// The program's entry alone (a .cc file, so the core library, which its tests link, carries
// no main).
#include "server/ServerMain.h"
#include "ui/WindowedRun.h"

int main(int argc, char** argv) {
    quorvix::ui::InstallWindowedProgram();
    return quorvix::QuorvixMain(argc, argv);
}
