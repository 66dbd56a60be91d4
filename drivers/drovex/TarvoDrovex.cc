// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include <memory>
#include <string>

#include "driverkit/TheApp.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "drivers/drovex/Drovex.h"
#include "drivers/drovex/windows/ConfigDlg.h"
#include "xtarvo/ServerModule.h"

int main(int argc, char** argv) {
    drovex::AddDrovexStrings();
    const driverkit::ServerProgram& program = drovex::DrovexProgram();
    // --help, --version and a wrong option are answered before any window or log.
    if (auto answered = driverkit::CTheApp::AnswerCommandLine(program, argc, argv))
        return *answered;
    driverkit::CTheApp app(program);
    std::string commandLine;
    for (int i = 1; i < argc; ++i)
        commandLine += std::string(i > 1 ? " " : "") + argv[i];
    // Started by hand the server has no window to serve: it registers its driver entry, as
    // every start does, and ends.
    if (driverkit::CTheApp::FindSwitch(commandLine) == driverkit::CTheApp::Switch::None)
        return app.RegisterDriverClassKey(true) ? 0 : 1;
    // It ends 5 s after its last object (at once with "Server", which sets no idle time).
    xtarvo::Module().SetIdleTimeout(5000);
    // Its only window is the settings dialog, and only with a display; without one Qt is never
    // initialised and the dialog answers Cancel.
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(
            program.version, argc, argv, driverkit::CQtWindowHost::Shell::DialogsOnly);
        app.SetWindowHost(windows.get());
        drovex::InstallConfigDlg();
    }
    return app.Run(argc, argv);
}
