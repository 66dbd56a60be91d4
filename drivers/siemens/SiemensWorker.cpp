/*
 * Decides between simulation and failure without opening any link: a parse-only Open records the
 * mode from the text, and a connecting Open either succeeds at once or has UpdateState raise the
 * error.
 */
#include "drivers/siemens/SiemensWorker.h"

#include "driverkit/XShell.h"
#include "drivers/siemens/SiemensLink.h"

namespace siemens {

namespace {
platform::CObject* CreateSiemensWorker() {
    return new CSiemensWorker;
}
}  // namespace

const platform::CRuntimeClass CSiemensWorker::runtimeClass{
    "CSiemensWorker", platform::CRuntimeClass::kNoSchema, &CreateSiemensWorker,
    QUORVIX_CLASS(driverkit::CSpsWorker)};
const platform::CRuntimeClass* CSiemensWorker::GetRuntimeClass() const {
    return &runtimeClass;
}

CSiemensWorker::CSiemensWorker() {
    // The limits of the serial S5 drivers: a transfer buffer of 256 words.
    SetBlockLimits(64, 32, 256);
}

CSiemensWorker::~CSiemensWorker() = default;

bool CSiemensWorker::Open(const std::string& connection, bool parseOnly) {
    if (parseOnly) {
        // A parse-only call ends here, leaving the connected flag and last error untouched.
        SetOnline(!CSiemensLink::IsOfflineText(connection));
        return true;
    }
    if (!MayConnect())
        return true;
    // Must precede UpdateState, which would clear the error instead of raising it if the worker
    // still counted as connected.
    SetConnected(false);
    UpdateState();
    return false;
}

void CSiemensWorker::UpdateState() {
    if (!MayConnect() || IsConnected()) {
        // Only the error number is reset; the state and tray stay as they were.
        SetLastError(0);
        return;
    }
    SetLastError(kNoProtocolError);
    SetState(kStateError);
    driverkit::Shell().SetTrayState(driverkit::kTrayError);
}

bool CSiemensWorker::ReadPlcStatus(uint16_t& status) {
    // The simulated PLC has no status of its own.
    status = 0;
    return true;
}

}  // namespace siemens
