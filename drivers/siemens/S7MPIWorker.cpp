#include "drivers/siemens/S7MPIWorker.h"

#include <cstdlib>
#include <vector>

#include "driverkit/XLink.h"
#include "driverkit/XShell.h"
#include "driverkit/sps/SpsChannel.h"
#include "drivers/siemens/ConnectionFields.h"
#include "drivers/siemens/SerialPortLayer.h"
#include "drivers/siemens/WorkerErrors.h"
#include "platform/text/NoCase.h"

namespace siemens {

using driverkit::CSpsChannel;

QUORVIX_IMPLEMENT_SERIAL(CS7MPIWorker, driverkit::CSpsWorker, 1)

namespace {

constexpr int kErrorMpiPartner = -11;
constexpr int kErrorOwn = -12;

bool KnownBaud(long baud) {
    switch (baud) {
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
        case 187500:
            return true;
        default:
            return false;
    }
}

}  // namespace

CS7MPIWorker::CS7MPIWorker() : m_pacer(LogOpenRetry) {
    SetBlockLimits(128, 32, kMaxBlock);
    // A healthy transfer of a whole block ends well within this; an item whose value is older
    // than its read rate plus this time shows that it is not being refreshed.
    SetLineTimeout(kHeldLineMs);
}

CS7MPIWorker::~CS7MPIWorker() {
    MpiClose(m_mpi);
}

std::string CS7MPIWorker::ConnectionProblem(const std::string& connection, int32_t* code) {
    auto fail = [code](int32_t c, std::string why) {
        if (code)
            *code = c;
        return why;
    };
    const std::vector<std::string> f = TrimmedFields(connection);
    if (f.size() < 4)
        return fail(kErrorText,
                    "the text has fewer than 4 fields (port, baud rate, PLC address, own address)");
    if (f.size() > 7)
        return fail(kErrorText, "the text has " + std::to_string(f.size()) +
                                    " fields; an S7 MPI/PPI text has at most 7");
    if (driverkit::CXLink::GetComPortIndex(f[0]) < 0)
        return fail(kErrorPort,
                    "field 1 (port) '" + f[0] + "' names no COM port (COM1, COM2, ...)");
    const long baud = WholeNumber(f[1]);
    if (!KnownBaud(baud))
        return fail(kErrorBaud, "field 2 (baud rate) '" + f[1] +
                                    "' is none of 9600, 19200, 38400, 57600, 115200, 187500");
    const long partner = WholeNumber(f[2]);
    if (partner < 0 || partner > 127)
        return fail(kErrorMpiPartner, "field 3 (PLC address) '" + f[2] + "' is outside 0 to 127");
    const long own = WholeNumber(f[3]);
    if (own < 0 || own > 127)
        return fail(kErrorOwn, "field 4 (own address) '" + f[3] + "' is outside 0 to 127");
    if (f.size() > 4 && !f[4].empty() && WholeNumber(f[4]) < 0)
        return fail(kErrorText,
                    "field 5 (pause between jobs) '" + f[4] + "' is no whole number of ms");
    // Any other type would talk MPI to a PPI station, or the reverse.
    if (f.size() > 5 && !f[5].empty() && f[5] != "0" && f[5] != "1")
        return fail(kErrorText, "field 6 (PLC type) '" + f[5] + "' is neither 0 (MPI) nor 1 (PPI)");
    const bool ppi = f.size() > 5 && f[5] == "1";
    if (ppi ? (baud != 9600 && baud != 19200) : baud == 9600)
        return fail(
            kErrorBaud,
            ppi ? "field 2 (baud rate) " + f[1] + " is neither 9600 nor 19200, the PPI rates"
                : "field 2 (baud rate) 9600 is a PPI rate; MPI runs at 19200 or more");
    // A misspelt word would run online the PLC the engineer meant to simulate.
    if (f.size() > 6 && !f[6].empty() && !platform::text::EqualsNoCase(f[6], "OFFLINE"))
        return fail(kErrorText, "field 7 '" + f[6] + "' is not OFFLINE");
    return fail(0, std::string());
}

bool CS7MPIWorker::Open(const std::string& connection, bool parseOnly) {
    // A text that names no usable port, rate or station opens nothing: the device fails (and
    // shows it) until a usable text comes.
    auto FailText = [this](int32_t code) {
        m_textError = code;
        return FailConnection(code);
    };
    int32_t code = 0;
    if (!ConnectionProblem(connection, &code).empty())
        return FailText(code);
    std::vector<std::string> f = TrimmedFields(connection);
    int port = driverkit::CXLink::GetComPortIndex(f[0]);
    long baud = WholeNumber(f[1]);
    long partner = WholeNumber(f[2]);
    long own = WholeNumber(f[3]);
    if (f.size() > 4 && !f[4].empty())
        m_interval = static_cast<uint32_t>(WholeNumber(f[4]));
    bool ppi = f.size() > 5 && WholeNumber(f[5]) > 0;
    m_textError = 0;
    m_port = port;
    m_baud = static_cast<uint32_t>(baud);
    m_partner = static_cast<uint8_t>(partner);
    m_own = static_cast<uint8_t>(own);
    m_ppi = ppi;
    if (parseOnly) {
        // Only the first reading decides: a client may switch the mode later.
        SetOnline(!(f.size() > 6 && platform::text::EqualsNoCase(f[6], "OFFLINE")));
        return true;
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
    bool lite = link->GetVariantCode() == kLiteVariant;
    auto p = static_cast<std::uint16_t>(port);
    int ok = ppi ? (lite ? PpiOpenLite : PpiOpen)(m_mpi, p, m_partner, m_own, m_baud)
                 : (lite ? MpiOpenLite : MpiOpen)(m_mpi, p, m_partner, m_own, m_baud, 0);
    SetConnected(ok != 0);
    if (ok) {
        m_pacer.Succeeded();
        SetConnectionState(kStateConnecting);
    } else {
        UpdateState();
        if (m_mpi.status == kMpiPortFailed)
            m_pacer.Failed("S7 MPI: port COM" + std::to_string(port + 1) + " cannot be opened");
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
    Pause(m_interval.load());
    // A port that could not be opened is tried again from the start of the cycle.
    if (!IsConnected() && m_pacer.InStreak() && m_pacer.Due())
        SetPhase(0);
}

}  // namespace siemens
