#include "drivers/siemens/RK512_3964RWorker.h"

#include <cstdlib>
#include <vector>

#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "drivers/siemens/SerialSettings.h"
#include "drivers/siemens/WorkerErrors.h"
#include "platform/text/NoCase.h"

namespace siemens {

using driverkit::CSpsChannel;

QUORVIX_IMPLEMENT_SERIAL(CRK512_3964RWorker, driverkit::CSpsWorker, 1)

CRK512_3964RWorker::CRK512_3964RWorker() : m_pacer(LogOpenRetry) {
    SetBlockLimits(64, 32, kMaxBlock);
    // A transfer that the line keeps waiting longer than the reply time-out is held (a partner
    // that holds the line): the items then show that they are not being refreshed.
    SetLineTimeout(kReplyTimeoutTicks * kTickMs);
}

CRK512_3964RWorker::~CRK512_3964RWorker() {
    if (m_context.open)
        T3964Close(m_context);
}

bool CRK512_3964RWorker::Open(const std::string&, bool parseOnly) {
    const RK512_3964RSettings* settings = SettingsAs<RK512_3964RSettings>();
    if (!settings)
        return FailConnection(kErrorText);
    const RK512_3964RSettings& s = *settings;
    const int port = s.port;
    const long cpu = s.cpu;
    m_pause = static_cast<uint32_t>(s.pause);
    m_port = port;
    m_baud = static_cast<uint32_t>(s.baud);
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later, and a connect
        // must not undo that (nor hold the port for a worker that simulates).
        SetOnline(!s.offline);
        return true;
    }
    // A simulated device without a port has nothing to open.
    if (port < 0) {
        SetConnected(false);
        return false;
    }
    // Until the retry is due the context keeps the failure's status for UpdateState.
    if (!m_pacer.Due()) {
        SetConnected(false);
        return false;
    }
    if (m_context.open)
        T3964Close(m_context);
    m_context = T3964Context();
    m_context.coordination = 0xFF;
    m_context.cpu = cpu == 0 ? 0xFF : static_cast<std::uint8_t>(cpu * 16 + 15);
    bool ok = T3964Open(m_context, static_cast<std::uint16_t>(port), m_baud, kReplyTimeoutTicks);
    SetConnected(ok);
    if (ok) {
        m_pacer.Succeeded();
        // An open port says nothing of the partner: the device runs from its first answer.
        SetConnectionState(kStateConnecting);
    } else {
        UpdateState();
        m_pacer.Failed("3964R: port COM" + std::to_string(port + 1) + " cannot be opened");
    }
    return ok;
}

bool CRK512_3964RWorker::Disconnect() {
    bool ok = T3964Close(m_context);
    SetConnected(false);
    return ok;
}

void CRK512_3964RWorker::UpdateState() {
    int code;
    bool error = false;
    switch (m_context.status) {
        case k3964Ok:
            // A port just opened is k3964Ok too: only a transfer done shows the partner runs.
            SetLastError(0);
            SetSocketError(0);
            return;
        case k3964ReplyError:
            code = -13;
            break;
        case k3964WrongByte:
            code = -3;
            break;
        case k3964BadCheck:
            code = -56;
            break;
        case k3964EndNotAcknowledged:
            code = -58;
            break;
        case k3964Timeout:
            code = -45, error = true;
            break;
        case k3964NoEnd:
            code = -57;
            break;
        case k3964BadHeader:
            code = -59;
            break;
        case k3964AlreadyOpen:
            code = -60;
            break;
        case k3964PortFailed:
        case k3964ReleaseFailed:
            code = -5;
            break;
        case k3964NotOpen:
            code = -61;
            break;
        case k3964NoDle:
        case k3964NoStx:
            code = -1, error = true;
            break;
        case k3964Interrupted:
            code = -62;
            break;
        case k3964StartTooHigh:
            code = -19;
            break;
        default:
            code = -2;
            break;
    }
    SetLastError(code);
    if (error) {
        SetConnectionState(kStateError);
    }
}

bool CRK512_3964RWorker::TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                                       int32_t count) {
    m_unanswered = false;
    if (start < 0 || start > 0xFFFF || count <= 0 || count > kMaxBlock)
        return false;
    auto s = static_cast<std::uint16_t>(start);
    auto n = static_cast<std::uint16_t>(count);
    auto b = static_cast<std::uint16_t>(block < 0 ? 0 : block);
    std::uint16_t* buffer = GetBlockBuffer();
    T3964Context& c = m_context;
    const std::uint32_t faults = c.faults;
    bool ok = false;
    switch (area) {
        case CSpsChannel::kFlags:
            ok = write ? T3964SendFlags(c, s, n, buffer) : T3964FetchFlags(c, s, n, buffer);
            break;
        case CSpsChannel::kInputs:
            ok = write ? T3964SendInputs(c, s, n, buffer) : T3964FetchInputs(c, s, n, buffer);
            break;
        case CSpsChannel::kOutputs:
            ok = write ? T3964SendOutputs(c, s, n, buffer) : T3964FetchOutputs(c, s, n, buffer);
            break;
        case CSpsChannel::kDataBlock:
            ok = write ? T3964SendDB(c, b, s, n, buffer) : T3964FetchDB(c, b, s, n, buffer);
            break;
        case CSpsChannel::kExtDataBlock:
            ok = write ? T3964SendDX(c, b, s, n, buffer) : T3964FetchDX(c, b, s, n, buffer);
            break;
        case CSpsChannel::kCounters:
            ok = write ? T3964SendCounters(c, s, n, buffer) : T3964FetchCounters(c, s, n, buffer);
            break;
        case CSpsChannel::kTimers:
            ok = write ? T3964SendTimers(c, s, n, buffer) : T3964FetchTimers(c, s, n, buffer);
            break;
        default:
            return false;
    }
    m_unanswered = write && !ok && c.unanswered;
    if (write && !ok && c.landedInPart)
        NoteLandedInPart();
    // A partner that no longer answers: the values read before are not the PLC's newest, so
    // every item is bad until its own read succeeds again.
    if (!ok && (c.status == k3964Timeout || c.status == k3964NoDle || c.status == k3964NoStx))
        NoteConnectionLost();
    // A set-up or telegram that had to be repeated: the line loses bytes.
    if (c.faults != faults)
        NoteLineFault();
    return ok;
}

bool CRK512_3964RWorker::ReadPlcStatus(uint16_t& status) {
    // The protocol carries no status word.
    status = 0;
    return true;
}

void CRK512_3964RWorker::SleepBetweenJobs() {
    if (GetLastError() == -1)
        Pause(1000);
    PaceNextJob(m_pause.load());
    // A port that could not be opened is tried again from the start of the cycle.
    if (!IsConnected() && m_pacer.InStreak() && m_pacer.Due())
        SetPhase(0);
}

}  // namespace siemens
