#include "drivers/siemens/S5LanWorker.h"

#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/S5Lan.h"
#include "drivers/siemens/WorkerErrors.h"

namespace siemens {

using driverkit::CSpsChannel;

QUORVIX_IMPLEMENT_SERIAL(CS5LanWorker, driverkit::CSpsWorker, 1)

namespace {}  // namespace

CS5LanWorker::CS5LanWorker() {
    SetBlockLimits(kMaxBlock, kMaxBlock, kMaxBlock);
}

CS5LanWorker::~CS5LanWorker() {
    if (m_handle.load() >= 0)
        S5LanDisconnect(m_handle.exchange(-1));
}

bool CS5LanWorker::Open(const std::string&, bool parseOnly) {
    // A connection of an earlier open is not kept: its slot would be lost.
    if (m_handle.load() >= 0)
        S5LanDisconnect(m_handle.exchange(-1));
    const S5LanSettings* settings = SettingsAs<S5LanSettings>();
    if (!settings)
        return FailConnection(kErrorText);
    const S5LanSettings& s = *settings;
    m_settings = s;
    if (s.swapGiven)
        SetByteOrder(s.swap);
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later.
        SetOnline(!s.offline);
        return true;
    }
    m_lastResult = 0;
    m_handle = S5LanConnect(s.ip, static_cast<uint16_t>(s.port), s.timeout * 1000, s.timeout * 1000,
                            s.connectTimeout * 1000);
    if (m_handle.load() < 0) {
        m_lastResult = m_handle.load();
        m_handle = -1;
        UpdateState();
        return false;
    }
    SetConnected(true);
    SetConnectionState(kStateConnecting);
    return true;
}

bool CS5LanWorker::Disconnect() {
    bool ok = true;
    if (m_handle.load() >= 0)
        ok = S5LanDisconnect(m_handle.exchange(-1)) >= 0;
    SetConnected(false);
    return ok;
}

void CS5LanWorker::UpdateState() {
    int code;
    switch (m_lastResult.load()) {
        case kS5LanOk:
            SetLastError(0);
            SetSocketError(0);
            SetConnectionState(kStateRunning);
            return;
        case kS5LanLost:
            code = kErrorLost;
            break;
        case -6:
            code = kErrorNoConfirm;
            break;
        case kS5LanSocketError:
            code = kErrorSocket;
            break;
        default:
            // The adapter's error codes and refused requests: the connection's state stands.
            SetLastError(kErrorGeneral);
            return;
    }
    SetLastError(code);
    SetConnectionState(kStateError);
}

bool CS5LanWorker::TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                                 int32_t count) {
    char letter = CSpsChannel::AreaLetter(area);
    int r = m_lastResult.load();
    m_unanswered = false;
    if (letter != 0) {
        // Flags, inputs and outputs are addressed by byte.
        int at = area <= CSpsChannel::kOutputs ? 2 * start : start;
        const int h = m_handle.load();
        r = write ? S5LanWrite(h, letter, block, at, count, GetBlockBuffer())
                  : S5LanRead(h, letter, block, at, count, GetBlockBuffer());
        m_unanswered = write && r != kS5LanOk && S5LanUnanswered(h);
    }
    m_lastResult = r;
    // The adapter is gone: every item waits for a read over the next connection, and a write
    // none of which left waits for it.
    if (r == kS5LanLost || r == -6 || r == kS5LanSocketError)
        NoteConnectionLost();
    return r == kS5LanOk;
}

bool CS5LanWorker::ReadPlcStatus(uint16_t& status) {
    // The adapter carries no status word.
    status = 0;
    return true;
}

void CS5LanWorker::SleepBetweenJobs() {
    // A lost adapter is tried again after a second, not at the job rate.
    if (m_lastResult.load() == kS5LanLost)
        Pause(1000);
    PaceNextJob(m_settings.interval);
}

}  // namespace siemens
