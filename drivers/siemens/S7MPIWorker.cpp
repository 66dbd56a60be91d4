#include "drivers/siemens/S7MPIWorker.h"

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

QUORVIX_IMPLEMENT_SERIAL(CS7MPIWorker, driverkit::CSpsWorker, 1)

CS7MPIWorker::CS7MPIWorker() : m_pacer(LogOpenRetry) {
    SetBlockLimits(128, 32, kMaxBlock);
    // A healthy transfer of a whole block ends well within this; an item whose value is older
    // than its read rate plus this time shows that it is not being refreshed.
    SetLineTimeout(kHeldLineMs);
}

CS7MPIWorker::~CS7MPIWorker() {
    MpiClose(m_mpi);
}

bool CS7MPIWorker::Open(const std::string&, bool parseOnly) {
    // A worker made without its device's settings opens nothing: the device fails (and shows
    // it).
    const S7MPISettings* settings = SettingsAs<S7MPISettings>();
    if (!settings) {
        m_textError = kErrorText;
        return FailConnection(kErrorText);
    }
    const S7MPISettings& s = *settings;
    m_textError = 0;
    m_interval = static_cast<uint32_t>(s.interval);
    m_port = s.port;
    m_baud = static_cast<uint32_t>(s.baud);
    m_partner = static_cast<uint8_t>(s.partner);
    m_own = static_cast<uint8_t>(s.own);
    m_ppi = s.ppi;
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later.
        SetOnline(!s.offline);
        return true;
    }
    // A simulated device without a port has nothing to open.
    if (s.port < 0) {
        SetConnected(false);
        return false;
    }
    driverkit::CXLink* link = GetRecentLink();
    if (!link)
        return IsConnected();
    // Until the retry is due the record keeps the failure's status for UpdateState.
    if (!m_pacer.Due()) {
        SetConnected(false);
        return false;
    }
    // An earlier connection is not kept: its port would stay counted.
    MpiClose(m_mpi);
    const bool lite = link->GetVariantCode() == kLiteVariant;
    auto p = static_cast<std::uint16_t>(s.port);
    int ok = s.ppi ? (lite ? PpiOpenLite : PpiOpen)(m_mpi, p, m_partner, m_own, m_baud)
                   : (lite ? MpiOpenLite : MpiOpen)(m_mpi, p, m_partner, m_own, m_baud, 0);
    SetConnected(ok != 0);
    if (ok) {
        m_pacer.Succeeded();
        SetConnectionState(kStateConnecting);
    } else {
        UpdateState();
        if (m_mpi.status == kMpiPortFailed)
            m_pacer.Failed("S7 MPI: port COM" + std::to_string(s.port + 1) + " cannot be opened");
    }
    return ok != 0;
}

bool CS7MPIWorker::Disconnect() {
    bool ok = MpiClose(m_mpi) != 0;
    SetConnected(false);
    return ok;
}

void CS7MPIWorker::UpdateState() {
    if (int32_t code = m_textError.load()) {
        SetLastError(code);
        SetConnectionState(kStateError);
        return;
    }
    switch (m_mpi.status) {
        case kMpiGood:
            SetLastError(0);
            SetConnectionState(kStateRunning);
            return;
        case kMpiFailed:
        case kMpiPortFailed:
            SetLastError(m_mpi.status == kMpiFailed ? -1 : -5);
            SetConnectionState(kStateError);
            return;
        case kMpiBadBaud:
            SetLastError(-10);
            return;
        case kMpiPlcError:
            SetLastError(-13);
            return;
        default:
            SetLastError(-2);
            return;
    }
}

bool CS7MPIWorker::TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                                 int32_t count) {
    m_unanswered = false;
    if (start < 0 || start > 0xFFFF || count <= 0 || count > kMaxBlock)
        return false;
    // Flags, inputs, outputs and DB only; inputs are the PLC's to set.
    bool served = area == CSpsChannel::kFlags || area == CSpsChannel::kOutputs ||
                  (area == CSpsChannel::kInputs && !write) ||
                  (area == CSpsChannel::kDataBlock && block >= 0 && block <= 0xFFFF);
    if (!served)
        return false;
    auto s = static_cast<std::uint16_t>(start);
    auto n = static_cast<std::uint16_t>(count);
    // An adapter (or PPI station) that could not be set up is tried again every 5 s.
    bool setUp = MpiPortState(m_mpi.port).adapterState == 1;
    if (m_mpi.open && !setUp && !m_pacer.Due()) {
        m_mpi.status = kMpiFailed;
        return false;
    }
    const std::uint32_t faults = MpiPortState(m_mpi.port).faults;
    bool ok = Call(write, area, block, s, n);
    m_unanswered = write && !ok && m_mpi.unanswered;
    if (write && !ok && m_mpi.landedInPart)
        NoteLandedInPart();
    // A set-up or block that had to be repeated: the line loses bytes.
    if (MpiPortState(m_mpi.port).faults != faults)
        NoteLineFault();
    // A line on which no station answers: the values read before are not the PLC's newest,
    // so every item is bad until its own read succeeds again.
    if (!ok && (m_mpi.status == kMpiFailed || m_mpi.status == kMpiPortFailed))
        NoteConnectionLost();
    if (ok) {
        m_pacer.Succeeded();
    } else if (m_mpi.open && !setUp && MpiPortState(m_mpi.port).adapterState == 0) {
        m_pacer.Failed(
            std::string(m_ppi ? "S7 PPI: no station answers" : "S7 MPI: no adapter answers") +
            " on COM" + std::to_string(m_port + 1));
    }
    return ok;
}

bool CS7MPIWorker::Call(bool write, int32_t area, int32_t block, std::uint16_t s, std::uint16_t n) {
    std::uint16_t* buffer = GetBlockBuffer();
    MpiConnection& c = m_mpi;
    switch (area) {
        case CSpsChannel::kFlags:
            return write ? MpiWriteFlags(c, s, n, buffer) : MpiReadFlags(c, s, n, buffer);
        case CSpsChannel::kInputs:
            return !write && MpiReadInputs(c, s, n, buffer);
        case CSpsChannel::kOutputs:
            return write ? MpiWriteOutputs(c, s, n, buffer) : MpiReadOutputs(c, s, n, buffer);
        case CSpsChannel::kDataBlock: {
            auto b = static_cast<std::uint16_t>(block);
            return write ? MpiWriteDB(c, b, s, n, buffer) : MpiReadDB(c, b, s, n, buffer);
        }
        default:
            return false;
    }
}

bool CS7MPIWorker::ReadPlcStatus(uint16_t& status) {
    // No PLC request: the status word stays 0.
    status = 0;
    return true;
}

void CS7MPIWorker::SleepBetweenJobs() {
    if (GetLastError() == -1)
        Pause(1000);
    PaceNextJob(m_interval.load());
    // A port that could not be opened is tried again from the start of the cycle.
    if (!IsConnected() && m_pacer.InStreak() && m_pacer.Due())
        SetPhase(0);
}

}  // namespace siemens
