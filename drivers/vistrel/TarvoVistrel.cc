// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).
#include <memory>

#include "driverkit/TheApp.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "drivers/vistrel/Vistrel.h"
#include "drivers/vistrel/VistrelProgram.h"
#include "drivers/vistrel/VistrelStrings.h"
#include "drivers/vistrel/myLog.h"
#include "drivers/vistrel/windows/VistrelDlg.h"
#include "platform/DataRoot.h"

int main(int argc, char** argv) {
    vistrel::AddVistrelStrings();
    const driverkit::ServerProgram& program = vistrel::VistrelProgram();
    // --help, --version and a wrong option are answered before any window or log.
    if (auto answered = driverkit::CTheApp::AnswerCommandLine(program, argc, argv))
        return *answered;
    // The log carries the start time; a data root the program refuses gets nothing.
    if (platform::CheckDataRoot().empty())
        vistrel::SysLog();
    driverkit::CTheApp app(program);
    // Without a display the server shows nothing and Qt is never initialised.
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(program.version, argc, argv);
        app.SetWindowHost(windows.get());
        // Every client call runs on the main thread, the dialog's thread.
        vistrel::SetConnectionDialog(&vistrel::RunVistrelDlg);
    }
    return app.Run(argc, argv);
}
