// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include <memory>

#include "driverkit/TheApp.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "drivers/isyglt/IsygltProgram.h"
#include "drivers/isyglt/windows/ConfigDlg.h"

int main(int argc, char** argv) {
    isyglt::AddIsygltProgramStrings();
    const driverkit::ServerProgram& program = isyglt::IsygltProgram();
    // --help, --version and a wrong option are answered before any window or log.
    if (auto answered = driverkit::CTheApp::AnswerCommandLine(program, argc, argv))
        return *answered;
    driverkit::CTheApp app(program);
    // Without a display the server shows nothing and Qt is never initialised.
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(program.version, argc, argv);
        app.SetWindowHost(windows.get());
        isyglt::InstallConfigDlgPresenter();
    }
    return app.Run(argc, argv);
}
