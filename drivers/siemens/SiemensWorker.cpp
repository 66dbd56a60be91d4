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
    QUORVIX_CLASS(driverkit::CXWorker)};
const platform::CRuntimeClass* CSiemensWorker::GetRuntimeClass() const {
    return &runtimeClass;
}

CSiemensWorker::CSiemensWorker() = default;
CSiemensWorker::~CSiemensWorker() = default;

bool CSiemensWorker::Open(const std::string& connection, bool parseOnly) {
    SetOnline(!CSiemensLink::IsOfflineText(connection));
    if (parseOnly || !MayConnect())
        return true;
    m_lastError = kNoProtocolError;
    SetState(kStateError);
    driverkit::Shell().SetTrayState(driverkit::kTrayError);
    return false;
}

}  // namespace siemens
