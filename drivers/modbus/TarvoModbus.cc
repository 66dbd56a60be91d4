// The program's entry alone (a .cc file, so the module's library, which its tests link,
// carries no main).

#include <memory>

#include "driverkit/TheApp.h"
#include "driverkitui/ShellWindows.h"
#include "driverkitui/WindowHost.h"
#include "drivers/modbus/Modbus.h"
#include "drivers/modbus/windows/ModbusDlg.h"

int main(int argc, char** argv) {
    modbus::AddModbusStrings();
    const driverkit::ServerProgram& program = modbus::ModbusProgram();
    // --help, --version and a wrong option are answered before any window or log.
    if (auto answered = driverkit::CTheApp::AnswerCommandLine(program, argc, argv))
        return *answered;
    driverkit::CTheApp app(program);
    // Without a display the server shows nothing and Qt is never initialised.
    std::unique_ptr<driverkit::CQtWindowHost> windows;
    if (driverkit::CanShowWindows()) {
        windows = std::make_unique<driverkit::CQtWindowHost>(program.version, argc, argv);
        app.SetWindowHost(windows.get());
        modbus::InstallModbusDlgPresenter();
    }
    return app.Run(argc, argv);
}
