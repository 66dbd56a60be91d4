// The program's entry alone: it joins the core with the windows, above both (the core
// includes nothing of the windows).
#include "server/ServerMain.h"
#include "ui/WindowedRun.h"

int main(int argc, char** argv) {
    quorvix::ui::InstallWindowedProgram();
    return quorvix::QuorvixMain(argc, argv);
}
