#include "drivers/siemens/AS511Worker.h"

#include <algorithm>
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

QUORVIX_IMPLEMENT_SERIAL(CAS511Worker, driverkit::CSpsWorker, 1)

namespace {}  // namespace

CAS511Worker::CAS511Worker() : m_pacer(LogOpenRetry) {
    SetBlockLimits(64, 32, kMaxBlock);
    // A healthy transfer of a whole block ends well within this; an item whose value is older
    // than its read rate plus this time shows that it is not being refreshed.
    SetLineTimeout(kHeldLineMs);
}

CAS511Worker::~CAS511Worker() {
    As511Close(m_as511);
}

bool CAS511Worker::Open(const std::string&, bool parseOnly) {
    const AS511Settings* settings = SettingsAs<AS511Settings>();
    if (!settings)
        return FailConnection(kErrorText);
    const int port = settings->port;
    m_port = port;
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later.
        SetOnline(!settings->offline);
        return true;
    }
    // A simulated device without a port has nothing to open.
    if (port < 0) {
        SetConnected(false);
        return true;
    }
    // Until the retry is due the record keeps the failure's status for UpdateState.
    if (!m_pacer.Due()) {
        SetConnected(false);
        return true;
    }
    // An earlier connection is not kept: its port would stay counted.
    As511Close(m_as511);
    m_as511 = As511Connection();
    m_as511.port = static_cast<std::uint16_t>(port);
    if (As511Open(m_as511)) {
        m_pacer.Succeeded();
        SetConnected(true);
        SetConnectionState(kStateRunning);
        return true;
    }
    SetConnected(false);
    UpdateState();
    m_pacer.Failed(m_as511.status == kAs511PortFailed
                       ? "AS511: port COM" + std::to_string(port + 1) + " cannot be opened"
                       : "AS511: no PLC answers on COM" + std::to_string(port + 1));
    return true;
}

bool CAS511Worker::Disconnect() {
    bool ok = As511Close(m_as511) != 0;
    SetConnected(false);
    return ok;
}

void CAS511Worker::UpdateState() {
    int code;
    switch (m_as511.status) {
        case kAs511Good:
            SetLastError(0);
            SetConnectionState(kStateRunning);
            return;
        case kAs511Silent:
            SetLastError(-1);
            SetConnectionState(kStateError);
            return;
        case kAs511WrongByte:
            code = -3;
            break;
        case kAs511NoBlock:
            code = -4;
            break;
        case kAs511BeyondBlock:
            code = -6;
            break;
        case kAs511PortFailed:
            code = -5;
            break;
        default:
            code = -2;
            break;
    }
    SetLastError(code);
}

bool CAS511Worker::TransferBlock(bool write, int32_t area, int32_t block, int32_t start,
                                 int32_t count) {
    m_unanswered = false;
    if (start < 0 || start > 0xFFFF || count <= 0 || count > kMaxBlock)
        return false;
    bool blockArea = area == CSpsChannel::kDataBlock || area == CSpsChannel::kExtDataBlock;
    // A number the protocol cannot carry would reach another block.
    if (blockArea && (block < 0 || block > kMaxBlockNumber))
        return false;
    const auto s = static_cast<std::uint16_t>(start);
    const auto n = static_cast<std::uint16_t>(count);
    const auto b = static_cast<std::uint16_t>(block);
    std::uint16_t* buffer = GetBlockBuffer();
    bool ok = Move(write, area, b, s, n, buffer);
    m_unanswered = write && !ok && m_as511.unanswered;
    if (write && !ok && m_as511.landedInPart)
        NoteLandedInPart();
    if (write && ok && ReadsBack(area))
        ok = ReadBack(area, b, s, n, buffer);
    // A PLC that no longer answers: the values read before are not its newest, so every item
    // is bad until its own read succeeds again.
    if (!ok && m_as511.status == kAs511Silent)
        NoteConnectionLost();
    return ok;
}

bool CAS511Worker::Move(bool write, int32_t area, std::uint16_t b, std::uint16_t s, std::uint16_t n,
                        std::uint16_t* buffer) {
    As511Connection& c = m_as511;
    switch (area) {
        case CSpsChannel::kFlags:
            return write ? As511WriteFlags(c, s, n, buffer) : As511ReadFlags(c, s, n, buffer);
        case CSpsChannel::kInputs:
            return write ? As511WriteInputs(c, s, n, buffer) : As511ReadInputs(c, s, n, buffer);
        case CSpsChannel::kOutputs:
            return write ? As511WriteOutputs(c, s, n, buffer) : As511ReadOutputs(c, s, n, buffer);
        case CSpsChannel::kDataBlock:
            return write ? As511WriteDB(c, b, s, n, buffer) : As511ReadDB(c, b, s, n, buffer);
        case CSpsChannel::kExtDataBlock:
            return write ? As511WriteDX(c, b, s, n, buffer) : As511ReadDX(c, b, s, n, buffer);
        case CSpsChannel::kCounters:
            return write ? As511WriteCounters(c, s, n, buffer) : As511ReadCounters(c, s, n, buffer);
        case CSpsChannel::kTimers:
            return write ? As511WriteTimers(c, s, n, buffer) : As511ReadTimers(c, s, n, buffer);
        default:
            return false;
    }
}

bool CAS511Worker::ReadsBack(int32_t area) {
    // Where the PLC keeps what was written: it refreshes its inputs from the modules and runs
    // its timers and counters, so their words need not read as written.
    return area == CSpsChannel::kFlags || area == CSpsChannel::kOutputs ||
           area == CSpsChannel::kDataBlock || area == CSpsChannel::kExtDataBlock;
}

bool CAS511Worker::ReadBack(int32_t area, std::uint16_t b, std::uint16_t s, std::uint16_t n,
                            const std::uint16_t* written) {
    // A read is as blind as the write: one that differs is made once more, and the write failed
    // only when that one differs too.
    std::vector<std::uint16_t> back(n);
    for (int round = 0; round < 2; ++round) {
        if (!Move(false, area, b, s, n, back.data())) {
            // Answered, but what the PLC holds of it cannot be told.
            m_unanswered = true;
            return false;
        }
        if (std::equal(back.begin(), back.end(), written))
            return true;
    }
    NoteNotLanded();
    return false;
}

bool CAS511Worker::ReadPlcStatus(uint16_t& status) {
    if (!IsOnline()) {
        status = 0;
        return true;
    }
    std::uint8_t record[40];
    status = As511PlcStatus(m_as511, record) ? 1 : 0;
    return true;
}

void CAS511Worker::SleepBetweenJobs() {
    int32_t error = GetLastError();
    if (error <= -1 && error >= -3)
        Pause(1000);
    else
        PaceNextJob(10);
    // A failed connect is tried again from the start of the cycle once the pacer allows.
    if (IsOnline() && !IsConnected() && m_pacer.InStreak() && m_pacer.Due())
        SetPhase(0);
}

}  // namespace siemens
