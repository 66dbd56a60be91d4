// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include <memory>

#include "driverkit/TheApp.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "drivers/epis/EpisClass.h"
#include "drivers/epis/windows/ConfigDlgWindow.h"

int main(int argc, char** argv) {
    epis::AddEpisStrings();
    const driverkit::ServerProgram& program = epis::EpisProgram();
    // --help, --version and a wrong option are answered before any window or log.
    if (auto answered = driverkit::CTheApp::AnswerCommandLine(program, argc, argv))
        return *answered;
    driverkit::CTheApp app(program);
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(program.version, argc, argv);
        app.SetWindowHost(windows.get());
        epis::InstallConfigDlgPresenter();
    }
    return app.Run(argc, argv);
}
