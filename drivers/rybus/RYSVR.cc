// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include <memory>

#include "driverkit/TheApp.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "drivers/rybus/RYDentrolabServer.h"
#include "xtarvo/ServerModule.h"

int main(int argc, char** argv) {
    rybus::AddRysvrStrings();
    const driverkit::ServerProgram& program = rybus::RysvrProgram();
    // --help, --version and a wrong option are answered before any window or log.
    if (auto answered = driverkit::CTheApp::AnswerCommandLine(program, argc, argv))
        return *answered;
    driverkit::CTheApp app(program);
    // It ends 5 s after its last object.
    xtarvo::Module().SetIdleTimeout(5000);
    // Its only window is the debug switch's box, and only with a display; without one the box
    // goes to the log.
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(
            program.version, argc, argv, driverkit::CQtWindowHost::Shell::DialogsOnly);
        app.SetWindowHost(windows.get());
    }
    return app.Run(argc, argv);
}
