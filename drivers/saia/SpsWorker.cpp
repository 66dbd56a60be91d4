#include "drivers/saia/SpsWorker.h"

#include <chrono>
#include <thread>

#include "driverkit/XShell.h"

namespace saia {

QUORVIX_IMPLEMENT_SERIAL(CSpsWorker, driverkit::CXWorker, 1)

CSpsWorker::CSpsWorker() = default;
CSpsWorker::~CSpsWorker() = default;

void CSpsWorker::UpdateState() {}

bool CSpsWorker::ReadBlock(int32_t, int32_t, int32_t, int32_t, Image&) {
    return false;
}

bool CSpsWorker::WriteBlock(int32_t, int32_t, int32_t, int32_t, Image&) {
    return false;
}

bool CSpsWorker::ReadPlcStatus(uint16_t&) {
    return false;
}

void CSpsWorker::SleepBetweenJobs() {
    Pause(10);
}

int CSpsWorker::Release() {
    return AddLinkCount(-1);
}

void CSpsWorker::SetConnectionState(int state) {
    SetState(state);
    switch (state) {
        case kStateError:
            driverkit::Shell().SetTrayState(driverkit::kTrayError);
            break;
        case kStateStandby:
            driverkit::Shell().SetTrayState(driverkit::kTrayStandby);
            break;
        case kStateConnecting:
            driverkit::Shell().SetTrayState(driverkit::kTrayConnecting);
            break;
        case kStateRunning:
            driverkit::Shell().SetTrayState(driverkit::kTrayConnected);
            break;
        default:
            break;
    }
}

void CSpsWorker::SetSpans(int32_t read, int32_t write, int32_t max) {
    m_readSpan = read;
    m_writeSpan = write;
    m_maxSpan = max;
}

void CSpsWorker::Pause(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace saia
